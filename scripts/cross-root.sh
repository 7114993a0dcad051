#!/usr/bin/env bash
# Makes a minimal Debian root of another architecture in build-roots/ARCH,
# for the emulator to run the target's programs in: its C library with its
# gconv modules, its iconv and iconvconfig, its C++ runtime.  Once; a root
# that is there already is kept.
#   scripts/cross-root.sh aarch64|s390x
# Only the first stage of debootstrap runs (--foreign): the second would run
# the root's programs, which needs binfmt_misc.  The packages are unpacked,
# not configured, which is all the emulator needs.  The mirror is the one
# the machine's apt uses.
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-}" in
  aarch64) debian_arch=arm64 ;;
  s390x) debian_arch=s390x ;;
  *) echo "usage: scripts/cross-root.sh aarch64|s390x" >&2; exit 2 ;;
esac
root=build-roots/$1
if [ -x "$root/usr/bin/iconv" ]; then
  echo "$root"
  exit 0
fi

scripts/setup.sh debootstrap
mirror=$(scripts/debian-mirror.sh)
rm -rf "$root"
mkdir -p build-roots
debootstrap --variant=minbase --arch="$debian_arch" --foreign bookworm "$root" "$mirror" >"$root.log" 2>&1 ||
  { echo "cross-root: debootstrap failed, see $root.log" >&2; exit 1; }
[ -x "$root/usr/bin/iconv" ] || { echo "cross-root: $root has no iconv" >&2; exit 1; }
echo "$root"
