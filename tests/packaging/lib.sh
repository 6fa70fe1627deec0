# Shared by the packaging checks: failures are counted, and each check says what it saw.

failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# expect_same WHAT EXPECTED_FILE ACTUAL_FILE: the two lists, sorted, are the same.
expect_same() {
  if ! diff -u <(LC_ALL=C sort "$2") <(LC_ALL=C sort "$3") >&2; then
    fail "$1 (- expected, + found)"
  fi
}

# need TOOL PACKAGE: the check cannot run without TOOL.
need() {
  command -v "$1" >/dev/null 2>&1 || { echo "FAIL: $1 is missing: scripts/install-deps installs $2" >&2; exit 1; }
}

# The commands the program's --help lists under "Commands", one a line.
help_commands() {
  "$1" --help | awk '/^Commands/ { on = 1; next } on && /^  [^ ]/ { print $1; next } on && !/^   / { on = 0 }'
}

# The options of one --help text (on standard input), one a line: every name of each entry of
# its "Options:" section.
help_options() {
  awk '/^Options:$/ { on = 1; next } on && /^$/ { on = 0 } on && /^  -/ { print $1 }' | tr ',' '\n'
}

finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "all checks passed"
}
