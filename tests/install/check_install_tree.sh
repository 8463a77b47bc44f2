#!/usr/bin/env bash
# `cmake --install` with DESTDIR and a prefix: exactly the binary and the
# manual page land under <destdir><prefix>, and the page renders without a
# warning. Leaves the /usr tree in <destdir> for the installed-binary tests.
#   check_install_tree.sh <build folder> <destdir>
check="install tree"
source "$(dirname "$0")/checks.sh"
build=$1
destdir=$2

# Every file and link under $1, relative, sorted.
listing() { (cd "$1" && find . ! -type d | LC_ALL=C sort); }

for prefix in /opt/varnel-test /usr; do
  rm -rf "$destdir"
  if ! output=$(DESTDIR="$destdir" cmake --install "$build" --prefix "$prefix" 2>&1); then
    echo "$output" >&2
    fail "cmake --install --prefix $prefix failed"
    continue
  fi
  expected=$(printf '%s\n' ".$prefix/bin/varnel" ".$prefix/share/man/man1/varnel.1")
  actual=$(listing "$destdir")
  [[ $actual == "$expected" ]] || fail "with prefix $prefix the tree holds:"$'\n'"$actual"$'\n'"expected:"$'\n'"$expected"
done

bin="$destdir/usr/bin/varnel"
page="$destdir/usr/share/man/man1/varnel.1"
[[ -x $bin && ! -L $bin ]] || fail "$bin is not an executable file"
[[ $(stat -c %a "$page" 2>/dev/null) == 644 ]] || fail "$page is not mode 644"

warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || fail "man -l $page failed"
[[ -z $warnings ]] || fail "man -l $page warns:"$'\n'"$warnings"
whatis=$(lexgrog "$page" 2>&1) || fail "lexgrog cannot read the NAME section: $whatis"

# The sections a reader looks for, and the settings the page must explain.
# Lines long enough not to break, blanks squeezed.
rendered=$(MANWIDTH=1000 man -l "$page" 2>/dev/null | col -b | tr -s ' \t' '  ')
for needle in NAME SYNOPSIS DESCRIPTION "SCREENS AND KEYS" ENVIRONMENT FILES "EXIT STATUS" \
    API_URL API_KEY https_proxy no_proxy SSL_CERT_FILE SSL_CERT_DIR "mode 0600" "no command-line arguments"; do
  grep -qF -- "$needle" <<<"$rendered" || fail "the manual page does not mention \"$needle\""
done

exit "$failed"
