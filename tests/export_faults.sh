#!/usr/bin/env bash
# viewer-export where writing fails: a call made to fail by a preloaded library
# (write, close, fdatasync, rename, open, libdeflate's compression and the
# making of its compressor), a full disk (a small tmpfs, where the tests run as
# root and may mount one), a file size limit with SIGXFSZ ignored, a --force
# re-run whose writes fail, and memory running out under a limit (an 8K video).
# Both viewers, with and without --video. Each run must end with status 1 and
# one line naming the file and the reason, and leave every file under a final
# name whole, the tables ending at a step whose every file is whole, and no
# hidden file (check_export). Last, runs held to one processor and to two must
# finish with the tables of a run on all processors; a video write that fails
# anywhere in a long clip stops the run soon after.
#   export_faults.sh VIEWER_EXPORT MAKE_SCENE CHECK_EXPORT FAULT_LIBRARY
set -euo pipefail
tool=$1 make_scene=$2 check=$3 faults=$4
work=$(mktemp -d)
mounted=
cleanup() { [ -z "$mounted" ] || umount "$mounted" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
cd "$work"
failures=0
NEW_PAGE_SINCE=$work/page-since
fail() { echo "FAIL ($1): $2"; failures=$((failures + 1)); }

"$make_scene" clip.mp4 160 120 30

. "$(dirname "${BASH_SOURCE[0]}")/page_line.sh"

# A run that must fail: status 1, one line holding the words (then the
# page's line where it put a page in place), a whole folder.
# failed LABEL WORDS OUTDIR ARGS... (environment for the run in RUN_ENV)
failed() {
  local label=$1 words=$2 out=$3
  shift 3
  local status=0
  touch "$NEW_PAGE_SINCE"
  env ${RUN_ENV:-} timeout 120 "$tool" "$@" >out.txt 2>err.txt || status=$?
  if [ "$status" -ne 1 ]; then fail "$label" "status $status, expected 1: $(head -c 300 err.txt)"; return; fi
  if ! page_line "$out" >page.txt; then fail "$label" "$(cat page.txt)"; return; fi
  if [ "$(wc -l <err.txt)" -ne 1 ]; then fail "$label" "expected one line: $(cat err.txt)"; return; fi
  if ! grep -qF -- "$words" err.txt; then fail "$label" "the line does not say '$words': $(cat err.txt)"; return; fi
  if [ -s out.txt ]; then fail "$label" "wrote to standard output"; return; fi
  if [ -d "$out" ] && ! "$check" "$out" "$viewer" >check.txt; then fail "$label" "$(cat check.txt)"; return; fi
  echo "passed ($label): $(cat err.txt)"
}

n=0
for viewer in pelmar sudrik; do
  if [ "$viewer" = pelmar ]; then window=video4; else window=video; fi
  for video in "" --video; do
    tag="$viewer${video:+ $video}"
    inject() {  # CALL PATH ERRNO AFTER WORDS, where @ stands for the folder
      n=$((n + 1))
      local out="out$n"
      RUN_ENV="LD_PRELOAD=$faults FAULT_CALL=$1 FAULT_PATH=$2 FAULT_ERRNO=$3 FAULT_AFTER=$4" \
        failed "$tag, $1 fails on $2" "${5//@/$out}" "$out" "$viewer" clip.mp4 "$out" $video
    }
    inject write "$window-0003.png" ENOSPC 0 "cannot write @/$window-0003.png: No space left on device"
    inject write steps.csv EIO 0 "cannot write @/steps.csv: Input/output error"
    inject close "$window-0002.png" EIO 0 "cannot write @/$window-0002.png: Input/output error"
    inject fdatasync "video1-0004.png" EIO 0 "cannot write @/video1-0004.png: Input/output error"
    inject rename "$window-0005.png" EDQUOT 0 "cannot write @/$window-0005.png: Disk quota exceeded"
    inject open steps.csv ENOSPC 0 "cannot write @/"
    inject write settings.json ENOSPC 0 "cannot write @/settings.json: No space left on device"
    inject rename settings.json EIO 0 "cannot write @/settings.json: Input/output error"
    inject compress "" ENOSPC 3 "libdeflate could not compress the picture"
    inject compressor "" ENOSPC 0 ": out of memory"
    if [ -n "$video" ]; then
      inject write "$window.mp4" ENOSPC 0 "cannot write @/$window.mp4: No space left on device"
      inject write "video1.mp4" EFBIG 1 "cannot write @/video1.mp4: File too large"
      inject fdatasync "$window.mp4" EIO 0 "cannot write @/$window.mp4: Input/output error"
      inject close "video1.mp4" EIO 0 "cannot write @/video1.mp4: Input/output error"
    fi
    unset RUN_ENV

    # A file size limit, with the signal that would kill the run ignored.
    status=0
    (ulimit -f 8; trap '' XFSZ; exec "$tool" "$viewer" clip.mp4 "limit-$viewer$video" $video) >out.txt 2>err.txt \
      || status=$?
    if [ "$status" -ne 1 ] || ! grep -q "File too large" err.txt; then
      fail "$tag, ulimit -f" "status $status: $(cat err.txt)"
    elif ! "$check" "limit-$viewer$video" "$viewer" >check.txt; then
      fail "$tag, ulimit -f" "$(cat check.txt)"
    else
      echo "passed ($tag, ulimit -f): $(cat err.txt)"
    fi
  done

  # A --force re-run whose writes fail keeps the pictures of the run before.
  "$tool" "$viewer" clip.mp4 "again-$viewer" >/dev/null
  before=$(md5sum "again-$viewer/$window-0002.png" "again-$viewer/steps.csv")
  RUN_ENV="LD_PRELOAD=$faults FAULT_CALL=write FAULT_PATH=again-$viewer/. FAULT_ERRNO=ENOSPC FAULT_AFTER=0" \
    failed "$viewer, a --force re-run that cannot write" "No space left on device" "/nonexistent" \
    "$viewer" clip.mp4 "again-$viewer" --force
  unset RUN_ENV
  after=$(md5sum "again-$viewer/$window-0002.png" "again-$viewer/steps.csv")
  [ "$before" = "$after" ] || fail "$viewer, a --force re-run that cannot write" "the earlier files changed"
  "$check" "again-$viewer" "$viewer" >check.txt || fail "$viewer, a --force re-run that cannot write" "$(cat check.txt)"
done

# A video's write that fails stops the run soon after, wherever in the
# video it fails: its first write (the header, as the encoder opens), its
# second (the first picture's), and writes a third and two thirds of the
# way through a long clip (600 steps, a write a picture). A run goes on
# past the failure by at most the steps then worked ahead, waiting for
# their files or in the video's queue (some 90): a run that notices only
# at the end is far beyond the bound.
"$make_scene" long.mp4 320 240 600 >/dev/null
"$make_scene" longer.mp4 160 120 2400 >/dev/null  # 600 pairs
late_steps=120
for viewer in pelmar sudrik; do
  if [ "$viewer" = pelmar ]; then window=video4 clip=longer.mp4; else window=video clip=long.mp4; fi
  for after in 0 1 200 400; do
    label="$viewer, $window.mp4's write $((after + 1)) fails in a long clip"
    out="late-$viewer-$after"
    RUN_ENV="LD_PRELOAD=$faults FAULT_CALL=write FAULT_PATH=$window.mp4 FAULT_ERRNO=ENOSPC FAULT_AFTER=$after" \
      failed "$label" "cannot write $out/$window.mp4: No space left on device" "$out" "$viewer" "$clip" "$out" --video
    unset RUN_ENV
    steps=$(($(wc -l <"$out/steps.csv") - 1))
    [ "$steps" -le $((after + late_steps)) ] || fail "$label" "the run went on to step $steps"
  done
done

# A full disk, on a small tmpfs of its own.
if [ "$(id -u)" -eq 0 ] && mkdir -p small && mount -t tmpfs -o size=200k tmpfs small 2>/dev/null; then
  mounted=$work/small
  for viewer in pelmar sudrik; do
    for video in "" --video; do
      rm -rf small/out
      failed "$viewer${video:+ $video}, a full disk" "No space left on device" small/out "$viewer" clip.mp4 small/out $video
    done
  done
  umount small && mounted=
else
  echo "SKIPPED (a full disk): a small tmpfs can be mounted only as root where mounting is allowed"
fi

# Under a memory limit, on frames too large for it, the run fails like any
# other (status 1, one line, nothing hidden left), or is done, wherever the
# memory runs out: in a step, in a thread's start, oneTBB's own threads too.
# (A sanitizer's build reserves more address space than any such limit.)
"$make_scene" huge.mp4 7680 4320 4 >/dev/null
limits="2000000 3000000 4000000"
if ldd "$tool" | grep -E 'lib[at]san' >/dev/null; then
  echo "SKIPPED (a memory limit): a sanitizer's build"
  limits=
fi
for viewer in pelmar sudrik; do
  for limit in $limits; do
    label="$viewer, 8K under ulimit -v $limit"
    out="limited-$viewer-$limit"
    status=0
    touch "$NEW_PAGE_SINCE"
    (ulimit -v "$limit"; exec timeout 120 "$tool" "$viewer" huge.mp4 "$out") >out.txt 2>err.txt || status=$?
    if ! page_line "$out" >page.txt; then
      fail "$label" "$(cat page.txt)"
    elif [ "$status" -gt 1 ] || { [ "$status" -eq 1 ] && [ "$(wc -l <err.txt)" -ne 1 ]; }; then
      fail "$label" "status $status: $(head -c 300 err.txt)"
    elif [ -d "$out" ] && ! "$check" "$out" "$viewer" >check.txt; then
      fail "$label" "$(cat check.txt)"
    elif [ -e "$out/.viewer-export.lock" ]; then
      fail "$label" "the lock was left"
    else
      echo "passed ($label): status $status $(cat err.txt)"
    fi
  done
done

# Held to one processor, and in the oneTBB sense (see the export tests), the
# pictures are written all the same.
# So on two, where the steps go one to each processor; the tables are
# those of a run on all of them.
for viewer in pelmar sudrik; do
  "$tool" "$viewer" clip.mp4 "all-$viewer" >/dev/null
  for cpus in 0 0,1; do
    label="$viewer on processors $cpus"
    status=0
    timeout 120 taskset -c "$cpus" "$tool" "$viewer" clip.mp4 "held-$viewer-$cpus" --video >out.txt 2>err.txt \
      || status=$?
    if [ "$status" -ne 0 ]; then
      fail "$label" "status $status: $(cat err.txt)"
    elif ! "$check" "held-$viewer-$cpus" "$viewer" >check.txt; then
      fail "$label" "$(cat check.txt)"
    elif ! diff -q <(cat "all-$viewer"/*.csv) <(cat "held-$viewer-$cpus"/*.csv) >/dev/null; then
      fail "$label" "other tables than on all processors"
    else
      echo "passed ($label): $(cat check.txt)"
    fi
  done
done

[ "$failures" -eq 0 ]
