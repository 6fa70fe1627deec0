#!/usr/bin/env bash
# The Debian package: it holds exactly the files the install rules install, owned by root, its
# control fields say what it is (with Depends worked out from the program's libraries), and the
# program it carries runs.
# Usage: deb.sh BUILD_FOLDER VERSION EXPECTED_FILES
set -uo pipefail
build=$1
version=$2
expected=$3
. "$(dirname "$0")/lib.sh"
need cpack cmake
need dpkg-deb dpkg
need dpkg-shlibdeps dpkg-dev

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/out" >"$tmp/cpack.log" 2>&1; then
  cat "$tmp/cpack.log" >&2
  fail "cpack failed"
  finish
fi
debs=("$tmp"/out/zetvupdt_"$version"_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { fail "no zetvupdt_${version}_ARCH.deb: $(ls "$tmp/out")"; finish; }
deb=${debs[0]}

# dpkg-deb -c: MODE OWNER/GROUP SIZE DATE TIME ./PATH
dpkg-deb -c "$deb" >"$tmp/contents.txt" || fail "dpkg-deb -c failed"
awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' "$tmp/contents.txt" >"$tmp/packaged.txt"
sed 's|^|usr/|' "$expected" >"$tmp/expected.txt"
expect_same "the files in the package" "$tmp/expected.txt" "$tmp/packaged.txt"
others=$(awk '$2 != "root/root"' "$tmp/contents.txt")
[ -z "$others" ] || fail "not owned by root: $others"
grep -qE '^-rwxr-xr-x .* \./usr/bin/zetvupdt$' "$tmp/contents.txt" || fail "usr/bin/zetvupdt is not 0755"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = zetvupdt ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture: $(field Architecture)"
case "$(field Section)" in science | utils) ;; *) fail "Section: $(field Section)" ;; esac
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer: $(field Maintainer)"
# A summary line, then a description of some lines for someone who has never seen the program.
[ "$(field Description | wc -l)" -ge 5 ] || fail "Description: $(field Description)"
depends=$(field Depends)
for lib in libc6 libstdc++6 libqt6core6; do
  sed 's/, /\n/g' <<<"$depends" | awk '{ print $1 }' | grep -qxF "$lib" ||
    fail "Depends has no $lib: $depends"
done

# The program as packaged (stripped) still runs.
dpkg-deb -x "$deb" "$tmp/x" || fail "dpkg-deb -x failed"
got=$("$tmp/x/usr/bin/zetvupdt" --version 2>&1)
[[ $got == "zetvupdt $version (survey database "*")" ]] || fail "the packaged program says '$got'"

finish
