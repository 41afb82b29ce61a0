#!/usr/bin/env bash
# The export's peak memory against its budget: the shared clip and its
# upscales to 1080p and 4K (made by scale_clip in a scratch folder, removed
# at the end), both viewers, with and without --video, unbounded (the
# process's own budget) and under --memory. Prints one table row a run: the
# peak resident set (GNU time's maximum RSS) and the seconds. Installs
# nothing; needs /usr/bin/time.
#
#   bench/export_memory.sh [BUILD] [BUDGETS...]   (default: build default 1G 600M;
#                                                  "default" is no --memory)
set -euo pipefail

build=${1:-build}
shift || true
[ $# -gt 0 ] || set -- default 1G 600M
budgets=("$@")
here=$(cd "$(dirname "$0")/.." && pwd)
clip="$here/../shared/data/lanes.mp4"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

"$build/scale_clip" "$clip" "$scratch/1080p.mp4" 1920 1080
"$build/scale_clip" "$clip" "$scratch/4k.mp4" 3840 2160 100  # 100 frames: 4K is slow
cp "$clip" "$scratch/540p.mp4"

printf '| viewer | size | --video | budget | peak MB | seconds |\n|---|---|---|---|---|---|\n'
for viewer in pelmar sudrik; do
  for size in 540p 1080p 4k; do
    for video in "" --video; do
      for budget in "${budgets[@]}"; do
        memory=()
        [ "$budget" = default ] || memory=(--memory "$budget")
        rm -rf "$scratch/out"
        /usr/bin/time -o "$scratch/time.txt" -f "%M %e" \
          "$build/viewer-export" "$viewer" "$scratch/$size.mp4" "$scratch/out" $video "${memory[@]}" 2>/dev/null
        read -r kilobytes seconds <"$scratch/time.txt"
        printf '| %s | %s | %s | %s | %d | %s |\n' "$viewer" "$size" "${video:-no}" "$budget" \
          $((kilobytes / 1000)) "$seconds"
      done
    done
  done
done
