// The product's entry: the host's own, with the title's code and its BIOS
// backends linked in (the declaration alone spares compiling the host's
// headers again).
int brevian_host_main(int argc, char** argv);

int main(int argc, char** argv) { return brevian_host_main(argc, argv); }
