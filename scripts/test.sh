#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds Velmaro and its tests from scratch and runs them all.
#   scripts/test.sh              the build in build/ (warnings are errors)
#   scripts/test.sh --sanitize   the same suite once more, built with AddressSanitizer and
#                                UndefinedBehaviorSanitizer in build-asan/
set -euo pipefail
cd "$(dirname "$0")/.."

dir=build
flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMARO_WERROR=ON)
if [ "${1:-}" = "--sanitize" ]; then
  dir=build-asan
  flags+=(-DVELMARO_SANITIZE=ON -DVELMARO_BUILD_BENCH=OFF)
  # Qt and the system libraries keep some allocations for the life of the process. Freed memory
  # is filled, so that a walk over a freed record (whose links would otherwise still look
  # right) fails instead of passing by luck.
  export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:max_free_fill_size=4096:free_fill_byte=190
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi

scripts/deps.sh
rm -rf "$dir"
cmake -S . -B "$dir" -G Ninja "${flags[@]}"
cmake --build "$dir"
# Widget tests run on Qt's offscreen platform: no display needed.
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$dir" --output-on-failure --timeout 600 -j "$(nproc)"
