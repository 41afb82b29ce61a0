#!/usr/bin/env bash
# viewer-export as a user meets it: --help and --version, usage errors (status
# 2, usage on standard error, words that say what is wrong), a run off a
# terminal (nothing but errors on standard error), a folder named after --,
# an unlistable folder, and one on a terminal (a progress line and a summary).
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

# Usage errors say what is wrong in words a user can act on.
for steps in 0 -1 abc 2.5 ""; do
  status=0; "$tool" pelmar clip.mp4 out --steps "$steps" >out.txt 2>err.txt || status=$?
  [ "$status" -eq 2 ] && grep -qx "viewer-export: --steps takes a whole number of at least 1" err.txt \
    || fail "--steps '$steps': status $status: $(cat err.txt)"
done
status=0; "$tool" sudrik clip.mp4 -out >out.txt 2>err.txt || status=$?
[ "$status" -eq 2 ] && grep -q "goes after --" err.txt && grep -q "^usage: viewer-export" err.txt \
  || fail "an OUTDIR that looks like an option: status $status: $(cat err.txt)"

"$make_scene" clip.mp4 96 64 9
status=0; "$tool" sudrik clip.mp4 quiet >out.txt 2>err.txt || status=$?
[ "$status" -eq 0 ] || fail "off a terminal: status $status: $(cat err.txt)"
[ ! -s err.txt ] && [ ! -s out.txt ] || fail "off a terminal: wrote $(cat out.txt err.txt)"
[ -f quiet/video-0009.png ] || fail "off a terminal: no quiet/video-0009.png"
# After --, a folder whose name starts with a dash is a folder.
status=0; "$tool" sudrik --steps 2 -- clip.mp4 -dashed >out.txt 2>err.txt || status=$?
[ "$status" -eq 0 ] && [ -f -dashed/video-0002.png ] || fail "-- before a dashed OUTDIR: status $status: $(cat err.txt)"
# A folder the user may not list is named as unreadable, not as full.
if [ "$(id -u)" -ne 0 ]; then
  mkdir -m 0300 unlistable
  status=0; "$tool" sudrik clip.mp4 unlistable >out.txt 2>err.txt || status=$?
  [ "$status" -eq 1 ] && grep -q "^viewer-export: cannot read unlistable: Permission denied" err.txt \
    || fail "an unlistable folder: status $status: $(cat err.txt)"
  chmod 0700 unlistable
else
  echo "SKIPPED (an unlistable folder): root lists any folder"
fi

# On a terminal: script gives the tool one, and keeps what it wrote.
status=0; script -qec "$tool pelmar clip.mp4 shown" typescript >/dev/null || status=$?
[ "$status" -eq 0 ] || fail "on a terminal: status $status: $(cat typescript)"
grep -q "2 steps of clip.mp4 into shown in" typescript || fail "on a terminal: no summary: $(cat typescript)"

[ "$failures" -eq 0 ] && echo "passed: help, version, usage errors, quiet off a terminal, summary on one"
[ "$failures" -eq 0 ]
