#!/usr/bin/env bash
# Checks the Debian package of the desktop program:
#   test_deb.sh PACKAGE.deb BUILT_BINARY VERSION
# its fields and Depends against the libraries the program really loads, its files and their owner,
# the menu entry, then installs it into a scratch root and runs the installed program.
set -euo pipefail

[ $# -eq 3 ] || { echo "usage: $0 PACKAGE.deb BUILT_BINARY VERSION" >&2; exit 2; }
deb="$1" built="$2" version="$3"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
expect_eq() { [ "$2" = "$3" ] || fail "$1: expected '$3', got '$2'"; }

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# --- fields ----------------------------------------------------------------------------------------
expect_eq Package "$(dpkg-deb -f "$deb" Package)" corvin-tide
expect_eq Version "$(dpkg-deb -f "$deb" Version)" "$version"
expect_eq Architecture "$(dpkg-deb -f "$deb" Architecture)" "$(dpkg --print-architecture)"
depends="$(dpkg-deb -f "$deb" Depends)"
# Every library the program loads must come from a package it depends on (with a version floor).
while read -r soname; do
  path="$(ldd "$built" | awk -v so="$soname" '$1 == so { print $3 }')"
  [ -n "$path" ] || { fail "$soname is not found on this machine"; continue; }
  # Merged /usr: the package may list the file under either name.
  owner=""
  for candidate in "$path" "$(readlink -f "$path")" "/usr$path"; do
    owner="$(dpkg -S "$candidate" 2>/dev/null | head -1 | cut -d: -f1)" || owner=""
    [ -z "$owner" ] || break
  done
  [ -n "$owner" ] || { fail "no package owns $path"; continue; }
  # Some libraries' packages declare no least version (libxext6): the bare name is then listed.
  grep -qF ", $owner (" <<<", $depends" || grep -qF ", $owner," <<<", $depends," ||
    fail "Depends lacks $owner (for $soname): $depends"
done < <(objdump -p "$built" | awk '$1 == "NEEDED" { print $2 }')
grep -q 'chromium' <<<"$depends" || fail "Depends names no browser for the window: $depends"

# --- contents ------------------------------------------------------------------------------------
listing="$(dpkg-deb -c "$deb")"
others="$(awk '$2 != "root/root"' <<<"$listing")"
[ -z "$others" ] || fail "files not owned by root: $others"
for f in ./usr/lib/corvin-tide/corvin-tide ./usr/bin/corvin-tide \
  ./usr/share/applications/corvin-tide.desktop ./usr/share/icons/hicolor/32x32/apps/corvin-tide.png \
  ./usr/share/icons/hicolor/128x128/apps/corvin-tide.png \
  ./usr/share/icons/hicolor/256x256/apps/corvin-tide.png; do
  grep -q " $f\( ->.*\)\?$" <<<"$listing" || fail "missing $f"
done
grep -q '^-rwxr-xr-x .* ./usr/lib/corvin-tide/corvin-tide$' <<<"$listing" ||
  fail "the program is not executable for everyone"

# --- installed -----------------------------------------------------------------------------------
root="$scratch/root"
dpkg -x "$deb" "$root"
expect_eq "link target" "$(readlink -f "$root/usr/bin/corvin-tide")" \
  "$(readlink -f "$root/usr/lib/corvin-tide/corvin-tide")"
desktop="$root/usr/share/applications/corvin-tide.desktop"
desktop-file-validate "$desktop" || fail "the menu entry does not validate"
grep -qx 'MimeType=x-scheme-handler/corvintide;' "$desktop" || fail "the entry does not handle corvintide links"
grep -qx 'Exec=corvin-tide %u' "$desktop" || fail "the entry does not pass the link to the program"
grep -qx 'Icon=corvin-tide' "$desktop" || fail "the entry names another icon"
grep -qx 'StartupWMClass=corvin-tide' "$desktop" || fail "the entry does not claim the program's windows"
for png in "$root"/usr/share/icons/hicolor/*/apps/corvin-tide.png; do
  folder="$(basename "$(dirname "$(dirname "$png")")")"
  expect_eq "size of $png" "$(file -b "$png" | sed -n 's/^PNG image data, \([0-9]*\) x \([0-9]*\),.*/\1x\2/p')" "$folder"
done

# The installed program answers a question from the command line and exits, without a window.
out="$(env -i HOME="$scratch/home" PATH=/usr/bin:/bin "$root/usr/bin/corvin-tide" --invoke quiet_probe)" ||
  fail "the installed program failed: $out"
grep -q '"fullscreen":' <<<"$out" || fail "unexpected answer from the installed program: $out"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "package checks passed: $deb"
