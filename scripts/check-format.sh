#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails when a C++ source differs from the project's .clang-format; prints where.
# Format everything with:  clang-format -i $(git ls-files '*.cpp' '*.h')
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
echo "formatting: ok"
