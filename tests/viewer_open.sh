#!/usr/bin/env bash
# viewer-open against the viewers: for both viewers and several lengths of
# video, the launcher on the video at an awkward path (spaces, non-ASCII, a
# leading dash after --) must give the same windows, shows, status texts,
# waits, standard output, standard error and exit status as the viewer
# started in a folder holding the video under its fixed name. The viewers and
# the launcher here are built with a window stand-in that writes what they
# show. Also: the refusals (before any window; a pipe or a device at once),
# names FFmpeg would read as a protocol or a pattern, the usage, SIGTERM and
# Ctrl-C passed on, and never a temporary folder left behind; last, the
# launcher of the build is asked for its help and version. Without a display,
# it says how to look anyway, in commands that work as written; a missing
# file is named in viewer-export's words.
#   viewer_open.sh LAUNCH_DIR MAKE_SCENE VIEWER_OPEN VIEWER_EXPORT
set -euo pipefail
launch=$1 make_scene=$2 built_launcher=$3 export_tool=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TMPDIR=$work/tmp QT_QPA_PLATFORM=offscreen
mkdir "$TMPDIR"
failures=0
fail() { echo "FAIL ($1): $2"; failures=$((failures + 1)); }
left_behind() { [ -n "$(ls -A "$TMPDIR")" ] && echo "left in TMPDIR: $(ls -A "$TMPDIR")"; }

awkward="$work/a folder ünï/-clip é.mp4"
mkdir -p "$(dirname "$awkward")"

for viewer in pelmar sudrik; do
  if [ "$viewer" = pelmar ]; then name=video9.mov; else name=video1.MP4; fi
  for frames in 1 3 7 12; do
    label="$viewer, $frames frames"
    "$make_scene" "$awkward" 96 64 "$frames"
    mkdir -p "$work/fixed" && cp "$awkward" "$work/fixed/$name"
    s1=0; (cd "$work/fixed" && WINDOW_LOG="$work/fixed.log" "$launch/$viewer" >"$work/fixed.out" 2>"$work/fixed.err") || s1=$?
    s2=0; WINDOW_LOG="$work/open.log" "$launch/viewer-open" "$viewer" -- "$awkward" >"$work/open.out" 2>"$work/open.err" || s2=$?
    if [ "$s1" -ne "$s2" ]; then fail "$label" "status $s2 through the launcher, $s1 by itself"
    elif ! cmp -s "$work/fixed.log" "$work/open.log"; then fail "$label" "other shows: $(diff "$work/fixed.log" "$work/open.log" | head -5)"
    elif ! cmp -s "$work/fixed.out" "$work/open.out"; then fail "$label" "other output: '$(cat "$work/open.out")'"
    elif ! cmp -s "$work/fixed.err" "$work/open.err"; then fail "$label" "other errors: '$(cat "$work/open.err")'"
    elif left_behind; then fail "$label" "a temporary folder was left"
    else echo "passed ($label): $(grep -c '^show' "$work/open.log") shows, $(grep -c '^wait' "$work/open.log") waits, status $s2"
    fi
    rm -rf "$work/fixed"
  done
done

# Each viewer on one processor and on two (where its steps are worked one
# to each) shows and says what it does on all of them.
for viewer in pelmar sudrik; do
  if [ "$viewer" = pelmar ]; then name=video9.mov; else name=video1.MP4; fi
  mkdir -p "$work/fixed" && "$make_scene" "$work/fixed/$name" 96 64 12 >/dev/null
  (cd "$work/fixed" && WINDOW_LOG="$work/all.log" "$launch/$viewer" >"$work/all.out" 2>"$work/all.err") || true
  for cpus in 0 0,1; do
    label="$viewer on processors $cpus"
    status=0
    (cd "$work/fixed" && WINDOW_LOG="$work/held.log" timeout 120 taskset -c "$cpus" "$launch/$viewer" \
      >"$work/held.out" 2>"$work/held.err") || status=$?
    if [ "$status" -ne 0 ]; then fail "$label" "status $status: $(head -c 300 "$work/held.err")"
    elif ! cmp -s "$work/all.log" "$work/held.log"; then fail "$label" "other shows: $(diff "$work/all.log" "$work/held.log" | head -5)"
    elif ! cmp -s "$work/all.out" "$work/held.out" || ! cmp -s "$work/all.err" "$work/held.err"; then
      fail "$label" "other output: '$(cat "$work/held.out" "$work/held.err")'"
    else echo "passed ($label): $(grep -c '^show' "$work/held.log") shows"
    fi
  done
  rm -rf "$work/fixed"
done

# Under a memory limit, on frames too large for it, a viewer ends with its
# one line and status 1 (or shows them all), never an abort, wherever the
# memory runs out. (A sanitizer's build reserves more than any such limit.)
if ldd "$launch/pelmar" | grep -E 'lib[at]san' >/dev/null; then
  echo "SKIPPED (a memory limit): a sanitizer's build"
else
  for viewer in pelmar sudrik; do
    if [ "$viewer" = pelmar ]; then name=video9.mov; else name=video1.MP4; fi
    mkdir -p "$work/fixed" && "$make_scene" "$work/fixed/$name" 7680 4320 4 >/dev/null
    for limit in 2000000 3000000 4000000; do
      label="$viewer, 8K under ulimit -v $limit"
      status=0
      (cd "$work/fixed" && ulimit -v "$limit" && exec timeout 120 "$launch/$viewer" >/dev/null 2>"$work/err") \
        || status=$?
      if [ "$status" -gt 1 ] || { [ "$status" -eq 1 ] && [ "$(wc -l <"$work/err")" -lt 1 ]; }; then
        fail "$label" "status $status: $(head -c 300 "$work/err")"
      else echo "passed ($label): status $status $(head -n 1 "$work/err")"
      fi
    done
    rm -rf "$work/fixed"
  done
fi

# Refusals: one line naming the file, status 1, no window.
echo '<!DOCTYPE html><html><body>404</body></html>' >"$work/page.mp4"
mkdir "$work/folder.mp4"
for video in "$work/missing.mp4" "$work/folder.mp4" "$work/page.mp4"; do
  status=0
  WINDOW_LOG="$work/refused.log" "$launch/viewer-open" pelmar "$video" >"$work/out" 2>"$work/err" || status=$?
  if [ "$status" -ne 1 ] || [ "$(wc -l <"$work/err")" -ne 1 ] || ! grep -qF "viewer-open: " "$work/err" \
     || ! grep -qF "$video" "$work/err"; then
    fail "refusing $video" "status $status: $(cat "$work/err")"
  elif [ -e "$work/refused.log" ]; then fail "refusing $video" "a window was made"
  elif left_behind; then fail "refusing $video" "a temporary folder was left"
  else echo "passed (refusing $(basename "$video")): $(cat "$work/err")"
  fi
done
# A pipe or a device is refused at once, never opened: reading it here would
# take what the viewer was to read, and opening a pipe waits for a writer.
# The timeout only keeps a launcher that waits from hanging the test.
refused_at_once() {  # LABEL KIND VIDEO
  local label=$1 kind=$2 video=$3 status=0
  WINDOW_LOG="$work/refused.log" timeout -k 5 20 "$launch/viewer-open" sudrik "$video" >"$work/out" 2>"$work/err" \
    || status=$?
  if [ "$status" -ne 1 ] || [ "$(wc -l <"$work/err")" -ne 1 ] \
     || ! grep -qxF "viewer-open: cannot read $video: it is $kind, not a regular file; videos are read from files only (save the stream to a file first)" "$work/err"; then
    fail "refusing $label" "status $status: $(cat "$work/err")"
  elif [ -e "$work/refused.log" ]; then fail "refusing $label" "a window was made"
  elif left_behind; then fail "refusing $label" "a temporary folder was left"
  else echo "passed (refusing $label): $(cat "$work/err")"
  fi
}
mkfifo "$work/pipe.mp4"
"$make_scene" "$work/clip.mp4" 96 64 3
refused_at_once "a named pipe" "a pipe (FIFO)" "$work/pipe.mp4"
refused_at_once "a pipe from the shell" "a pipe (FIFO)" <(cat "$work/clip.mp4")
refused_at_once "a device" "a character device" /dev/zero

# Names FFmpeg would read as a protocol, a list or an image pattern, given
# as typed in the folder that holds them: the viewer shows the video as
# under its fixed name.
mkdir "$work/fixed" "$work/names" && cp "$work/clip.mp4" "$work/fixed/video1.MP4"
s1=0; (cd "$work/fixed" && WINDOW_LOG="$work/fixed.log" "$launch/sudrik" >"$work/fixed.out" 2>"$work/fixed.err") || s1=$?
for name in 'cam:1.mp4' 'concat:a.mp4' 'http:x.mp4' 'file:x.mp4' 'frame%d.png' 'shot*.jpg'; do
  cp "$work/clip.mp4" "$work/names/$name"
  rm -f "$work/open.log"
  s2=0; (cd "$work/names" && WINDOW_LOG="$work/open.log" "$launch/viewer-open" sudrik "$name" >"$work/open.out" \
    2>"$work/open.err") || s2=$?
  if [ "$s1" -ne "$s2" ]; then fail "'$name'" "status $s2 through the launcher, $s1 by itself: $(cat "$work/open.err")"
  elif ! cmp -s "$work/fixed.log" "$work/open.log"; then fail "'$name'" "other shows"
  elif ! cmp -s "$work/fixed.out" "$work/open.out" || ! cmp -s "$work/fixed.err" "$work/open.err"; then
    fail "'$name'" "other output: '$(cat "$work/open.out" "$work/open.err")'"
  else echo "passed ('$name'): as video1.MP4"
  fi
done
rm -rf "$work/fixed" "$work/names"

for args in "" "pelmar" "nope $work/page.mp4" "pelmar a b" "pelmar --frobnicate $work/page.mp4"; do
  status=0
  # shellcheck disable=SC2086
  "$launch/viewer-open" $args >"$work/out" 2>"$work/err" || status=$?
  [ "$status" -eq 2 ] && grep -q "^usage: viewer-open" "$work/err" || fail "usage '$args'" "status $status: $(cat "$work/err")"
done

# A signal to the launcher reaches the viewer, and the folder goes with it.
"$make_scene" "$awkward" 96 64 12
for signal in TERM INT HUP; do
  WINDOW_WAIT_MS=10000 WINDOW_LOG="$work/signal.log" "$launch/viewer-open" sudrik "$awkward" >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 200); do grep -q '^wait' "$work/signal.log" 2>/dev/null && break; sleep 0.05; done
  kill "-$signal" "$pid"
  status=0; wait "$pid" || status=$?
  expected=$((128 + $(kill -l "$signal")))
  if [ "$status" -ne "$expected" ]; then fail "SIG$signal" "status $status, expected $expected"
  elif left_behind; then fail "SIG$signal" "a temporary folder was left"
  else echo "passed (SIG$signal): status $status, nothing left"
  fi
  rm -f "$work/signal.log"
done

# A missing file in the export's words.
status=0; "$launch/viewer-open" pelmar "$work/missing.mp4" 2>"$work/open.err" || status=$?
"$export_tool" pelmar "$work/missing.mp4" "$work/none" 2>"$work/export.err" || true
if [ "$status" -ne 1 ] || [ "$(sed 's/^viewer-open: //' "$work/open.err")" != "$(sed 's/^viewer-export: //' "$work/export.err")" ]; then
  fail "a missing file" "'$(cat "$work/open.err")' against viewer-export's '$(cat "$work/export.err")'"
else echo "passed (a missing file): $(cat "$work/open.err")"
fi

# Without a display that answers: what is wrong, then how to look anyway
# (the video as given, the folder after it, each one word for a shell),
# status 1, no window, nothing left; the commands given do what they say.
mkdir "$work/away" && cp "$work/clip.mp4" "$work/away/clip.mp4" && cp "$work/clip.mp4" "$work/away/-odd name's.mov"
while IFS='|' read -r label display viewer video first line; do
  rm -f "$work/refused.log"
  status=0
  (cd "$work/away" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_SESSION_TYPE ${display:+DISPLAY=$display} \
    WINDOW_LOG="$work/refused.log" "$launch/viewer-open" "$viewer" -- "$video" >"$work/out" 2>"$work/err") || status=$?
  hint=$(sed -n 2p "$work/err")
  if [ "$status" -ne 1 ] || [ "$(wc -l <"$work/err")" -ne 2 ] || [[ "$(head -n 1 "$work/err")" != "viewer-open: $first"* ]] \
     || [ "$hint" != "viewer-open: to look without a display: $line" ]; then
    fail "no display, $label" "status $status: $(cat "$work/err")"
  elif [ -e "$work/refused.log" ] || [ -s "$work/out" ]; then fail "no display, $label" "a window or output"
  elif left_behind; then fail "no display, $label" "a temporary folder was left"
  else
    commands=${hint#viewer-open: to look without a display: }
    (cd "$work/away" && PATH="$(dirname "$export_tool"):$PATH" && eval "${commands% && *}" 2>/dev/null) \
      || fail "no display, $label" "the export given fails: ${commands% && *}"
    (cd "$work/away" && eval "set -- ${commands##* && }" && [ "$#" -eq 2 ] && [ -f "$2" ]) \
      || fail "no display, $label" "no page where the command opens it: ${commands##* && }"
    echo "passed (no display, $label): $hint"
  fi
done <<'EOF'
no DISPLAY||pelmar|clip.mp4|no display; run it in a desktop session|viewer-export pelmar clip.mp4 clip-pelmar && xdg-open clip-pelmar/index.html
nothing at :77|:77|sudrik|clip.mp4|cannot open display :77; nothing answers there.|viewer-export sudrik clip.mp4 clip-sudrik && xdg-open clip-sudrik/index.html
an awkward name||sudrik|-odd name's.mov|no display;|viewer-export sudrik -- '-odd name'\''s.mov' '-odd name'\''s-sudrik' && xdg-open './-odd name'\''s-sudrik/index.html'
EOF

status=0; "$built_launcher" --help >"$work/out" || status=$?
[ "$status" -eq 0 ] && grep -q "pelmar|sudrik\|viewer VIDEO" "$work/out" || fail "--help" "status $status"
# The keys, the exit status and an example, as the manual page takes them.
grep -q "^Exit status:" "$work/out" && grep -q "^Examples:" "$work/out" || fail "--help" "no exit status or no examples"
joined=$(tr -s ' \n' '  ' <"$work/out")
for said in "Esc ends the run; any other key shows the next step" "1 when VIDEO does not exist" "when there is no display" \
            "2 on a usage error" "viewer-open pelmar ~/footage/dashcam.mp4" "&& xdg-open dashcam-pelmar/index.html"; do
  grep -qF -- "$said" <<<"$joined" || fail "--help" "does not say '$said'"
done
"$built_launcher" --version | grep -E '^viewer-open [0-9]+\.[0-9]+' >/dev/null || fail "--version" "$("$built_launcher" --version)"

[ "$failures" -eq 0 ]
