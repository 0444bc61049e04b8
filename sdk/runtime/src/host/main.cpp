// brevian: the product executable.
#include "host.h"

int main(int argc, char** argv) { return brevian_host_main(argc, argv); }
