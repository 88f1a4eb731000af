#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fuzzes every target (or the ones named) with libFuzzer for the given time each.
#   fuzz/run.sh SECONDS [TARGET...]
# Needs clang and its runtime (Debian: clang, libclang-rt-14-dev). Findings land in fuzz/out/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:?seconds per target}
shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(settings notations modbus_request modbus_reply line_state rtf_reader telnet)

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELMARO_FUZZ=ON -DVELMARO_SANITIZE=ON -DVELMARO_BUILD_TESTS=OFF -DVELMARO_BUILD_BENCH=OFF >/dev/null
for t in "${targets[@]}"; do
  cmake --build build-fuzz --target "fuzz_$t" >/dev/null
  mkdir -p "fuzz/out/$t/corpus" "fuzz/out/$t/crashes"
  echo "== $t: ${seconds}s"
  build-fuzz/fuzz_$t "fuzz/out/$t/corpus" "fuzz/corpus/$t" -max_total_time="$seconds" \
    -artifact_prefix="fuzz/out/$t/crashes/" -print_final_stats=1 2>&1 \
    | grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|#[0-9]+ +DONE)|SUMMARY|ERROR' || true
  echo "crashes: $(ls "fuzz/out/$t/crashes" | wc -l)"
done
