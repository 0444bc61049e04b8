#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs every test: the
# Release build's suite, then the unit tests again under ASan/UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${BREVIAN_JOBS:-$(nproc)}
scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C build -j "$JOBS"
if [ "${BREVIAN_SKIP_ASAN:-0}" = "0" ]; then
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBREVIAN_SANITIZE=ON >/dev/null
  ninja -C build-asan -j "$JOBS"
  echo "== unit tests under ASan/UBSan"
  (cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest -j "$JOBS" -L unit --output-on-failure)
fi
echo "== all tests (Release)"
cd build && ctest -j "$JOBS" --output-on-failure
