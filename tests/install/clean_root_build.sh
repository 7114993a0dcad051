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
set -euo pipefail
cd "$(dirname "$0")/../.."
work=${1:-build-root}
mkdir -p "$work"
work=$(cd "$work" && pwd)
root="$work/root"
jobs=${ICV_JOBS:-$(nproc)}
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
mirror=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -1)
mirror=${mirror:-http://deb.debian.org/debian}

mounted=()
cleanup() {
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount "${mounted[i]}" || true; done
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
mkdir -p "$root/build/icv"
git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
    tar -c --null -T - | tar -x -C "$root/build/icv"

step "the declared build dependencies (apt-get build-dep)"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }
in_root apt-get update -q > "$work/apt.log" 2>&1
in_root env DEBIAN_FRONTEND=noninteractive apt-get build-dep -y -q /build/icv >> "$work/apt.log" 2>&1 ||
    { tail -20 "$work/apt.log"; exit 1; }
grep -E '^(Inst|Setting up) ' "$work/apt.log" | awk '{print $3}' | sort -u | tr '\n' ' ' > "$work/installed" || true
echo "   $(wc -w < "$work/installed") packages"

step "dpkg-buildpackage -us -uc -b, as the user builder, with the tests"
in_root useradd --create-home builder
in_root chown -R builder: /build
in_root su builder -c "cd /build/icv && DEB_BUILD_OPTIONS=parallel=$jobs dpkg-buildpackage -us -uc -b" \
    > "$work/build.log" 2>&1 || { tail -40 "$work/build.log"; echo "clean_root_build: the build failed"; exit 1; }
grep -E "tests passed|tests failed" "$work/build.log" || true
ls "$root"/build/*.deb | sed 's|.*/|   |'

now=$(date +%s)
echo "   ($((now - step_start)) s)"
echo "clean_root_build: built with the declared build dependencies alone in $((now - total_start)) s"
