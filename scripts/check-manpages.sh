#!/usr/bin/env bash
# Checks the manual pages with mandoc -Tlint and fails on any message. Two kinds depend on the
# host rather than on the pages and are left out: cross references to manuals that are not
# installed here (the pages of this project before installation, nscd(8) on a host without it)
# and an outdated mandoc.db.
set -euo pipefail
cd "$(dirname "$0")/.."
messages=$(mandoc -Tlint doc/man/* 2>&1 |
    grep -v -e 'STYLE: referenced manual not found' -e 'outdated mandoc.db' || true)
if [ -n "$messages" ]; then
    echo "$messages" >&2
    exit 1
fi
echo "manual pages: mandoc -Tlint finds nothing in $(ls doc/man | tr '\n' ' ')"
