// Runs a library's registration while the program's statics are built,
// before main: a namespace-scope object in the library's register file,
//   const brevian::RunAtStart s_registered(brevian_title_register);
// fills its tables in every program that links the file.
#ifndef BREVIAN_COMMON_RUN_AT_START_H
#define BREVIAN_COMMON_RUN_AT_START_H

namespace brevian {

struct RunAtStart {
    explicit RunAtStart(void (*fn)(void)) { fn(); }
};

}  // namespace brevian

#endif
