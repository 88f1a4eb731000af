#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian packages from the build folder (velmaro, the desktop program; velmarod, the
# service) and checks their control data and contents.
#   check_package.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp" >"$tmp/cpack.log" 2>&1 \
  || { cat "$tmp/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$tmp"/velmaro_"$version"_*.deb 2>/dev/null) || fail "no velmaro_${version}_*.deb"

[ "$(dpkg-deb -f "$deb" Package)" = velmaro ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] || fail "architecture"
depends=$(dpkg-deb -f "$deb" Depends)
for p in libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 libqt6serialport6 libqt6svg6 \
         qt6-qpa-plugins; do
  [[ ", $depends," == *", $p "* || ", $depends," == *", $p,"* ]] || fail "Depends lacks $p: $depends"
done

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in ./usr/bin/velmaro ./usr/share/applications/velmaro.desktop \
         ./usr/share/icons/hicolor/scalable/apps/velmaro.svg \
         ./usr/share/icons/hicolor/48x48/apps/velmaro.png ./usr/share/man/man1/velmaro.1.gz; do
  grep -qx -- "$f" <<<"$contents" || fail "the package lacks $f"
done
if grep -v '^\./usr/' <<<"$contents" | grep -q .; then
  fail "the package puts files outside /usr"
fi
echo "$(basename "$deb"): ok (Depends: $depends)"

# The service: no desktop library, its unit and manual page.
svc=$(ls "$tmp"/velmarod_"$version"_*.deb 2>/dev/null) || fail "no velmarod_${version}_*.deb"
[ "$(dpkg-deb -f "$svc" Package)" = velmarod ] || fail "service package name"
svc_depends=$(dpkg-deb -f "$svc" Depends)
for p in libqt6core6 libqt6network6 libqt6serialport6; do
  [[ ", $svc_depends," == *", $p "* || ", $svc_depends," == *", $p,"* ]] || fail "velmarod Depends lacks $p"
done
for p in libqt6gui6 libqt6widgets6 libqt6svg6 qt6-qpa-plugins; do
  [[ ", $svc_depends," != *", $p"* ]] || fail "velmarod depends on the desktop library $p: $svc_depends"
done
svc_contents=$(dpkg-deb -c "$svc" | awk '{print $6}')
for f in ./usr/bin/velmarod ./usr/lib/systemd/system/velmarod@.service ./usr/share/man/man8/velmarod.8.gz; do
  grep -qx -- "$f" <<<"$svc_contents" || fail "velmarod lacks $f"
done
grep -q '^\./usr/bin/velmaro$' <<<"$svc_contents" && fail "velmarod holds the desktop program"
dpkg-deb -e "$svc" "$tmp/control"
[ -x "$tmp/control/postinst" ] || fail "velmarod has no postinst (daemon-reload)"
# The settings folder exists once the package is configured: run the script against a
# stand-in root, with systemd absent.
mkdir -p "$tmp/root/bin"
sed -e "s|/etc/velmaro|$tmp/root/etc/velmaro|g" -e "s|/run/systemd/system|$tmp/root/none|g" \
  "$tmp/control/postinst" >"$tmp/root/bin/postinst"
sh "$tmp/root/bin/postinst" configure || fail "postinst configure failed"
[ -d "$tmp/root/etc/velmaro" ] || fail "postinst does not create /etc/velmaro"
echo "$(basename "$svc"): ok (Depends: $svc_depends)"

# Debian's own checks: no error and no warning. (Its notes on the texts "Errors occured" and
# "Reslove" are on purpose: they are the program's observable texts.)
lintian --tag-display-limit 0 "$deb" "$svc" >"$tmp/lintian.log" 2>&1 || true
if grep -E '^(E|W): ' "$tmp/lintian.log"; then
  fail "lintian finds errors or warnings"
fi
echo "lintian: no errors or warnings"
