#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when they are missing.
#
#   scripts/install-deps.sh          what scripts/test.sh and scripts/demo.sh need
#   scripts/install-deps.sh ci       also what .ci/run needs (fuzz targets, manual-page check,
#                                    the Debian package, nscd for the cache-flush test: not on a
#                                    workstation, where installing it would start a cache daemon)
#
# As root it installs what is missing with apt-get. As another user it changes nothing: when
# something is missing it names the packages and prints the command to run, and fails.
set -euo pipefail

build=(cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev util-linux bsdutils procps)
ci=(clang libclang-rt-14-dev mandoc man-db dpkg-dev file nscd)

case "${1:-}" in
    "") wanted=("${build[@]}") ;;
    ci) wanted=("${build[@]}" "${ci[@]}") ;;
    -h|--help) sed -n '2,10p' "$0"; exit 0 ;;
    *) echo "install-deps.sh: unknown set $1 (none or ci)" >&2; exit 2 ;;
esac

if ! command -v dpkg-query >/dev/null; then
    echo "install-deps.sh: not a Debian system; make sure these are installed: ${wanted[*]}" >&2
    exit 0
fi

missing=()
for package in "${wanted[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" != 0 ]; then
    echo "install-deps.sh: missing Debian packages: ${missing[*]}" >&2
    echo "install them as root with:" >&2
    echo "    sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
fi
echo "== installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
