#!/bin/bash
# Builds the Debian packages from debian/ with dpkg-buildpackage, in a copy
# of the source tree under OUT_DIR, so that what it makes (the .debs, the
# .changes and .buildinfo files, which dpkg-buildpackage always writes into
# the parent of the source folder) lands in OUT_DIR, and nothing is written
# beside the checkout.  The copy holds the files git knows, as they are in
# the work tree, and new files git does not ignore.
#   tests/install/build_packages.sh OUT_DIR [dpkg-buildpackage options...]
# Options go to dpkg-buildpackage as given; without any, -us -uc -b.
# Settings: DEB_BUILD_OPTIONS (nocheck builds no tests), ICV_MAINTAINER,
# ICV_WERROR (see debian/rules).
set -euo pipefail
cd "$(dirname "$0")/../.."
[ $# -ge 1 ] || { echo "usage: $0 OUT_DIR [dpkg-buildpackage options...]" >&2; exit 2; }
out=$1
shift
[ $# -gt 0 ] || set -- -us -uc -b

mkdir -p "$out"
out=$(cd "$out" && pwd)
src="$out/icv"
rm -rf "$src"
tests/install/copy_source.sh "$src"
rm -f "$out"/*.deb "$out"/*.changes "$out"/*.buildinfo
cd "$src"
dpkg-buildpackage "$@"
