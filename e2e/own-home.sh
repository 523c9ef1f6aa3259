# Sourced by the scripts that start the real window. own_home WORK points the program's home,
# data, configuration, cache, state and runtime folders into the folder WORK (which the caller
# makes and removes), so that a developer's own are never touched and each run starts from
# nothing; and it keeps the program off the accessibility bus.
own_home() {
  local work="$1"
  export HOME="$work/home"
  export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
  export XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/run"
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  export NO_AT_BRIDGE=1
}
