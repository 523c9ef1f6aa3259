#!/usr/bin/env bash
# The program on a data disk it cannot write: first on a full file system (a small tmpfs filled
# up), then on a read-only bind mount of the home folder. Each runs in a mount namespace of its
# own (unshare -m), so the mounts are seen by this test alone and go when it ends; they are also
# unmounted explicitly. Before each, the link handler's desktop entry is changed, so that the start
# has to write it and cannot. See e2e/drive_disk.py for the checks. Usage: e2e/disk_trouble.sh <build-dir>
set -euo pipefail

build="${1:?usage: e2e/disk_trouble.sh <build-dir>}"
build="$(cd "$build" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"

if [[ $EUID -ne 0 ]]; then
  echo "disk trouble: skipped (the mounts need root)"
  exit 0
fi
for tool in unshare mount umount xvfb-run WebKitWebDriver python3; do
  command -v "$tool" >/dev/null || { echo "disk trouble: $tool is missing (run scripts/setup)" >&2; exit 1; }
done
[[ -x "$build/vorlinde" ]] || { echo "disk trouble: $build/vorlinde is not built" >&2; exit 1; }

work="$(mktemp -d /tmp/vorlinde-e2e-disk-XXXXXX)"
trap 'rm -rf "$work"' EXIT
# Everything the program keeps is below the home folder, which the read-only run makes read-only;
# only the runtime folder (sockets) stays outside it.
export HOME="$work/home"
export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
export XDG_STATE_HOME="$HOME/.local/state" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export NO_AT_BRIDGE=1

drive() {
  xvfb-run -a -s "-screen 0 1440x960x24" \
    python3 "$here/drive_disk.py" --binary "$build/vorlinde" --work "$work" --web-src "$here/../web/src" --shots "$build" "$@"
}
export -f drive
export build here work

status=0
drive --prepare --label "disk trouble: prepared on a writable disk" || status=$?
entry="$(ls "$XDG_DATA_HOME"/applications/*.desktop)"

# A full file system holding the data folder.
unshare -m --propagation private bash -euc '
  full="$work/full"; mkdir -p "$full"
  mount -t tmpfs -o size=256m tmpfs "$full"
  trap "umount -l \"$XDG_DATA_HOME\" 2>/dev/null; umount -l \"$full\" 2>/dev/null" EXIT
  cp -a "$XDG_DATA_HOME"/. "$full"/
  mount --bind "$full" "$XDG_DATA_HOME"
  echo "# an older entry" >> "$1"
  dd if=/dev/zero of="$XDG_DATA_HOME/filler" bs=1M 2>/dev/null || true
  dd if=/dev/zero of="$XDG_DATA_HOME/filler-tail" bs=1 2>/dev/null || true
  drive --reason "No space left on device" --label "disk trouble: a full data disk"
' _ "$entry" || status=$?

# The whole home folder read-only.
unshare -m --propagation private bash -euc '
  echo "# an older entry" >> "$1"
  mount --bind -o ro "$HOME" "$HOME"
  trap "umount -l \"$HOME\" 2>/dev/null" EXIT
  drive --reason "Read-only file system" --label "disk trouble: a read-only home"
' _ "$entry" || status=$?
exit "$status"
