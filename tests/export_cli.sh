#!/usr/bin/env bash
# viewer-export as a user meets it: --help and --version, usage errors (status
# 2, usage on standard error), a run off a terminal (nothing but errors on
# standard error) and one on a terminal (a progress line and a summary).
#   export_cli.sh VIEWER_EXPORT MAKE_SCENE
set -euo pipefail
tool=$1 make_scene=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

status=0; "$tool" --help >out.txt 2>err.txt || status=$?
[ "$status" -eq 0 ] && grep -q "pelmar|sudrik\|viewer VIDEO OUTDIR" out.txt && grep -q "padded" out.txt \
  || fail "--help: status $status, $(head -c 200 out.txt)"
status=0; "$tool" --version >out.txt 2>err.txt || status=$?
[ "$status" -eq 0 ] && grep -qE '^viewer-export [0-9]+\.[0-9]+' out.txt || fail "--version: $(cat out.txt)"

for args in "" "pelmar" "nope clip.mp4 out" "pelmar clip.mp4 out --steps 0" "pelmar clip.mp4 out --frobnicate"; do
  status=0
  # shellcheck disable=SC2086
  "$tool" $args >out.txt 2>err.txt || status=$?
  [ "$status" -eq 2 ] || fail "'$args': status $status, expected 2"
  [ ! -s out.txt ] || fail "'$args': wrote to standard output"
  grep -q "^usage: viewer-export" err.txt || fail "'$args': no usage on standard error: $(cat err.txt)"
done

"$make_scene" clip.mp4 96 64 9
status=0; "$tool" sudrik clip.mp4 quiet >out.txt 2>err.txt || status=$?
[ "$status" -eq 0 ] || fail "off a terminal: status $status: $(cat err.txt)"
[ ! -s err.txt ] && [ ! -s out.txt ] || fail "off a terminal: wrote $(cat out.txt err.txt)"
[ -f quiet/video-0009.png ] || fail "off a terminal: no quiet/video-0009.png"

# On a terminal: script gives the tool one, and keeps what it wrote.
status=0; script -qec "$tool pelmar clip.mp4 shown" typescript >/dev/null || status=$?
[ "$status" -eq 0 ] || fail "on a terminal: status $status: $(cat typescript)"
grep -q "2 steps of clip.mp4 into shown in" typescript || fail "on a terminal: no summary: $(cat typescript)"

[ "$failures" -eq 0 ] && echo "passed: help, version, usage errors, quiet off a terminal, summary on one"
[ "$failures" -eq 0 ]
