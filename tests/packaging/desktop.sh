#!/usr/bin/env bash
# The desktop entry is valid, starts the installed program and names the icon installed
# beside it; the icon is a well-formed SVG drawing.
# Usage: desktop.sh PACKAGING_FOLDER
set -uo pipefail
dir=$1
. "$(dirname "$0")/lib.sh"
need desktop-file-validate desktop-file-utils
need python3 python3

entry=$dir/zetvupdt.desktop
out=$(desktop-file-validate "$entry" 2>&1)
status=$?
[ "$status" -eq 0 ] || fail "desktop-file-validate ended with status $status"
[ -z "$out" ] || fail "desktop-file-validate: $out"

key() { sed -n "s/^$1=//p" "$entry"; }
[ "$(key Exec | awk '{ print $1 }')" = zetvupdt ] || fail "Exec does not start zetvupdt: $(key Exec)"
# The program's first argument is a survey to convert silently: a file handed over by the
# desktop must not become one.
case "$(key Exec)" in *%*) fail "Exec passes files or URLs on: $(key Exec)" ;; esac
icon=$(key Icon)
[ -f "$dir/$icon.svg" ] || fail "Icon=$icon, but there is no $icon.svg beside the entry"

python3 - "$dir/$icon.svg" <<'PY' || fail "$icon.svg is not a well-formed SVG drawing"
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
assert root.tag == "{http://www.w3.org/2000/svg}svg", root.tag
assert root.get("viewBox"), "no viewBox: the icon would not scale"
PY

finish
