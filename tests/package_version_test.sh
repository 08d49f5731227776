#!/usr/bin/env bash
# packaging/version on a repository that grows: every commit's version is later than the one
# before, for dpkg, before the first tag, across it and after it.
set -euo pipefail
version=$(cd "$(dirname "$0")/../packaging" && pwd)/version
repo=$(mktemp -d)
trap 'rm -rf "$repo"' EXIT
fail() {
  echo "package version test: $*" >&2
  exit 1
}
git -C "$repo" init -q
commit() { git -C "$repo" -c user.name=t -c user.email=t@example.invalid commit -q --allow-empty -m "$1"; }

previous=
check_later() {
  local now
  now=$("$version" 0.1 "$repo")
  [[ "$now" =~ ^[0-9][A-Za-z0-9.+~]*$ ]] || fail "\"$now\" is no Debian upstream version"
  if [ -n "$previous" ]; then
    dpkg --compare-versions "$now-1" gt "$previous-1" || fail "$now does not come after $previous ($1)"
  fi
  previous=$now
}
commit one && check_later "first commit"
commit two && check_later "second commit"
[[ "$previous" == 0.1~git2.g* ]] || fail "the second commit before any tag is $previous"
git -C "$repo" tag v0.1 && check_later "tag v0.1 on the newest commit"
[ "$previous" = 0.1 ] || fail "the tagged commit is $previous, not 0.1"
commit three && check_later "a commit after the tag"
[[ "$previous" == 0.1+git1.g* ]] || fail "the commit after v0.1 is $previous"
commit four && check_later "another commit after the tag"
