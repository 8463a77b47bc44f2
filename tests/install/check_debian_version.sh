#!/usr/bin/env bash
# The version of the newest entry in debian/changelog, which names the Debian
# packages, is the one project() sets in CMakeLists.txt.
#   check_debian_version.sh <checkout> <project version>
set -euo pipefail
changelog=$(dpkg-parsechangelog -l "$1/debian/changelog" -S Version)
[[ $changelog == "$2" ]] && exit 0
echo "debian/changelog is at version \"$changelog\", CMakeLists.txt at \"$2\": add a changelog entry (dch -v $2)" >&2
exit 1
