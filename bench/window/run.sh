#!/usr/bin/env bash
# Start-up and memory of the real window beside a minimal WebKitGTK window (see window_bench.py).
# Usage: bench/window/run.sh <build-dir>. Prints figures; says why when it cannot run.
set -uo pipefail

build="${1:?usage: bench/window/run.sh <build-dir>}"
build="$(cd "$build" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"

# As in the end-to-end run: a data folder of its own, never the developer's.
source "$here/../../e2e/prepare-run.sh"
prepare_run "window bench" bench vorlinde-bench-window cc pkg-config

xvfb-run -a -s "-screen 0 1440x960x24" \
  python3 "$here/window_bench.py" --binary "$build/vorlinde" --web-src "$here/../../web/src" --work "$work"
