#!/usr/bin/env bash
# viewer-export as a user meets it: --help and --version, usage errors (status
# 2, usage on standard error, words that say what is wrong), a run off a
# terminal (nothing but errors on standard error), a folder named after --,
# an unlistable folder, pipes and devices as the video, names FFmpeg would
# read otherwise, and a run on a terminal (a progress line and a summary).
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

# A video that is no regular file is refused at once, in one line that says
# what it is, and never opened: opening a pipe to read waits for a writer.
# The timeout only keeps a run that waits from hanging the test.
refused_at_once() {  # LABEL KIND VIDEO: run with VIDEO, expect the refusal
  local label=$1 kind=$2 video=$3 status=0
  rm -rf refused
  timeout -k 5 20 "$tool" sudrik "$video" refused >out.txt 2>err.txt || status=$?
  if [ "$status" -ne 1 ] || [ "$(wc -l <err.txt)" -ne 1 ] \
     || ! grep -qxF "viewer-export: cannot read $video: it is $kind, not a regular file; videos are read from files only (save the stream to a file first)" err.txt; then
    fail "$label: status $status: $(cat err.txt)"
  elif [ -e refused ]; then fail "$label: the folder was made"
  fi
}
mkfifo pipe.mp4
refused_at_once "a named pipe" "a pipe (FIFO)" pipe.mp4
refused_at_once "a pipe from the shell" "a pipe (FIFO)" <(cat clip.mp4)
ln -s pipe.mp4 link-to-pipe.mp4
refused_at_once "a link to a named pipe" "a pipe (FIFO)" link-to-pipe.mp4
refused_at_once "a device" "a character device" /dev/zero

# Names FFmpeg would read as a protocol, a list or an image pattern are files
# like any other: each gives clip.mp4's export, file for file (run.js names
# the video).
for viewer in pelmar sudrik; do
  "$tool" "$viewer" clip.mp4 "plain-$viewer" --steps 3
  for name in 'cam:1.mp4' 'concat:a.mp4' 'http:x.mp4' 'file:x.mp4' 'frame%d.png' 'shot*.jpg' 'a b.mp4' 'ünï cödé.mp4'; do
    cp clip.mp4 "$name"
    rm -rf named
    status=0; "$tool" "$viewer" "$name" named --steps 3 >out.txt 2>err.txt || status=$?
    if [ "$status" -ne 0 ]; then fail "$viewer on '$name': status $status: $(cat err.txt)"
    elif ! diff -r -x run.js "plain-$viewer" named >/dev/null; then fail "$viewer on '$name': other files than clip.mp4's"
    fi
  done
done

# On a terminal: script gives the tool one, and keeps what it wrote.
status=0; script -qec "$tool pelmar clip.mp4 shown" typescript >/dev/null || status=$?
[ "$status" -eq 0 ] || fail "on a terminal: status $status: $(cat typescript)"
grep -q "2 steps of clip.mp4 into shown in" typescript || fail "on a terminal: no summary: $(cat typescript)"

[ "$failures" -eq 0 ] && echo "passed: help, version, usage errors, quiet off a terminal, pipes and devices refused," \
  "names read as files, summary on one"
[ "$failures" -eq 0 ]
