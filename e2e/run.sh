#!/usr/bin/env bash
# End-to-end test of the real window: starts the program under a virtual display with
# --automation, drives it through WebKitWebDriver and checks the page, the bridge, the content
# policy, the language choice across a restart, every route of the pro shell and the ping panel;
# the bridge under load (e2e/bridge_load.sh); the secrets a page handed over, gone from the
# program's memory once the vault is locked (e2e/secrets_in_memory.sh); a start on a full and on a read-only data disk
# (e2e/disk_trouble.sh); then once more as an ordinary user (e2e/as-user.sh):
# Path Analysis and switch discovery through the capability helper. Screenshots go to
# <build-dir>/e2e-*.png. Usage: e2e/run.sh <build-dir>
set -euo pipefail

build="${1:?usage: e2e/run.sh <build-dir>}"
build="$(cd "$build" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"

# The program writes its data folder, web storage and desktop entry under the work folder: a
# developer's own home and data are never touched, and each run starts from nothing.
source "$here/prepare-run.sh"
prepare_run e2e test vorlinde-e2e

# xvfb-run removes its X server when the driver script ends, however it ends.
status=0
xvfb-run -a -s "-screen 0 1440x960x24" \
  python3 "$here/drive.py" --binary "$build/vorlinde" --work "$work" --web-src "$here/../web/src" --shots "$build" || status=$?
bash "$here/bridge_load.sh" "$build" || status=$?
bash "$here/secrets_in_memory.sh" "$build" || status=$?
bash "$here/disk_trouble.sh" "$build" || status=$?
bash "$here/as-user.sh" "$build" || status=$?
exit "$status"
