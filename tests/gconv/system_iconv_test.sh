#!/usr/bin/env bash
# The system's iconv command with GCONV_PATH naming the build tree's bridge:
# byte for byte what icvconv writes, and, where JOHAP92 and the C library's
# own JOHAB map the bytes alike, the same output, message and exit status as
# `iconv` with JOHAB.
#
# usage: system_iconv_test.sh ICONV ICVCONV GCONV_DIR PRELOAD FILE...
# PRELOAD is a library the uninstrumented iconv command must load first
# (the sanitizer runtime of a sanitized bridge), or "-" for none.
set -uo pipefail

iconv_bin=$1 icvconv=$2 gconv_dir=$3 preload=$4
shift 4
source "$(dirname "$0")/../support/failures.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The system iconv with the bridge.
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
  [ "$s" -eq 0 ] || fail "$name: iconv exit status $s: $(cat "$work/sys.err")"
}

# same_as_johab NAME FILE ARGS...: ARGS name JOHAP92; the same command with
# JOHAB in its place must write the same bytes and message and exit alike.
same_as_johab() {
  local name=$1 file=$2
  shift 2
  local peer=("${@//JOHAP92/JOHAB}")
  sys_iconv "$@" "$file" >"$work/ours" 2>"$work/ours.err"
  local s=$?
  "$iconv_bin" "${peer[@]}" "$file" >"$work/peer" 2>"$work/peer.err"
  local p=$?
  cmp -s "$work/ours" "$work/peer" || fail "$name: output differs from JOHAB's ($(cmp "$work/ours" "$work/peer" 2>&1))"
  [ "$s" -eq "$p" ] || fail "$name: exit status $s, JOHAB's $p"
  # Messages name the program by its path; compare what follows.
  sed 's/^[^:]*: //' "$work/ours.err" >"$work/ours.msg"
  sed 's/^[^:]*: //' "$work/peer.err" >"$work/peer.msg"
  cmp -s "$work/ours.msg" "$work/peer.msg" ||
    fail "$name: message '$(cat "$work/ours.msg")', JOHAB's '$(cat "$work/peer.msg")'"
}

for f in "$@"; do
  same_as_icvconv "corpus $(basename "$f") -c" "$f" -c -f UTF-8 -t JOHAP92
  # //TRANSLIT reaches the bridge from UTF-8: the step after the library's
  # internal form is the bridge.
  same_as_icvconv "corpus $(basename "$f") //TRANSLIT" "$f" -f UTF-8 -t JOHAP92//TRANSLIT
done
# Without -c icvconv stops at a character JOHAP92 lacks; the Korean corpus
# has none.
korean=$1
same_as_icvconv "corpus $(basename "$korean")" "$korean" -f UTF-8 -t JOHAP92

# Reading: JOHAP92 back to UTF-8 is the text again, from any code set's view.
"$icvconv" -f UTF-8 -t JOHAP92 "$korean" >"$work/korean.johab"
sys_iconv -f JOHAP92 -t UTF-8 "$work/korean.johab" >"$work/back" || fail "reading: exit status $?"
cmp -s "$work/back" "$korean" || fail "reading: JOHAP92 -> UTF-8 is not the text"
"$iconv_bin" -f UTF-8 -t UTF-16LE "$korean" >"$work/utf16"
sys_iconv -f JOHAP92 -t UTF-16LE "$work/korean.johab" >"$work/back16" || fail "reading to UTF-16LE: exit status $?"
cmp -s "$work/back16" "$work/utf16" || fail "reading: JOHAP92 -> UTF-16LE is not the text"

# Writing, side by side with JOHAB: a character neither has, illegal UTF-8,
# a character cut by the end of the file; plain, -c and //IGNORE.
printf 'AB \xed\x95\x9c\xea\xb8\x80 caf\xc3\xa9 \xe0\xb9\x84\xe0\xb9\x84 end\n' >"$work/lacks.txt"
printf 'AB\x80CD \xed\x95\x9c \xff\n' >"$work/illegal.txt"
printf 'AB\xed\x95' >"$work/cut.txt"
for f in lacks illegal cut; do
  same_as_johab "writing $f" "$work/$f.txt" -f UTF-8 -t JOHAP92
  same_as_johab "writing $f -c" "$work/$f.txt" -c -f UTF-8 -t JOHAP92
  same_as_johab "writing $f //IGNORE" "$work/$f.txt" -f UTF-8 -t JOHAP92//IGNORE
done

# //TRANSLIT//IGNORE, where the two part, as the README says: both write the
# same, but the bridge exits 1 whenever it skipped invalid input, and JOHAB 0
# once it also transliterated in the text; with -c both exit 0.
printf '\xc3\xa9\xff\xea\xb0\x80' >"$work/translit-illegal.txt"
sys_iconv -f UTF-8 -t JOHAP92//TRANSLIT//IGNORE "$work/translit-illegal.txt" >"$work/ours" 2>/dev/null
s=$?
"$iconv_bin" -f UTF-8 -t JOHAB//TRANSLIT//IGNORE "$work/translit-illegal.txt" >"$work/peer" 2>/dev/null
p=$?
cmp -s "$work/ours" "$work/peer" || fail "//TRANSLIT//IGNORE: output differs from JOHAB's"
[ "$s" -eq 1 ] && [ "$p" -eq 0 ] ||
  fail "//TRANSLIT//IGNORE: exit status $s, JOHAB's $p, where the README says 1 and 0"
same_as_johab "writing translit-illegal -c //TRANSLIT" "$work/translit-illegal.txt" -c -f UTF-8 -t JOHAP92//TRANSLIT

# Reading, side by side: illegal lead bytes, a cut code, a character the
# target lacks.
{ cat "$work/korean.johab"; printf 'x\x80y\xffz\xdf\n'; } >"$work/bad.johab"
{ printf 'ab\xd0\x65'; printf 'c\xd0'; } >"$work/cut.johab"
for f in bad cut; do
  same_as_johab "reading $f" "$work/$f.johab" -f JOHAP92 -t UTF-8
  same_as_johab "reading $f -c" "$work/$f.johab" -c -f JOHAP92 -t UTF-16LE
done
same_as_johab "reading to ASCII" "$work/korean.johab" -f JOHAP92 -t ASCII
same_as_johab "reading to ASCII -c" "$work/korean.johab" -c -f JOHAP92 -t ASCII

# Where the bridge is also installed in the system's gconv folder the checks
# above may have run the installed one; say so.
if "$iconv_bin" -f UTF-8 -t JOHAP92 </dev/null >/dev/null 2>&1; then
  echo "note: the system converts to JOHAP92 without GCONV_PATH too" >&2
fi

finish "system iconv with the bridge: all checks passed"
