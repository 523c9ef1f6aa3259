#!/usr/bin/env bash
# Calls per second and memory of the real window's bridge beside a bare WebKitGTK window (see
# bridge_bench.py). Usage: bench/bridge_load/run.sh <build-dir>. Prints figures; says why when it
# cannot run.
set -uo pipefail

build="${1:?usage: bench/bridge_load/run.sh <build-dir>}"
build="$(cd "$build" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"

for tool in xvfb-run WebKitWebDriver python3 cc pkg-config; do
  command -v "$tool" >/dev/null || { echo "bridge bench: not run ($tool is missing; run scripts/setup)"; exit 0; }
done
[[ -x "$build/vorlinde" ]] || { echo "bridge bench: not run ($build/vorlinde is not built)"; exit 0; }

work="$(mktemp -d /tmp/vorlinde-bench-bridge-XXXXXX)"
trap 'rm -rf "$work"' EXIT
# As in the end-to-end run: a data folder of its own, never the developer's.
source "$here/../../e2e/own-home.sh"
own_home "$work"

xvfb-run -a -s "-screen 0 1440x960x24" python3 "$here/bridge_bench.py" --binary "$build/vorlinde" --work "$work"
