#!/usr/bin/env bash
# viewer-explore as a user starts it, with no PYTHONPATH and a version
# manager's python3 first on PATH (one that knows nothing of Debian's
# packages): the build's launcher, the one installed into a prefix, the
# installed one through a link from another folder, and the prefix moved
# elsewhere; each must print its usage for --help with status 0. With the
# moved prefix's own package broken, its launcher must fail: it runs the
# package beside it, not the build's.
#   explore_launcher.sh BUILD_DIR PACKAGE_DIR (where under a prefix the package is installed)
set -euo pipefail
build=$(realpath "$1") package_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# What a version manager's shim does where the interpreter it picks lacks
# the package: here it refuses outright, so that any use of it shows.
mkdir "$work/shims"
cat >"$work/shims/python3" <<'EOF'
#!/bin/sh
echo "python3 from the version manager's shims was run: $*" >&2
exit 3
EOF
chmod +x "$work/shims/python3"
cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1 \
  || { cat "$work/install.log"; echo "FAIL: cmake --install"; exit 1; }
mkdir "$work/bin"
ln -s "$work/prefix/bin/viewer-explore" "$work/bin/viewer-explore"

failures=0
# Runs LAUNCHER --help from a folder of its own, as a user's shell would.
help_of() {
  mkdir -p "$work/elsewhere"
  (cd "$work/elsewhere" && env -u PYTHONPATH -u PYTHONHOME PATH="$work/shims:$PATH" PYTHONDONTWRITEBYTECODE=1 \
    "$1" --help >"$work/out.txt" 2>"$work/err.txt")
}
while IFS='|' read -r label launcher; do
  status=0; help_of "$launcher" || status=$?
  if [ "$status" -ne 0 ] || ! head -n 1 "$work/out.txt" | grep -q '^usage: viewer-explore ' || [ -s "$work/err.txt" ]; then
    echo "FAIL ($label): status $status, stdout: $(head -c 300 "$work/out.txt"), stderr: $(head -c 600 "$work/err.txt")"
    failures=$((failures + 1))
  else
    echo "passed ($label): $(head -n 1 "$work/out.txt")"
  fi
done <<EOF
the build's launcher|$build/viewer-explore
installed into a prefix|$work/prefix/bin/viewer-explore
installed, through a link elsewhere|$work/bin/viewer-explore
EOF

mv "$work/prefix" "$work/moved"
status=0; help_of "$work/moved/bin/viewer-explore" || status=$?
if [ "$status" -ne 0 ]; then
  echo "FAIL (the prefix moved): status $status: $(head -c 600 "$work/err.txt")"; failures=$((failures + 1))
else
  echo "passed (the prefix moved)"
fi
rm "$work/moved/$package_dir/corner_line_viewers/explore/__main__.py"
status=0; help_of "$work/moved/bin/viewer-explore" || status=$?
if [ "$status" -eq 0 ]; then
  echo "FAIL (the prefix's package broken): the launcher still ran, so not the package beside it"
  failures=$((failures + 1))
else
  echo "passed (the prefix's package broken): status $status"
fi
[ "$failures" -eq 0 ]
