#!/bin/bash
# Proves that the packages build with nothing but the Build-Depends of
# debian/control: makes a fresh Debian root of this system's release with
# debootstrap (the buildd variant: essential packages and build-essential),
# installs the declared build dependencies there with `apt-get build-dep`,
# and builds the packages with dpkg-buildpackage as an unprivileged user,
# the build's own tests included.  Says how long each step took.  Needs
# root and Debian's mirror; takes minutes, so it is not a CI step.
#   tests/install/clean_root_build.sh [WORK_DIR]     (default build-root)
# The packages land in WORK_DIR/root/build; WORK_DIR/root stays for a look
# and is made anew on the next run.
#   tests/install/clean_root_build.sh --host-arch ARCH [WORK_DIR]
# cross-builds the packages for ARCH (arm64, say) in the same kind of root,
# with ARCH added to its dpkg, Debian's cross toolchain
# (crossbuild-essential-ARCH, the C and C++ libraries of ARCH) and the build
# dependencies for ARCH
# (`apt-get build-dep -a ARCH`), without the tests.
set -euo pipefail
cd "$(dirname "$0")/../.."
host_arch=
if [ "${1:-}" = --host-arch ]; then
    host_arch=$2
    shift 2
fi
work=${1:-build-root}
mkdir -p "$work"
work=$(cd "$work" && pwd)
root="$work/root"
jobs=${ICV_JOBS:-$(nproc)}
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
mirror=$(scripts/debian-mirror.sh)

mounted=()
cleanup() {
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount "${mounted[i]}" || umount -l "${mounted[i]}" || true; done
}
trap cleanup EXIT
step_start=$(date +%s)
total_start=$step_start
step() {
    local now
    now=$(date +%s)
    echo "   ($((now - step_start)) s)"
    step_start=$now
    echo "== $*"
}

echo "== a fresh $suite root from $mirror"
[ ! -d "$root" ] || rm -rf --one-file-system "$root"
debootstrap --variant=buildd "$suite" "$root" "$mirror" > "$work/debootstrap.log" 2>&1 ||
    { tail -20 "$work/debootstrap.log"; exit 1; }
cp /etc/resolv.conf "$root/etc/resolv.conf"
for m in proc dev dev/pts; do
    mount --bind "/$m" "$root/$m"
    mounted+=("$root/$m")
done

step "the source, as git knows it"
tests/install/copy_source.sh "$root/build/icv"

in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"; }
build_options=(-us -uc -b)
deb_build_options="parallel=$jobs"
if [ -n "$host_arch" ]; then
    step "the cross toolchain for $host_arch"
    in_root dpkg --add-architecture "$host_arch"
    in_root apt-get update -q > "$work/apt.log" 2>&1
    # As Debian's own cross builds have it: the cross compiler, and the C
    # and C++ libraries of ARCH, which dpkg-shlibdeps reads the packages'
    # dependencies from.
    in_root apt-get install -y -q --no-install-recommends "crossbuild-essential-$host_arch" \
        "libc6-dev:$host_arch" "libstdc++6:$host_arch" "libgcc-s1:$host_arch" >> "$work/apt.log" 2>&1 ||
        { tail -20 "$work/apt.log"; exit 1; }
    build_options+=(-a"$host_arch" -Pcross,nocheck)
    deb_build_options="nocheck $deb_build_options"
fi

step "the declared build dependencies (apt-get build-dep${host_arch:+ -a $host_arch})"
in_root apt-get update -q >> "$work/apt.log" 2>&1
in_root apt-get build-dep -y -q ${host_arch:+-a "$host_arch" -P cross,nocheck} /build/icv >> "$work/apt.log" 2>&1 ||
    { tail -20 "$work/apt.log"; exit 1; }
grep -E '^(Inst|Setting up) ' "$work/apt.log" | awk '{print $3}' | sort -u | tr '\n' ' ' > "$work/installed" || true
echo "   $(wc -w < "$work/installed") packages"

tests_note="with the tests"
[ -z "$host_arch" ] || tests_note="without the tests"
step "dpkg-buildpackage ${build_options[*]}, as the user builder, $tests_note"
in_root useradd --create-home builder
in_root chown -R builder: /build
in_root su builder -c "cd /build/icv && DEB_BUILD_OPTIONS='$deb_build_options' dpkg-buildpackage ${build_options[*]}" \
    > "$work/build.log" 2>&1 || { tail -40 "$work/build.log"; echo "clean_root_build: the build failed"; exit 1; }
grep -E "tests passed|tests failed" "$work/build.log" || true
ls "$root"/build/*.deb | sed 's|.*/|   |'

now=$(date +%s)
echo "   ($((now - step_start)) s)"
echo "clean_root_build: built with the declared build dependencies alone in $((now - total_start)) s"
