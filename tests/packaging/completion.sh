#!/usr/bin/env bash
# The bash completion offers every command the program's --help lists and every option of
# every command's --help, and completes option values and survey names from the folders.
# Usage: completion.sh PROGRAM COMPLETION_FILE
set -uo pipefail
program=$1
completion=$2
. "$(dirname "$0")/lib.sh"

# shellcheck source=/dev/null
. "$completion" || { echo "FAIL: $completion does not load" >&2; exit 1; }

# Completes the last of the words given, as bash would with the cursor at its end; the
# candidates one a line.
complete_words() {
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  _zetvupdt 2>/dev/null || true
  [ ${#COMPREPLY[@]} -eq 0 ] || printf '%s\n' "${COMPREPLY[@]}"
}

# offers WHAT EXPECTED... -- WORDS...: the completion of WORDS holds every EXPECTED.
offers() {
  local what=$1 expected=() got
  shift
  while [ "$1" != "--" ]; do expected+=("$1"); shift; done
  shift
  got=$(complete_words "$@")
  for e in "${expected[@]}"; do
    grep -qxF -- "$e" <<<"$got" || fail "$what: '$*' does not offer $e (offered: $(echo $got))"
  done
}

# gives WHAT EXPECTED_LINES -- WORDS...: the completion of WORDS is exactly those candidates.
gives() {
  local what=$1 expected=$2 got
  shift 3
  got=$(complete_words "$@" | LC_ALL=C sort)
  [ "$got" = "$expected" ] || fail "$what: '$*' offers [$(echo $got)], not [$(echo $expected)]"
}

mapfile -t commands < <(help_commands "$program")
[ ${#commands[@]} -gt 0 ] || fail "the program's --help lists no commands"
offers "commands" "${commands[@]}" -- zetvupdt ""

mapfile -t options < <("$program" --help | help_options)
[ ${#options[@]} -gt 0 ] || fail "zetvupdt --help lists no options"
offers "zetvupdt options" "${options[@]}" -- zetvupdt -
for c in "${commands[@]}"; do
  mapfile -t options < <("$program" "$c" --help | help_options)
  [ ${#options[@]} -gt 0 ] || fail "zetvupdt $c --help lists no options"
  offers "zetvupdt $c options" "${options[@]}" -- zetvupdt "$c" -
  # A command's options are its own: the program's --script is not among them.
  complete_words zetvupdt "$c" --s | grep -qxF -- --script && fail "zetvupdt $c offers --script"
done

# Values and surveys, from a folder holding a survey, a sub-folder and a file that is neither.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/surveys/archive"
touch "$tmp/surveys/WESTLEA.SRV" "$tmp/surveys/WESTLEA.TRI" "$tmp/surveys/WESTLEA.TRX" \
  "$tmp/surveys/notes.txt" "$tmp/surveys/list.txt"
s=$tmp/surveys
gives "a survey name" "$s/WESTLEA" -- zetvupdt "$s/W"
gives "surveys and folders" "$(printf '%s\n' "$s/WESTLEA" "$s/archive")" -- zetvupdt convert "$s/"
gives "a folder value" "$s/archive" -- zetvupdt convert --folder "$s/a"
gives "a folder value after =" "$s/archive" -- zetvupdt convert --folder = "$s/a"
gives "a folder value is a folder" "" -- zetvupdt convert --folder "$s/n"
gives "a file value" "$s/list.txt" -- zetvupdt convert --from-list "$s/l"
offers "standard input as a value" - -- zetvupdt convert --from-list ""
gives "a number" "" -- zetvupdt convert --jobs ""
gives "a script file" "$s/notes.txt" -- zetvupdt --script "$s/n"
# After a flag, a survey again.
gives "a survey after a flag" "$s/WESTLEA" -- zetvupdt convert --subfolders "$s/W"

finish
