#!/usr/bin/env bash
# Builds the packages with scripts/package (dpkg-buildpackage) and checks what
# apt and dpkg get: the control fields, the file list with owners and modes, a
# stripped binary whose debug symbols are in varnel-dbgsym under its build ID,
# the shipped documents, and no tag at all from lintian --pedantic.
#   check_package.sh <checkout> <output folder>
check="package"
source "$(dirname "$0")/checks.sh"
root=$1
out=$2

rm -rf "$out"
mkdir -p "$out"
if ! "$root/scripts/package" "$out" >"$out/build.log" 2>&1; then
  tail -n 40 "$out/build.log" >&2
  echo "package: scripts/package failed; its whole output is in $out/build.log" >&2
  exit 1
fi

version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
deb="$out/varnel_${version}_${arch}.deb"
dbgsym="$out/varnel-dbgsym_${version}_${arch}.deb"
changes="$out/varnel_${version}_${arch}.changes"
[[ -f $deb && -f $dbgsym && -f $changes ]] || { echo "package: no $deb, $dbgsym or $changes" >&2; exit 1; }

dpkg-deb --info "$deb"
expect_field() { # package field value
  local actual
  actual=$(dpkg-deb --field "$1" "$2")
  [[ $actual == "$3" ]] || fail "$(basename "$1"): $2 is \"$actual\", expected \"$3\""
}
expect_field "$deb" Package varnel
expect_field "$deb" Version "$version"
expect_field "$deb" Architecture "$arch"
expect_field "$deb" Section utils
expect_field "$deb" Priority optional
expect_field "$dbgsym" Package varnel-dbgsym
expect_field "$dbgsym" Depends "varnel (= $version)"
[[ $(dpkg-deb --field "$deb" Installed-Size) =~ ^[0-9]+$ ]] || fail "no Installed-Size"
[[ $(dpkg-deb --field "$deb" Maintainer) =~ \<.+@.+\>$ ]] || fail "the Maintainer has no address"
[[ $(dpkg-deb --field "$deb" Description | wc -l) -gt 2 ]] || fail "the Description has no long text"

# Depends comes from the libraries the binary links, each with a version.
depends=$(dpkg-deb --field "$deb" Depends)
for library in libc6 libcurl4 libutf8proc2 libstdc++6; do
  [[ $depends =~ (^|, )"$library (>= "[^\)]+\) ]] || fail "Depends lacks $library: $depends"
done
[[ ! $depends =~ -dev|libasan|libubsan ]] || fail "Depends names a build-only library: $depends"

# The file list: path, mode and owner of every entry.
contents=$(dpkg-deb --contents "$deb" | awk '{ print $6, $1, $2 }')
expected="./ drwxr-xr-x root/root
./usr/ drwxr-xr-x root/root
./usr/bin/ drwxr-xr-x root/root
./usr/bin/varnel -rwxr-xr-x root/root
./usr/share/ drwxr-xr-x root/root
./usr/share/doc/ drwxr-xr-x root/root
./usr/share/doc/varnel/ drwxr-xr-x root/root
./usr/share/doc/varnel/README.md.gz -rw-r--r-- root/root
./usr/share/doc/varnel/changelog.gz -rw-r--r-- root/root
./usr/share/doc/varnel/copyright -rw-r--r-- root/root
./usr/share/man/ drwxr-xr-x root/root
./usr/share/man/man1/ drwxr-xr-x root/root
./usr/share/man/man1/varnel.1.gz -rw-r--r-- root/root"
[[ $contents == "$expected" ]] || fail "the package holds:"$'\n'"$contents"$'\n'"expected:"$'\n'"$expected"

unpacked="$out/unpacked"
dpkg-deb -x "$deb" "$unpacked"
dpkg-deb -x "$dbgsym" "$unpacked"
binary="$unpacked/usr/bin/varnel"
[[ $(file -b "$binary") == *", stripped"* ]] || fail "the binary is not stripped: $(file -b "$binary")"
# Hardening: full RELRO and a position-independent executable.
readelf -d "$binary" | grep -q 'Flags:.*\bNOW\b' || fail "the binary is not linked with -z now"
readelf -lW "$binary" | grep -q GNU_RELRO || fail "the binary has no RELRO segment"
[[ $(readelf -h "$binary" | awk '/Type:/ { print $2 }') == DYN ]] || fail "the binary is not position-independent"
build_id=$(readelf -n "$binary" | awk '/Build ID:/ { print $3 }')
[[ -n $build_id ]] || fail "the binary has no build ID"
expect_field "$dbgsym" Build-Ids "$build_id"
debug_file="$unpacked/usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug"
readelf -S "$debug_file" 2>/dev/null | grep -q '\.debug_info' || fail "no debug information in $debug_file"
[[ $(dpkg-deb --contents "$dbgsym" | grep -c '\.debug$') == 1 ]] || fail "varnel-dbgsym holds other .debug files"

page="$unpacked/usr/share/man/man1/varnel.1.gz"
warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || fail "man -l $page failed"
[[ -z $warnings ]] || fail "man -l $page warns:"$'\n'"$warnings"
copyright="$unpacked/usr/share/doc/varnel/copyright"
cmp -s "$copyright" "$root/debian/copyright" || fail "the shipped copyright is not debian/copyright"
holder=$(sed -n 's/^Copyright (c) //p' "$root/LICENSE")
grep -qxF "Copyright: $holder" "$copyright" || fail "the copyright does not name LICENSE's holder, $holder"
zcat "$unpacked/usr/share/doc/varnel/changelog.gz" >"$out/changelog"
[[ $(dpkg-parsechangelog -l "$out/changelog" -S Version) == "$version" ]] || fail "the changelog is not for $version"
zcmp "$unpacked/usr/share/doc/varnel/README.md.gz" "$root/README.md" >/dev/null || fail "README.md differs"

# Any tag from lintian fails the check, pedantic ones included; a tag that
# must stay is overridden in debian/ with its reason.
lintian_output=$(lintian --pedantic --display-info --fail-on error,warning,info,pedantic "$changes" 2>&1 |
  grep -v '^running with root privileges is not recommended!$') || true
if [[ -n $lintian_output ]]; then fail "lintian --pedantic says:"$'\n'"$lintian_output"; fi

exit "$failed"
