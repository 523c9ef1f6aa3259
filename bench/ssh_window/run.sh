#!/usr/bin/env bash
# 1 GB printed in an SSH pane of the real window beside ssh -tt to a file (see ssh_window_bench.py).
# Usage: bench/ssh_window/run.sh <build-dir>. Prints figures; says why when it cannot run.
set -uo pipefail

build="${1:?usage: bench/ssh_window/run.sh <build-dir>}"
build="$(cd "$build" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"

for tool in xvfb-run WebKitWebDriver python3 sshd ssh ssh-keygen useradd; do
  command -v "$tool" >/dev/null || { echo "ssh window bench: not run ($tool is missing; run scripts/setup)"; exit 0; }
done
[[ -x "$build/vorlinde" ]] || { echo "ssh window bench: not run ($build/vorlinde is not built)"; exit 0; }

work="$(mktemp -d /tmp/vorlinde-bench-ssh-window-XXXXXX)"
trap 'rm -rf "$work"' EXIT
# As in the end-to-end run: a data folder of its own, never the developer's.
source "$here/../../e2e/own-home.sh"
own_home "$work"

xvfb-run -a -s "-screen 0 1440x960x24" \
  python3 "$here/ssh_window_bench.py" --binary "$build/vorlinde" --web-src "$here/../../web/src" --work "$work"
