#!/usr/bin/env bash
# Every file of an export reaches its final name only by a rename from its
# hidden one, and is never written once it has it: each run is watched by
# the preloaded library (its every open for writing, rename, link and write
# inside OUTDIR told in a log), and check_renames.py reads the log against
# the folder left. Both viewers, with and without --video, a --force run
# over an earlier export (fewer steps, so its files go too), and, where the
# Python package is built, the batch, whose worker processes inherit the
# library, into a new OUTDIR and with --force into the folders it made, and
# a sweep, whose combinations' folders and page are put in place so too.
# A single export puts its index.html in place last.
#   export_renames.sh VIEWER_EXPORT MAKE_SCENE FAULT_LIBRARY CHECK_RENAMES PYTHON [PACKAGE_DIR]
set -euo pipefail
tool=$1 make_scene=$2 faults=$3 check=$4 python=$5 package=${6:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
work=$(pwd -P)  # the watched folder is named without links
failures=0
fail() { echo "FAIL ($1): $2"; failures=$((failures + 1)); }
frames=12
few_steps=2

"$make_scene" clip.mp4 160 120 "$frames" >/dev/null

# watched LABEL OUTDIR COMMAND...: the command run watched in OUTDIR; it must
# succeed, and the log must show every file of OUTDIR put there by rename.
watched() {
  local label=$1 out=$work/$2
  shift 2
  local status=0
  rm -f "$work/calls.log"
  env LD_PRELOAD="$faults" WATCH_FOLDER="$out" WATCH_LOG="$work/calls.log" timeout 300 "$@" >out.txt 2>err.txt \
    || status=$?
  if [ "$status" -ne 0 ]; then
    fail "$label" "status $status: $(head -c 500 err.txt)"
  elif [ ! -s "$work/calls.log" ]; then
    fail "$label" "the run told no call: the library did not watch it"
  elif ! "$python" "$check" "$work/calls.log" "$out" >check.txt; then
    fail "$label" "$(head -20 check.txt)"
  else
    echo "passed ($label): $(cat check.txt)"
  fi
}

# index_last LABEL: the run just watched put index.html in place after
# every other file it renamed, so a page that is there has all it reads.
index_last() {
  local last
  last=$(awk -F'\t' '$1 == "rename" { target = $4 } END { print target }' "$work/calls.log")
  [ "${last##*/}" = index.html ] || fail "$1" "the last file put in place is ${last##*/}, not index.html"
}

for viewer in pelmar sudrik; do
  for video in "" --video; do
    watched "$viewer${video:+ $video}" "new-$viewer$video" "$tool" "$viewer" clip.mp4 "new-$viewer$video" $video
    index_last "$viewer${video:+ $video}"
  done
  "$tool" "$viewer" clip.mp4 "again-$viewer" --video >/dev/null
  watched "$viewer --force over an earlier export" "again-$viewer" \
    "$tool" "$viewer" clip.mp4 "again-$viewer" --video --force --steps "$few_steps"
done

if [ -n "$package" ]; then
  export PYTHONPATH=$package PYTHONDONTWRITEBYTECODE=1
  batch=("$python" -m corner_line_viewers.batch sudrik batch clip.mp4 --workers 1)
  watched "the batch" batch "${batch[@]}" --video
  watched "the batch with --force" batch "${batch[@]}" --force --steps "$few_steps"
  watched "the batch with --sweep" sweep "$python" -m corner_line_viewers.batch sudrik sweep clip.mp4 --workers 1 \
    --steps "$few_steps" --sweep canny_low=5,40
else
  echo "SKIPPED (the batch): the Python package is not built here"
fi

[ "$failures" -eq 0 ]
