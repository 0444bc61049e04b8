// The per-user folders of this program and the folder of its diagnostic
// files. Settings, remembered choices and key bindings live in the user's
// configuration folder, never beside the executable or in the folder the
// program was started from; diagnostic files go only where they were asked
// for.
#ifndef PSX_USER_DIRS_H
#define PSX_USER_DIRS_H

#include <cstddef>
#include <string>

namespace psx {

// $XDG_CONFIG_HOME/brevian, else $HOME/.config/brevian. A relative
// XDG_CONFIG_HOME is ignored, as an unset one. Empty when neither gives an
// absolute folder. Read from the environment at each call.
std::string user_config_dir();
// $XDG_STATE_HOME/brevian, else $HOME/.local/state/brevian (same rules).
std::string user_state_dir();
// Creates dir and its missing parents (new ones mode 0700). False with
// error "DIR: reason" when a part cannot be made or is not a folder.
bool make_dir_tree(const std::string& dir, std::string& error);

}  // namespace psx

extern "C" {
// Where the automatic diagnostic files go (the last-run report, the freeze
// heartbeat and freeze dumps, the scheduler's crash line). Until a program
// configures it, each keeps its tool default (the current folder, or the
// default_dir its writer passes). A program that configures it writes them
// only when automatic is set, into dir (created here; 0 when it cannot be).
// Files a debug command asks for go into dir whenever one is configured.
int psx_diag_output_configure(int automatic, const char* dir);
// The path to write the automatic diagnostic file name to, into out. 0 when
// nothing is to be written (configured off, or the path does not fit).
// Safe in a signal handler (no allocation).
int psx_diag_output_path(const char* default_dir, const char* name, char* out, size_t cap);
// 1 when automatic diagnostic files are written at all.
int psx_diag_output_automatic(void);
// The configured folder ("" when none).
const char* psx_diag_output_dir(void);
}

#endif
