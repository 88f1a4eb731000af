#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the systemd unit with systemd's own tools, against the built service program:
# systemd-analyze verify finds no error, and its security rating stays low.
#   check_unit.sh SOURCE_DIR VELMAROD
set -euo pipefail
src=$1
velmarod=$2
command -v systemd-analyze >/dev/null || { echo "systemd-analyze not installed: skipped"; exit 77; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# An instance of the template, started from the build tree.
unit=$tmp/velmarod@ttyUSB0.service
sed "s|^ExecStart=/usr/bin/velmarod |ExecStart=$velmarod |" "$src/contrib/velmarod@.service" >"$unit"
grep -q "^ExecStart=$velmarod --settings /etc/velmaro/%i.ini$" "$unit" || fail "unexpected ExecStart"
grep -qx 'Type=notify' "$unit" || fail "not Type=notify"
grep -q '^WatchdogSec=' "$unit" || fail "no watchdog"
# Port 502 without root; no restart loop on settings that do not check; SIGHUP reloads.
grep -qx 'AmbientCapabilities=CAP_NET_BIND_SERVICE' "$unit" || fail "no CAP_NET_BIND_SERVICE"
grep -qx 'CapabilityBoundingSet=CAP_NET_BIND_SERVICE' "$unit" || fail "bounding set"
grep -q '^RestartPreventExitStatus=.*\b78\b' "$unit" || fail "status 78 restarts"
grep -qx 'ExecReload=/bin/kill -HUP $MAINPID' "$unit" || fail "no ExecReload with SIGHUP"
(cd "$tmp" && systemd-analyze verify --man=no "$unit") || fail "systemd-analyze verify"
rating=$(cd "$tmp" && systemd-analyze security --offline=true "$unit" 2>&1 \
  | sed -n 's/.*Overall exposure level for .*: \([0-9.]*\).*/\1/p')
[ -n "$rating" ] || fail "no security rating"
awk -v r="$rating" 'BEGIN { exit !(r <= 3.0) }' || fail "exposure $rating is above 3.0"
echo "velmarod@.service: verified, exposure $rating"
