#!/usr/bin/env bash
# Runs one fuzz target over its seeds once, without fuzzing: usage: run-seeds.sh TARGET SEED-FOLDER
# Flags the target always needs are in options/<name>.txt beside this script.
set -euo pipefail
target=$1 seeds=$2
name=$(basename "$target"); name=${name#fuzz_}
opts=()
if [[ -f $(dirname "$0")/options/$name.txt ]]; then
  mapfile -t opts < <(grep -v '^[[:space:]]*#' "$(dirname "$0")/options/$name.txt" | grep .)
fi
shopt -s nullglob
files=("$seeds"/*)
if ((${#files[@]} == 0)); then echo "$name: no seeds in $seeds" >&2; exit 1; fi
exec "$target" "${opts[@]}" -runs=0 "$seeds"
