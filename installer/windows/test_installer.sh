#!/usr/bin/env bash
# Runs the Windows installer under Wine and checks what it leaves behind:
#   test_installer.sh SETUP.exe BUILT_PROGRAM.exe VERSION
# Needs a Wine prefix and a display in the environment (WINEPREFIX, DISPLAY: ./tide's Windows tests
# set both up). Passive install, the program started from where it was installed, updates that keep
# the user's autostart choice, an uninstall that keeps the user's data, then a silent install into
# another folder and an uninstall that removes the data too.
set -euo pipefail

[ $# -eq 3 ] || { echo "usage: $0 SETUP.exe BUILT_PROGRAM.exe VERSION" >&2; exit 2; }
setup="$(readlink -f "$1")" built="$2" version="$3"
[ -n "${WINEPREFIX:-}" ] || { echo "WINEPREFIX is not set" >&2; exit 2; }
wine=/usr/lib/wine/wine64
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
expect_eq() { [ "$2" = "$3" ] || fail "$1: expected '$3', got '$2'"; }

# Output of Windows programs ends its lines with CR LF.
win_text() { "$wine" "$@" | tr -d '\r'; }
# The command line goes to the program exactly as written: installer switches such as /D= and _?=
# take paths with spaces unquoted, which Wine's own argument passing would quote. cmd waits for it.
win_run() { "$wine" cmd /c "$1" >/dev/null; }
unix_path() { # C:\a\b -> $WINEPREFIX/dosdevices/c:/a/b
  local p="${1//\\//}"
  local drive="${p:0:1}"
  printf '%s/dosdevices/%s:%s\n' "$WINEPREFIX" "${drive,,}" "${p:2}"
}
win_path() { local p="${1//\//\\}"; printf 'Z:%s\n' "$p"; } # a Unix path through drive Z:

scheme_key='HKEY_CURRENT_USER\Software\Classes\corvintide'
run_key='HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run'
uninstall_key='HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.corvin.tide'

# Every value under the program's keys, one "key|name|data" line each, read in three queries.
registry=""
read_registry() {
  registry="$(for key in "$scheme_key" "$run_key" "$uninstall_key"; do
    win_text reg query "$key" /s 2>/dev/null || true
  done | awk -F '    ' '
    /^HKEY_/ { key = $0; next }
    /^    / && $3 ~ /^REG_/ { print key "|" $2 "|" $4 }')"
}
value_of() { awk -F '|' -v k="$1" -v n="${2:-(Default)}" '$1 == k && $2 == n { print $3; f = 1 } END { exit !f }' <<<"$registry"; }
expect_value() { expect_eq "$1\\${2:-(Default)}" "$(value_of "$1" "$2" || echo '<missing>')" "$3"; }
expect_no_value() { ! value_of "$1" "$2" >/dev/null || fail "$1\\$2 is still there"; }
expect_no_key() { ! grep -qF "$1|" <<<"$registry" || fail "$1 is still there"; }

IFS=$'\n' read -r -d '' local_appdata appdata < <(win_text cmd /c 'echo %LOCALAPPDATA%&echo %APPDATA%' && printf '\0') || true
shortcut="$(unix_path "$appdata\\Microsoft\\Windows\\Start Menu\\Programs\\Corvin Tide.lnk")"
data_dir="$(unix_path "$local_appdata\\com.corvin.tide")"
temp="$(mktemp -d)"
trap 'rm -rf "$temp"' EXIT

# What a fresh or updated install must leave, for the install folder given in Windows form.
check_installed() {
  local win_dir="$1" dir
  dir="$(unix_path "$win_dir")"
  read_registry
  cmp -s "$dir/corvin-tide.exe" "$built" || fail "the installed program is not the built one ($dir)"
  [ -f "$dir/uninstall.exe" ] || fail "no uninstaller in $dir"
  [ -f "$shortcut" ] || fail "no start-menu entry at $shortcut"
  expect_value "$scheme_key" "" "URL:Corvin Tide"
  expect_value "$scheme_key" "URL Protocol" ""
  expect_value "$scheme_key\\shell\\open\\command" "" "\"$win_dir\\corvin-tide.exe\" \"%1\""
  expect_value "$uninstall_key" DisplayName "Corvin Tide"
  expect_value "$uninstall_key" DisplayVersion "$version"
  expect_value "$uninstall_key" InstallLocation "$win_dir"
  expect_value "$uninstall_key" UninstallString "\"$win_dir\\uninstall.exe\""
  expect_value "$uninstall_key" QuietUninstallString "\"$win_dir\\uninstall.exe\" /S"
}

# The uninstaller normally copies itself to the temporary folder, runs the copy with _?= naming the
# install folder (so that it can remove itself) and returns at once. Making that copy here lets the
# test wait for the real work.
uninstall() {
  local win_dir="$1" switches="$2"
  cp "$(unix_path "$win_dir")/uninstall.exe" "$temp/uninstall-copy.exe"
  win_run "$(win_path "$temp/uninstall-copy.exe") $switches _?=$win_dir" ||
    fail "the uninstaller failed ($switches)"
}

check_uninstalled() {
  local dir
  dir="$(unix_path "$1")"
  read_registry
  [ ! -e "$dir" ] || fail "$dir is still there: $(ls -A "$dir" | tr '\n' ' ')"
  [ ! -e "$shortcut" ] || fail "the start-menu entry is still there"
  expect_no_key "$scheme_key"
  expect_no_key "$uninstall_key"
  expect_no_value "$run_key" "Corvin Tide"
}

setup_cmd="$(win_path "$setup")"
autostart_cmd() { printf '"%s\\corvin-tide.exe" "--autostart"' "$1"; }

# --- 1. passive install into the user's programs folder --------------------------------------------
default_dir="$local_appdata\\Programs\\Corvin Tide"
win_run "$setup_cmd /P" || fail "the passive install failed"
check_installed "$default_dir"
expect_no_value "$run_key" "Corvin Tide"

# The installed program runs: it answers a question from the command line and exits.
out="$(win_text "$(unix_path "$default_dir")/corvin-tide.exe" --invoke quiet_probe)" ||
  fail "the installed program failed: $out"
grep -q '"fullscreen":' <<<"$out" || fail "unexpected answer from the installed program: '$out'"

# --- 2. updates: asked-for autostart is written the way the program's own switch writes it, and an
# update that does not ask keeps it -----------------------------------------------------------------
win_run "$setup_cmd /P /AUTOSTART" || fail "the update with /AUTOSTART failed"
read_registry
expect_value "$run_key" "Corvin Tide" "$(autostart_cmd "$default_dir")"
win_run "$setup_cmd /P" || fail "the second update failed"
check_installed "$default_dir"
expect_value "$run_key" "Corvin Tide" "$(autostart_cmd "$default_dir")"

# --- 3. uninstall keeps the user's data ------------------------------------------------------------
mkdir -p "$data_dir/EBWebView"
echo '{"closeToTray":true}' >"$data_dir/EBWebView/settings.json"
uninstall "$default_dir" /S
check_uninstalled "$default_dir"
[ -f "$data_dir/EBWebView/settings.json" ] || fail "the user's data went with the program"

# --- 4. silent install elsewhere, then an uninstall that removes the data as well ----------------
other_dir='C:\Tide Test\Corvin Tide'
win_run "$setup_cmd /S /D=$other_dir" || fail "the silent install failed"
check_installed "$other_dir"
expect_no_value "$run_key" "Corvin Tide"
uninstall "$other_dir" "/S /PURGE"
check_uninstalled "$other_dir"
[ ! -e "$data_dir" ] || fail "the user's data stayed although /PURGE asked to remove it"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "installer checks passed: $setup"
