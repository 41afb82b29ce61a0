#!/usr/bin/env bash
# The export against reading, as whole processes: each run of
# `viewer-export` (with its pictures, or --tables-only) paired with a run
# that only reads the same video (every frame decoded by the capture the
# export reads with: `viewer_bench --child-read`), the two in turn, each
# export into a new folder of its own. Both pay the process's start, some 250
# shared libraries loaded, and its end. Prints a row for each viewer and
# kind: the median seconds of each, and the median and range of the pairs'
# ratios. Installs nothing.
#
#   bench/export_over_reading.sh [--build DIR] [--pairs N] [--tables-only] [VIDEO...]
#
# The videos default to the shared clip and its upscale to 1080p (every
# frame, made by scale_clip into a scratch folder, removed at the end);
# the long clip of the tables-only figures is the clip ten times over
# (`viewer_bench --child-copy CLIP LONG 10`).
set -euo pipefail

build=build pairs=7 kinds=(pictures)
videos=()
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --pairs) pairs=$2; shift 2 ;;
    --tables-only) kinds=(tables); shift ;;
    *) videos+=("$1"); shift ;;
  esac
done
here=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
if [ ${#videos[@]} -eq 0 ]; then
  clip="$here/../shared/data/lanes.mp4"
  "$build/scale_clip" "$clip" "$scratch/lanes-1080.mp4" 1920 1080
  videos=("$clip" "$scratch/lanes-1080.mp4")
fi

# seconds COMMAND...: the wall seconds of one whole process, its start and
# end included.
seconds() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  awk -v n=$((end - start)) 'BEGIN { printf "%.3f\n", n / 1e9 }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf '| video | viewer | kind | reading s | export s | export / reading (median, range) |\n'
printf '|---|---|---|---|---|---|\n'
run=0
for video in "${videos[@]}"; do
  for viewer in pelmar sudrik; do
    for kind in "${kinds[@]}"; do
      options=()
      [ "$kind" = tables ] && options=(--tables-only)
      : >"$scratch/read" && : >"$scratch/export" && : >"$scratch/ratio"
      for _ in $(seq 0 "$pairs"); do  # the first pair warms the caches and is not counted
        run=$((run + 1))
        read_s=$(seconds "$build/viewer_bench" --child-read "$video")
        export_s=$(seconds "$build/viewer-export" "$viewer" "$video" "$scratch/out-$run" "${options[@]}")
        [ "$run" -gt 1 ] || continue
        echo "$read_s" >>"$scratch/read"
        echo "$export_s" >>"$scratch/export"
        awk -v e="$export_s" -v r="$read_s" 'BEGIN { printf "%.3f\n", e / r }' >>"$scratch/ratio"
      done
      low=$(sort -g "$scratch/ratio" | head -1) high=$(sort -g "$scratch/ratio" | tail -1)
      printf '| %s | %s | %s | %s | %s | %s (%s to %s) |\n' "$(basename "$video")" "$viewer" "$kind" \
        "$(median <"$scratch/read")" "$(median <"$scratch/export")" "$(median <"$scratch/ratio")" "$low" "$high"
      rm -rf "$scratch"/out-*  # after the row: a folder's files are deleted apart from any run
      run=0
    done
  done
done
