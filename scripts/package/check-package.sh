#!/usr/bin/env bash
# Builds the Debian package and tries its whole life on this host without changing the host:
# inside a private mount namespace, with overlays on /etc, /usr and /var (dpkg's database
# included), it installs the package, asks zcxsh-setup for the host's status, puts /bin/bash under
# audit (and, when the package has the daemon, logs in through it and finds the session recorded),
# checks that removal is refused while a user's login shell is zcxsh itself, removes the
# package (bash must be the original program again) and purges it (the configuration must be
# gone). Needs root and a build tree that has zcxsh-setup.
#
#   scripts/package/check-package.sh [BUILD_DIR]      (default: build)
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
if [ "${1:-}" = --inside ]; then
    deb=$2
    work=$3
else
    build=${1:-build}
    case "$build" in /*) ;; *) build="$root/$build" ;; esac
    [ "$(id -u)" = 0 ] || { echo "check-package.sh: needs root (private mount namespace, dpkg)" >&2; exit 1; }
    [ -x "$build/bin/zcxsh-setup" ] || cmake --build "$build" --target zcxsh-setup >/dev/null
    rm -f "$build"/zcxsh_*.deb
    (cd "$build" && cpack -G DEB >/dev/null)
    deb=$(ls "$build"/zcxsh_*.deb)
    echo "== $deb"
    dpkg-deb --field "$deb" Depends
    work=$(mktemp -d /tmp/zcxsh-package.XXXXXX)
    status=0
    unshare --mount --propagation private -- "$0" --inside "$deb" "$work" || status=$?
    rmdir "$work"
    exit "$status"
fi

# --- inside the private mount namespace -------------------------------------------------------
mount -t tmpfs zcxpkg "$work"
for dir in /etc /usr /var; do
    tag=$(echo "$dir" | tr / _)
    mkdir -p "$work/$tag.upper" "$work/$tag.work"
    mount -t overlay zcxpkg -o "lowerdir=$dir,upperdir=$work/$tag.upper,workdir=$work/$tag.work" "$dir"
done
[ -L /bin ] || { mkdir -p "$work/bin.upper" "$work/bin.work";
                 mount -t overlay zcxpkg -o "lowerdir=/bin,upperdir=$work/bin.upper,workdir=$work/bin.work" /bin; }

reference=/usr/share/zandrelpq/bin/zcxsh
failures=0
check() {  # check DESCRIPTION COMMAND...
    local what=$1; shift
    if "$@"; then echo "ok: $what"; else echo "FAILED: $what" >&2; failures=$((failures + 1)); fi
}
bash_sum() { sha256sum "$(readlink -f /bin/bash)" | cut -d' ' -f1; }
absent() { [ ! -e "$1" ] && [ ! -L "$1" ]; }
not_listed() { ! grep -qx "$1" /etc/shells; }
# Nothing of the host's zcxsh may stand in for the package's.
dpkg -s zcxsh >/dev/null 2>&1 && dpkg --purge zcxsh >/dev/null
rm -rf /etc/zandrelcx "$reference"
original=$(bash_sum)

echo "== dpkg -i"
check "the package installs" dpkg -i "$deb"
check "the reference copy is installed" test -x "$reference"
check "the reference copy is listed in /etc/shells" grep -qx "$reference" /etc/shells
check "a commented configuration was created" test -s /etc/zandrelcx/zandrelcx.conf
check "zcxsh-setup is on the path" test -x /usr/sbin/zcxsh-setup
check "the manual page renders" sh -c 'man zcxsh | grep -q "audited login shell"'

echo "== zcxsh-setup status"
check "status reports a sane host" /usr/sbin/zcxsh-setup status

echo "== zcxsh-setup enable /bin/bash"
check "bash goes under audit" /usr/sbin/zcxsh-setup enable /bin/bash
check "/bin/bash now runs zcxsh" cmp -s /bin/bash "$reference"
check "the status names bash audited" sh -c '/usr/sbin/zcxsh-setup status | grep -q "/bin/bash *audited"'

if [ -x /usr/sbin/cxd ]; then
    echo "== an audited login through the installed programs"
    useradd -m -s /bin/bash zcxpkgaudit
    printf '%s\n' cxd.watch.check.frequency=0 nss.user.override.userlist=zcxpkgaudit:audit_required \
        cxd.runlevel.fallback=3 >>/etc/zandrelcx/zandrelcx.conf
    /usr/sbin/cxd --foreground 2>"$work/cxd.err" &
    daemon=$!
    for _ in $(seq 200); do [ -S /var/zandrelcx/audit ] && break; sleep 0.05; done
    # The user's login shell /bin/bash is zcxsh now; script(1) lends the login a terminal.
    inner='echo CX_AUDIT=$CX_AUDIT'
    login=$(printf '%q ' setpriv --reuid=zcxpkgaudit --regid=zcxpkgaudit --init-groups env -i \
        HOME=/home/zcxpkgaudit USER=zcxpkgaudit PATH=/usr/bin:/bin TERM=xterm \
        bash -c 'exec -a -bash /bin/bash -c "$0"' "$inner")
    out=$(SHELL=/bin/sh script -q -e -c "$login" /dev/null </dev/null 2>&1 || true)
    check "the login runs bash audited" grep -q "CX_AUDIT=1" <<<"$out"
    kill "$daemon" && wait "$daemon" 2>/dev/null || true
    check "the daemon recorded the session" sh -c '/usr/sbin/cxd list --json | grep -q "\"user\":\"zcxpkgaudit\""'
    [ "$failures" -eq 0 ] || { echo "$out"; cat "$work/cxd.err"; } >&2
    userdel -r zcxpkgaudit 2>/dev/null
else
    echo "== no daemon in this package: an audited login is not tried"
fi

echo "== dpkg -r while a user's login shell is zcxsh itself"
useradd -M -s "$reference" zcxpkgcheck
check "removal is refused" sh -c '! dpkg -r zcxsh'
check "the package is still installed" test -x "$reference"
check "bash is still under audit" cmp -s /bin/bash "$reference"
userdel zcxpkgcheck

echo "== dpkg -r"
check "the package is removed" dpkg -r zcxsh
check "/bin/bash is the original program again" test "$(bash_sum)" = "$original"
check "the reference copy is gone" absent "$reference"
check "the moved-aside shell is gone" absent /bin/bash.cxaudit
check "/etc/shells no longer lists the reference copy" not_listed "$reference"
check "the configuration is kept until a purge" test -s /etc/zandrelcx/zandrelcx.conf

echo "== dpkg --purge"
check "the package is purged" dpkg --purge zcxsh
check "the configuration is gone" absent /etc/zandrelcx
check "dpkg knows no zcxsh" sh -c '! dpkg -s zcxsh >/dev/null 2>&1'

if [ "$failures" -ne 0 ]; then
    echo "check-package.sh: $failures check(s) failed" >&2
    exit 1
fi
echo "== the package installs, enables, refuses, removes and purges as it should"
