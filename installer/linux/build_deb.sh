#!/usr/bin/env bash
# Makes the Debian package of the desktop program from a built host:
#   build_deb.sh BINARY VERSION ICON_DIR OUTPUT.deb
# The binary goes to /usr/lib/corvin-tide with a link in /usr/bin, the menu entry handles the
# program's link scheme, the icons go to the hicolor theme by their real size, and Depends comes
# from the libraries the binary actually links (dpkg-shlibdeps) plus a browser to show the window.
set -euo pipefail

[ $# -eq 4 ] || { echo "usage: $0 BINARY VERSION ICON_DIR OUTPUT.deb" >&2; exit 2; }
binary="$1" version="$2" icons="$3" output="$4"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

[[ "$version" =~ ^[0-9]+(\.[0-9]+)*$ ]] || { echo "bad version: $version" >&2; exit 1; }
[ -x "$binary" ] || { echo "no program at $binary" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
root="$work/root"
umask 022

install -d "$root/usr/lib/corvin-tide" "$root/usr/bin" "$root/usr/share/applications" \
  "$root/usr/share/doc/corvin-tide" "$root/DEBIAN"
# Debug sections stay with the build; the package carries the program only.
objcopy --strip-unneeded "$binary" "$root/usr/lib/corvin-tide/corvin-tide"
chmod 0755 "$root/usr/lib/corvin-tide/corvin-tide"
ln -s ../lib/corvin-tide/corvin-tide "$root/usr/bin/corvin-tide"
install -m 0644 "$here/corvin-tide.desktop" "$root/usr/share/applications/corvin-tide.desktop"

# Each picture goes to the folder of its real size; two of the same size would be one too many.
for png in "$icons"/*.png; do
  size="$(file -b "$png" | sed -n 's/^PNG image data, \([0-9]*\) x \([0-9]*\),.*/\1x\2/p')"
  [ -n "$size" ] || { echo "not a PNG picture: $png" >&2; exit 1; }
  dest="$root/usr/share/icons/hicolor/$size/apps/corvin-tide.png"
  [ ! -e "$dest" ] || { echo "two icons of size $size" >&2; exit 1; }
  install -D -m 0644 "$png" "$dest"
done

cat > "$root/usr/share/doc/corvin-tide/copyright" <<TEXT
Corvin Tide
Copyright: Corvin
TEXT

arch="$(dpkg --print-architecture)"
# dpkg-shlibdeps reads the source package's control file from the folder it runs in.
mkdir -p "$work/debian"
printf 'Source: corvin-tide\n\nPackage: corvin-tide\nArchitecture: any\n' > "$work/debian/control"
shlibs="$(cd "$work" && dpkg-shlibdeps -O -e root/usr/lib/corvin-tide/corvin-tide 2>/dev/null |
  sed -n 's/^shlibs:Depends=//p')"
[ -n "$shlibs" ] || { echo "dpkg-shlibdeps found no dependencies" >&2; exit 1; }
rm -rf "$work/debian"
# The window is a Chromium-family browser in app mode: one of those the program looks for.
browser="chromium | chromium-browser | google-chrome-stable | microsoft-edge-stable"

installed_size="$(du -sk --exclude=DEBIAN "$root" | cut -f1)"
cat > "$root/DEBIAN/control" <<TEXT
Package: corvin-tide
Version: $version
Architecture: $arch
Maintainer: Corvin Tide developers <dev@corvintide.app>
Installed-Size: $installed_size
Depends: $shlibs, $browser
Recommends: xdg-utils
Section: net
Priority: optional
Homepage: https://corvintide.app
Description: desktop client of the Corvin Tide community and voice service
 Servers with text and voice channels, direct messages and calls, screen
 sharing, a soundpad and push-to-talk that works while a game has focus.
TEXT
(cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum) > "$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

mkdir -p "$(dirname "$output")"
dpkg-deb --build --root-owner-group -Zxz "$root" "$output" >/dev/null
echo "$output"
