#!/usr/bin/env bash
# Each kernel level on a CPU that chooses it: under qemu-user's x86-64 CPU
# models (qemu64: no SSE4.1, the portable run; Nehalem: SSE4.2 without AVX;
# Haswell: AVX2), checks that the modules choose the expected level, runs the
# kernel tests of that level and the wide form's tests, and converts the
# sample both ways through the shipped modules, the icvconv command and the
# gconv bridge (the modules' wide form), byte for byte against the system's
# iconv (glibc, JOHAB), whose repertoire the sample keeps to.  The emulator
# traps instructions its CPU model lacks, so a kernel that strays above its
# level fails here even where the host has the instructions.
#
# Usage: tests/cpu_models/cpu_models_test.sh [BUILD_DIR]   (default build/,
# as scripts/test.sh leaves it; built here if needed)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
scripts/setup.sh
[ -f "$build/build.ninja" ] || scripts/configure.sh "$build"
cmake --build "$build" -j "${ICV_JOBS:-$(nproc)}" >/dev/null
sample=examples/korean-sample.txt
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The emulator warns on stderr about system features it does not model;
# what a program itself writes there is kept, for a failure's message.
quiet() { grep -v '^qemu-x86_64: warning:' "$1" >&2 || true; }
fail() { echo "cpu_models_test: $*" >&2; exit 1; }

iconv -f UTF-8 -t JOHAB "$sample" > "$tmp/glibc.johab"
iconv -f JOHAB -t UTF-8 "$tmp/glibc.johab" > "$tmp/glibc.txt"
cmp -s "$tmp/glibc.txt" "$sample" || fail "the system's iconv does not read back $sample"

declare -A level=([qemu64]=portable [Nehalem]=sse41 [Haswell]=avx2)
for cpu in qemu64 Nehalem Haswell; do
  want=${level[$cpu]}
  emu=(qemu-x86_64 -cpu "$cpu")
  "${emu[@]}" "$build/tests/cpu_models/chosen_level" > "$tmp/levels" 2> "$tmp/err" ||
    { quiet "$tmp/err"; fail "$cpu: no level"; }
  got=$(sed -n 's/^cpu //p' "$tmp/levels")
  [ "$got" = "$want" ] || fail "$cpu: taken for a CPU of level $got, expected $want"
  writing=$(sed -n 's/^writing //p' "$tmp/levels")
  reading=$(sed -n 's/^reading //p' "$tmp/levels")
  [ -n "$writing" ] && [ -n "$reading" ] || fail "$cpu: no level for a direction"
  echo "== $cpu (level $got): the modules choose $writing writing, $reading reading"

  "${emu[@]}" "$build/icvconv/icvconv" -f UTF-8 -t JOHAP92 -o "$tmp/$cpu.johab" "$sample" 2> "$tmp/err" ||
    { quiet "$tmp/err"; fail "$cpu: icvconv UTF-8 to JOHAP92 failed"; }
  cmp "$tmp/$cpu.johab" "$tmp/glibc.johab" || fail "$cpu: UTF-8 to JOHAP92 differs from iconv -t JOHAB"
  "${emu[@]}" "$build/icvconv/icvconv" -f JOHAP92 -t UTF-8 -o "$tmp/$cpu.txt" "$tmp/glibc.johab" 2> "$tmp/err" ||
    { quiet "$tmp/err"; fail "$cpu: icvconv JOHAP92 to UTF-8 failed"; }
  cmp "$tmp/$cpu.txt" "$tmp/glibc.txt" || fail "$cpu: JOHAP92 to UTF-8 differs from iconv -f JOHAB"
  echo "   the sample both ways: identical to the system's iconv"

  # The wide form's blocks, which the gconv bridge runs: the system's iconv
  # through the bridge, and the wide form's tests against the descriptor
  # loop on the level this CPU chooses.
  GCONV_PATH=$build/gconv "${emu[@]}" "$(command -v iconv)" -f UTF-8 -t JOHAP92 "$sample" > "$tmp/$cpu.bridge.johab" \
    2> "$tmp/err" || { quiet "$tmp/err"; fail "$cpu: iconv through the bridge to JOHAP92 failed"; }
  cmp "$tmp/$cpu.bridge.johab" "$tmp/glibc.johab" || fail "$cpu: the bridge's JOHAP92 differs from iconv -t JOHAB"
  GCONV_PATH=$build/gconv "${emu[@]}" "$(command -v iconv)" -f JOHAP92 -t UTF-8 "$tmp/glibc.johab" > "$tmp/$cpu.bridge.txt" \
    2> "$tmp/err" || { quiet "$tmp/err"; fail "$cpu: iconv through the bridge from JOHAP92 failed"; }
  cmp "$tmp/$cpu.bridge.txt" "$tmp/glibc.txt" || fail "$cpu: the bridge's UTF-8 differs from iconv -f JOHAB"
  wide_test=$(find "$build/tests" -name wide_form_test -type f -perm -u+x | head -n 1)
  [ -n "$wide_test" ] || fail "no wide_form_test in $build/tests"
  filter='WideForm.*DirectInstanceMatchesTheDescriptorLoop:WideForm.EachKernelLevelIsSplitInvariant'
  if ! "${emu[@]}" "$wide_test" --gtest_filter="$filter" > "$tmp/out" 2> "$tmp/err"; then
    cat "$tmp/out"; quiet "$tmp/err"; fail "$cpu: wide_form_test failed"
  fi
  grep -q '^\[  PASSED  \] 3 tests' "$tmp/out" || { cat "$tmp/out"; fail "$cpu: wide_form_test ran other tests than its three"; }
  echo "   the bridge both ways: identical to the system's iconv; wide_form_test: 3 passed"

  for chosen in $(printf '%s\n' "$writing" "$reading" | sort -u); do
    for t in "kernel_levels_test --gtest_filter=Levels/KernelLevel.*/$chosen" \
             "split_property_test --gtest_filter=Levels/SplitInvarianceAtLevel.Kernels/$chosen"; do
      read -r prog filter <<< "$t"
      if ! "${emu[@]}" "$build/tests/modules/$prog" "$filter" > "$tmp/out" 2> "$tmp/err"; then
        cat "$tmp/out"; quiet "$tmp/err"; fail "$cpu: $prog failed"
      fi
      grep -q '^\[  PASSED  \] [1-9]' "$tmp/out" || { cat "$tmp/out"; fail "$cpu: $prog ran no test"; }
      grep -q '^\[  SKIPPED \]' "$tmp/out" && { cat "$tmp/out"; fail "$cpu: $prog skipped the $chosen level"; }
      echo "   $prog $filter: $(grep -c '^\[       OK \]' "$tmp/out") passed"
    done
  done
done
