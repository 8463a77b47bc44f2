#!/usr/bin/env bash
# The package as a user gets it: `apt install` of the .deb that check_package.sh
# built, its manual page through `man varnel`, debian/tests run by autopkgtest
# against the installed /usr/bin/varnel (in a fresh folder), then
# `apt remove varnel`, after which nothing of it is left: no file, no dpkg
# entry, no package installed along with it. Needs root; skipped (status 77)
# when a varnel package is already installed, which it leaves alone.
#   check_package_install.sh <checkout> <folder of the .deb>
check="package install"
source "$(dirname "$0")/checks.sh"
root=$1
out=$2

status() { dpkg-query -W -f='${db:Status-Status}' varnel 2>/dev/null || echo not-installed; }
if [[ $(id -u) -ne 0 ]]; then
  echo "package install: skipped: installing a package needs root"
  exit 77
fi
if [[ $(status) != not-installed ]]; then
  echo "package install: skipped: a varnel package is on this machine ($(status)); it is left as it is"
  exit 77
fi

version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
deb="$out/varnel_${version}_$(dpkg-architecture -qDEB_HOST_ARCH).deb"
[[ -f $deb ]] || { echo "package install: no $deb" >&2; exit 1; }

# apt-get is bounded by what it may wait for, another apt or dpkg's lock, not by
# the clock: killed on a loaded machine in the middle of a trigger (man-db's
# takes minutes there), it would leave dpkg half done. Its standard input is
# not the terminal, which it would otherwise set raw for a prompt.
apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -q -y -o DPkg::Lock::Timeout=120 "$@" </dev/null; }
installed_packages() { dpkg-query -W -f='${db:Status-Status} ${binary:Package}\n' | grep -v '^not-installed ' | LC_ALL=C sort; }
before=$(installed_packages)
files=(/usr/bin/varnel /usr/share/man/man1/varnel.1.gz /usr/share/doc/varnel)

remove() {
  apt_get remove varnel >"$out/remove.log" 2>&1 || { cat "$out/remove.log" >&2; dpkg --remove varnel || true; }
}
trap 'if [[ $(status) != not-installed ]]; then remove; fi' EXIT

if ! apt_get install --no-install-recommends "$deb" >"$out/install.log" 2>&1; then
  cat "$out/install.log" >&2
  fail "apt install $deb failed"
  exit 1
fi
[[ $(status) == installed ]] || fail "varnel is $(status) after apt install"
[[ $(dpkg-query -W -f='${Version}' varnel) == "$version" ]] || fail "the installed varnel is not $version"
[[ $(command -v varnel) == /usr/bin/varnel ]] || fail "varnel on the PATH is $(command -v varnel)"

[[ $(man -w varnel 2>&1) == /usr/share/man/man1/varnel.1.gz ]] || fail "man -w varnel: $(man -w varnel 2>&1)"
page=$(MANWIDTH=80 man varnel 2>&1 | col -b) || fail "man varnel failed: $page"
grep -q '^NAME' <<<"$page" && grep -Eq '^ +varnel +- ' <<<"$page" || fail "man varnel shows:"$'\n'"$page"

# autopkgtest reads only debian/: give it that, not the whole checkout.
tests="$out/autopkgtest-source"
rm -rf "$tests"
mkdir -p "$tests"
cp -R "$root/debian" "$tests/"
# autopkgtest runs dpkg without waiting for its lock: while another apt or dpkg
# holds it, it is tried again, three times at the most.
for try in 1 2 3; do
  if autopkgtest --timeout-test=300 --no-built-binaries "$tests/" -- null </dev/null >"$out/autopkgtest.log" 2>&1; then
    break
  fi
  if ((try < 3)) && grep -q 'lock was locked by another process' "$out/autopkgtest.log"; then
    sleep 10
    continue
  fi
  cat "$out/autopkgtest.log" >&2
  fail "autopkgtest failed"
  break
done
grep -Eq '^chat +PASS' "$out/autopkgtest.log" || fail "autopkgtest did not pass the chat test"

remove
[[ $(status) == not-installed ]] || fail "varnel is $(status) after apt remove"
for file in "${files[@]}" /var/lib/dpkg/info/varnel.list; do
  [[ ! -e $file ]] || fail "$file is left after apt remove"
done
! man -w varnel >/dev/null 2>&1 || fail "man still finds varnel after apt remove"
# No package that apt or autopkgtest installed on the way may stay behind.
# (Others may install packages meanwhile: only those the two logs name count.)
while read -r _ package; do
  if grep -qw -- "${package%%:*}" "$out/install.log" "$out/autopkgtest.log"; then
    fail "$package was installed along with varnel and is still there"
  fi
done < <(LC_ALL=C comm -13 <(echo "$before") <(installed_packages))

exit "$failed"
