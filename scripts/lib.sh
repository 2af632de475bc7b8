# Shared by the scripts: paths and a private X server for window tests and head-less runs.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# Let ccache reuse objects compiled in another checkout of the project on this machine.
export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=true
# The script that sourced this file, as an absolute path (for re-running it).
SCRIPT_PATH="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"

# Starts Xvfb on a free display and exports DISPLAY; the server ends with the calling script.
start_xvfb() {
    local fdfile
    fdfile="$(mktemp)"
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$fdfile" >/dev/null 2>&1 &
    XVFB_PID=$!
    for _ in $(seq 1 100); do
        [ -s "$fdfile" ] && break
        sleep 0.05
    done
    export DISPLAY=":$(head -n1 "$fdfile")"
    rm -f "$fdfile"
    trap 'kill "$XVFB_PID" 2>/dev/null || true' EXIT
}

# Re-runs the calling script inside a private D-Bus session (once), so that tests reach a Secret Service of
# their own and never the user's keyring. Call it first, with the script's arguments.
in_private_dbus_session() {
    if [ -z "${ZENTOVA_PRIVATE_DBUS:-}" ]; then
        export ZENTOVA_PRIVATE_DBUS=1
        exec dbus-run-session -- bash "$SCRIPT_PATH" "$@"
    fi
}

# Starts gnome-keyring's Secret Service in the current D-Bus session with a fresh, unlocked default keyring
# kept in a temporary folder.
start_keyring() {
    local data
    data="$(mktemp -d)"
    mkdir -p "$data/keyrings"
    eval "$(printf 'zentova-test' | XDG_DATA_HOME="$data" gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"
    # The daemon answers before it owns its bus name; a client that asks meanwhile would have D-Bus start a
    # second daemon without this keyring. Wait for the name (bounded, in case the daemon died).
    for _ in $(seq 1 200); do
        dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true' && return 0
        sleep 0.05
    done
    echo "start_keyring: the Secret Service did not appear on the session bus" >&2
    return 1
}
