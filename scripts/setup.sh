#!/usr/bin/env bash
# Installs what the build and the tests need, from Debian's packages, where
# it is missing.  Safe to run again; does nothing when all is there.
# Changes no package the system has where that can be avoided: each new
# package comes at the version of its source that the system runs
# (libc6-dev or libc6:arm64 at the installed libc6's,
# binutils-aarch64-linux-gnu at binutils').  A package that cannot (the
# archive no longer has that version of a library it needs a newer one of:
# lintian's Perl modules on a system behind the archive's perl) is installed
# as apt would, after a list of the system's packages that moves; a removal
# is never made.
#   scripts/setup.sh [PACKAGE...]   the project's own list, or these packages
#   scripts/setup.sh --build        only what building the tree needs (the
#                                   sample conversion's)
# All it and apt print goes to standard error, so that a script whose
# standard output is its result (scripts/cross-root.sh prints a path) can
# call it.
set -euo pipefail
exec >&2

# What configuring and building the tree needs: the tests are part of it.
build=(
  cmake ninja-build g++ binutils   # the build; readelf for the export checks
  googletest libgtest-dev          # unit tests
  gettext                          # icvconv's catalogues: msgfmt, xgettext, msgcmp
  python3                          # table generators and their checks
  python3-dev python3-setuptools   # the Python package johap92 (python/): its C extension,
  python3-pytest python3-hypothesis #   its tests
  pkgconf                          # the installed-tree test's C program (pkg-config)
  locales                          # the EUC-KR charmap the table tests compare with; localedef for
                                   # the Korean locales of icvconv's message tests
)
packages=(
  "${build[@]}"
  libbenchmark-dev                 # benchmarks
  clang libclang-rt-14-dev         # fuzzing (libFuzzer) and sanitizer runtimes
  libc-l10n                        # the C library's Korean messages (strerror) in those tests
  dpkg-dev lintian man-db          # the Debian package: shlibs, its checks, `man -w`
  git                              # the system-wide checks of the gconv bridge (git log in JOHAP92)
  qemu-user                        # the kernels under older x86-64 CPU models (tests/cpu_models)
)

if [ "${1:-}" = --build ]; then
  packages=("${build[@]}")
elif [ $# -gt 0 ]; then
  packages=("$@")
fi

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

# apt takes a new package's newest version, and a newer libc6-dev needs a
# newer libc6, a newer libc6:arm64 the same libc6:amd64 (the architectures
# of a Multi-Arch: same package move together): installing would upgrade
# the C library under everything on the machine.  Every source the system
# has is pinned, for this run alone, to the version installed, on every
# architecture; the administrator's own preferences are kept.
prefs=$(mktemp)
trap 'rm -f "$prefs"' EXIT
{
  [ ! -f /etc/apt/preferences ] || { cat /etc/apt/preferences; echo; }
  dpkg-query -W -f='${db:Status-Status} ${source:Package} ${Version}\n' |
    awk '$1 == "installed" { print $2, $3 }' | sort -u |
    while read -r source version; do
      printf 'Package: src:%s:any\nPin: version %s\nPin-Priority: 990\n\n' "$source" "$version"
    done
} >"$prefs"
chmod 644 "$prefs"
apt=($sudo apt-get -o DPkg::Lock::Timeout=600 -o Dir::Etc::Preferences="$prefs")

# What apt would do: "Inst NAME [OLD] (NEW ...)" upgrades a package the
# system has, "Remv NAME [OLD]" removes one.  Empty when apt cannot do it
# at all (a dependency that the pinned versions cannot meet).
changes() {
  "$@" install -s -q --no-install-recommends "${wanted[@]}" 2>/dev/null |
    sed -n 's/^Inst \([^ ]*\) \[\([^]]*\)\] (\([^ ]*\).*/  \1 \2 -> \3/p; s/^Remv \([^ ]*\) \[\([^]]*\)\].*/  \1 \2 removed/p'
}
possible() { "$@" install -s -q --no-install-recommends "${wanted[@]}" > /dev/null 2>&1; }

# Each package on its own, so that one that cannot come at the system's
# versions does not take the others with it.
pinned=() unpinned=()
for p in "${missing[@]}"; do
  wanted=("$p")
  if possible "${apt[@]}" && [ -z "$(changes "${apt[@]}")" ]; then
    pinned+=("$p")
  else
    unpinned+=("$p")
  fi
done
[ ${#pinned[@]} -eq 0 ] || "${apt[@]}" install -y -q --no-install-recommends "${pinned[@]}"
if [ ${#unpinned[@]} -gt 0 ]; then
  plain=($sudo apt-get -o DPkg::Lock::Timeout=600)
  wanted=("${unpinned[@]}")
  moves=$(changes "${plain[@]}") || true # apt says why below
  if grep -q ' removed$' <<<"$moves"; then
    echo "setup: installing ${unpinned[*]} would remove packages this system has:"
    echo "$moves"
    echo "setup: nothing more installed"
    exit 1
  fi
  if [ -n "$moves" ]; then
    echo "setup: ${unpinned[*]} need newer versions of packages this system has, which apt upgrades:"
    echo "$moves"
  fi
  "${plain[@]}" install -y -q --no-install-recommends "${unpinned[@]}"
fi
