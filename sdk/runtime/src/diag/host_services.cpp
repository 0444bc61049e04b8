// The host's services to the diagnostics: empty until the host registers.
#include "brevian/diag/diag_host_services.h"

DiagHostServices g_diag_host_services = {};
