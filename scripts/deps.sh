#!/usr/bin/env bash
# Installs everything the build needs on a Debian 12 machine, idempotently.
#
#  1. Debian 12 binary packages (apt-get; only the missing ones are asked for).
#  2. SDL3, Dear ImGui and libchdr, which bookworm does not package: their Debian
#     source packages are fetched with `apt-get source` through a private apt
#     state (the machine's apt configuration is never touched), built from the
#     .orig tarballs into a cache outside the checkout, keyed by version, and
#     reused when present.
#
# Writes $BREVIAN_DEPS_CACHE/deps.cmake, which the top-level CMakeLists reads.
set -euo pipefail

CACHE=${BREVIAN_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/brevian-deps}
JOBS=${BREVIAN_JOBS:-$(nproc)}
mkdir -p "$CACHE"
log() { printf 'deps: %s\n' "$*"; }
die() { printf 'deps: error: %s\n' "$*" >&2; exit 1; }

# One run at a time per cache (parallel builds share it).
exec 9>"$CACHE/.lock"
flock 9

PACKAGES=(cmake ninja-build g++ pkg-config python3 dpkg-dev xz-utils libtoml11-dev libfmt-dev
  libstb-dev zlib1g-dev libdeflate-dev libzip-dev liblzma-dev libzstd-dev libflac-dev libvulkan-dev libgl-dev libegl-dev
  glslang-tools spirv-tools gcc-mipsel-linux-gnu binutils-mipsel-linux-gnu xdelta3 mame-tools
  xvfb xauth mesa-vulkan-drivers vulkan-validationlayers libgl1-mesa-dri vulkan-tools libgtest-dev
  clang libclang-rt-14-dev lld tcc)
# The launcher's colour-emoji renderer: HarfBuzz shapes a sequence, FreeType
# loads the colour bitmap strike of Noto Color Emoji.
PACKAGES+=(libfreetype-dev libharfbuzz-dev fonts-noto-color-emoji)
# The launcher's fonts when assets/fonts is not shipped beside the executable:
# body text, Japanese, symbols, monochrome emoji.
PACKAGES+=(fonts-lato fonts-droid-fallback fonts-dejavu-core fonts-symbola)
# What SDL3's video (X11, Wayland) and audio (PipeWire, PulseAudio, ALSA) back
# ends and its gamepad support are built against.
PACKAGES+=(libx11-dev libxext-dev libxrandr-dev libxcursor-dev libxi-dev libxfixes-dev libxss-dev
  libxkbcommon-dev libwayland-dev libdecor-0-dev libegl1-mesa-dev libdrm-dev libgbm-dev
  libpipewire-0.3-dev libpulse-dev libasound2-dev libudev-dev libdbus-1-dev)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  log "installing ${#missing[@]} Debian packages: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# ---- source packages -------------------------------------------------------
SRC="$CACHE/src"
fetch_sources() {
  local apt="$CACHE/apt"
  mkdir -p "$apt/lists/partial" "$apt/parts" "$SRC"
  local mirror
  mirror=$(awk '/^URIs:/{print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
  [ -n "$mirror" ] || mirror=http://deb.debian.org/debian
  printf 'Types: deb-src\nURIs: %s\nSuites: trixie sid\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$mirror" >"$apt/parts/src.sources"
  local A=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt/parts"
           -o "Dir::State::Lists=$apt/lists" -o APT::Sandbox::User=root)
  log "fetching source packages (libsdl3/trixie, imgui/sid, libchdr/sid)"
  apt-get "${A[@]}" -qq update
  ( cd "$SRC" && rm -f ./*.orig.tar.* ./*.dsc ./*.debian.tar.* &&
    apt-get "${A[@]}" -qq --download-only source libsdl3/trixie imgui/sid ) ||
    die "apt-get source of libsdl3/imgui failed"
  ( cd "$SRC" && apt-get "${A[@]}" -qq --download-only source libchdr/sid ) ||
    ( cd "$SRC" && apt-get "${A[@]}" -qq --download-only source libchdr/trixie ) ||
    die "apt-get source of libchdr failed"
}

orig() { ls "$SRC"/"$1"_*.orig.tar.* 2>/dev/null | head -n 1; }
if [ -z "$(orig libsdl3)" ] || [ -z "$(orig imgui)" ] || [ -z "$(orig libchdr)" ]; then
  fetch_sources
fi
version_of() { basename "$1" | sed -E 's/^[^_]+_([^+~-]+).*/\1/'; }
SDL_TAR=$(orig libsdl3); IMGUI_TAR=$(orig imgui); CHDR_TAR=$(orig libchdr)
SDL_VER=$(version_of "$SDL_TAR"); IMGUI_VER=$(version_of "$IMGUI_TAR"); CHDR_VER=$(version_of "$CHDR_TAR")
case "$SDL_VER" in 3.*) ;; *) die "unexpected SDL3 version $SDL_VER (need 3.x)";; esac
case "$IMGUI_VER" in 1.92*) ;; *) die "unexpected Dear ImGui version $IMGUI_VER (need 1.92.x)";; esac
case "$CHDR_VER" in 0.*) ;; *) die "unexpected libchdr version $CHDR_VER (need 0.x)";; esac

unpack() { # tarball dest
  local tmp="$2.tmp"
  rm -rf "$tmp"; mkdir -p "$tmp"
  tar -xf "$1" -C "$tmp"
  local top; top=$(find "$tmp" -mindepth 1 -maxdepth 1 -type d | head -n 1)
  rm -rf "$2"; mv "$top" "$2"; rm -rf "$tmp"
}

# SDL3: static, slim, with the X11 and Wayland video and the PipeWire,
# PulseAudio and ALSA audio back ends (each loaded at run time, so a machine
# without one still starts); the offscreen and dummy drivers serve tests.
# Nothing else is built: no tests, examples, camera, GPU API, console (KMS)
# video, or JACK, sndio and OSS audio (the disk writer serves a test).
SDL_DIR="$CACHE/sdl3-$SDL_VER-av"
if [ ! -f "$SDL_DIR/.done" ]; then
  log "building SDL3 $SDL_VER"
  unpack "$SDL_TAR" "$SDL_DIR/src"
  cmake -S "$SDL_DIR/src" -B "$SDL_DIR/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$SDL_DIR/prefix" -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TESTS=OFF \
    -DSDL_EXAMPLES=OFF -DSDL_TEST_LIBRARY=OFF -DSDL_CAMERA=OFF -DSDL_GPU=OFF -DSDL_RENDER_GPU=OFF \
    -DSDL_RENDER_VULKAN=OFF -DSDL_X11=ON -DSDL_WAYLAND=ON -DSDL_PIPEWIRE=ON -DSDL_PULSEAUDIO=ON \
    -DSDL_ALSA=ON -DSDL_OFFSCREEN=ON -DSDL_DUMMYVIDEO=ON -DSDL_DUMMYAUDIO=ON \
    -DSDL_KMSDRM=OFF -DSDL_JACK=OFF -DSDL_SNDIO=OFF -DSDL_OSS=OFF -DSDL_LIBURING=OFF \
    -DSDL_INSTALL_DOCS=OFF \
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON >"$SDL_DIR/configure.log" 2>&1 ||
    die "SDL3 configure failed (see $SDL_DIR/configure.log)"
  for be in SDL_X11 SDL_WAYLAND SDL_PIPEWIRE SDL_PULSEAUDIO SDL_ALSA; do
    grep -Eq "^--  +$be +\(Wanted: ON\): ON" "$SDL_DIR/configure.log" ||
      die "SDL3 would be built without $be (see $SDL_DIR/configure.log)"
  done
  ninja -C "$SDL_DIR/build" -j "$JOBS" install >"$SDL_DIR/build.log" 2>&1 ||
    die "SDL3 build failed (see $SDL_DIR/build.log)"
  rm -rf "$SDL_DIR/build" "$SDL_DIR/src"
  touch "$SDL_DIR/.done"
fi

# libchdr: static, system zlib and zstd. Static builds install no headers, so
# the source's include folder is kept.
CHDR_DIR="$CACHE/chdr-$CHDR_VER"
if [ ! -f "$CHDR_DIR/.done" ]; then
  log "building libchdr $CHDR_VER"
  unpack "$CHDR_TAR" "$CHDR_DIR/src"
  cmake -S "$CHDR_DIR/src" -B "$CHDR_DIR/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_SHARED_LIBS=OFF -DWITH_SYSTEM_ZLIB=ON -DWITH_SYSTEM_ZSTD=ON \
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON >"$CHDR_DIR/configure.log" 2>&1 ||
    die "libchdr configure failed (see $CHDR_DIR/configure.log)"
  ninja -C "$CHDR_DIR/build" -j "$JOBS" >"$CHDR_DIR/build.log" 2>&1 ||
    die "libchdr build failed (see $CHDR_DIR/build.log)"
  mkdir -p "$CHDR_DIR/lib"
  find "$CHDR_DIR/build" -name '*.a' -exec cp {} "$CHDR_DIR/lib/" \;
  cp -r "$CHDR_DIR/src/include" "$CHDR_DIR/include"
  rm -rf "$CHDR_DIR/build" "$CHDR_DIR/src"
  touch "$CHDR_DIR/.done"
fi
[ -f "$CHDR_DIR/lib/libchdr-static.a" ] || die "libchdr build produced no libchdr-static.a"

# Dear ImGui: compiled with the project; only the sources are kept.
IMGUI_DIR="$CACHE/imgui-$IMGUI_VER"
if [ ! -f "$IMGUI_DIR/.done" ]; then
  log "unpacking Dear ImGui $IMGUI_VER"
  unpack "$IMGUI_TAR" "$IMGUI_DIR/src"
  [ -f "$IMGUI_DIR/src/backends/imgui_impl_sdl3.cpp" ] || die "Dear ImGui $IMGUI_VER has no SDL3 back end"
  touch "$IMGUI_DIR/.done"
fi

chdr_extra=""
for l in "$CHDR_DIR"/lib/*.a; do
  case "$l" in */libchdr-static.a) ;; *) chdr_extra="$chdr_extra;$l";; esac
done
cat >"$CACHE/deps.cmake.tmp" <<CM
# Written by scripts/deps.sh
set(BREVIAN_SDL3_PREFIX "$SDL_DIR/prefix")
set(BREVIAN_SDL3_VERSION "$SDL_VER")
set(BREVIAN_CHDR_INCLUDE "$CHDR_DIR/include")
set(BREVIAN_CHDR_LIBS "$CHDR_DIR/lib/libchdr-static.a${chdr_extra}")
set(BREVIAN_CHDR_VERSION "$CHDR_VER")
set(BREVIAN_IMGUI_DIR "$IMGUI_DIR/src")
set(BREVIAN_IMGUI_VERSION "$IMGUI_VER")
CM
mv "$CACHE/deps.cmake.tmp" "$CACHE/deps.cmake"
log "ready: SDL3 $SDL_VER, Dear ImGui $IMGUI_VER, libchdr $CHDR_VER ($CACHE)"
