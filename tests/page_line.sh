# Sourced by the export's shell tests. A run that put its page in place ends
# with the line that opens it, also when it fails part-way: page_line OUT
# checks that line (where OUT/index.html is new since $NEW_PAGE_SINCE was
# made) and takes it off err.txt.
page_line() {
  local out=$1
  if [ "$(tail -n 1 err.txt)" = "xdg-open $out/index.html" ] && [ -f "$out/index.html" ]; then
    sed -i '$d' err.txt
  elif [ -f "$out/index.html" ] && [ "$out/index.html" -nt "$NEW_PAGE_SINCE" ]; then
    echo "a page was written, but not the line that opens it last: $(cat err.txt)"
    return 1
  fi
}
