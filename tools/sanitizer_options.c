/* Linked into psxtool and brevian in sanitizer builds only. Their static
 * diagnostic rings take close to 900 MB of zeroed data, which the leak
 * checker scans word by word at every exit: about seven seconds a run, paid
 * by every test that starts a tool. The tools' runs check behaviour; leaks
 * are checked in the unit test binaries, which run the same code in process.
 * ASAN_OPTIONS=detect_leaks=1 in the environment turns the check back on. */
const char* __asan_default_options(void);
const char* __asan_default_options(void) { return "detect_leaks=0"; }
