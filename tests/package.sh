#!/usr/bin/env bash
# Makes the .deb of the build in a scratch folder and checks it with lintian
# (any error or warning fails); checks that its Depends were computed from the
# programs (OpenCV among them) and name what the Python package needs; unpacks
# it with dpkg-deb -x, runs the unpacked viewer-export on a sample, finds every
# program's manual page with man, and imports and runs the unpacked Python
# package (every file of its sources, the batch's command line). Every relative
# link of the installed README must resolve in the package, and the maintainer
# must be the one the build was told (by default at a reserved example domain).
#   package.sh BUILD_DIR MAKE_SCENE
set -euo pipefail
build=$1 make_scene=$2
command -v dpkg-deb >/dev/null || { echo "SKIPPED: no dpkg-deb"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log"; echo "FAIL: cpack"; exit 1; }
deb=$(ls "$work"/package/*.deb)
# Debian's own checker: no error, no warning (its notes are not counted).
if command -v lintian >/dev/null; then
  lintian "$deb" >"$work/lintian.txt" 2>&1 || true
  if grep -qE '^[EW]: ' "$work/lintian.txt"; then
    grep -E '^[EW]: ' "$work/lintian.txt"; echo "FAIL: lintian finds errors or warnings"; exit 1
  fi
else
  echo "SKIPPED: lintian is not installed"; exit 77
fi
depends=$(dpkg-deb -f "$deb" Depends)
grep -q "libopencv-core" <<<"$depends" || { echo "FAIL: Depends has no OpenCV: $depends"; exit 1; }
mkdir "$work/root"
dpkg-deb -x "$deb" "$work/root"
for program in pelmar sudrik viewer-export viewer-open viewer-explore; do
  [ -x "$work/root/usr/bin/$program" ] || { echo "FAIL: no usr/bin/$program in the package"; exit 1; }
  # Its manual page, as man finds it once installed.
  MANPATH="$work/root/usr/share/man" man -P cat "$program" 2>/dev/null | grep "^NAME" >/dev/null \
    || { echo "FAIL: man $program finds no page"; exit 1; }
done
# The tools' pages say where to look: the export's folder and its page, the
# launcher's keys, exit status and examples.
while IFS='|' read -r program said; do
  MANPATH="$work/root/usr/share/man" MANWIDTH=200 man -P cat "$program" 2>/dev/null | grep -F -- "$said" >/dev/null \
    || { echo "FAIL: man $program does not say '$said'"; exit 1; }
done <<'EOF'
viewer-export|the page, to look back over the run in a browser
viewer-export|the command that opens it: xdg-open OUTDIR/index.html
viewer-open|Esc ends the run; any other key shows the next step
viewer-open|Exit status: the viewer's own
viewer-open|EXAMPLES
EOF
status=0; "$work/root/usr/bin/viewer-open" pelmar "$work/nothing.mp4" 2>"$work/err.txt" || status=$?
[ "$status" -eq 1 ] && grep -qxF "viewer-open: cannot read $work/nothing.mp4" "$work/err.txt" || { echo "FAIL: the unpacked viewer-open: $status"; exit 1; }
doc=$work/root/usr/share/doc/corner-line-viewers
[ -f "$doc/README.md" ] || { echo "FAIL: no README in the package"; exit 1; }
# Every relative link of the installed README (pictures and pages) resolves
# inside the unpacked package.
while IFS= read -r link; do
  target=${link%%#*}
  [ -z "$target" ] && continue
  case "$target" in *://*|mailto:*) continue ;; esac
  [ -e "$doc/$target" ] && [[ "$(realpath "$doc/$target")" == "$work/root/"* ]] \
    || { echo "FAIL: the installed README links to $link, which is not in the package"; exit 1; }
done < <(grep -oE '\]\([^)]+\)' "$doc/README.md" | sed -E 's/^\]\(//; s/\)$//; s/ .*//')
# The maintainer the build was told, by default at a reserved example domain
# (RFC 2606) where no stranger receives the mail.
maintainer=$(dpkg-deb -f "$deb" Maintainer)
told=$(sed -n 's/^VIEWERS_MAINTAINER:STRING=//p' "$build/CMakeCache.txt")
[ "$maintainer" = "$told" ] || { echo "FAIL: Maintainer is '$maintainer', the build was told '$told'"; exit 1; }
default=$(sed -n 's/^set(VIEWERS_MAINTAINER "\([^"]*\)".*/\1/p' "$(dirname "$0")/../CMakeLists.txt")
grep -qE '@([a-z0-9-]+\.)*(example\.(org|com|net)|example|test|invalid)>$' <<<"$default" \
  || { echo "FAIL: the default maintainer '$default' is not at a reserved example domain"; exit 1; }
"$make_scene" "$work/sample.mp4" 160 120 9
"$work/root/usr/bin/viewer-export" pelmar "$work/sample.mp4" "$work/out"
[ -f "$work/out/video4-0002.png" ] && [ -f "$work/out/steps.csv" ] \
  || { echo "FAIL: the unpacked viewer-export wrote $(ls "$work/out")"; exit 1; }
grep -q "python3-numpy" <<<"$depends" || { echo "FAIL: Depends has no python3-numpy: $depends"; exit 1; }
# The package's Python module, imported from where the .deb puts it.
steps=$(PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="$work/root/usr/lib/python3/dist-packages" /usr/bin/python3 -c '
import sys, corner_line_viewers as clv
print(sum(1 for _ in clv.sudrik_steps(sys.argv[1])))' "$work/sample.mp4") \
  || { echo "FAIL: the unpacked Python package does not import and run"; exit 1; }
[ "$steps" = 9 ] || { echo "FAIL: the unpacked package gave $steps steps, not 9"; exit 1; }
# Every file of the package's sources, its sub-packages and their data
# among them, is in the .deb, and the batch's command line runs from it.
installed=$work/root/usr/lib/python3/dist-packages/corner_line_viewers
missing=$(comm -23 <(cd "$(dirname "$0")/../python/corner_line_viewers" && find . -type f ! -path '*/__pycache__/*' | sort) \
                   <(cd "$installed" && find . -type f | sort))
[ -z "$missing" ] || { echo "FAIL: the package lacks" $missing; exit 1; }
PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="$work/root/usr/lib/python3/dist-packages" /usr/bin/python3 -m corner_line_viewers.batch --help \
  | grep -q '^usage: python3 -m corner_line_viewers.batch' || { echo "FAIL: the unpacked batch does not run"; exit 1; }
grep -q "python3-tornado" <<<"$depends" || { echo "FAIL: Depends has no python3-tornado: $depends"; exit 1; }
# The unpacked explorer, which finds the package it came with by itself:
# its address first, then a clean stop on SIGTERM.
env -u PYTHONPATH PYTHONDONTWRITEBYTECODE=1 "$work/root/usr/bin/viewer-explore" sudrik "$work/sample.mp4" --no-browser >"$work/explore.txt" &
explorer=$!
for _ in $(seq 100); do [ -s "$work/explore.txt" ] && break; sleep 0.1; done
kill -TERM "$explorer"; status=0; wait "$explorer" || status=$?
grep -qE '^http://127\.0\.0\.1:[0-9]+/#token=' "$work/explore.txt" && [ "$status" -eq 0 ] \
  || { echo "FAIL: the unpacked viewer-explore: $status, $(cat "$work/explore.txt")"; exit 1; }
echo "passed: $(basename "$deb"), Depends: $depends"
