# The shell tests' one pass/fail counter. Source it, then:
#   check ok|no "what"   one check (or pass / fail "what")
#   finish               prints "N passed, N failed"; false when any failed
passed=0
failed=0
pass() { passed=$((passed + 1)); }
fail() {
  failed=$((failed + 1))
  echo "FAIL $*"
}
check() {
  if [ "$1" = ok ]; then pass; else fail "$2"; fi
}
finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
