#!/usr/bin/env bash
# Starts a viewer where there is no display, where the display named does not
# answer, where Qt is told to use X or Wayland with nothing to connect to, and
# on Qt's offscreen platform. The first four must end before any window with
# one line on standard error and status 1 (not Qt's abort); offscreen must
# run as on a display: here, with no video, end with status 0 and the
# program's own words.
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
  local status=0
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_RUNTIME_DIR "$@" "$program" >out.txt 2>err.txt || status=$?
  [ "$status" -eq 1 ] || { fail "$label" "status $status, expected 1: $(head -c 300 err.txt)"; return; }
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
