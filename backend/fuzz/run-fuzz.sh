#!/usr/bin/env bash
# Fuzzes each target for a while: usage: run-fuzz.sh BUILD-FOLDER SECONDS [NAME...]
# New inputs go to BUILD-FOLDER/fuzz-corpus/<name>/ (the seeds beside this script are only read),
# findings to BUILD-FOLDER/fuzz-findings/<name>/. Flags a target always needs are in
# options/<name>.txt. Ends with a failure when any target found something.
set -uo pipefail
build=$1 seconds=$2; shift 2
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$build" && pwd)
names=("$@")
if ((${#names[@]} == 0)); then
  for t in "$build"/fuzz/fuzz_*; do [[ -x $t ]] && names+=("$(basename "${t#"$build"/fuzz/fuzz_}")"); done
fi
failed=()
for name in "${names[@]}"; do
  opts=()
  [[ -f $here/options/$name.txt ]] && mapfile -t opts < <(grep -v '^[[:space:]]*#' "$here/options/$name.txt" | grep .)
  mkdir -p "$build/fuzz-corpus/$name" "$build/fuzz-findings/$name"
  echo "== fuzz_$name for ${seconds}s"
  if ! "$build/fuzz/fuzz_$name" "${opts[@]}" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$build/fuzz-findings/$name/" "$build/fuzz-corpus/$name" "$here/corpus/$name"; then
    failed+=("$name")
  fi
done
if ((${#failed[@]})); then echo "findings in: ${failed[*]} (see $build/fuzz-findings/)"; exit 1; fi
