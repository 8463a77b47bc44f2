# What the install checks share, sourced by each after it sets `check` to its
# name: strict mode, man-db without its sandbox, and `fail`, which reports a
# fault and lets the check go on to find the others. A check ends with
# `exit "$failed"`.
set -euo pipefail
export MAN_DISABLE_SECCOMP=1 # man-db's sandbox is refused in some containers
failed=0
fail() {
  echo "$check: $*" >&2
  failed=1
}
