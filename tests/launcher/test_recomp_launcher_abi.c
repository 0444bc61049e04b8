/* The launcher records' layout as a C11 compiler sees it. */
#include "recomp_launcher_abi.inc"

/* Something to link: the checks above are all at compile time. */
int recomp_launcher_abi_checked_in_c(void) { return 1; }
