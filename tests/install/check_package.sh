#!/usr/bin/env bash
# Builds the packages with scripts/package and checks what apt and dpkg get:
# the control fields, the file list with owners and modes, a stripped binary
# whose debug symbols are in varnel-dbgsym under its build ID, the shipped
# documents, and no error from lintian.
#   check_package.sh <checkout> <output folder>
set -euo pipefail
root=$1
out=$2
export MAN_DISABLE_SECCOMP=1 # man-db's sandbox is refused in some containers
failed=0
fail() {
  echo "package: $*" >&2
  failed=1
}

rm -rf "$out"
mkdir -p "$out"
"$root/scripts/package" "$out"

version=$(sed -n 's/^project(varnel VERSION \([^ )]*\).*/\1/p' "$root/CMakeLists.txt")
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
deb="$out/varnel_${version}_${arch}.deb"
dbgsym="$out/varnel-dbgsym_${version}_${arch}.deb"
[[ -n $version && -f $deb && -f $dbgsym ]] || { echo "package: no $deb or $dbgsym" >&2; exit 1; }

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
head -n 1 "$copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' ||
  fail "copyright is not in Debian's format"
grep -q '^Copyright: 2026 The Varnel authors$' "$copyright" || fail "copyright does not name the holder"
zcat "$unpacked/usr/share/doc/varnel/changelog.gz" >"$out/changelog"
[[ $(dpkg-parsechangelog -l "$out/changelog" -S Version) == "$version" ]] || fail "the changelog is not for $version"
zcmp "$unpacked/usr/share/doc/varnel/README.md.gz" "$root/README.md" >/dev/null || fail "README.md differs"

# Lintian's errors fail the check; everything it says is shown.
lintian_output=$(lintian --fail-on error --display-info "$deb" "$dbgsym" 2>&1) || fail "lintian reports errors"
echo "lintian: ${lintian_output:-no tags}"

exit "$failed"
