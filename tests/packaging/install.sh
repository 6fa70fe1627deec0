#!/usr/bin/env bash
# An install into a staging folder (DESTDIR) holds exactly the files expected, and the
# installed program runs: its --version, the settings sample as it is installed, and the
# conversion of the demo's sample surveys.
# Usage: install.sh BUILD_FOLDER VERSION EXPECTED_FILES
set -uo pipefail
build=$1
version=$2
expected=$3
. "$(dirname "$0")/lib.sh"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
root=$tmp/root
if ! DESTDIR=$root cmake --install "$build" --prefix /usr >"$tmp/install.log" 2>&1; then
  cat "$tmp/install.log" >&2
  fail "cmake --install failed"
  finish
fi
(cd "$root" && find . ! -type d | sed 's|^\./||') >"$tmp/installed.txt"
sed 's|^|usr/|' "$expected" >"$tmp/expected.txt"
expect_same "the files installed" "$tmp/expected.txt" "$tmp/installed.txt"

zetvupdt=$root/usr/bin/zetvupdt
got=$("$zetvupdt" --version)
[[ $got =~ ^zetvupdt\ ${version//./\\.}\ \(survey\ database\ ([0-9]+\.[0-9][0-9])\)$ ]] ||
  fail "--version says '$got'"
latest=${BASH_REMATCH[1]:-}

# The installed program sees only folders of this check: no display, no settings of the user's.
mkdir -p "$tmp/home" "$tmp/config/ZET" "$tmp/config-system" "$tmp/state" "$tmp/tmp"
run() {
  env -i PATH=/usr/bin:/bin HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/config" \
    XDG_CONFIG_DIRS="$tmp/config-system" XDG_STATE_HOME="$tmp/state" TMPDIR="$tmp/tmp" \
    LANG=C.UTF-8 ASAN_OPTIONS="${ASAN_OPTIONS:-}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" \
    "$zetvupdt" "$@"
}

# The settings sample, its keys set, is read as it says: the folder is offered at start, and a
# font setting naming an installed face is kept (one it could not read would be rewritten).
surveys=$tmp/surveys
sed -e "s|^;Survey=.*|Survey=$surveys|" -e 's|^;Font=.*|Font="Monospace, 700, 0, 0"|' \
  "$root/usr/share/doc/zetvupdt/ZET.ini.example" >"$tmp/config/ZET/ZET.ini"
cp "$tmp/config/ZET/ZET.ini" "$tmp/settings-before.ini"
cat >"$tmp/look.script" <<SCRIPT
window ZET survey file conversion to ZET version 4
expect $surveys/
press Exit
SCRIPT
run --script "$tmp/look.script" >"$tmp/look.txt" 2>&1 || fail "the settings sample: $(cat "$tmp/look.txt")"
cmp -s "$tmp/settings-before.ini" "$tmp/config/ZET/ZET.ini" ||
  fail "the settings sample's Font was rewritten: $(diff "$tmp/settings-before.ini" "$tmp/config/ZET/ZET.ini")"

# The demo's conversion: every survey the installed program reports converted is at the
# latest version afterwards, and a failure among them makes the status 1.
"$build/make_samples" "$surveys" >/dev/null || fail "make_samples failed"

# The installed program finds its desktop module where the installation put it: show draws a
# picture, and a scripted run prints its report into a PDF file.
run show "$surveys/A27NORTH" --svg "$tmp/a27north.svg" >"$tmp/show.txt" 2>&1 ||
  fail "show: $(cat "$tmp/show.txt")"
grep -q '<svg' "$tmp/a27north.svg" 2>/dev/null || fail "show wrote no SVG picture"
cat >"$tmp/print.script" <<SCRIPT
system printer PDF file | $tmp/report.pdf | default
window ZET survey file conversion to ZET version 4
set Survey name/mask = $surveys/A27NORTH
press OK
window Message
key Enter
window ZET survey file conversion to ZET version 4
press Exit
window ZETVUPDT report file
set Named = Installed
press Print
SCRIPT
run --script "$tmp/print.script" >"$tmp/print.txt" 2>&1
[ "$(head -c 5 "$tmp/report.pdf" 2>/dev/null)" = "%PDF-" ] ||
  fail "no PDF file was printed: $(cat "$tmp/print.txt")"

run convert --folder "$surveys" --subfolders >"$tmp/convert.txt" 2>"$tmp/convert.err"
status=$?
grep ' \.\.\. conversion satisfactory$' "$tmp/convert.txt" | sed 's/ \.\.\. .*//' >"$tmp/converted.txt"
[ -s "$tmp/converted.txt" ] || fail "no survey was converted: $(cat "$tmp/convert.txt" "$tmp/convert.err")"
if [ -s "$tmp/convert.err" ]; then want=1; else want=0; fi
[ "$status" -eq "$want" ] || fail "convert ended with status $status: $(cat "$tmp/convert.err")"
run plan --folder "$surveys" --subfolders >"$tmp/plan.txt" 2>&1
while read -r survey; do
  grep -qxF "$survey ... version $latest - no conversion - already latest version" "$tmp/plan.txt" ||
    fail "$survey, reported converted, is not at the latest version: $(grep -F "$survey " "$tmp/plan.txt")"
done <"$tmp/converted.txt"

finish
