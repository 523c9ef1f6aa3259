#!/usr/bin/env bash
# What the real window's own process keeps of the secrets a page handed it, once the vault is
# locked (e2e/secrets_in_memory.py). Runs as root (it reads the program's memory) under a virtual
# display with a data folder of its own. Usage: e2e/secrets_in_memory.sh <build-dir>
set -euo pipefail

build="${1:?usage: e2e/secrets_in_memory.sh <build-dir>}"
build="$(cd "$build" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"

for tool in xvfb-run WebKitWebDriver python3; do
  command -v "$tool" >/dev/null || { echo "secrets in memory: $tool is missing (run scripts/setup)" >&2; exit 1; }
done
[[ -x "$build/vorlinde" ]] || { echo "secrets in memory: $build/vorlinde is not built" >&2; exit 1; }

work="$(mktemp -d /tmp/vorlinde-secrets-XXXXXX)"
trap 'rm -rf "$work"' EXIT
source "$here/own-home.sh"
own_home "$work"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"

xvfb-run -a -s "-screen 0 1440x960x24" \
  python3 "$here/secrets_in_memory.py" --binary "$build/vorlinde" --work "$work" --web-src "$here/../web/src" \
  --shots "$build"
