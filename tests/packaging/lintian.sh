#!/usr/bin/env bash
# The Debian package passes lintian with no error and no warning: a copyright file, a changelog
# compressed as the policy asks, no ldconfig call for a module that is no public library.
# Usage: lintian.sh BUILD_FOLDER VERSION
set -uo pipefail
build=$1
version=$2
. "$(dirname "$0")/lib.sh"
need cpack cmake
need lintian lintian

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/out" >"$tmp/cpack.log" 2>&1; then
  cat "$tmp/cpack.log" >&2
  fail "cpack failed"
  finish
fi
deb=$tmp/out/zetvupdt_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { fail "no $(basename "$deb"): $(ls "$tmp/out")"; finish; }

# Lintian says so when it runs as root (the tests often do); only its tags count.
lintian --fail-on error,warning "$deb" >"$tmp/lintian.txt" 2>"$tmp/lintian.err"
status=$?
tags=$(grep -E '^[EW]: ' "$tmp/lintian.txt")
[ -z "$tags" ] || fail "lintian: $tags"
[ "$status" -eq 0 ] || fail "lintian ended with $status: $(cat "$tmp/lintian.txt" "$tmp/lintian.err")"

# The changelog's newest entry is this version's.
dpkg-deb -x "$deb" "$tmp/x" || fail "dpkg-deb -x failed"
top=$(zcat "$tmp/x/usr/share/doc/zetvupdt/changelog.gz" | head -1)
[[ $top == "zetvupdt ($version) "* ]] || fail "the changelog begins '$top'"

finish
