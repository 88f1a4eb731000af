#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds Velmaro into build/ and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "velmaro: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
  echo "Run this from a desktop session, or log in with X11 forwarding (ssh -X)." >&2
  echo "To run the bridge without a window, see \"Run it as a service\" in README.md (velmaro --headless)." >&2
  exit 1
fi

scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target velmaro
exec build/velmaro "$@"
