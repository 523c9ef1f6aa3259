#!/usr/bin/env bash
# The bridge of the real window under load (e2e/bridge_load.py): calls in a row with answers up
# to 1 MB, a burst at once, late answers, a reload while calls wait, forged answers. Runs under a
# virtual display with a data folder of its own. The end-to-end run and the sanitizer run call it
# with the short form; more calls: BRIDGE_LOAD_CALLS=20000. Usage: e2e/bridge_load.sh <build-dir>
set -euo pipefail

build="${1:?usage: e2e/bridge_load.sh <build-dir>}"
build="$(cd "$build" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"

source "$here/prepare-run.sh"
prepare_run "bridge load" test vorlinde-bridge-load
# A sanitizer build reports leaks of the libraries it links at the end; those are not ours to test here.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"

xvfb-run -a -s "-screen 0 1440x960x24" \
  python3 "$here/bridge_load.py" --binary "$build/vorlinde" --work "$work" --web-src "$here/../web/src" \
  --shots "$build" --calls "${BRIDGE_LOAD_CALLS:-2000}" --burst "${BRIDGE_LOAD_BURST:-2000}"
