#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds Velmaro for installation under /usr in build-package/ and
# makes the Debian package there: build-package/velmaro_<version>_<arch>.deb.
# Install it with:  sudo apt install ./build-package/velmaro_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
rm -rf build-package
cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DVELMARO_BUILD_TESTS=OFF -DVELMARO_BUILD_BENCH=OFF >/dev/null
cmake --build build-package
(cd build-package && cpack -G DEB >/dev/null)
ls build-package/velmaro_*.deb
