#!/usr/bin/env bash
# HACKING.md's table of the libraries and what each links must be the link
# graph of src/CMakeLists.txt. Prints the graph; fails when the two differ.
#   check_link_graph.sh <source folder>
set -euo pipefail
root=${1:?usage: check_link_graph.sh <source folder>}

# One "name: dep dep ..." line per library, the names sorted.
normalise() {
  while read -r name deps; do
    [[ -n "$name" ]] || continue
    printf '%s:%s\n' "$name" "$(printf ' %s' $(tr ' ' '\n' <<<"$deps" | grep -v '^$' | sort))"
  done | sed 's/: $/:/' | sort
}

# From target_link_libraries(varnel_<name> ...) and (varnel ...); the other
# libraries are named as HACKING.md names them.
from_cmake() {
  {
    grep -oE '^varnel_layer\(varnel_[a-z]+' "$root/src/CMakeLists.txt" | sed 's/.*varnel_//'
    grep -E '^target_link_libraries\(varnel(_[a-z]+)? ' "$root/src/CMakeLists.txt" |
      sed -E 's/^target_link_libraries\(//; s/\)$//; s/ (PUBLIC|PRIVATE|INTERFACE)//g;
              s/varnel_([a-z]+)/\1/g; s/CURL::libcurl/libcurl/; s/nlohmann_json::nlohmann_json/nlohmann-json/;
              s/PkgConfig::UTF8PROC/utf8proc/'
  } | awk '{ name = $1; $1 = ""; links[name] = links[name] " " $0 } END { for (name in links) print name, links[name] }' |
    normalise
}

# The rows of the table under "| Library | Links |" in HACKING.md.
from_hacking() {
  sed -n '/^| Library | Links |$/,/^$/p' "$root/HACKING.md" | { grep -E '^\| `' || true; } |
    sed -E 's/`//g; s/ *\([^)]*\)//g; s/^\| *([a-z]+) *\| *(.*) *\|$/\1 \2/; s/,/ /g; s/—//g' |
    normalise
}

cmake_graph=$(from_cmake)
hacking_graph=$(from_hacking)
if [[ "$cmake_graph" != "$hacking_graph" ]]; then
  echo "HACKING.md's link graph differs from src/CMakeLists.txt (< HACKING.md, > CMake):" >&2
  diff <(echo "$hacking_graph") <(echo "$cmake_graph") >&2 || true
  exit 1
fi
echo "$cmake_graph"
