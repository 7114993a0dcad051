#!/usr/bin/env bash
# Builds the Debian packages for arm64 with Debian's cross toolchain
# (dpkg-buildpackage -aarm64, from the same debian/ source as amd64's),
# installs them into a Debian root of arm64 and checks them there under
# qemu-user, as a user of an arm64 machine meets them:
#   - the root's gconv cache, rebuilt by the root's own iconvconfig (what
#     the package's maintainer scripts run), names JOHAP92;
#   - the root's iconv gives JOHAP92 both ways: the bytes of the C
#     library's own JOHAB for Hangul and ASCII, one syllable spelled out,
#     and the sample text back unchanged;
#   - the installed icvconv runs and writes what the system's iconv writes.
#   scripts/cross-package.sh [aarch64]     into build-pkg-aarch64/
# There is no binfmt_misc, so nothing of the root runs by itself: the
# packages are unpacked (dpkg-deb -x), not installed with their scripts, and
# every program of the root runs through the emulator.  ICV_JOBS=N builds
# with N jobs.  Installs what it needs with apt-get (scripts/setup.sh),
# including the arm64 C library as a multiarch package, which
# dpkg-shlibdeps reads, at the version of the system's own: the
# architectures of libc6 move together, and a newer libc6:arm64 would
# upgrade the C library under everything on the machine.
set -euo pipefail
cd "$(dirname "$0")/.."

arch=${1:-aarch64}
case "$arch" in
  aarch64) debian_arch=arm64 ;;
  *) echo "usage: scripts/cross-package.sh [aarch64]" >&2; exit 2 ;;
esac
jobs=${ICV_JOBS:-$(nproc)}
out=$PWD/build-pkg-$arch

scripts/setup.sh
scripts/setup.sh "g++-$arch-linux-gnu" qemu-user debootstrap dpkg-dev debhelper
if ! dpkg --print-foreign-architectures | grep -qx "$debian_arch"; then
  dpkg --add-architecture "$debian_arch"
  apt-get -o DPkg::Lock::Timeout=600 update -q
fi
# What dpkg-shlibdeps reads for the packages' dependencies: the C library and,
# for icvconv, the C++ runtime of the target, at the versions of the
# system's (setup.sh pins each source to the version the system has).
scripts/setup.sh "libc6:$debian_arch" "libstdc++6:$debian_arch"

mkdir -p "$out"
DEB_BUILD_OPTIONS="nocheck parallel=$jobs" tests/install/build_packages.sh "$out" \
  -a"$debian_arch" -d -us -uc -b >"$out/build.log" 2>&1 ||
  { tail -n 30 "$out/build.log"; echo "cross-package: dpkg-buildpackage failed, see $out/build.log" >&2; exit 1; }

# A fresh copy of the root, with the packages unpacked into it.
root=$out/root
rm -rf "$root"
cp -a "$(scripts/cross-root.sh "$arch")" "$root"
for deb in "$out"/*_"$debian_arch".deb; do
  case "$deb" in *-dbgsym_*) continue ;; esac
  dpkg-deb -x "$deb" "$root"
  echo "unpacked $(basename "$deb")"
done

run() { "qemu-$arch" -L "$root" "$root$1" "${@:2}"; }
. tests/support/failures.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The cache as the package's postinst leaves it.
run /usr/sbin/iconvconfig --prefix="$root"
grep -aq 'JOHAP92//' "$root/usr/lib/$arch-linux-gnu/gconv/gconv-modules.cache" ||
  fail "the root's gconv cache does not name JOHAP92"

printf '\xed\x95\x9c' >"$work/one.txt" # U+D55C
run /usr/bin/iconv -f UTF-8 -t JOHAP92 "$work/one.txt" >"$work/one.johab" || fail "iconv -t JOHAP92: exit status $?"
[ "$(od -An -tx1 "$work/one.johab" | tr -d ' \n')" = d065 ] || fail "U+D55C is not D0 65 in JOHAP92"

# Hangul and ASCII, where JOHAP92 and the C library's JOHAB agree.
printf 'ASCII 123, \xed\x95\x9c\xea\xb5\xad\xec\x96\xb4 \xeb\xb0\x94\xeb\x8b\xa4\xed\x9e\xa3\n' >"$work/hangul.txt"
run /usr/bin/iconv -f UTF-8 -t JOHAB "$work/hangul.txt" >"$work/hangul.want"
run /usr/bin/iconv -f UTF-8 -t JOHAP92 "$work/hangul.txt" >"$work/hangul.johab" || fail "iconv -t JOHAP92: exit status $?"
cmp -s "$work/hangul.johab" "$work/hangul.want" || fail "Hangul in JOHAP92 differs from the C library's JOHAB"

sample=examples/korean-sample.txt
run /usr/bin/iconv -f UTF-8 -t JOHAP92 "$PWD/$sample" >"$work/sample.johab" || fail "iconv -t JOHAP92 on the sample: exit status $?"
run /usr/bin/iconv -f JOHAP92 -t UTF-8 "$work/sample.johab" >"$work/sample.back" || fail "iconv -f JOHAP92: exit status $?"
cmp -s "$work/sample.back" "$sample" || fail "the sample does not come back from JOHAP92 unchanged"

# The installed command, with the installed modules.
run /usr/bin/icvconv --version >"$work/version" || fail "icvconv --version: exit status $?"
run /usr/bin/icvconv -f UTF-8 -t JOHAP92 "$PWD/$sample" >"$work/icvconv.johab" || fail "icvconv -t JOHAP92: exit status $?"
cmp -s "$work/icvconv.johab" "$work/sample.johab" || fail "icvconv and the system's iconv write different JOHAP92"
run /usr/bin/icvconv -f JOHAP92 -t UTF-8 "$work/icvconv.johab" >"$work/icvconv.back" || fail "icvconv -f JOHAP92: exit status $?"
cmp -s "$work/icvconv.back" "$sample" || fail "icvconv does not read the sample back unchanged"

finish "cross-package: the $debian_arch packages install, the system's iconv gives JOHAP92 both ways, icvconv runs"
