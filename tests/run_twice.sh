#!/usr/bin/env bash
# `./tide run` twice in a row on a private display, the way a developer starts the program: each
# start must bring up the application's window (its own window class, the browser's chatter kept
# out of the console), quitting must leave nothing of what the command started, and the second
# start - with nothing to rebuild - is timed and printed.
#   tests/run_twice.sh            uses the tree as it is built (./tide run builds what changed)
set -Eeuo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
WAIT_S="${TIDE_RUN_WAIT_S:-900}"  # a first start from a fresh checkout builds everything

log() { printf '\033[1;34m[run-twice]\033[0m %s\n' "$*" >&2; }
fail() { log "FAIL: $*"; exit 1; }
# A command that fails unexpectedly ends the script; say which, rather than ending silently.
trap 'log "FAIL: line $LINENO: $BASH_COMMAND"' ERR

work="$(mktemp -d /tmp/tide-run-twice.XXXXXX)"
xvfb=""
run_pid=""
cleanup() {
  if [ -n "$run_pid" ] && kill -0 "$run_pid" 2>/dev/null; then kill -TERM -- "-$run_pid" 2>/dev/null || true; fi
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A display of our own; Xvfb names the number it took.
exec 5>"$work/display"
Xvfb -displayfd 5 -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
exec 5>&-
for _ in $(seq 1 200); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || fail "Xvfb did not start"
display=":$(head -n1 "$work/display")"

# A free port for the service this command starts, so that nobody else's service is reused.
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"

# The program's folders, its single-instance lock and the browser profile live in the test's folder.
mkdir -p "$work/data" "$work/config" "$work/runtime"
chmod 700 "$work/runtime"
config_home="${XDG_CONFIG_HOME:-$HOME/.config}"
run_env=(
  DISPLAY="$display" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
  XDG_RUNTIME_DIR="$work/runtime" TIDE_SKIP_WINDOWS=1 TIDE_SERVICE_ADDR="127.0.0.1:$port"
)
# The compiler cache keeps its settings under the real configuration folder.
[ -f "$config_home/ccache/ccache.conf" ] && run_env+=(CCACHE_CONFIGPATH="$config_home/ccache/ccache.conf")

now() { date +%s.%N; }

# The application's main window once it shows our page: class "corvin-tide", title "Corvin Tide".
# A window that goes away during the walk makes xwininfo fail; that only means "not yet".
main_window() {
  { DISPLAY="$display" xwininfo -root -tree 2>/dev/null || true; } |
    awk '/"Corvin Tide": \(".*" "corvin-tide"\)/ { print $1; exit }'
}

# Everything in the command's session, which is what it started (the browser leads a process group
# of its own but stays in the session).
session_pids() { ps -e -o pid=,sid= | awk -v s="$1" '$2 == s { print $1 }'; }

run_once() {
  local name="$1" out="$work/$1.out" started window="" pids survivors
  started="$(now)"
  env "${run_env[@]}" setsid "$ROOT/tide" run >"$out" 2>&1 &
  run_pid=$!
  local deadline=$(( $(date +%s) + WAIT_S ))
  while [ -z "$window" ]; do
    kill -0 "$run_pid" 2>/dev/null || { cat "$out" >&2; fail "$name: ./tide run ended before a window showed"; }
    [ "$(date +%s)" -lt "$deadline" ] || { cat "$out" >&2; fail "$name: no window after ${WAIT_S} s"; }
    window="$(main_window)"
    [ -n "$window" ] || sleep 0.05
  done
  local shown; shown="$(now)"
  ELAPSED="$(awk -v a="$started" -v b="$shown" 'BEGIN { printf "%.2f", b - a }')"

  local class; class="$(DISPLAY="$display" xprop -id "$window" WM_CLASS)"
  [[ "$class" == *'"corvin-tide"' ]] || fail "$name: the window's class is not the application's: $class"

  pids="$(session_pids "$run_pid")"
  [ -n "$pids" ] || fail "$name: no processes in the command's session"
  # Quit as a developer does, with Ctrl+C: the whole foreground group is interrupted.
  kill -INT -- "-$run_pid"
  wait "$run_pid" 2>/dev/null || true
  run_pid=""
  # Whatever it started ends with it; the browser may take a moment to close its helpers.
  deadline=$(( $(date +%s) + 30 ))
  while :; do
    survivors=""
    for p in $pids; do kill -0 "$p" 2>/dev/null && survivors+=" $p"; done
    [ -z "$survivors" ] && break
    if [ "$(date +%s)" -ge "$deadline" ]; then
      ps -o pid=,args= -p "${survivors# }" >&2 || true
      fail "$name: still running after quitting:$survivors"
    fi
    sleep 0.1
  done
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then fail "$name: the service still listens on $port"; fi

  # The console shows our messages only; the browser's (session bus, GPU ...) are in its log.
  # A first start's build names its files (notifications_dbus.cpp ...): those lines are the build's.
  if grep -vE '^\[[0-9]+/[0-9]+\] ' "$out" | grep -E 'dbus|ERROR:|WARNING:|Fontconfig' >&2; then
    fail "$name: browser output on the console"
  fi
  [ -s "$work/data/com.corvin.tide/logs/browser.log" ] || log "$name: (the browser wrote nothing to its log)"
}

run_once first
log "first start: window after ${ELAPSED} s"
run_once second
# Where the second start's time went: the command's own steps (each line with the seconds since it
# began), then the host and the browser until the window showed.
log "second start, step by step:"
sed -n 's/\x1b\[[0-9;]*m//g; s/^\[tide *\([0-9.]*s\)\] /  \1  /p' "$work/second.out" >&2
log "second start: window after ${ELAPSED} s (goal: within 3 s)"
