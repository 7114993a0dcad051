#!/bin/bash
# Copies the source tree as git knows it into DEST: the files git tracks, as
# they are in the work tree, and new files that git does not ignore; no
# build folder.  What the package builds and their tests start from.
#   tests/install/copy_source.sh DEST
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 DEST" >&2; exit 2; }
dest=$1
mkdir -p "$dest"
cd "$(dirname "$0")/../.."
git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
    tar -c --null -T - | tar -x -C "$dest"
