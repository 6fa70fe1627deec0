#!/usr/bin/env bash
# The man page renders without a warning at 80 columns, and it describes every command the
# program's --help lists and every option of every --help: generated from them, it must not
# lag behind.
# Usage: manpage.sh PROGRAM PAGE
set -uo pipefail
program=$1
page=$2
. "$(dirname "$0")/lib.sh"
need man man-db

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The C locale renders roff's minus signs as the "-" that is typed.
LC_ALL=C MANWIDTH=80 man --warnings -l "$page" >"$tmp/page.txt" 2>"$tmp/warnings.txt"
status=$?
[ "$status" -eq 0 ] || fail "man -l ended with status $status"
[ ! -s "$tmp/warnings.txt" ] || fail "man --warnings: $(cat "$tmp/warnings.txt")"
wide=$(awk 'length > 80' "$tmp/page.txt")
[ -z "$wide" ] || fail "lines wider than 80 columns: $wide"

for heading in NAME SYNOPSIS DESCRIPTION OPTIONS COMMANDS "EXIT STATUS" ENVIRONMENT FILES \
  SETTINGS EXAMPLES; do
  grep -qx "$heading" "$tmp/page.txt" || fail "no $heading section"
done
version=$("$program" --version | awk '{ print $2 }')
grep -q "^zetvupdt $version  " "$tmp/page.txt" || fail "the page is not that of zetvupdt $version"

# The text of the COMMANDS section, where each command has a sub-heading of its own.
sed -n '/^COMMANDS$/,/^EXIT STATUS$/p' "$tmp/page.txt" >"$tmp/commands.txt"
mapfile -t commands < <(help_commands "$program")
[ ${#commands[@]} -gt 0 ] || fail "the program's --help lists no commands"
while read -r option; do
  grep -qE -- "(^|[ ,[])$option([] ,]|$)" "$tmp/page.txt" || fail "zetvupdt $option is not in the page"
done < <("$program" --help | help_options)
for c in "${commands[@]}"; do
  grep -qx "   $c" "$tmp/commands.txt" || fail "no sub-heading for the command $c"
  grep -qE "^ *zetvupdt $c( |$)" "$tmp/page.txt" || fail "no synopsis of zetvupdt $c"
  # Each of the command's options is described in the command's own part of the section.
  sed -n "/^   $c\$/,/^   [^ ]/p" "$tmp/commands.txt" | sed '$d' >"$tmp/command.txt"
  while read -r option; do
    grep -qE -- "^       (.*, )?$option( |,|$)" "$tmp/command.txt" ||
      fail "zetvupdt $c $option is not described under $c"
  done < <("$program" "$c" --help | help_options)
done

finish
