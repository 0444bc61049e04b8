#!/usr/bin/env bash
# Installs the dependencies, checks the layer rule, builds and runs every
# test once: the unit and reliability tests in a tree built with ASan/UBSan,
# every other test
# (tools, guest programs, renderers, end-to-end runs) in the Release tree,
# which also builds the product, the tools and the benchmarks. Each tree
# builds only what its tests need (scripts/test_targets.py), so a unit test
# is compiled once.
#
#   BREVIAN_JOBS=N        parallel jobs (default: the machine's cores)
#   BREVIAN_SKIP_ASAN=1   no sanitizer tree: the unit tests run in Release
#   BREVIAN_SKIP_TSAN=1   no ThreadSanitizer tree (launcher build jobs, overlay worker join)
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${BREVIAN_JOBS:-$(nproc)}
start=$SECONDS
stamp() { printf '== %s (%d s)\n' "$1" $((SECONDS - start)); }

scripts/deps.sh
stamp "dependencies ready"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
if [ "${BREVIAN_SKIP_ASAN:-0}" = "0" ]; then
  # Generated code and guest programs are not instrumented: the sanitizer
  # tree links the Release tree's (cmake/BrevianGenerate.cmake).
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBREVIAN_SANITIZE=ON \
    -DBREVIAN_REUSE_BUILD="$PWD/build" >/dev/null
  mapfile -t reused < build-asan/reused_outputs.txt
  release_tests=(-LE 'unit|reliability')
else
  reused=()
  release_tests=()
fi
if [ "${BREVIAN_SKIP_TSAN:-0}" = "0" ]; then
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBREVIAN_TSAN=ON -DBREVIAN_REUSE_BUILD="$PWD/build" >/dev/null
  mapfile -t -O "${#reused[@]}" reused < build-tsan/reused_outputs.txt
fi
# A tree without the tests (what a packager configures) must configure; it
# is built once the Release tree is.
cmake -S . -B build-notests -G Ninja -DCMAKE_BUILD_TYPE=Release -DBREVIAN_TESTS=OFF >/dev/null
stamp "tree without tests configured"

# The Release tree: the product, tools and benchmarks, and what its tests run.
mapfile -t release_targets < <(python3 scripts/test_targets.py build "${release_tests[@]}")
ninja -C build -j "$JOBS" sdk/runtime/all sdk/config/all sdk/recompiler/all bios/all tools/all "${release_targets[@]}" \
  "${reused[@]}"
stamp "Release tree built"
# The tree without tests, built whole: its compile commands are the Release
# tree's (same flags; ccache's base_dir makes the paths relative), so its
# objects are cache hits of the build just done (about 20 s at -j4).
ninja -C build-notests -j "$JOBS" >build-notests/ninja.log || { tail -40 build-notests/ninja.log; exit 1; }
stamp "tree without tests built"
# The layer rule: no library cycle, no upward link, include or symbol
# reference (read from the libraries just built), every function declared in
# one header.
python3 tools/check_layers.py build
stamp "layers checked"

if [ "${BREVIAN_SKIP_ASAN:-0}" = "0" ]; then
  mapfile -t unit_targets < <(python3 scripts/test_targets.py build-asan -L 'unit|reliability')
  ninja -C build-asan -j "$JOBS" "${unit_targets[@]}"
  stamp "sanitizer tree built"
  echo "== unit and reliability tests under ASan/UBSan"
  (cd build-asan && ctest -j "$JOBS" -L 'unit|reliability' --output-on-failure)
  stamp "unit and reliability tests done"
fi
if [ "${BREVIAN_SKIP_TSAN:-0}" = "0" ]; then
  # The launcher's build jobs hand their record between the worker and the
  # poll, the overlay worker's thread its result to the join, a compressed
  # snapshot its sections to the compressing threads: their tests also run
  # under ThreadSanitizer (a race fails them).
  ninja -C build-tsan -j "$JOBS" test_launcher_jobs test_overlay_worker_join test_core_boot_state
  echo "== launcher build jobs, the overlay worker's join and snapshot compression under ThreadSanitizer"
  (cd build-tsan && TSAN_OPTIONS=halt_on_error=1 \
    ctest -R '^(test_launcher_jobs|test_overlay_worker_join|test_core_boot_state)$' --output-on-failure)
  stamp "ThreadSanitizer pass done"
fi
echo "== the other tests (Release)"
cd build && exec ctest -j "$JOBS" "${release_tests[@]}" --output-on-failure
