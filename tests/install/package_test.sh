#!/bin/bash
# The Debian packages as a system administrator meets them.  Builds them from
# debian/ (tests/install/build_packages.sh, without the build's own tests,
# which CI has run already), checks them with lintian, and then, on this
# system:
#   1. installs them and runs the installed-package tests of debian/tests
#      (through autopkgtest's null runner when autopkgtest is there,
#      ICV_AUTOPKGTEST=0 runs the same scripts directly), a CMake project
#      through find_package(icv) and the system-wide checks of other pieces;
#   2. removes them, checks that the system's iconv, its gconv cache, the
#      linker's cache and its other packages are as before, and purges them;
#   3. installs the previous version, the single package icv made by CPack,
#      upgrades it with apt to the transitional package icv, which brings
#      these packages, and they take over its files; runs the tests again,
#      purges them all and checks the system once more;
#   4. installs icv-gconv alone with apt, which finds libicv1 among the
#      built packages, and runs the system's iconv with it;
#   5. runs the bridge's maintainer scripts with an iconvconfig that fails
#      (put in place with dpkg-divert, and taken away again): installing
#      stops half-configured and says why, removing and purging finish and
#      warn that the gconv cache was not rebuilt;
#   6. puts back the gconv cache without the bridge, as an upgrade of the C
#      library does, and installs a package with a file in the gconv
#      folder: the bridge's trigger rebuilds the cache.
# Needs root; refuses to run while any of these packages is installed.
#   tests/install/package_test.sh [OUT_DIR]     (default build-deb)
set -euo pipefail
cd "$(dirname "$0")/../.."
source=$PWD
out=${1:-build-deb}
mkdir -p "$out"
out=$(cd "$out" && pwd)
work="$out/package-test"
sample="$source/examples/korean-sample.txt"
jobs=${ICV_JOBS:-$(nproc)}

# The last commit that made the single package icv 1.0.0 with CPack: the
# version these packages upgrade.
previous=80f5c4a
packages=(libicv1 libicv-dev icvconv icv-gconv python3-johap92)
old_package=icv
# System-wide checks run while the packages are installed, each a script run
# with bash and no arguments from the source root, failing with a non-zero
# exit.  Another piece that the packages install adds its own here.
system_checks=(
    tests/gconv/installed_test.sh
    tests/l10n/package_check.sh
)
autopkgtests=($(sed -n 's/^Tests: *//p' debian/tests/control))

for p in "${packages[@]}" "$old_package"; do
    if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
        echo "package_test: the package $p is installed already; dpkg --purge it first" >&2
        exit 1
    fi
done

. tests/support/failures.sh

# Another apt or dpkg run on this machine holds dpkg's lock for a while:
# wait for it (five minutes at most) rather than fail.  apt and the apt
# that autopkgtest runs wait through APT_CONFIG's lock timeout.
dpkg_waiting() {
    local i status out
    for i in $(seq 150); do
        status=0
        out=$(dpkg "$@" 2>&1) || status=$?
        if [ "$status" -ne 0 ] && grep -q "lock was locked by another process" <<< "$out"; then
            sleep 2
            continue
        fi
        break
    done
    printf '%s\n' "$out"
    return "$status"
}
rm -rf "$work"
mkdir -p "$work"
{ [ ! -f /etc/apt/apt.conf ] || echo '#include "/etc/apt/apt.conf";'; echo 'DPkg::Lock::Timeout "300";'; } > "$work/apt.conf"
export APT_CONFIG="$work/apt.conf"

echo "== the packages, from debian/"
DEB_BUILD_OPTIONS="nocheck parallel=$jobs" ICV_WERROR=1 \
    tests/install/build_packages.sh "$out/new" > "$work/build.log" 2>&1 ||
    { tail -40 "$work/build.log"; echo "package_test: dpkg-buildpackage failed"; exit 1; }
changes=("$out"/new/*.changes)
debs=()
for p in "${packages[@]}"; do
    deb=("$out"/new/"$p"_*.deb)
    [ -f "${deb[0]}" ] || { echo "package_test: no package $p in $out/new"; exit 1; }
    debs+=("${deb[0]}")
    echo "$(basename "${deb[0]}"): $(dpkg-deb -c "${deb[0]}" | grep -c -v '/$') files"
done
transitional_deb=("$out"/new/"$old_package"_*_all.deb)
transitional_deb=${transitional_deb[0]}
[ -f "$transitional_deb" ] || { echo "package_test: no transitional package $old_package in $out/new"; exit 1; }
# Every tag fails, down to the pedantic ones, so that a binary that loses
# a hardening flag (hardening-no-fortify-functions is only an info tag)
# fails here; debian/*.lintian-overrides say why each override is there.
lint_status=0
lintian -I --pedantic --fail-on error,warning,info,pedantic "${changes[0]}" > "$work/lintian.log" 2>&1 ||
    lint_status=$?
grep -v "running with root privileges" "$work/lintian.log" || true
[ "$lint_status" -eq 0 ] && echo "lintian -I --pedantic: no tag but the overridden ones" ||
    fail "lintian reports tags"

echo "== the previous version, icv 1.0.0 from $previous"
old_src="$work/old-src"
mkdir -p "$old_src"
git cat-file -e "$previous^{commit}" 2>/dev/null ||
    { echo "package_test: the upgrade needs the commit $previous in this clone's history"; exit 1; }
git archive "$previous" | tar -x -C "$old_src"
{ cmake -S "$old_src" -B "$old_src/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
      -DICV_BUILD_TESTS=OFF &&
  cmake --build "$old_src/build" -j "$jobs" &&
  (cd "$old_src/build" && cpack -G DEB); } > "$work/old-build.log" 2>&1 ||
    { tail -40 "$work/old-build.log"; echo "package_test: the previous version does not build"; exit 1; }
old_deb=("$old_src"/build/icv_*_amd64.deb)
echo "$(basename "${old_deb[0]}"): $(dpkg-deb -c "${old_deb[0]}" | grep -c -v '/$') files"

# What the system is before the packages come, to compare after they left:
# the gconv cache, the linker's cache and the installed packages with their
# versions (nothing that the tests need is installed or upgraded on the
# way) here; its code sets and conversions in the record of
# tests/gconv/installed_test.sh.
gconv_dir="/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/gconv"
system_state() {
    md5sum "$gconv_dir"/gconv-modules.cache 2>/dev/null || echo "no gconv cache"
    ldconfig -p | sed 1d | sort
    dpkg-query -W -f='${db:Status-Abbrev} ${binary:Package} ${Version}\n' | grep '^ii' | sort
}
system_state > "$work/state-before"
bash tests/gconv/installed_test.sh --record "$work/gconv-before"
# The packages' paths that exist before they are installed (shared folders).
for deb in "${debs[@]}" "$transitional_deb" "${old_deb[0]}"; do
    dpkg-deb -c "$deb" | awk '{print substr($6, 2)}' | sed 's|/$||' | grep -v '^$'
done | sort -u > "$work/paths"
while read -r p; do
    if [ -e "$p" ] || [ -L "$p" ]; then echo "$p"; fi
done < "$work/paths" > "$work/paths-before"

# The maintainer scripts run iconvconfig from PATH: a failing one takes the
# place of the system's with a local diversion, which the test takes away
# again.  Each file is moved into place whole, so that there is an
# iconvconfig at every moment (libc-bin is Essential).
iconvconfig_path=$(dpkg -L libc-bin | grep '/iconvconfig$')
failing_iconvconfig() {
    cp -p "$iconvconfig_path" "$iconvconfig_path.icv-test"
    dpkg-divert --quiet --local --no-rename --divert "$iconvconfig_path.icv-test" --add "$iconvconfig_path"
    printf '#!/bin/sh\necho "iconvconfig: failing, as package_test makes it" >&2\nexit 1\n' > "$iconvconfig_path.icv-new"
    chmod 755 "$iconvconfig_path.icv-new"
    mv -f "$iconvconfig_path.icv-new" "$iconvconfig_path"
}
system_iconvconfig() {
    if [ "$(dpkg-divert --truename "$iconvconfig_path")" != "$iconvconfig_path" ]; then
        dpkg-divert --quiet --local --no-rename --remove "$iconvconfig_path"
        mv -f "$iconvconfig_path.icv-test" "$iconvconfig_path"
    fi
}

# A check that stops the script early still leaves the system as it was.
# (autopkgtest-satdep is the package autopkgtest installs for a test's
# dependencies, left behind when autopkgtest is stopped.)
gconv_file_package=icv-package-test-gconv-file
trap 'system_iconvconfig; dpkg_waiting --purge autopkgtest-satdep "$gconv_file_package" "${packages[@]}" "$old_package" > /dev/null 2>&1 || true' EXIT

installed_ok() {
    for p in "$@"; do
        dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -qx "install ok installed" ||
            fail "$p is not installed and configured: $(dpkg-query -W -f='${Status}' "$p" 2>&1)"
    done
}
gone() {
    for p in "$@"; do
        if dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -qv "not-installed"; then
            fail "$p is still known to dpkg: $(dpkg-query -W -f='${Status}' "$p")"
        fi
    done
}

# The checks of installed packages: the tests of debian/tests, a CMake
# project, the system-wide checks, and that no installed file names the
# source or build folder.
installed_checks() {
    local tests_done=$1
    installed_ok "${packages[@]}"
    ldconfig -p | grep -q "libicv.so.1 .*=> .*/libicv.so.1$" || fail "ldconfig's cache has no libicv.so.1"
    local named
    named=$(dpkg -L "${packages[@]}" | while read -r f; do [ -f "$f" ] && echo "$f"; done |
        xargs grep -lF -e "$source" -e "$out" || true)
    [ -z "$named" ] || fail "installed files name the source or build folder: $(echo $named)"
    if [ "$tests_done" != autopkgtest ]; then
        for t in "${autopkgtests[@]}"; do
            sh "debian/tests/$t" || fail "debian/tests/$t"
        done
    fi
    if cmake -S tests/install/consumer -B "$work/cmake-consumer" -G Ninja > "$work/consumer.log" 2>&1 &&
       cmake --build "$work/cmake-consumer" >> "$work/consumer.log" 2>&1 &&
       env -i PATH=/usr/bin:/bin "$work/cmake-consumer/icv_convert" UTF-8 JOHAP92 < "$sample" |
           cmp -s - <(iconv -f UTF-8 -t JOHAB "$sample"); then
        echo "CMake project through find_package(icv): converts as iconv -t JOHAB does"
    else
        fail "the CMake project with find_package(icv) does not build or convert"; tail -20 "$work/consumer.log"
    fi
    rm -rf "$work/cmake-consumer"
    for check in "${system_checks[@]}"; do
        bash "$check" || fail "$check"
    done
}

# The system is whole again: nothing of the packages is left, and the
# system's iconv, its gconv cache, the linker's cache and the installed
# packages are as before.
as_before() {
    local when=$1
    while read -r p; do
        if { [ -e "$p" ] || [ -L "$p" ]; } && ! grep -qxF "$p" "$work/paths-before"; then
            fail "$when: left behind: $p"
        fi
    done < "$work/paths"
    system_state > "$work/state-$when"
    if diff "$work/state-before" "$work/state-$when"; then
        echo "$when: the gconv cache, the ldconfig cache and the installed packages are as before"
    else
        fail "$when: the system differs from before the packages (< before, > after)"
    fi
    bash tests/gconv/installed_test.sh --compare "$work/gconv-before" ||
        fail "$when: the system's iconv differs from its record"
}

echo "== 1. installed"
dpkg_waiting -i "${debs[@]}" > "$work/dpkg-i.log"
if [ "${ICV_AUTOPKGTEST:-1}" != 0 ] && command -v autopkgtest > /dev/null; then
    # The null runner tests this system as it is, with the packages
    # installed above, and runs debian/tests from a copy of the source as
    # git knows it (autopkgtest copies the tree it is given, build folders
    # and all).
    tests/install/copy_source.sh "$work/source"
    if autopkgtest --output-dir "$work/autopkgtest" "${debs[@]}" "$work/source" -- null \
           > "$work/autopkgtest.log" 2>&1; then
        echo "autopkgtest, null runner: $(grep -c ' PASS' "$work/autopkgtest/summary") tests passed (${autopkgtests[*]})"
    else
        cat "$work/autopkgtest/summary" 2>/dev/null || tail -40 "$work/autopkgtest.log"
        fail "autopkgtest"
    fi
    installed_checks autopkgtest
else
    echo "debian/tests run directly (ICV_AUTOPKGTEST=0 or no autopkgtest)"
    installed_checks direct
fi

echo "== 2. removed, then purged"
dpkg_waiting --remove "${packages[@]}" > "$work/dpkg-remove.log"
as_before removed
dpkg_waiting --purge "${packages[@]}" > "$work/dpkg-purge.log"
gone "${packages[@]}"
as_before purged

echo "== 3. upgraded from icv 1.0.0"
dpkg_waiting -i "${old_deb[0]}" > "$work/dpkg-i-old.log"
installed_ok "$old_package"
printf '\355\225\234' | iconv -f UTF-8 -t JOHAP92 | cmp -s - <(printf '\320\145') ||
    fail "icv 1.0.0 gives no JOHAP92 to the system's iconv"
# As an administrator upgrades, with apt: icv becomes the transitional
# package, which brings the split packages; they take over icv's files.
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$transitional_deb" "${debs[@]}" \
    > "$work/apt-upgrade.log" 2>&1 || { tail -30 "$work/apt-upgrade.log"; fail "apt-get install of the packages over icv"; }
installed_ok "$old_package"
new_version=$(dpkg-deb -f "$transitional_deb" Version)
[ "$(dpkg-query -W -f='${Version}' "$old_package")" = "$new_version" ] ||
    fail "icv is not the transitional package $new_version after the upgrade"
[ -z "$(dpkg -L "$old_package" | grep -v -e '^/usr/share/doc' -e '^/\.$' -e '^/usr$' -e '^/usr/share$')" ] ||
    fail "the transitional icv holds more than its documentation"
dpkg -L "${packages[@]}" | grep -v '^$' | while read -r f; do
    [ -e "$f" ] || [ -L "$f" ] || echo "$f"
done > "$work/missing-after-upgrade"
[ -s "$work/missing-after-upgrade" ] && fail "files missing after the upgrade: $(tr '\n' ' ' < "$work/missing-after-upgrade")"
installed_checks direct
dpkg_waiting --purge "$old_package" "${packages[@]}" > "$work/dpkg-purge-upgraded.log"
gone "${packages[@]}" "$old_package"
as_before "upgraded-purged"

echo "== 4. icv-gconv alone, with apt"
gconv_deb=("$out"/new/icv-gconv_*.deb)
gconv_deb=${gconv_deb[0]}
# The bridge converts with libicv1's modules, of its own build.
depends=$(dpkg-deb -f "$gconv_deb" Depends)
case ", $depends," in
    *", libicv1 (= $(dpkg-deb -f "$gconv_deb" Version)),"*) echo "icv-gconv depends on libicv1 of its version" ;;
    *) fail "icv-gconv does not depend on libicv1 of its own version: Depends: $depends" ;;
esac
# The built packages as a repository of apt's, with lists and cache of its
# own: apt installs icv-gconv as an administrator asks for it, and brings
# what it depends on.
mkdir -p "$work/repo" "$work/apt-sources.d" "$work/apt-lists/partial" "$work/apt-cache/archives/partial"
cp "${debs[@]}" "$work/repo"
(cd "$work/repo" && dpkg-scanpackages --multiversion . /dev/null > Packages 2> /dev/null)
echo "deb [trusted=yes] file:$work/repo ./" > "$work/apt-sources.list"
local_apt=(apt-get -q -o Dir::Etc::SourceList="$work/apt-sources.list" -o Dir::Etc::SourceParts="$work/apt-sources.d"
           -o Dir::State::Lists="$work/apt-lists" -o Dir::Cache="$work/apt-cache")
if { "${local_apt[@]}" update && DEBIAN_FRONTEND=noninteractive "${local_apt[@]}" install -y --no-install-recommends icv-gconv; } \
       > "$work/apt-gconv-alone.log" 2>&1; then
    installed_ok icv-gconv libicv1
    for p in libicv-dev icvconv; do
        dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -qx "install ok installed" && fail "installing icv-gconv brought $p"
    done
    sh debian/tests/system-iconv || fail "debian/tests/system-iconv with icv-gconv alone"
else
    tail -20 "$work/apt-gconv-alone.log"; fail "apt-get install icv-gconv"
fi
dpkg_waiting --purge icv-gconv libicv1 > "$work/dpkg-purge-gconv-alone.log"
gone "${packages[@]}"
as_before "gconv-alone-purged"

echo "== 5. the bridge's maintainer scripts with a failing iconvconfig"
johap92_works() { printf '\355\225\234' | iconv -f UTF-8 -t JOHAP92 2> /dev/null | cmp -s - <(printf '\320\145'); }
status_of() { dpkg-query -W -f='${Status}' "$1" 2> /dev/null || echo "not-installed"; }
dpkg_waiting -i "${debs[@]}" > "$work/dpkg-i-5.log"
failing_iconvconfig
# Configuring cannot give iconv(3) JOHAP92: it fails and says how to finish,
# and the half-configured package can be purged.
for round in purged configured; do
    if out=$(dpkg_waiting -i "$gconv_deb" 2>&1); then
        fail "dpkg -i icv-gconv succeeds with iconvconfig failing"
    else
        grep -q "dpkg --configure icv-gconv" <<< "$out" ||
            fail "dpkg -i icv-gconv with iconvconfig failing does not say how to finish: $out"
    fi
    [ "$(status_of icv-gconv)" = "install ok half-configured" ] ||
        fail "icv-gconv after a failed configure: $(status_of icv-gconv)"
    if [ "$round" = purged ]; then
        out=$(dpkg_waiting --purge icv-gconv 2>&1) || fail "dpkg --purge of a half-configured icv-gconv stops: $out"
        gone icv-gconv
    fi
done
# Once iconvconfig works, configuring finishes what the installation began.
system_iconvconfig
dpkg_waiting --configure icv-gconv > "$work/dpkg-configure-5.log" 2>&1 || fail "dpkg --configure icv-gconv with iconvconfig working"
installed_ok icv-gconv
johap92_works || fail "iconv -t JOHAP92 after dpkg --configure icv-gconv"
# Removing and purging finish, and warn that the cache still names the bridge.
failing_iconvconfig
for action in remove purge; do
    if out=$(dpkg_waiting --"$action" icv-gconv 2>&1); then
        grep -q "gconv cache was not rebuilt" <<< "$out" ||
            fail "dpkg --$action icv-gconv with iconvconfig failing gives no warning that the gconv cache was not rebuilt"
    else
        fail "dpkg --$action icv-gconv stops with iconvconfig failing: $out"
    fi
    case "$(status_of icv-gconv)" in
        *half*) fail "icv-gconv after dpkg --$action: $(status_of icv-gconv)" ;;
    esac
done
gone icv-gconv
# What the warning says to do, with the system's iconvconfig back.
system_iconvconfig
[ "$(dpkg-divert --truename "$iconvconfig_path")" = "$iconvconfig_path" ] || fail "iconvconfig is still diverted"
iconvconfig
dpkg_waiting --purge "${packages[@]}" > "$work/dpkg-purge-5.log"
gone "${packages[@]}"
as_before "iconvconfig-failing"

echo "== 6. another package changes the gconv folder"
# The system's cache as the C library's package ships it, without the
# bridge: each upgrade of that package puts it back.
cp -p "$gconv_dir/gconv-modules.cache" "$work/gconv-modules.cache.system"
# A package of one file in the gconv folder, as the C library's modules are.
mkdir -p "$work/gconv-file-package/DEBIAN" "$work/gconv-file-package$gconv_dir"
echo "package_test's file in the gconv folder" > "$work/gconv-file-package$gconv_dir/icv-package-test.txt"
printf '%s\n' "Package: $gconv_file_package" "Version: 1" "Architecture: all" \
    "Maintainer: icv package test <root@localhost>" \
    "Description: one file in the gconv folder, for the package test of icv" > "$work/gconv-file-package/DEBIAN/control"
dpkg-deb --root-owner-group --build "$work/gconv-file-package" "$work/gconv-file-package.deb" > /dev/null
dpkg_waiting -i "${debs[@]}" > "$work/dpkg-i-6.log"
cp -p "$work/gconv-modules.cache.system" "$gconv_dir/gconv-modules.cache"
if johap92_works; then
    fail "the C library's own gconv cache names JOHAP92: nothing here shows the trigger"
fi
dpkg_waiting -i "$work/gconv-file-package.deb" > "$work/dpkg-i-gconv-file.log"
johap92_works || fail "iconv -t JOHAP92 after another package changed the gconv folder: the cache was not rebuilt"
dpkg_waiting --purge "$gconv_file_package" "${packages[@]}" > "$work/dpkg-purge-6.log"
gone "$gconv_file_package" "${packages[@]}"
as_before "gconv-folder-changed"
trap - EXIT

finish "package_test: all checks passed"
