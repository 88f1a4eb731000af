#!/usr/bin/env bash
# Installs what is missing, builds Velmaro and its tests from scratch in build/ and runs them all.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
rm -rf build
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMARO_WERROR=ON
cmake --build build
# Widget tests run on Qt's offscreen platform: no display needed.
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure --timeout 300 -j "$(nproc)"
