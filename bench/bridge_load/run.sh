#!/usr/bin/env bash
# Calls per second and memory of the real window's bridge beside a bare WebKitGTK window (see
# bridge_bench.py). Usage: bench/bridge_load/run.sh <build-dir>. Prints figures; says why when it
# cannot run.
set -uo pipefail

build="${1:?usage: bench/bridge_load/run.sh <build-dir>}"
build="$(cd "$build" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"

# As in the end-to-end run: a data folder of its own, never the developer's.
source "$here/../../e2e/prepare-run.sh"
prepare_run "bridge bench" bench vorlinde-bench-bridge cc pkg-config

xvfb-run -a -s "-screen 0 1440x960x24" python3 "$here/bridge_bench.py" --binary "$build/vorlinde" --work "$work"
