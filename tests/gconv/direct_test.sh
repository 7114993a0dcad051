#!/usr/bin/env bash
# The bridge's direct steps between UTF-8 and JOHAP92 against the chain
# through the C library's internal form that they stand in for.
#   1. iconv_open takes the direct step where the module file declares one:
#      with GCONV_PATH, and with the cache that iconvconfig builds from the
#      module file (a private cache, put in the system cache's place in a
#      mount namespace of this test alone);
#   2. the same program calls (gconv_transcript calls) give the same
#      results, errno, pointers and output, call by call, in every mode,
#      under the locales C, C.UTF-8 and ko_KR.UTF-8, with one folder that
#      has the direct steps and one that has only the steps through the
#      internal form;
#   3. iconv(1) writes, says and exits alike through both.
#
# usage: direct_test.sh TRANSCRIPT BRIDGE MODULE_FILE ICONV ICONVCONFIG SYSTEM_GCONV_DIR PRELOAD
# TRANSCRIPT, ICONV and ICONVCONFIG may be emulator wrappers; ICONVCONFIG
# "-" when there is none.  PRELOAD is the sanitizer runtime an
# uninstrumented program needs first, or "-".
set -uo pipefail
transcript=$1 bridge=$2 conf=$3 iconv_bin=$4 iconvconfig=$5 system=$6 preload=$7
source "$(dirname "$0")/../support/failures.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A folder whose module file names the bridge by its absolute path, with the
# lines of MODULE_FILE that match a pattern.
module_folder() {
  local dir=$1 pattern=$2
  mkdir -p "$dir/gconv-modules.d"
  grep -E '^module' "$conf" | grep -E "$pattern" |
    sed "s|ICV-JOHAP92|${bridge%.so}|" >"$dir/gconv-modules.d/icv-johap92.conf"
}
# The shipped module file; only its steps through the internal form (the
# chain); and the shipped file with a direct step for writing as well,
# which the bridge has but the file does not declare (README.md says why).
module_folder "$work/shipped" .
module_folder "$work/chain" INTERNAL
module_folder "$work/direct" .
grep -q '^module[[:space:]]*ISO-10646/UTF8/[[:space:]]*JOHAP92//' "$work/direct/gconv-modules.d/icv-johap92.conf" ||
  printf 'module\tISO-10646/UTF8/\tJOHAP92//\t%s\t1\n' "${bridge%.so}" >>"$work/direct/gconv-modules.d/icv-johap92.conf"

run() {
  local folder=$1
  shift
  if [ "$preload" = "-" ]; then
    GCONV_PATH=$folder "$@"
  else
    GCONV_PATH=$folder LD_PRELOAD=$preload ASAN_OPTIONS=detect_leaks=0 "$@"
  fi
}

# 1. The steps iconv_open takes.
steps_are() {
  local name=$1 want=$2
  shift 2
  local got
  got=$("$@" 2>&1 | tr '\n' ';')
  [ "$got" = "$want" ] || fail "$name: steps '$got', expected '$want'"
}
reading_direct='JOHAP92// -> ISO-10646/UTF8/;'
writing_direct='ISO-10646/UTF8/ -> JOHAP92//;'
writing_chain='ISO-10646/UTF8/ -> INTERNAL;INTERNAL -> JOHAP92//;'
steps_are "shipped, reading" "$reading_direct" run "$work/shipped" "$transcript" steps UTF-8 JOHAP92
steps_are "shipped, writing" "$writing_chain" run "$work/shipped" "$transcript" steps JOHAP92 UTF-8
steps_are "shipped, from UTF-16" 'UTF-16// -> INTERNAL;INTERNAL -> JOHAP92//;' \
  run "$work/shipped" "$transcript" steps JOHAP92 UTF-16
steps_are "chain, reading" 'JOHAP92// -> INTERNAL;INTERNAL -> ISO-10646/UTF8/;' \
  run "$work/chain" "$transcript" steps UTF-8 JOHAP92
steps_are "direct, writing" "$writing_direct" run "$work/direct" "$transcript" steps JOHAP92 UTF-8

# ... and through the cache of iconvconfig, which the package's postinst
# builds: the library's own module files and ours in one folder, as in an
# installed system, the cache bound over the system's own in a private
# mount namespace, no GCONV_PATH.
if [ "$iconvconfig" = "-" ]; then
  echo "skipped: the cache (no iconvconfig of the target's C library)"
elif ! unshare -rm true 2>/dev/null; then
  echo "skipped: the cache (no mount namespace for this user)"
elif [ ! -f "$system/gconv-modules.cache" ]; then
  echo "skipped: the cache (the system has no gconv cache to stand in for)"
else
  cached=$work/cached
  mkdir -p "$cached/gconv-modules.d"
  cp "$system"/gconv-modules "$cached/" 2>/dev/null || true
  cp "$system"/gconv-modules.d/*.conf "$cached/gconv-modules.d/" 2>/dev/null || true
  # Ours last: an installed package's file of the same name gives way.
  cp "$bridge" "$cached/"
  cp "$conf" "$cached/gconv-modules.d/"
  if "$iconvconfig" --nostdlib -o "$work/cache" "$cached" >"$work/iconvconfig.log" 2>&1; then
    in_cache() {
      unshare -rm sh -c 'mount --bind "$1" "$2/gconv-modules.cache" && shift 2 && unset GCONV_PATH && exec "$@"' \
        sh "$work/cache" "$system" "$@"
    }
    steps_are "cache, reading" "$reading_direct" in_cache "$transcript" steps UTF-8 JOHAP92
    steps_are "cache, writing" "$writing_chain" in_cache "$transcript" steps JOHAP92 UTF-8
    preloaded=()
    [ "$preload" = "-" ] || preloaded=(env LD_PRELOAD="$preload" ASAN_OPTIONS=detect_leaks=0)
    printf '\xd0\x65\x8b\x69 ab' | in_cache "${preloaded[@]}" "$iconv_bin" -f JOHAP92 -t UTF-8 >"$work/cache.out" 2>&1
    printf '\xed\x95\x9c\xea\xb8\x80 ab' | cmp -s - "$work/cache.out" ||
      fail "cache: iconv -f JOHAP92 gave $(od -An -tx1 "$work/cache.out")"
  else
    fail "iconvconfig failed on the module file: $(cat "$work/iconvconfig.log")"
  fi
fi

# 2. Call by call, direct against the chain.  Writing under //TRANSLIT is
# left out: the library tells only a step that reads its internal form
# that //TRANSLIT was asked for, and a direct step from UTF-8 never knows.
same_calls() {
  local name=$1
  shift
  run "$work/direct" "$transcript" calls "$@" >"$work/direct.out" 2>&1
  run "$work/chain" "$transcript" calls "$@" >"$work/chain.out" 2>&1
  if ! cmp -s "$work/direct.out" "$work/chain.out"; then
    fail "$name: the direct step differs from the chain (< direct, > chain):"
    diff "$work/direct.out" "$work/chain.out" | head -20 >&2
  elif [ "$(grep -c '^case' "$work/direct.out")" -lt 1000 ]; then
    fail "$name: only $(grep -c '^case' "$work/direct.out") cases"
  fi
}
# A private Korean locale (localedef writes it here, not into the system).
locales=(C C.UTF-8)
mkdir -p "$work/locale"
if localedef -i ko_KR -f UTF-8 "$work/locale/ko_KR.UTF-8" >/dev/null 2>&1; then
  locales+=(ko_KR.UTF-8)
else
  echo "note: no ko_KR.UTF-8 (localedef failed); C and C.UTF-8 only" >&2
fi
for loc in "${locales[@]}"; do
  export LOCPATH=$work/locale LC_ALL=$loc
  same_calls "reading, $loc" reading - //IGNORE //TRANSLIT //TRANSLIT//IGNORE
  same_calls "writing, $loc" writing - //IGNORE
done
unset LOCPATH LC_ALL

# 3. iconv(1), plain, -c and //IGNORE, on text with illegal bytes and
# characters JOHAP92 lacks; messages compared without the program's path.
printf 'ab \xed\x95\x9c\xea\xb8\x80 \xe0\xb9\x84 x\x80y \xed\xa0\x80 \xc0\xaf z\xe3\x81' >"$work/w.txt"
printf 'ab \xd0\x65 x\x80y \x8b\xc1 \xd0' >"$work/r.txt"
same_command() {
  local name=$1
  shift
  run "$work/direct" "$iconv_bin" "$@" >"$work/d.out" 2>"$work/d.err"
  local ds=$?
  run "$work/chain" "$iconv_bin" "$@" >"$work/c.out" 2>"$work/c.err"
  local cs=$?
  cmp -s "$work/d.out" "$work/c.out" || fail "iconv $name: output differs"
  [ "$ds" -eq "$cs" ] || fail "iconv $name: exit status $ds, through the chain $cs"
  [ "$(sed 's/^[^:]*: //' "$work/d.err")" = "$(sed 's/^[^:]*: //' "$work/c.err")" ] ||
    fail "iconv $name: says '$(cat "$work/d.err")', through the chain '$(cat "$work/c.err")'"
}
for opt in "" -c; do
  same_command "$opt writing" $opt -f UTF-8 -t JOHAP92 "$work/w.txt"
  same_command "$opt writing //IGNORE" $opt -f UTF-8 -t JOHAP92//IGNORE "$work/w.txt"
  same_command "$opt reading" $opt -f JOHAP92 -t UTF-8 "$work/r.txt"
  same_command "$opt reading //IGNORE" $opt -f JOHAP92 -t UTF-8//IGNORE "$work/r.txt"
done

finish "the direct steps give what the chain gives"
