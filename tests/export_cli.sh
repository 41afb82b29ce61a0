#!/usr/bin/env bash
# viewer-export as a user meets it: --help and --version, usage errors (status
# 2, usage on standard error, words that say what is wrong), settings given
# by --set and --settings (a setting that cannot be taken is one line and
# status 2; settings.json read back gives the same folder), a run off a
# terminal (nothing but errors on standard error), a folder named after --,
# an unlistable folder, pipes, devices and folders as the video or the
# settings file (refused unread), names FFmpeg would read otherwise, and a
# run on a terminal (a progress line and a summary; its total the steps to
# come, with --from and --steps too); on a terminal and off one, a first
# step past the video's last and the line that opens the page last. FAULT_LIBRARY (the tests' preloaded library)
# slows the runs whose progress lines are read.
#   export_cli.sh VIEWER_EXPORT MAKE_SCENE FAULT_LIBRARY
set -euo pipefail
tool=$1 make_scene=$2 faults=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

status=0; "$tool" --help >out.txt 2>err.txt || status=$?
[ "$status" -eq 0 ] && grep -q "pelmar|sudrik\|viewer VIDEO OUTDIR" out.txt && grep -q "padded" out.txt \
  || fail "--help: status $status, $(head -c 200 out.txt)"
# Every setting of both viewers, with its default and its range.
"$tool" --help >out.txt
for listed in "quality_level=0.1 *a number above 0, up to 1" "min_distance=10 " "block_size=3 " "use_harris=false " \
              "detector_k=0.4 " "max_corners=500 *a whole number from 1 to 100000" "carry_bound=true *true or false" \
              "harris_block_size=3 " "harris_aperture=3 *one of 1, 3, 5, 7" "harris_k=0.05 " "harris_threshold=0.0001 " \
              "patch_size=3 " "match_tolerance=2 " "canny_low=10 " "canny_high=200 *a finite number of at least 0" \
              "canny_aperture=3 *one of 3, 5, 7" "l2_gradient=false " "vote_threshold=100 " "angles=135 *a whole number from 1 to 180" \
              "distances=800 *a whole number from 1 to 10000"; do
  grep -q "^    $listed" out.txt || fail "--help does not list '$listed'"
done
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
for memory in 0 -1 abc 1.5X 1..5G 2e9 "" G; do
  status=0; "$tool" pelmar clip.mp4 out --memory "$memory" >out.txt 2>err.txt || status=$?
  [ "$status" -eq 2 ] && grep -qx "viewer-export: --memory takes a size such as 800M, 1.5G or 2GiB" err.txt \
    && [ ! -e out ] || fail "--memory '$memory': status $status: $(cat err.txt)"
done
status=0; "$tool" sudrik clip.mp4 -out >out.txt 2>err.txt || status=$?
[ "$status" -eq 2 ] && grep -q "goes after --" err.txt && grep -q "^usage: viewer-export" err.txt \
  || fail "an OUTDIR that looks like an option: status $status: $(cat err.txt)"

"$make_scene" clip.mp4 96 64 9

# A setting that cannot be taken: one line that names it and its range, or
# the names there are, status 2, and no folder made.
sudrik_names="canny_low, canny_high, canny_aperture, l2_gradient, vote_threshold, angles, distances"
pelmar_names="quality_level, min_distance, block_size, use_harris, detector_k, max_corners, carry_bound, harris_block_size, harris_aperture, harris_k, harris_threshold, patch_size, match_tolerance"
printf '{"canny_high": NaN}' >nan.json
printf '{"canny_high": 150, "angles": 40, "canny_high": 120}' >twice.json
printf '{"canny_high": {"value": 150}}' >nested.json
printf '{"canny_high": 150' >cut.json
printf '{"canny_high": "150"}' >text.json
printf '[150]' >list.json
printf '{"viewer": "pelmar", "settings": {"quality_level": 0.2}, "changed": ["quality_level"]}' >pelmar-settings.json
# Only a regular file of a settings file's size is read: a folder, a pipe
# (which would wait for a writer), a device (which gives bytes for ever) or
# a file past 1 MiB is refused unread. The timeout only keeps a run that
# waits from hanging the test.
mkdir folder.json
mkfifo pipe.json
head -c 1048577 /dev/zero | tr '\0' ' ' >large.json
while IFS='|' read -r args line; do
  rm -rf refused
  status=0
  # shellcheck disable=SC2086
  timeout -k 5 20 "$tool" $args >out.txt 2>err.txt || status=$?
  [ "$status" -eq 2 ] && [ "$(wc -l <err.txt)" -eq 1 ] && grep -qxF "viewer-export: $line" err.txt && [ ! -s out.txt ] \
    || fail "'$args': status $status: $(cat err.txt)"
  [ ! -e refused ] || fail "'$args': the folder was made"
done <<EOF
sudrik clip.mp4 refused --set canny_high=-1|canny_high must be a finite number of at least 0 (got -1)
sudrik clip.mp4 refused --set canny_aperture=4|canny_aperture must be one of 3, 5, 7 (got 4)
sudrik clip.mp4 refused --set angles=2.5|angles must be a whole number from 1 to 180 (got 2.5)
sudrik clip.mp4 refused --set angles=181|angles must be a whole number from 1 to 180 (got 181)
sudrik clip.mp4 refused --set distances=0|distances must be a whole number from 1 to 10000 (got 0)
sudrik clip.mp4 refused --set distances=10001|distances must be a whole number from 1 to 10000 (got 10001)
sudrik clip.mp4 refused --set distances=1101.5|distances must be a whole number from 1 to 10000 (got 1101.5)
pelmar clip.mp4 refused --set quality_level=0|quality_level must be a number above 0, up to 1 (got 0)
pelmar clip.mp4 refused --set patch_size=1 --set match_tolerance=300|match_tolerance must be a whole number from 1 to 255 x patch_size^2 (255 here) (got 300)
sudrik clip.mp4 refused --set canny_hi=150|unknown setting canny_hi (the settings are $sudrik_names)
sudrik clip.mp4 refused --set harris_k=0.1|unknown setting harris_k (the settings are $sudrik_names)
pelmar clip.mp4 refused --set canny_high=150|unknown setting canny_high (the settings are $pelmar_names)
sudrik clip.mp4 refused --set l2_gradient=1|l2_gradient must be true or false (got 1)
sudrik clip.mp4 refused --set canny_high=true|canny_high must be a finite number of at least 0 (got true)
sudrik clip.mp4 refused --set angles=forty|angles must be a whole number from 1 to 180 (got forty)
sudrik clip.mp4 refused --set canny_high|--set takes NAME=VALUE (got canny_high)
sudrik clip.mp4 refused --settings nan.json|nan.json: parse error at line 1, column 16: syntax error while parsing value - invalid literal; last read: '"canny_high": N'
sudrik clip.mp4 refused --settings twice.json|twice.json: canny_high is given twice
sudrik clip.mp4 refused --settings nested.json|nested.json: the value of canny_high is an object: a settings file holds setting names with numbers, true or false
sudrik clip.mp4 refused --settings list.json|list.json: not a JSON object: a settings file holds setting names with numbers, true or false
sudrik clip.mp4 refused --settings cut.json|cut.json: parse error at line 1, column 19: syntax error while parsing object - unexpected end of input; expected '}'
sudrik clip.mp4 refused --settings text.json|text.json: canny_high must be a finite number of at least 0 (got "150")
sudrik clip.mp4 refused --settings missing.json|missing.json: cannot read: No such file or directory
sudrik clip.mp4 refused --settings pelmar-settings.json|pelmar-settings.json: the settings of an export of pelmar, not of sudrik
sudrik clip.mp4 refused --settings folder.json|folder.json: it is a folder, not a settings file
sudrik clip.mp4 refused --settings pipe.json|pipe.json: it is a pipe (FIFO), not a regular file; settings are read from files only
sudrik clip.mp4 refused --settings /dev/zero|/dev/zero: it is a character device, not a regular file; settings are read from files only
sudrik clip.mp4 refused --settings large.json|large.json: it is larger than 1 MiB: a settings file holds setting names with numbers, true or false
EOF

# The settings each way of giving them: on the command line, in a flat file,
# in the settings.json an export wrote, a later --set winning over a file,
# and a whole number written as a float. Each gives the same folder.
"$tool" sudrik clip.mp4 set --steps 3 --set canny_high=150 --set l2_gradient=true --set angles=40
expected='{
  "viewer": "sudrik",
  "settings": {"canny_low": 10, "canny_high": 150, "canny_aperture": 3, "l2_gradient": true, "vote_threshold": 100, "angles": 40, "distances": 800},
  "changed": ["canny_high", "l2_gradient", "angles"]
}'
[ "$(cat set/settings.json)" = "$expected" ] || fail "settings.json: $(cat set/settings.json)"
printf '{"canny_high": 150.0, "l2_gradient": true, "angles": 40}' >flat.json
printf '{"canny_high": 120, "l2_gradient": true, "angles": 40}' >lower.json
while IFS='|' read -r label args; do
  rm -rf same
  status=0
  # shellcheck disable=SC2086
  "$tool" sudrik clip.mp4 same --steps 3 $args >out.txt 2>err.txt || status=$?
  if [ "$status" -ne 0 ]; then fail "$label: status $status: $(cat err.txt)"
  elif ! diff -r set same >/dev/null; then fail "$label: another folder than --set's"
  fi
done <<EOF
a flat file|--settings flat.json
an export's settings.json|--settings set/settings.json
a later --set|--settings lower.json --set canny_high=150
floats|--set canny_high=150 --set l2_gradient=true --set angles=40.0
a budget too small for one step|--memory 1 --set canny_high=150 --set l2_gradient=true --set angles=40
a budget in words|--memory=1.5GiB --set canny_high=150 --set l2_gradient=true --set angles=40
EOF
# A budget too small for one step of anything runs one at a time, and
# writes the same pictures, tables and videos as the process's own budget.
for viewer in pelmar sudrik; do
  rm -rf free held
  "$tool" $viewer clip.mp4 free --steps 4 --video && "$tool" $viewer clip.mp4 held --steps 4 --video --memory 1 \
    && diff -r free held >/dev/null && ls held/*.mp4 >/dev/null || fail "$viewer --video --memory 1: another folder"
done
status=0; "$tool" sudrik clip.mp4 quiet >out.txt 2>err.txt || status=$?
[ "$status" -eq 0 ] || fail "off a terminal: status $status: $(cat err.txt)"
[ "$(cat err.txt)" = "xdg-open quiet/index.html" ] && [ ! -s out.txt ] \
  || fail "off a terminal: wrote $(cat out.txt err.txt), not the page's line alone"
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
# A folder is not opened either, and the line says what it is.
mkdir folder.mp4
rm -rf refused
status=0; "$tool" sudrik folder.mp4 refused >out.txt 2>err.txt || status=$?
[ "$status" -eq 1 ] && [ "$(cat err.txt)" = "viewer-export: cannot read folder.mp4: it is a folder, not a video" ] \
  && [ ! -e refused ] || fail "a folder as the video: status $status: $(cat err.txt)"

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

# On a terminal, every progress line counts on the steps still to come (the
# video's from K on, at most --steps), and the summary counts the steps
# written. Each read of the video is slowed, so that a run lasts long enough
# for its line to be drawn (every 200 ms). 120 frames: 120 line steps, 30
# pairs; 221 frames: 221 line steps, 55 pairs.
"$make_scene" progress.mp4 320 240 120 >/dev/null
"$make_scene" progress-221.mp4 320 240 221 >/dev/null
while read -r viewer video expected options <&3; do  # script passes its own input on to the tool
  label="on a terminal, $viewer $video${options:+ $options}"
  rm -rf progress
  status=0
  script -qec "env LD_PRELOAD=$faults FAULT_SLOW_MS=50 FAULT_SLOW_PATH=$video $tool $viewer $video progress $options" \
    /dev/null >shown.txt || status=$?
  tr '\r' '\n' <shown.txt >lines.txt
  totals=$(sed -n 's/^viewer-export: step \([0-9]*\) of \([0-9]*\),.*/\1 \2/p' lines.txt)
  if [ "$status" -ne 0 ]; then
    fail "$label: status $status: $(cat lines.txt)"
  elif [ -z "$totals" ]; then
    fail "$label: no progress line: $(cat lines.txt)"
  elif [ "$(awk -v n="$expected" '$2 != n || $1 > n' <<<"$totals")" != "" ]; then
    fail "$label: steps of other totals than $expected: $(tr '\n' ' ' <<<"$totals")"
  elif ! grep -q "^viewer-export: $expected steps of $video into progress in" lines.txt \
      || [ "$(($(wc -l <progress/steps.csv) - 1))" -ne "$expected" ]; then
    fail "$label: not $expected steps written, or not said so: $(grep -v '^ *$' lines.txt | tail -n 2)"
  fi
done 3<<'EOF'
sudrik progress.mp4 120
sudrik progress.mp4 50 --steps 50
sudrik progress.mp4 80 --from 41
sudrik progress.mp4 30 --from 41 --steps 30
sudrik progress.mp4 40 --from 81 --steps 50
sudrik progress-221.mp4 5 --from 100 --steps 5
pelmar progress.mp4 30
pelmar progress.mp4 12 --steps 12
pelmar progress.mp4 20 --from 11
pelmar progress.mp4 15 --from 11 --steps 15
pelmar progress.mp4 10 --from 21 --steps 20
EOF

# A first step past the video's last, on a terminal and off one: one line
# that counts the video's steps, status 1, nothing on standard output, no
# folder made; an earlier export in the folder is kept under --force.
"$tool" pelmar progress-221.mp4 earlier --steps 2 2>/dev/null
cp -r earlier earlier-as-it-was
while IFS='|' read -r args line <&3; do
  for where in "off a terminal" "on a terminal"; do
    rm -rf past
    status=0
    if [ "$where" = "off a terminal" ]; then
      # shellcheck disable=SC2086
      "$tool" $args >out.txt 2>err.txt || status=$?
    else
      script -qec "$tool $args" /dev/null >shown.txt || status=$?
      tr -d '\r' <shown.txt >err.txt
      : >out.txt
    fi
    if [ "$status" -ne 1 ] || [ "$(cat err.txt)" != "viewer-export: $line" ] || [ -s out.txt ]; then
      fail "$where, '$args': status $status: $(cat out.txt err.txt)"
    elif [ -e past ]; then fail "$where, '$args': the folder was made"
    elif ! diff -r earlier earlier-as-it-was >/dev/null; then fail "$where, '$args': the earlier export changed"
    fi
  done
done 3<<'EOF'
pelmar progress-221.mp4 past --from 100 --steps 5|progress-221.mp4 has 55 steps; --from 100 starts past its end
pelmar progress-221.mp4 past --from 56|progress-221.mp4 has 55 steps; --from 56 starts past its end
sudrik progress-221.mp4 past --from 222 --tables-only|progress-221.mp4 has 221 steps; --from 222 starts past its end
pelmar progress-221.mp4 earlier --from 56 --force|progress-221.mp4 has 55 steps; --from 56 starts past its end
EOF

# The last line, off a terminal and on one, is the command that opens the
# page, the folder as given and one word for the shell, that names the page
# (a leading dash made no option); a run that wrote no page ends with its
# error.
while IFS='|' read -r label video folder expected_status line; do
  for where in "off a terminal" "on a terminal"; do
    rm -rf "$folder"
    status=0
    if [ "$where" = "off a terminal" ]; then
      "$tool" sudrik --steps 2 -- "$video" "$folder" >out.txt 2>err.txt || status=$?
      [ ! -s out.txt ] || fail "$where, $label: wrote to standard output: $(cat out.txt)"
    else
      # What the terminal shows: script's own output, not its typescript.
      script -qec "$tool sudrik --steps 2 -- $(printf %q "$video") $(printf %q "$folder")" /dev/null >shown.txt \
        || status=$?
      tr -d '\r' <shown.txt >err.txt
    fi
    last=$(tail -n 1 err.txt)
    if [ "$status" -ne "$expected_status" ] || [ "$last" != "$line" ]; then
      fail "$where, $label: status $status, last line '$last', expected '$line'"
    elif [ "$expected_status" -eq 0 ]; then
      eval "set -- $last"
      [ "$#" -eq 2 ] && [ "$2" -ef "$folder/index.html" ] || fail "$where, $label: '$last' does not name the page"
    fi
  done
done <<'EOF'
a plain name|clip.mp4|plain|0|xdg-open plain/index.html
a trailing slash|clip.mp4|slashed/|0|xdg-open slashed/index.html
a space and a quote|clip.mp4|it's here|0|xdg-open 'it'\''s here/index.html'
a leading dash|clip.mp4|-dashed|0|xdg-open ./-dashed/index.html
an unreadable video|missing.mp4|none|1|viewer-export: cannot read missing.mp4
EOF

[ "$failures" -eq 0 ] && echo "passed: help, version, usage errors, settings, quiet off a terminal, pipes, devices and folders refused," \
  "names read as files, summary and progress on one, a first step past the end, the page's line last"
[ "$failures" -eq 0 ]
