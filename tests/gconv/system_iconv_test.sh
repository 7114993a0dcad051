#!/usr/bin/env bash
# The system's iconv command with GCONV_PATH naming the bridge's folder,
# compared byte for byte with icvconv on the same files and options.
#
# usage: system_iconv_test.sh ICONV ICVCONV GCONV_DIR PRELOAD FILE...
# PRELOAD is a library the uninstrumented iconv command must load first
# (the sanitizer runtime of a sanitized bridge), or "-" for none.
set -uo pipefail

iconv_bin=$1 icvconv=$2 gconv_dir=$3 preload=$4
shift 4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The system iconv with the bridge; exit status in $status.
sys_iconv() {
  if [ "$preload" = "-" ]; then
    GCONV_PATH=$gconv_dir "$iconv_bin" "$@"
  else
    GCONV_PATH=$gconv_dir LD_PRELOAD=$preload ASAN_OPTIONS=detect_leaks=0 "$iconv_bin" "$@"
  fi
}

# same_as_icvconv NAME FILE ARGS...: both converters, same bytes out.
same_as_icvconv() {
  local name=$1 file=$2
  shift 2
  sys_iconv "$@" "$file" >"$work/sys" 2>"$work/sys.err"
  local s=$?
  "$icvconv" "$@" "$file" >"$work/icv" 2>"$work/icv.err"
  if ! cmp -s "$work/sys" "$work/icv"; then
    fail "$name: iconv $* $file differs from icvconv ($(cmp "$work/sys" "$work/icv" 2>&1))"
    cat "$work/sys.err" >&2
  elif [ ! -s "$work/sys" ]; then
    fail "$name: no output"
  fi
  if [ "$s" -ne 0 ]; then
    fail "$name: iconv exit status $s: $(cat "$work/sys.err")"
  fi
}

for f in "$@"; do
  same_as_icvconv "corpus $(basename "$f") -c" "$f" -c -f UTF-8 -t JOHAP92
done
# Without -c icvconv stops at a character JOHAP92 lacks; the Korean corpus
# has none.
same_as_icvconv "corpus $(basename "$1")" "$1" -f UTF-8 -t JOHAP92

# Illegal bytes and characters JOHAP92 lacks: -c drops the illegal bytes and
# the non-identical characters, as icvconv -c does.
printf 'AB\x80CD caf\xc3\xa9 \xed\x95\x9c\xea\xb8\x80 \xff\n' >"$work/bad.txt"
same_as_icvconv "-c with illegal input" "$work/bad.txt" -c -f UTF-8 -t JOHAP92
same_as_icvconv "//IGNORE with illegal input" "$work/bad.txt" -f UTF-8 -t JOHAP92//IGNORE

# Without -c the command stops at the first illegal byte and names its
# position; everything before it is written.
sys_iconv -f UTF-8 -t JOHAP92 "$work/bad.txt" >"$work/out" 2>"$work/err"
s=$?
[ "$s" -eq 1 ] || fail "illegal input: exit status $s, want 1"
grep -q 'position 2$' "$work/err" || fail "illegal input: message $(cat "$work/err")"
[ "$(cat "$work/out")" = "AB" ] || fail "illegal input: output $(od -c "$work/out")"

# A character cut by the end of the file.
printf 'AB\xed\x95' >"$work/cut.txt"
sys_iconv -f UTF-8 -t JOHAP92 "$work/cut.txt" >"$work/out" 2>"$work/err"
s=$?
[ "$s" -eq 1 ] || fail "incomplete input: exit status $s, want 1"
grep -q 'incomplete character' "$work/err" || fail "incomplete input: message $(cat "$work/err")"
[ "$(cat "$work/out")" = "AB" ] || fail "incomplete input: output $(od -c "$work/out")"

# //TRANSLIT reaches the bridge when the chain passes through the library's
# internal form, as from UTF-16; the result is icvconv's transliteration.
for f in "$@"; do
  "$iconv_bin" -f UTF-8 -t UTF-16 "$f" >"$work/utf16" || fail "recode $f to UTF-16"
  sys_iconv -f UTF-16 -t JOHAP92//TRANSLIT "$work/utf16" >"$work/sys" 2>"$work/err" ||
    fail "UTF-16 //TRANSLIT $(basename "$f"): $(cat "$work/err")"
  "$icvconv" -f UTF-8 -t JOHAP92//TRANSLIT "$f" >"$work/icv"
  cmp -s "$work/sys" "$work/icv" ||
    fail "UTF-16 //TRANSLIT $(basename "$f") differs from icvconv //TRANSLIT"
done

# Where the bridge is also installed in the system's gconv folder the checks
# above may have run the installed one; say so.
if "$iconv_bin" -f UTF-8 -t JOHAP92 </dev/null >/dev/null 2>&1; then
  echo "note: the system converts to JOHAP92 without GCONV_PATH too" >&2
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "system iconv with the bridge: all checks passed"
