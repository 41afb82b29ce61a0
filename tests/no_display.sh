#!/usr/bin/env bash
# Runs a viewer with no display in its environment and checks that it says so
# in one line on standard error and exits with status 1 instead of aborting.
#   no_display.sh PROGRAM
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$1" >out.txt 2>err.txt || status=$?
[ "$status" -eq 1 ] || { echo "FAIL: exit status $status, expected 1"; cat err.txt; exit 1; }
[ ! -s out.txt ] || { echo "FAIL: wrote to standard output: $(cat out.txt)"; exit 1; }
[ "$(wc -l <err.txt)" -eq 1 ] || { echo "FAIL: expected one line on stderr:"; cat err.txt; exit 1; }
grep -q xvfb-run err.txt || { echo "FAIL: the line does not say how to run it"; exit 1; }
echo "passed: $(cat err.txt)"
