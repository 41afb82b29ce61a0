#!/usr/bin/env bash
# Runs a viewer with real windows under Xvfb on a scene video it writes, steps
# through it with key presses from xdotool and checks that it needed exactly
# the expected number of keys, ended with status 0 and printed what it should.
#   real_windows.sh PROGRAM MAKE_SCENE VIDEO_NAME FRAMES KEYS EXPECTED_STDOUT
# Exits 77 (skipped) where Xvfb or xdotool is missing or Xvfb cannot start.
set -euo pipefail

program=$1 make_scene=$2 video_name=$3 frames=$4 keys=$5 expected=$6
skip() { echo "SKIPPED: $*"; exit 77; }
command -v Xvfb >/dev/null || skip "Xvfb is not installed"
command -v xdotool >/dev/null || skip "xdotool is not installed"

work=$(mktemp -d)
xvfb_pid=
viewer_pid=
cleanup() {
  [ -n "$viewer_pid" ] && kill "$viewer_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || skip "Xvfb did not start: $(head -c 300 "$work/xvfb.log")"
export DISPLAY=":$(head -n 1 "$work/display")"
unset WAYLAND_DISPLAY QT_QPA_PLATFORM

cd "$work"
"$make_scene" "$video_name" 160 120 "$frames"
"$program" >out.txt 2>err.txt &
viewer_pid=$!

window=$(timeout 30 xdotool search --sync --name '^video1$' | head -n 1)
[ -n "$window" ] || { echo "FAIL: no window video1 appeared"; exit 1; }

for step in $(seq "$keys"); do
  sleep 1
  if ! kill -0 "$viewer_pid" 2>/dev/null; then
    echo "FAIL: the viewer ended before key $step of $keys"; cat err.txt; exit 1
  fi
  xdotool key --window "$window" space 2>/dev/null
done

for _ in $(seq 200); do kill -0 "$viewer_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$viewer_pid" 2>/dev/null; then
  echo "FAIL: the viewer still runs after $keys keys"; exit 1
fi
status=0
wait "$viewer_pid" || status=$?
viewer_pid=
out=$(cat out.txt)
[ "$status" -eq 0 ] || { echo "FAIL: exit status $status"; cat err.txt; exit 1; }
[ "$out" = "$expected" ] || { echo "FAIL: stdout was '$out', expected '$expected'"; exit 1; }
echo "passed: $keys keys, status 0, stdout '$out'"
