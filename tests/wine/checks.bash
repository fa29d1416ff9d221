# The Wine checks' own helpers (tests/wine/*_checks.sh source this): a
# count of checks passed and failed, each failure printed with what was
# expected and what came, and Linux paths as Windows names them.
passed=0 failed=0
check() {  # WHAT EXPECTED ACTUAL
  if [ "$2" == "$3" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    printf 'FAILED: %s\n  expected: %q\n  actual:   %q\n' "$1" "$2" "$3"
  fi
}
check_file() {  # WHAT EXPECTED_FILE ACTUAL_FILE
  if cmp -s "$2" "$3"; then passed=$((passed + 1)); else
    failed=$((failed + 1))
    echo "FAILED: $1: $3 is not $2 byte for byte"
  fi
}
# A Linux path as Windows names it (Wine's drive Z: is /).
win() { local path=$1; printf 'Z:%s' "${path//\//\\}"; }
