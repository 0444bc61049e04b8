// The setup host's modes of brevian_recomp (setup_modes.cpp).
#pragma once

int cmd_generate(int argc, char** argv);
int cmd_update_disc_set(int argc, char** argv);
int cmd_deferred_rebuild(int argc, char** argv);
int cmd_rebuild(int argc, char** argv);

// brevian_recomp overlays (overlay_mode.cpp); argv[1] is "overlays".
int run_overlays_mode(int argc, char** argv);
