#!/usr/bin/env bash
# Prints the Debian mirror this machine's apt uses (its first URI that is
# not the security archive), or Debian's own when none is configured, for
# debootstrap to build roots from the same archive.
set -euo pipefail
mirror=$(sed -n 's/^URIs: *\([^ ]*\).*/\1/p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | grep -v security | head -1 || true)
echo "${mirror:-http://deb.debian.org/debian}"
