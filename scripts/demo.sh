#!/usr/bin/env bash
# Builds zcxsh and the audit daemon cxd, runs an audited bash session for the person at
# the terminal, then plays the recorded session back. Everything it installs or configures lives in
# a private mount namespace (overlays on /etc, /var, /usr, a tmpfs work area), so the host is left
# as it was. Needs root for the namespace; run through sudo to be audited as yourself.
#
#   scripts/demo.sh                             interactive session; leave it with "exit"
#   scripts/demo.sh --script "echo hello; exit"  runs the commands instead (no terminal needed)
#   options: --speed N (replay speed, default 1), --build-dir DIR (default build),
#            --no-build (use the programs already built in DIR)
set -euo pipefail

script_text=""
has_script=0
speed=1
build_dir=${BUILD_DIR:-build}
inside=0
build=1
work=""
while [ $# -gt 0 ]; do
    case "$1" in
        --script) script_text=${2?--script needs commands}; has_script=1; shift 2 ;;
        --speed) speed=${2?--speed needs a number}; shift 2 ;;
        --build-dir) build_dir=${2?--build-dir needs a directory}; shift 2 ;;
        --no-build) build=0; shift ;;
        --inside) inside=1; work=${2?}; shift 2 ;;
        -h|--help) sed -n '2,11p' "$0"; exit 0 ;;
        *) echo "demo.sh: unknown option $1" >&2; exit 2 ;;
    esac
done

root=$(cd "$(dirname "$0")/.." && pwd)
case "$build_dir" in /*) ;; *) build_dir="$root/$build_dir" ;; esac
bin="$build_dir/bin"

if [ "$inside" = 0 ]; then
    if [ "$(id -u)" != 0 ]; then
        if command -v sudo >/dev/null; then
            echo "demo.sh: the private mount namespace needs root; asking sudo" >&2
            exec sudo --preserve-env=TERM "$0" "$@"
        fi
        echo "demo.sh: run as root (the session runs in a private mount namespace)" >&2
        exit 1
    fi
    if [ "$build" = 1 ]; then
        "$root/scripts/install-deps.sh"
        echo "== building zcxsh and cxd in $build_dir"
        cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
        cmake --build "$build_dir" --target zcxsh cxd -j"$(nproc)" >/dev/null
    fi
    for program in zcxsh cxd; do
        [ -x "$bin/$program" ] || { echo "demo.sh: $bin/$program is missing" >&2; exit 1; }
    done
    # The work area is a tmpfs mounted inside the namespace; on the host only this empty
    # directory exists, and only while the demo runs.
    work=$(mktemp -d /tmp/zcxsh-demo.XXXXXX)
    args=(--inside "$work" --speed "$speed" --build-dir "$build_dir")
    [ "$has_script" = 1 ] && args+=(--script "$script_text")
    status=0
    unshare --mount --propagation private -- "$0" "${args[@]}" || status=$?
    rmdir "$work"
    exit "$status"
fi

# --- inside the private mount namespace -------------------------------------------------------
user=${SUDO_USER:-root}
IFS=: read -r name _ uid gid _ home _ < <(getent passwd "$user") || {
    echo "demo.sh: no password entry for $user" >&2
    exit 1
}
real_shell=/bin/bash
installed=/usr/share/zandrelpq/bin/zcxsh

mount -t tmpfs zcxdemo "$work"
chmod 0755 "$work"
overlay() {
    local dir=$1 tag
    tag=$(echo "$dir" | tr / _)
    mkdir -p "$work/$tag.upper" "$work/$tag.work"
    mount -t overlay zcxdemo -o "lowerdir=$dir,upperdir=$work/$tag.upper,workdir=$work/$tag.work" "$dir"
}
for dir in /etc /var /usr; do overlay "$dir"; done
[ -L /bin ] || overlay /bin

# The program at its installed path, the link that marks bash as a real shell, the daemon's socket
# directory and a configuration that makes the user audited.
mkdir -p /usr/share/zandrelpq/bin /etc/zandrelcx /var/zandrelcx "$(dirname "$real_shell")/zcxx"
install -m 0755 "$bin/zcxsh" "$installed"
ln -sfn "$real_shell" "$(dirname "$real_shell")/zcxx/$(basename "$real_shell")"
rm -f /var/zandrelcx/noautostart /var/CorvixSessionContWithoutCxd
cat >/etc/zandrelcx/zandrelcx.conf <<EOF
cxd.watch.check.frequency=0
nss.user.override.userlist=$name:audit_required
cxd.runlevel.fallback=3
EOF
chmod 0644 /etc/zandrelcx/zandrelcx.conf

"$bin/cxd" --foreground 2>"$work/cxd.err" &
daemon=$!
stop_daemon() { kill "$daemon" 2>/dev/null && wait "$daemon" 2>/dev/null || true; }
trap stop_daemon EXIT
for _ in $(seq 100); do
    [ -S /var/zandrelcx/audit ] && break
    sleep 0.05
done
[ -S /var/zandrelcx/audit ] || { echo "demo.sh: cxd did not start" >&2; cat "$work/cxd.err" >&2; exit 1; }

# The login: zcxsh started as "-zcxsh" by the user, with a login environment.
login=(setpriv --reuid="$uid" --regid="$gid" --init-groups
       env -i HOME="$home" USER="$name" LOGNAME="$name" PATH=/usr/local/bin:/usr/bin:/bin
       TERM="${TERM:-xterm}" SHELL="$installed"
       bash -c 'exec -a -zcxsh "$0" "$@"' "$installed")
[ "$has_script" = 1 ] && login+=(-c "$script_text")

echo "== audited session of $name (daemon: cxd at /var/zandrelcx/audit)"
status=0
if [ -t 0 ] && [ -t 1 ]; then
    "${login[@]}" || status=$?
else
    # No terminal here: script(1) lends the session one, as a terminal emulator would.
    quoted=$(printf '%q ' "${login[@]}")
    SHELL=/bin/sh script -q -e -c "$quoted" /dev/null </dev/null || status=$?
fi
stop_daemon
trap - EXIT

session=$("$bin/cxd" list --json | sed -n 's/^{"id":"\([0-9a-f-]*\)".*/\1/p' | head -n 1)
if [ -z "$session" ]; then
    echo "== no session was recorded (exit status $status)"
    exit 1
fi
echo "== session $session ended with status $status; replaying its recording"
"$bin/cxd" replay "$session" --speed "$speed"
echo
echo "== end of replay"
exit "$status"
