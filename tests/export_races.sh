#!/usr/bin/env bash
# viewer-export against what runs beside it and what stops it: two exports into
# one folder at once (one of them is refused), the input video inside the
# folder under a name the export writes (refused, with or without --force,
# through a link too), SIGINT, SIGTERM and SIGHUP part-way (status 128 plus the
# signal, one line saying how many steps were written, every file whole), links
# planted at the export's hidden names (never followed), and --force clearing
# what a killed run left and what a run before wrote, but never the user's own
# files (hidden files and folders too, byte for byte). Every folder must hold
# only whole files and no hidden one (check_export).
#   export_races.sh VIEWER_EXPORT MAKE_SCENE CHECK_EXPORT FAULT_LIBRARY
set -euo pipefail
tool=$1 make_scene=$2 check=$3 faults=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0
NEW_PAGE_SINCE=$work/page-since
. "$(dirname "${BASH_SOURCE[0]}")/page_line.sh"
fail() { echo "FAIL ($1): $2"; failures=$((failures + 1)); }
whole() {  # LABEL FOLDER VIEWER [STEPS]
  "$check" "$2" "$3" ${4:-} >check.txt || { fail "$1" "$(cat check.txt)"; return 1; }
}
# A --force run's end: status 0 (else err.txt says why), and the entries
# left in its folder those expected, one a line.
left_as_expected() {  # LABEL STATUS EXPECTED LEFT
  if [ "$2" -ne 0 ]; then
    fail "$1" "status $2: $(cat err.txt)"
  elif [ "$4" != "$3" ]; then
    fail "$1" "the folder holds: $(diff <(echo "$3") <(echo "$4") | grep '^[<>]' | tr '\n' ' ')"
  else
    echo "passed ($1)"
  fi
}

"$make_scene" clip.mp4 160 120 30
"$make_scene" long.mp4 320 240 160

# Two exports into one folder, started together, of one viewer or of both:
# never both run. The second is refused as in use, or, where the first was
# done before it looked, as a folder that holds files.
for pair in "pelmar pelmar" "sudrik sudrik" "pelmar sudrik" "sudrik pelmar"; do
  read -r first second <<<"$pair"
  for attempt in 1 2 3; do
    out="both-${first}-${second}-$attempt"
    s1=0 s2=0
    "$tool" "$first" clip.mp4 "$out" >/dev/null 2>err1.txt &
    p1=$!
    "$tool" "$second" clip.mp4 "$out" >/dev/null 2>err2.txt &
    p2=$!
    wait "$p1" || s1=$?
    wait "$p2" || s2=$?
    label="$first and $second together, $attempt"
    if [ $((s1 + s2)) -ne 1 ]; then
      fail "$label" "statuses $s1 and $s2: $(cat err1.txt err2.txt)"
      continue
    fi
    # The one that ran ends with the line that opens its page, and says
    # nothing else.
    refused=err1.txt ran=err2.txt; [ "$s1" -eq 0 ] && refused=err2.txt ran=err1.txt
    [ "$(cat "$ran")" = "xdg-open $out/index.html" ] || { fail "$label" "the run that ran says: $(cat "$ran")"; continue; }
    refusal=$(cat "$refused")
    grep -qE "is in use by another export|holds files already" <<<"$refusal" \
      || { fail "$label" "the refusal says: $refusal"; continue; }
    [ "$(wc -l <<<"$refusal")" -eq 1 ] || { fail "$label" "more than one line: $refusal"; continue; }
    winner=$first; [ "$s1" -eq 0 ] || winner=$second
    whole "$label" "$out" "$winner" && echo "passed ($label): $refusal"
  done
done

# One run under way, the second started while it holds the folder.
"$tool" sudrik long.mp4 held >/dev/null 2>err1.txt &
p1=$!
for _ in $(seq 500); do [ -e held/.viewer-export.lock ] && break; sleep 0.01; done
s2=0; "$tool" pelmar clip.mp4 held >/dev/null 2>err2.txt || s2=$?
s1=0; wait "$p1" || s1=$?
if [ "$s2" -ne 1 ] || [ "$(cat err2.txt)" != "viewer-export: held is in use by another export" ]; then
  fail "a second export while one runs" "status $s2: $(cat err2.txt)"
elif [ "$s1" -ne 0 ]; then
  fail "a second export while one runs" "the first ended with $s1: $(cat err1.txt)"
else
  whole "a second export while one runs" held sudrik 160 && echo "passed (a second export while one runs): $(cat err2.txt)"
fi

# The input where the export would write. Refused, the input untouched.
refused_input() {  # LABEL VIDEO OUTDIR ARGS...
  local label=$1 video=$2 out=$3
  shift 3
  local sum status=0
  sum=$(md5sum <"$video")
  "$tool" sudrik "$video" "$out" "$@" >/dev/null 2>err.txt || status=$?
  if [ "$status" -ne 1 ] || ! grep -q "would write over its input" err.txt || [ "$(wc -l <err.txt)" -ne 1 ]; then
    fail "$label" "status $status: $(cat err.txt)"
  elif [ "$(md5sum <"$video")" != "$sum" ]; then
    fail "$label" "the input changed"
  else
    echo "passed ($label): $(cat err.txt)"
  fi
}
mkdir inside && cp clip.mp4 inside/video.mp4
refused_input "the input as OUTDIR/video.mp4, --video --force" inside/video.mp4 inside --video --force
mkdir inside2 && cp clip.mp4 inside2/steps.csv
refused_input "the input as OUTDIR/steps.csv, --force" inside2/steps.csv inside2 --force
mkdir inside3 && cp clip.mp4 inside3/video-0002.png
refused_input "the input as a picture's name, by another path" "$work/inside3/../inside3/video-0002.png" inside3 --force
mkdir inside4 && ln -s "$work/inside4/lines.csv" link.mp4 && cp clip.mp4 inside4/lines.csv
refused_input "a link to OUTDIR/lines.csv" link.mp4 inside4 --force
mkdir inside5 && cp clip.mp4 elsewhere.mp4 && ln elsewhere.mp4 inside5/steps.csv
refused_input "a hard link as OUTDIR/steps.csv" elsewhere.mp4 inside5 --force
# A name the run does not write is the user's own file: allowed, untouched.
mkdir inside6 && cp clip.mp4 inside6/clip.mp4
sum=$(md5sum <inside6/clip.mp4)
status=0; "$tool" sudrik inside6/clip.mp4 inside6 --force --video >/dev/null 2>err.txt || status=$?
if [ "$status" -ne 0 ] || [ "$(md5sum <inside6/clip.mp4)" != "$sum" ]; then
  fail "the input in OUTDIR under its own name" "status $status: $(cat err.txt)"
else
  whole "the input in OUTDIR under its own name" inside6 sudrik 30 && echo "passed (the input in OUTDIR under its own name)"
fi

# Links planted at the export's own hidden names are never followed: at the
# lock's name before the run (refused, with or without --force), and at a
# picture's hidden name while the run works (that picture fails). Nothing
# outside the folder is made or written.
for force in "" --force; do
  label="a dangling link as the lock${force:+, $force}"
  rm -rf planted outside.txt && mkdir planted && ln -s "$work/outside.txt" planted/.viewer-export.lock
  status=0; "$tool" sudrik clip.mp4 planted $force >/dev/null 2>err.txt || status=$?
  if [ -e outside.txt ]; then fail "$label" "the link was followed: outside.txt was made"
  elif [ "$status" -ne 1 ] || [ "$(wc -l <err.txt)" -ne 1 ] || ! grep -qF "planted/.viewer-export.lock is a link" err.txt; then
    fail "$label" "status $status: $(cat err.txt)"
  elif [ ! -L planted/.viewer-export.lock ]; then fail "$label" "the link was taken away"
  else echo "passed ($label): $(cat err.txt)"
  fi
done
label="a link planted at a picture's hidden name part-way"
echo "the user's own" >victim.txt
LD_PRELOAD=$faults FAULT_SLOW_MS=40 FAULT_SLOW_PATH=long.mp4 "$tool" sudrik long.mp4 planted-late >/dev/null 2>err.txt &
pid=$!
for _ in $(seq 1000); do [ -e planted-late/video-0002.png ] && break; sleep 0.01; done
ln -s "$work/victim.txt" planted-late/.video-0060.png.partial
status=0; wait "$pid" || status=$?
if [ "$(cat victim.txt)" != "the user's own" ]; then fail "$label" "the link was followed: victim.txt was written"
elif [ "$status" -ne 1 ] || ! grep -qF "cannot write planted-late/video-0060.png" err.txt; then
  fail "$label" "status $status: $(cat err.txt)"
else
  whole "$label" planted-late sudrik && echo "passed ($label): $(cat err.txt)"
fi

# Stopped part-way. Reading is slowed so that the run is surely under way.
# Measured, measures.csv ends at the same step as the other tables.
set -m  # background runs get signals as a terminal would give them
for viewer in pelmar sudrik; do
  if [ "$viewer" = pelmar ]; then window=video4; else window=video; fi
  for signal in INT TERM HUP; do
    for video in "" "--video --measures"; do
      out="stopped-$viewer-$signal${video:+-video}"
      touch "$NEW_PAGE_SINCE"
      LD_PRELOAD=$faults FAULT_SLOW_MS=40 FAULT_SLOW_PATH=long.mp4 "$tool" "$viewer" long.mp4 "$out" $video \
        >/dev/null 2>err.txt &
      pid=$!
      for _ in $(seq 1000); do [ -e "$out/$window-0003.png" ] && break; sleep 0.01; done
      kill "-$signal" "$pid"
      status=0; wait "$pid" || status=$?
      label="$viewer${video:+ $video}, SIG$signal part-way"
      expected=$((128 + $(kill -l "$signal")))
      steps=$(sed -n 's/^viewer-export: stopped by SIG[A-Z]*: \([0-9]*\) steps\? of .*/\1/p' err.txt)
      if ! page_line "$out" >page.txt; then
        fail "$label" "$(cat page.txt)"
      elif [ "$status" -ne "$expected" ]; then
        fail "$label" "status $status, expected $expected: $(cat err.txt)"
      elif [ -z "$steps" ] || [ "$(wc -l <err.txt)" -ne 1 ]; then
        fail "$label" "no one line saying how many steps: $(cat err.txt)"
      else
        whole "$label" "$out" "$viewer" "$steps" && echo "passed ($label): $(cat err.txt)"
      fi
    done
  done
done
set +m

# What a killed run left is cleared by --force; the user's own files stay.
mkdir leftovers
touch leftovers/.video-0001.png.partial leftovers/.steps.csv.partial leftovers/.video.partial.mp4 leftovers/notes.txt
status=0; "$tool" sudrik clip.mp4 leftovers --force >/dev/null 2>err.txt || status=$?
if [ "$status" -ne 0 ] || [ ! -f leftovers/notes.txt ]; then
  fail "--force after a killed run" "status $status: $(cat err.txt)"
else
  whole "--force after a killed run" leftovers sudrik 30 && echo "passed (--force after a killed run)"
fi

# A --force re-run leaves the files of its own run only: none of a run
# before with more steps, with --video or --measures, or of the other
# viewer, nor the steps before and after a --from K --steps N run's. The
# user's own files stay, hidden ones too (one named as a partial file of no
# export's).
mkdir rerun
"$tool" sudrik clip.mp4 rerun --steps 6 --video >/dev/null
touch rerun/notes.txt rerun/.notes rerun/.draft.partial rerun/.video1.mp4.draft
mkdir rerun/.cache
own="notes.txt .notes .draft.partial .video1.mp4.draft .cache"
n=0
for run in "sudrik --from 2 --steps 2" "sudrik --steps 3 --measures" "pelmar --steps 2 --video" "pelmar --steps 1" \
           "sudrik --steps 2 --tables-only"; do
  n=$((n + 1))
  read -r viewer options <<<"$run"
  label="--force re-run: $run"
  status=0; "$tool" $viewer clip.mp4 rerun --force $options >/dev/null 2>err.txt || status=$?
  "$tool" $viewer clip.mp4 "fresh$n" $options >/dev/null
  left=$(ls -A rerun | sort) expected=$( (ls -A "fresh$n"; tr ' ' '\n' <<<"$own") | sort)
  left_as_expected "$label" "$status" "$expected" "$left"
done

# --force clears the export's own hidden files only: the user's hidden files
# (one named as a partial file of no export's, one as an export file's
# backup) and hidden folders stay, each byte, for both viewers, whatever the
# folder held: an earlier export, what a killed run left, or nothing of an
# export's.
put_users_hidden() {  # FOLDER
  mkdir -p "$1/.cache/.thumbs"
  echo mine >"$1/.notes"
  echo draft >"$1/.draft.partial"
  echo old >"$1/.steps.csv.bak"
  echo mine >"$1/.partial"
  echo mine >"$1/.cache/notes"
  echo mine >"$1/.cache/.thumbs/.video-0001.png.partial"
}
hidden_entries() {  # FOLDER: every hidden entry below it but the lock, with its bytes' sum
  (cd "$1" && find . -mindepth 1 -path './.*' ! -name .viewer-export.lock | sort | while read -r entry; do
    if [ -f "$entry" ]; then echo "$entry $(md5sum <"$entry")"; else echo "$entry/"; fi
  done)
}
for viewer in pelmar sudrik; do
  if [ "$viewer" = pelmar ]; then window=video4 table=matches.csv; else window=video table=lines.csv; fi
  for before in "an earlier export" "a killed run's files" "nothing of an export's"; do
    label="$viewer --force over $before: the user's hidden files"
    out="hidden-$viewer-${before%% *}"
    mkdir "$out"
    put_users_hidden "$out"
    users=$(hidden_entries "$out")
    case $before in
      "an earlier export") "$tool" "$viewer" clip.mp4 "$out" --force --steps 3 --video >/dev/null 2>&1 ;;
      "a killed run's files")
        touch "$out/.$window-0002.png.partial" "$out/.$table.partial" "$out/.$window.mp4.partial" \
              "$out/.$window.partial.mp4" "$out/.index.html.partial" ;;
    esac
    status=0; "$tool" "$viewer" clip.mp4 "$out" --force --steps 2 >/dev/null 2>err.txt || status=$?
    left_as_expected "$label" "$status" "$users" "$(hidden_entries "$out")"
  done
done

[ "$failures" -eq 0 ]
