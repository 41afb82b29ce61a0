#!/usr/bin/env bash
# scripts/demo as a newcomer meets it: started by its path from another folder,
# without a display, on the build already made (scripts/setup then only checks
# the packages and finds nothing to compile, a second or two). For each viewer
# it checks that no build output comes before the useful lines; that the
# build's log is kept in the file the demo names; that the headless command it
# suggests works when run as printed, from the folder it was printed in (the
# viewer opens the sample and waits for a key, not "cannot read"); and that the
# page it names is an absolute path that exists. A failing build shows its log
# and fails.
#   demo.sh SOURCE_DIR
# Exits 77 (skipped) where Xvfb or xdotool is missing or Xvfb cannot start.
set -euo pipefail
source_dir=$1
skip() { echo "SKIPPED: $*"; exit 77; }
command -v Xvfb >/dev/null || skip "Xvfb is not installed"
command -v xdotool >/dev/null || skip "xdotool is not installed"
command -v xvfb-run >/dev/null || skip "xvfb-run is not installed"

work=$(mktemp -d)
xvfb_pid=
run_pid=
cleanup() {
  [ -n "$run_pid" ] && kill "$run_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/elsewhere" "$work/tools" "$work/xvfb-run"
cd "$work/elsewhere"

# The test installs nothing: a package scripts/setup finds missing fails the
# run here instead.
for tool in sudo apt-get; do
  printf '#!/bin/sh\necho "%s: the demo'\''s test installs nothing" >&2\nexit 1\n' "$tool" >"$work/tools/$tool"
  chmod +x "$work/tools/$tool"
done
no_display=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_SESSION_TYPE PATH="$work/tools:$PATH")
failures=0
fail() { echo "FAIL ($1): $2"; failures=$((failures + 1)); }

# A build that fails: its log is shown, and the demo stops with status 1.
mkdir "$work/broken"
printf '#!/bin/sh\necho "cmake: a build that fails, planted" >&2\nexit 1\n' >"$work/broken/cmake"
chmod +x "$work/broken/cmake"
status=0
"${no_display[@]}" PATH="$work/broken:$work/tools:$PATH" "$source_dir/scripts/demo" sudrik >out.txt 2>err.txt || status=$?
if [ "$status" -ne 1 ] || ! grep -qF "a build that fails, planted" err.txt; then
  fail "a failing build" "status $status, stderr: $(head -c 600 err.txt)"
else
  echo "passed (a failing build): $(tail -n 1 err.txt)"
fi

# The stand-in for xvfb-run: the command it is given runs on this test's own
# Xvfb, whose windows xdotool can reach.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || skip "Xvfb did not start: $(head -c 300 "$work/xvfb.log")"
display=":$(head -n 1 "$work/display")"
cat >"$work/xvfb-run/xvfb-run" <<EOF
#!/bin/sh
[ "\$1" = -a ] && shift
DISPLAY=$display exec "\$@"
EOF
chmod +x "$work/xvfb-run/xvfb-run"

# Runs the command the demo suggested, as printed, from where it was printed;
# the viewer must open the sample and wait for a key, which ends it.
check_suggestion() {
  local program=$1 suggested=$2
  [[ $suggested == "xvfb-run -a "* ]] || { fail "$program" "the suggestion is not an xvfb-run command: $suggested"; return; }
  env -u QT_QPA_PLATFORM PATH="$work/xvfb-run:$PATH" bash -c "$suggested" >run-out.txt 2>run-err.txt &
  run_pid=$!
  local window
  window=$(DISPLAY=$display timeout 30 xdotool search --sync --name '^video1$' 2>/dev/null | head -n 1) || true
  [ -n "$window" ] || { fail "$program" "'$suggested' opened no window: $(head -c 300 run-err.txt)"; return; }
  sleep 1
  kill -0 "$run_pid" 2>/dev/null || { fail "$program" "'$suggested' ended without a key: $(head -c 300 run-err.txt)"; return; }
  DISPLAY=$display xdotool key --window "$window" Escape 2>/dev/null
  local status=0
  wait "$run_pid" || status=$?
  run_pid=
  [ "$status" -eq 0 ] || { fail "$program" "'$suggested' ended with status $status"; return; }
  ! grep -q "cannot read" run-err.txt || { fail "$program" "'$suggested': $(cat run-err.txt)"; return; }
  echo "passed ($program): '$suggested' opened the sample and ended on Esc"
}

for program in sudrik pelmar; do
  status=0
  "${no_display[@]}" "$source_dir/scripts/demo" "$program" >out.txt 2>&1 || status=$?
  [ "$status" -eq 0 ] || { fail "$program" "status $status: $(tail -c 1000 out.txt)"; continue; }
  # Little before the useful lines, and nothing of the build's own output.
  page_line=$(grep -n '^xdg-open ' out.txt | head -n 1 | cut -d: -f1)
  [ -n "$page_line" ] && [ "$page_line" -le 6 ] || fail "$program" "the page's command comes at line ${page_line:-none}:
$(head -n 20 out.txt)"
  ! grep -qE '^\[ *[0-9]+%\]|Built target|^-- ' out.txt || fail "$program" "the build's output is printed: $(head -n 5 out.txt)"
  log=$(sed -n '1s/.*(its log: \(.*\))$/\1/p' out.txt)
  [ -n "$log" ] && [[ $log == /* ]] && grep -q "Built target" "$log" \
    || fail "$program" "the first line names no log holding the build's output: $(head -n 1 out.txt)"
  page=$(sed -n 's/^xdg-open //p' out.txt | head -n 1)
  [[ $page == /*/index.html ]] && [ -f "$page" ] || fail "$program" "the page printed is not an absolute path that exists: $page"
  suggested=$(sed -n 's/.* headless as: //p' out.txt | head -n 1)
  check_suggestion "$program" "$suggested"
done
[ "$failures" -eq 0 ]
