#!/usr/bin/env bash
# .gitignore keeps the saved API key out of git: .env, in any folder varnel
# may start in, and the temporary file a save writes beside it; and the build
# trees. The sources stay tracked. Asks git itself, in a repository of its own.
#   check_gitignore.sh <source folder>
set -euo pipefail
root=${1:?usage: check_gitignore.sh <source folder>}
repo=$(mktemp -d)
trap 'rm -rf "$repo"' EXIT
git init -q "$repo"
cp "$root/.gitignore" "$repo/"

failed=0
expect() {
  local want=$1 path=$2 got=tracked
  if git -C "$repo" check-ignore -q --no-index "$path"; then got=ignored; fi
  if [[ $got != "$want" ]]; then
    echo "FAIL: $path is $got, should be $want" >&2
    failed=1
  fi
}

expect ignored .env
expect ignored src/.env
expect ignored doc/notes/.env
expect ignored .env.varnel-a1B2c3
expect ignored build/sanitize/src/varnel
expect ignored build/release/CMakeCache.txt
expect tracked .gitignore
expect tracked README.md
expect tracked src/main.cpp
expect tracked scripts/deps
exit "$failed"
