#!/usr/bin/env bash
# Instructions per input byte of a command under qemu-user, where time means
# nothing (the emulator's speed, not the CPU's) but the count is exact: the
# command runs with its standard input from TEXT and from TEXT twice over,
# under `QEMU -d in_asm,exec,nochain`; each executed translation block counts
# the instructions it was translated from (nochain makes every execution of
# a block visible), and the difference of the two runs over TEXT's bytes is
# the figure, so that start-up, the loader and the last partial block drop
# out.  The command's standard output is discarded.
#
# Usage: bench/qemu_insns.sh QEMU TEXT COMMAND [ARGS...]
#   e.g. ICV_MODULE_PATH=build-aarch64/kernel-levels/neon \
#        bench/qemu_insns.sh "qemu-aarch64 -L build-roots/aarch64" korean.txt \
#        build-aarch64/icvconv/icvconv -f UTF-8 -t JOHAP92
# QEMU may carry its own options (word-split).  Prints: instructions per
# byte, then the two counts and TEXT's size.
set -euo pipefail
[[ $# -ge 3 ]] || { echo "usage: bench/qemu_insns.sh QEMU TEXT COMMAND [ARGS...]" >&2; exit 2; }
read -r -a qemu <<<"$1"
text=$2
shift 2
[[ -s $text ]] || { echo "qemu_insns: $text is missing or empty" >&2; exit 2; }
twice=$(mktemp)
trap 'rm -f "$twice"' EXIT
cat "$text" "$text" >"$twice"

# The guest instructions of one run: a block's length is the count of the
# instruction lines that follow its "IN:" line; each "Trace" line is one
# execution of the block at the guest address inside its brackets.
count() {
  "${qemu[@]}" -d in_asm,exec,nochain "$@" 2>&1 >/dev/null | awk '
    function addr(s) { sub(/^0x/, "", s); sub(/:$/, "", s); sub(/^0+/, "", s); return s }
    /^IN:/ { inblk = 1; n = 0; first = ""; next }
    inblk && /^0x[0-9a-f]+:/ { if (first == "") first = addr($1); n++; next }
    inblk && /^$/ { if (first != "") len[first] = n; inblk = 0; next }
    /^Trace / { split($4, f, "/"); pc = addr(f[2]); if (pc in len) total += len[pc]; else unseen++ }
    END { if (unseen) { print "qemu_insns: " unseen " blocks ran untranslated" > "/dev/stderr"; exit 1 }
          printf "%d\n", total }'
}
# Each run in its own subshell so that its standard input is the file.
once=$(count "$@" <"$text")
double=$(count "$@" <"$twice")
bytes=$(stat -c %s "$text")
awk -v a="$once" -v b="$double" -v n="$bytes" \
  'BEGIN { printf "%.2f instructions per byte (%d, then %d for twice %d bytes)\n", (b - a) / n, a, b, n }'
