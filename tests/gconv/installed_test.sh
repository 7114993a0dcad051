#!/usr/bin/env bash
# System-wide checks of the installed bridge: run them with the package
# installed, as a user would, with no GCONV_PATH.
#
#   installed_test.sh [--staged] [ICVCONV]
#       JOHAP92 in every program: `iconv -l` lists it; iconv writes and
#       reads it (//TRANSLIT from UTF-8, to UTF-16LE, -c); git's log with
#       i18n.logOutputEncoding=JOHAP92 writes the bytes icvconv writes; PHP's
#       iconv() and GLib's g_convert (through Python) write and read it; a
#       C program reads and writes it through iconv(3), and finds that the
#       system's cache gives the direct step from JOHAP92 to UTF-8.  ICVCONV defaults to
#       the icvconv on PATH.  --staged keeps a GCONV_PATH the caller set, to
#       try an install staged outside the system's folders.
#   installed_test.sh --record FILE
#       writes what the system's iconv does, without JOHAP92, to FILE:
#       run it before installing the package.
#   installed_test.sh --compare FILE
#       checks, after the package is purged, that the system's iconv does
#       again exactly what FILE recorded and no longer knows JOHAP92.
set -uo pipefail

source "$(dirname "$0")/../support/failures.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# What the system's iconv does: its code sets and a few conversions through
# the library's own Korean converters, byte for byte (as checksums).
record() {
  iconv -l | tr ',' '\n' | sed 's/^ *//; /^$/d' | LC_ALL=C sort
  local text='한글 漢字 ※ abc café'
  for to in JOHAB EUC-KR UHC UTF-16LE JOHAB//TRANSLIT; do
    printf '%s -> %s: ' UTF-8 "$to"
    printf '%s' "$text" | iconv -f UTF-8 -t "$to" 2>/dev/null | cksum || true
  done
  printf 'JOHAB -> UTF-8: '
  printf '%s' "$text" | iconv -c -f UTF-8 -t JOHAB 2>/dev/null | iconv -f JOHAB -t UTF-8 | cksum || true
}

case "${1:-}" in
--record)
  unset GCONV_PATH
  record >"$2" || exit 1
  if grep -qx 'JOHAP92//' "$2"; then
    echo "FAIL: JOHAP92 is already installed; record before installing" >&2
    exit 1
  fi
  echo "recorded the system's iconv in $2"
  exit 0
  ;;
--compare)
  unset GCONV_PATH
  record >"$work/now"
  diff -u "$2" "$work/now" >&2 || fail "the system's iconv is not as before the install"
  printf 'a' | iconv -f UTF-8 -t JOHAP92 >/dev/null 2>&1 && fail "JOHAP92 is still there after the purge"
  finish "the system's iconv is as before the install"
  ;;
--staged)
  shift
  [ -n "${GCONV_PATH:-}" ] || { echo "--staged needs GCONV_PATH" >&2; exit 2; }
  ;;
*)
  unset GCONV_PATH
  ;;
esac
icvconv=${1:-icvconv}
command -v "$icvconv" >/dev/null || { echo "no icvconv: $icvconv" >&2; exit 2; }

# Korean text with a character JOHAP92 lacks and one it transliterates.
text=$'한글과 漢字, ※① 가나다 abc\ncafé ไทย ﬁn\n'
printf '%s' "$text" >"$work/text.txt"

# The list is taken whole first: grep -q stops at the match, and under
# pipefail the writer's SIGPIPE would then fail the pipeline.
codesets=$(iconv -l | tr ',' '\n' | sed 's/^ *//')
grep -qx 'JOHAP92//' <<<"$codesets" || fail "iconv -l does not list JOHAP92"

iconv -f UTF-8 -t JOHAP92//TRANSLIT "$work/text.txt" >"$work/sys.johab" || fail "iconv //TRANSLIT: exit status $?"
"$icvconv" -f UTF-8 -t JOHAP92//TRANSLIT "$work/text.txt" >"$work/icv.johab"
cmp -s "$work/sys.johab" "$work/icv.johab" || fail "iconv -t JOHAP92//TRANSLIT differs from icvconv"

# Without //TRANSLIT the command stops at the first character JOHAP92 lacks.
iconv -f UTF-8 -t JOHAP92 "$work/text.txt" >/dev/null 2>"$work/err" && fail "iconv -t JOHAP92 took a character JOHAP92 lacks"
grep -q 'position 42$' "$work/err" || fail "iconv -t JOHAP92: message $(cat "$work/err")"
iconv -c -f UTF-8 -t JOHAP92 "$work/text.txt" >"$work/c.johab" || fail "iconv -c: exit status $?"
"$icvconv" -c -f UTF-8 -t JOHAP92 "$work/text.txt" >"$work/icv-c.johab"
cmp -s "$work/c.johab" "$work/icv-c.johab" || fail "iconv -c differs from icvconv -c"

# Reading: back to the text (as UTF-16LE), and -c past an illegal byte.
iconv -f JOHAP92 -t UTF-8 "$work/c.johab" >"$work/back.txt" || fail "iconv -f JOHAP92: exit status $?"
iconv -f UTF-8 -t UTF-16LE "$work/back.txt" >"$work/want16"
iconv -f JOHAP92 -t UTF-16LE "$work/c.johab" >"$work/got16" || fail "iconv -f JOHAP92 -t UTF-16LE: exit status $?"
cmp -s "$work/got16" "$work/want16" || fail "JOHAP92 -> UTF-16LE is not the text"
"$icvconv" -f JOHAP92 -t UTF-8 "$work/c.johab" >"$work/icv-back.txt"
cmp -s "$work/back.txt" "$work/icv-back.txt" || fail "iconv -f JOHAP92 differs from icvconv"
{ printf 'ab\xff'; cat "$work/c.johab"; } >"$work/bad.johab"
iconv -c -f JOHAP92 -t UTF-8 "$work/bad.johab" >"$work/bad.txt"
{ printf 'ab'; cat "$work/back.txt"; } | cmp -s - "$work/bad.txt" || fail "iconv -c -f JOHAP92 did not skip the illegal byte alone"
iconv -f JOHAP92 -t UTF-8 "$work/bad.johab" >/dev/null 2>"$work/err" && fail "an illegal byte was taken"
grep -q 'position 2$' "$work/err" || fail "iconv -f JOHAP92: message $(cat "$work/err")"

# git writes its log in JOHAP92 through iconv(3).
if command -v git >/dev/null; then
  repo=$work/repo
  git init -q "$repo"
  printf '한글 커밋: 漢字와 ※\n' >"$work/msg"
  git -C "$repo" -c user.name=t -c user.email=t@t commit -q --allow-empty -F "$work/msg"
  git -C "$repo" -c i18n.logOutputEncoding=JOHAP92 log -1 --format=%B >"$work/git.out"
  "$icvconv" -f UTF-8 -t JOHAP92 "$work/msg" >"$work/msg.johab"
  printf '\n' >>"$work/msg.johab" # %B ends the message with a newline of its own
  cmp -s "$work/git.out" "$work/msg.johab" || fail "git log in JOHAP92 differs from icvconv"
else
  fail "no git"
fi

# PHP's iconv() and GLib's g_convert, both ways, as their users call them.
"$icvconv" -f UTF-8 -t JOHAP92//TRANSLIT "$work/text.txt" >"$work/icv-translit.johab"
if command -v php >/dev/null; then
  php -r '$t = file_get_contents($argv[1]);
          $j = iconv("UTF-8", "JOHAP92//TRANSLIT", $t);
          if ($j === false) exit(3);
          file_put_contents($argv[2], $j);
          $back = iconv("JOHAP92", "UTF-8", $j);
          exit($back === false ? 4 : 0);' "$work/text.txt" "$work/php.johab" ||
    fail "PHP: iconv() failed with status $?"
  cmp -s "$work/php.johab" "$work/icv-translit.johab" || fail "PHP's iconv() to JOHAP92//TRANSLIT differs from icvconv"
else
  fail "no php"
fi
if /usr/bin/python3 -c 'import gi' 2>/dev/null; then
  /usr/bin/python3 - "$work/c.johab" "$work/back.txt" <<'PY' || fail "GLib: g_convert failed"
import sys
from gi.repository import GLib
johab = open(sys.argv[1], "rb").read()
text = open(sys.argv[2], "rb").read()
utf8, _ = GLib.convert(johab, "UTF-8", "JOHAP92")
again, _ = GLib.convert(utf8, "JOHAP92", "UTF-8")
sys.exit(0 if utf8 == text and again == johab else 1)
PY
else
  fail "no GLib for Python (python3-gi)"
fi

# A C program through iconv(3), both ways.
cc=$(command -v cc || command -v gcc || true)
if [ -n "$cc" ]; then
  cat >"$work/prog.c" <<'C'
#include <gconv.h>
#include <iconv.h>
#include <stdio.h>
#include <string.h>
/* How many steps iconv_open takes: the descriptor is the library's public
   __gconv_t. */
static size_t steps(const char *to, const char *from)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == (iconv_t)-1)
        return 0;
    size_t n = ((__gconv_t)cd)->__nsteps;
    iconv_close(cd);
    return n;
}
static int convert(const char *to, const char *from, const char *in, size_t n, char *out, size_t *m)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == (iconv_t)-1)
        return 1;
    char *ip = (char *)in, *op = out;
    size_t il = n, ol = *m;
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    *m = (size_t)(op - out);
    return r == (size_t)-1 || il != 0;
}
int main(void)
{
    const char text[] = "\xED\x95\x9C\xEA\xB8\x80 abc"; /* 한글 abc */
    char johab[64], back[64];
    size_t n = sizeof johab, m = sizeof back;
    if (convert("JOHAP92", "UTF-8", text, strlen(text), johab, &n))
        return 1;
    if (n != 8 || memcmp(johab, "\xD0\x65\x8B\x69 abc", 8) != 0)
        return 2;
    if (convert("UTF-8", "JOHAP92", johab, n, back, &m))
        return 3;
    if (m != strlen(text) || memcmp(back, text, m) != 0)
        return 4;
    /* The direct step from JOHAP92 to UTF-8, through the system's cache;
       from UTF-16 the chain through the library's internal form. */
    if (steps("UTF-8", "JOHAP92") != 1)
        return 5;
    return steps("JOHAP92", "UTF-16LE") == 2 ? 0 : 6;
}
C
  if "$cc" -o "$work/prog" "$work/prog.c"; then
    "$work/prog" || fail "a C program through iconv(3): status $?"
  else
    fail "cannot build the C program"
  fi
else
  fail "no C compiler for the iconv(3) check"
fi

finish "JOHAP92 works system-wide"
