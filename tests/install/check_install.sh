#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a temporary prefix, checks what a desktop finds there, and runs the
# installed program: its version, and where an installed and a portable copy keep their settings.
#   check_install.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix

fail() { echo "FAIL: $*" >&2; exit 1; }
need() { [ -f "$prefix/$1" ] || fail "not installed: $1"; }

cmake --install "$build" --prefix "$prefix" >/dev/null

need bin/velmaro
[ -x "$prefix/bin/velmaro" ] || fail "bin/velmaro is not executable"

desktop=share/applications/velmaro.desktop
need $desktop
desktop-file-validate --no-hints "$prefix/$desktop" || fail "$desktop does not validate"
grep -qx 'Exec=velmaro' "$prefix/$desktop" || fail "$desktop: Exec is not velmaro"
grep -qx 'Icon=velmaro' "$prefix/$desktop" || fail "$desktop: Icon is not velmaro"
grep -q '^Categories=.*Network;' "$prefix/$desktop" || fail "$desktop: not in Network"
grep -q '^Categories=.*Utility;' "$prefix/$desktop" || fail "$desktop: not in Utility"

need share/icons/hicolor/scalable/apps/velmaro.svg
grep -q '<svg' "$prefix/share/icons/hicolor/scalable/apps/velmaro.svg" || fail "the SVG icon is no SVG"
for size in 16 22 24 32 48 64 128 256; do
  png=share/icons/hicolor/${size}x${size}/apps/velmaro.png
  need "$png"
  # PNG signature, then width and height in the IHDR chunk, big-endian.
  header=$(od -An -tu1 -N24 "$prefix/$png" | tr -s ' \n' ' ')
  read -r -a b <<<"$header"
  [ "${b[*]:0:8}" = "137 80 78 71 13 10 26 10" ] || fail "$png is not a PNG"
  w=$(( b[16] << 24 | b[17] << 16 | b[18] << 8 | b[19] ))
  h=$(( b[20] << 24 | b[21] << 16 | b[22] << 8 | b[23] ))
  [ "$w" -eq "$size" ] && [ "$h" -eq "$size" ] || fail "$png is ${w}x${h}"
done

need share/man/man1/velmaro.1.gz
gzip -t "$prefix/share/man/man1/velmaro.1.gz" || fail "the manual page is not gzip"
zcat "$prefix/share/man/man1/velmaro.1.gz" | grep -q "^\.TH VELMARO 1 .*Velmaro $version" \
  || fail "the manual page has no title line for $version"

need share/man/man8/velmarod.8.gz
zcat "$prefix/share/man/man8/velmarod.8.gz" | grep -q "^\.TH VELMAROD 8 .*Velmaro $version" \
  || fail "the service's manual page has no title line for $version"
for page in share/man/man1/velmaro.1.gz share/man/man8/velmarod.8.gz; do
  # Every key of the settings file is in both pages, from the program's own table.
  for key in device baud log_format reopen listen modbus_timeout_ms packet_gap_ms; do
    zcat "$prefix/$page" | grep -qF "\\fB${key}=" || fail "$page does not describe $key="
  done
  warnings=$(zcat "$prefix/$page" | LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l - 2>&1 >/dev/null || true)
  [ -z "$warnings" ] || fail "$page: $warnings"
done
need lib/systemd/system/velmarod@.service
need bin/velmarod
out=$("$prefix/bin/velmarod" --version)
[ "$out" = "velmarod $version" ] || fail "velmarod --version printed '$out'"

out=$("$prefix/bin/velmaro" --version)
[ "$out" = "velmaro $version" ] || fail "--version printed '$out'"

# Starts the program headless on a device that is not there: it loads (and so creates) its
# settings file, then fails to start the session with status 1.
first_run() {
  local rc=0
  "$@" --headless --com /dev/velmaro-missing >/dev/null 2>&1 || rc=$?
  [ "$rc" -eq 1 ] || fail "$* --headless exited with $rc, not 1"
}

# Installed: the user's configuration folder, never the program's.
mkdir -p "$tmp/home"
XDG_CONFIG_HOME=$tmp/config HOME=$tmp/home first_run "$prefix/bin/velmaro"
[ -f "$tmp/config/velmaro/VL20.ini" ] || fail "no settings in \$XDG_CONFIG_HOME/velmaro"
[ ! -e "$prefix/bin/VL20.ini" ] || fail "the installed program wrote beside itself"
(unset XDG_CONFIG_HOME; HOME=$tmp/home first_run "$prefix/bin/velmaro")
[ -f "$tmp/home/.config/velmaro/VL20.ini" ] || fail "no settings in ~/.config/velmaro"

# The same program alone in a folder of its own (portable): beside itself.
mkdir -p "$tmp/portable"
cp "$prefix/bin/velmaro" "$tmp/portable/"
rm -rf "$tmp/config"
XDG_CONFIG_HOME=$tmp/config HOME=$tmp/home first_run "$tmp/portable/velmaro"
[ -f "$tmp/portable/VL20.ini" ] || fail "the portable program did not keep its settings beside itself"
[ ! -e "$tmp/config" ] || fail "the portable program wrote into the configuration folder"

echo "installed layout and settings places: ok"
