#!/usr/bin/env bash
# Installs what the build and the tests need, from Debian's packages, where
# it is missing.  Safe to run again; does nothing when all is there.
#   scripts/setup.sh [PACKAGE...]   the project's own list, or these packages
# All it and apt print goes to standard error, so that a script whose
# standard output is its result (scripts/cross-root.sh prints a path) can
# call it.
set -euo pipefail
exec >&2

packages=(
  cmake ninja-build g++ binutils   # the build
  googletest libgtest-dev          # unit tests
  libbenchmark-dev                 # benchmarks
  clang libclang-rt-14-dev         # fuzzing (libFuzzer) and sanitizer runtimes
  locales                          # the EUC-KR charmap the table tests compare with; localedef for
                                   # the Korean locales of icvconv's message tests
  libc-l10n                        # the C library's Korean messages (strerror) in those tests
  gettext                          # icvconv's catalogues: msgfmt, xgettext, msgcmp
  python3                          # table generators and their checks
  python3-dev python3-setuptools   # the Python package johap92 (python/): its C extension,
  python3-pytest python3-hypothesis #   its tests
  pkgconf                          # the installed-tree test's C program (pkg-config)
  dpkg-dev lintian man-db          # the Debian package: shlibs, its checks, `man -w`
  git                              # the system-wide checks of the gconv bridge (git log in JOHAP92)
  qemu-user                        # the kernels under older x86-64 CPU models (tests/cpu_models)
)

[ $# -eq 0 ] || packages=("$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  sudo=sudo
else
  sudo=
fi
export DEBIAN_FRONTEND=noninteractive
# Another apt run on the machine holds the lock for a while: wait for it.
$sudo apt-get -o DPkg::Lock::Timeout=600 update -q
$sudo apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
