# Sourced by the scripts that run the real window under a virtual display, once they have set
# `build` (the build folder). prepare_run LABEL KIND FOLDER [TOOL...] checks that xvfb-run,
# WebKitWebDriver, python3, every TOOL and the program are there, makes the work folder $work
# (/tmp/FOLDER-XXXXXX, removed on exit) and points the program's folders into it (own_home).
# When something is missing, a test (KIND test) fails; a benchmark (KIND bench) says why it did
# not run and ends without failing.
source "$(dirname "${BASH_SOURCE[0]}")/own-home.sh"

cannot_run() {  # LABEL KIND WHAT [HINT]
  if [[ $2 == bench ]]; then
    echo "$1: not run ($3${4:+; $4})"
    exit 0
  fi
  echo "$1: $3${4:+ ($4)}" >&2
  exit 1
}

prepare_run() {
  local label="$1" kind="$2" folder="$3" tool
  shift 3
  for tool in xvfb-run WebKitWebDriver python3 "$@"; do
    command -v "$tool" >/dev/null || cannot_run "$label" "$kind" "$tool is missing" "run scripts/setup"
  done
  [[ -x "$build/vorlinde" ]] || cannot_run "$label" "$kind" "$build/vorlinde is not built"
  work="$(mktemp -d "/tmp/$folder-XXXXXX")"
  trap 'rm -rf "$work"' EXIT
  own_home "$work"
}
