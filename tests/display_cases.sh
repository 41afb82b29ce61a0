#!/usr/bin/env bash
# Starts a viewer where there is no display, where nothing listens at the
# display named, where Qt is told to use X or Wayland with nothing to connect
# to, where only a Wayland display is there but Qt would use X, where the
# display takes the connection and never answers (a stopped Xvfb, a Wayland
# socket nobody reads), and on Qt's offscreen platform. All but the last must
# end before any window with one line on standard error and status 1 (not
# Qt's abort, not a hang), the silent ones within 5 s; offscreen must run as
# on a display: here, with no video, end with status 0 and the program's own
# words.
#   display_cases.sh PROGRAM VIDEO_NAME EXPECTED_STDOUT
set -euo pipefail
program=$1 video_name=$2 expected_stdout=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
name=$(basename "$program")

dead=77
while [ -e "/tmp/.X11-unix/X$dead" ]; do dead=$((dead + 1)); done

failures=0
fail() { echo "FAIL ($1): $2"; failures=$((failures + 1)); }

# A case: a label, the text the one line must hold, then env arguments.
refused() {
  local label=$1 words=$2
  shift 2
  local status=0 start=$SECONDS
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_RUNTIME_DIR -u XDG_SESSION_TYPE \
    "$@" timeout 20 "$program" >out.txt 2>err.txt || status=$?
  [ "$status" -eq 1 ] || { fail "$label" "status $status, expected 1: $(head -c 300 err.txt)"; return; }
  [ $((SECONDS - start)) -le 5 ] || { fail "$label" "took $((SECONDS - start)) s"; return; }
  [ ! -s out.txt ] || { fail "$label" "wrote to standard output: $(cat out.txt)"; return; }
  [ "$(wc -l <err.txt)" -eq 1 ] || { fail "$label" "expected one line on stderr: $(cat err.txt)"; return; }
  grep -qF -- "$words" err.txt || { fail "$label" "the line does not say '$words': $(cat err.txt)"; return; }
  echo "passed ($label): $(cat err.txt)"
}

refused "no display" "no display; run it"
refused "dead X display" "cannot open display :$dead;" "DISPLAY=:$dead"
refused "xcb without DISPLAY" "QT_QPA_PLATFORM is xcb" QT_QPA_PLATFORM=xcb WAYLAND_DISPLAY=wayland-0
refused "dead Wayland display" "cannot open Wayland display wayland-9;" \
  QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY=wayland-9 "XDG_RUNTIME_DIR=$work"

# A socket that takes connections and never reads them.
/usr/bin/python3 -c 'import socket, sys, time
s = socket.socket(socket.AF_UNIX); s.bind(sys.argv[1]); s.listen(8); time.sleep(120)' "$work/wayland-5" &
listener=$!
Xvfb -displayfd 3 -nolisten tcp 3>"$work/xvfb-display" >/dev/null 2>&1 &
xvfb=$!
trap 'kill -CONT $xvfb 2>/dev/null; kill $listener $xvfb 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 50); do [ -S "$work/wayland-5" ] && [ -s "$work/xvfb-display" ] && break; sleep 0.1; done
stopped=$(head -n 1 "$work/xvfb-display")
refused "a Wayland display but Qt on X" "no X display: DISPLAY is not set" WAYLAND_DISPLAY=wayland-5 "XDG_RUNTIME_DIR=$work"
refused "silent Wayland display" "Wayland display wayland-5 does not answer" \
  QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY=wayland-5 "XDG_RUNTIME_DIR=$work"
kill -STOP "$xvfb"
refused "stopped Xvfb" "display :$stopped does not answer" "DISPLAY=:$stopped"
kill -CONT "$xvfb"

status=0
env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen "XDG_RUNTIME_DIR=$work" "$program" >out.txt 2>err.txt || status=$?
if [ "$status" -ne 0 ]; then
  fail offscreen "status $status: $(head -c 300 err.txt)"
elif [ "$(cat out.txt)" != "$expected_stdout" ]; then
  fail offscreen "stdout '$(cat out.txt)', expected '$expected_stdout'"
elif ! grep -qxF "$name: cannot read $video_name" err.txt; then
  fail offscreen "no '$name: cannot read $video_name' on stderr: $(cat err.txt)"
else
  echo "passed (offscreen): status 0, stdout '$(cat out.txt)'"
fi
[ "$failures" -eq 0 ]
