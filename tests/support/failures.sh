# What the shell tests share (sourced): `fail`, which counts a failure and
# goes on, so that one run reports every check that fails, and `finish`,
# which ends the run.
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# finish MESSAGE: exits 1 when a check failed, else says MESSAGE and exits 0.
finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)" >&2
    exit 1
  fi
  echo "$1"
  exit 0
}
