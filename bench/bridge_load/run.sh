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
export HOME="$work/home"
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
export XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export NO_AT_BRIDGE=1

xvfb-run -a -s "-screen 0 1440x960x24" python3 "$here/bridge_bench.py" --binary "$build/vorlinde" --work "$work"
