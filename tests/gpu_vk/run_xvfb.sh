#!/usr/bin/env bash
# Runs a command under a private virtual X server, with a private runtime
# directory and no audio device, as the Vulkan renderer's tests need.
set -euo pipefail
rt=$(mktemp -d)
trap 'rm -rf "$rt"' EXIT
export XDG_RUNTIME_DIR="$rt" SDL_AUDIO_DRIVER=dummy SDL_VIDEO_DRIVER=x11
# Not exec: the trap removes the runtime directory once the command ends
# (its status, 77 for a skip among them, is the script's).
xvfb-run -a -s "-screen 0 1280x720x24" "$@"
