// The host's registration into the tables of the libraries below it.
#pragma once

extern "C" void brevian_host_register(void);
