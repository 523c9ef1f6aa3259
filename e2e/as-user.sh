#!/usr/bin/env bash
# The real window once as an ordinary user: a user made for this run starts the program inside
# the first namespace of a routed chain (client - router1 - router2 - target). The program holds
# no capability. The capability helper beside it is installed as a system-wide install would be:
# root-owned, mode 0750, in a group made for this run that the user is a member of, with its
# capabilities. Path Analysis must show the chain's hops over ICMP through ICMP datagram sockets
# (the client namespace opens them to the user's group: the helper gives no raw socket), and
# switch discovery must show lldpd announcing itself from router1, its frames relayed by the
# helper. The user, its group, the namespaces, lldpd and the folder beside the build are removed
# at the end, also when a check fails. Usage: e2e/as-user.sh <build-dir>
set -euo pipefail

build="${1:?usage: e2e/as-user.sh <build-dir>}"
build="$(cd "$build" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"

if [[ $EUID -ne 0 ]]; then
  echo "e2e as a user: skipped (creating the user and the namespaces needs root)"
  exit 0
fi
for tool in useradd userdel groupadd groupdel setpriv setcap ip lldpd xvfb-run WebKitWebDriver python3; do
  command -v "$tool" >/dev/null || { echo "e2e as a user: $tool is missing (run scripts/setup --test)" >&2; exit 1; }
done
[[ -x "$build/vorlinde" && -x "$build/vorlinde-netcap" && -x "$build/vorlinde-sshfetch" ]] || { echo "e2e as a user: $build is not built" >&2; exit 1; }

p=$$
user="vle2e$p" group="vle2e${p}g"
client="vle2e${p}c" router1="vle2e${p}r" router2="vle2e${p}s" target="vle2e${p}t"
# The program finds its helper beside its own executable: a folder of its own next to the build
# (the same file system, so the program is hard-linked, not copied) with copies of the helpers.
dir="$build/e2e-as-user-$p"
work="$(mktemp -d /tmp/vorlinde-e2e-user-XXXXXX)"
lldpd_pid=""
# lldpd makes its chroot folder when the machine has none; it goes again with this run.
[[ -e /run/lldpd ]] && lldpd_chroot_was_there=true || lldpd_chroot_was_there=false

# Account changes fail at once while another process holds the account files' lock (another
# engineer's test adding a user, say): they are tried again for a while.
accounts() {
  local attempt
  for attempt in $(seq 100); do "$@" 2>/dev/null && return 0; sleep 0.05; done
  "$@"
}

cleanup() {
  if [[ -n "$lldpd_pid" ]]; then
    kill "$lldpd_pid" 2>/dev/null || true
    wait "$lldpd_pid" 2>/dev/null || true
    $lldpd_chroot_was_there || rm -rf /run/lldpd
  fi
  for ns in "$client" "$router1" "$router2" "$target"; do
    # Whatever of this run still lives in its namespaces (lldpd's own child, say).
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
    ip netns del "$ns" 2>/dev/null || true
  done
  if id "$user" >/dev/null 2>&1; then
    pkill_user_pids="$(ps -o pid= -u "$user" 2>/dev/null || true)"
    for pid in $pkill_user_pids; do kill -KILL "$pid" 2>/dev/null || true; done
    accounts userdel "$user" 2>/dev/null || true
  fi
  getent group "$group" >/dev/null && { accounts groupdel "$group" 2>/dev/null || true; }
  rm -rf "$dir" "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP  # the clean-up runs on an interruption too

# -- the user -------------------------------------------------------------------------------------
accounts groupadd "$group"
accounts useradd --user-group --groups "$group" --no-create-home --home-dir "$work/home" --shell /usr/sbin/nologin "$user"
uid="$(id -u "$user")"
mkdir -p "$work/home" "$work/run" "$work/shots"
chmod 700 "$work/run"
chown -R "$user:$user" "$work"
chmod 755 "$work"

# -- the program and its helper -------------------------------------------------------------------
mkdir -m 755 "$dir"
ln "$build/vorlinde" "$dir/vorlinde" 2>/dev/null || cp "$build/vorlinde" "$dir/vorlinde"
cp "$build/vorlinde-netcap" "$dir/vorlinde-netcap"
cp "$build/vorlinde-sshfetch" "$dir/vorlinde-sshfetch"  # an ordinary program: no capabilities
chown "root:$group" "$dir/vorlinde-netcap"
chmod 0750 "$dir/vorlinde-netcap"
setcap cap_net_raw,cap_net_bind_service+ep "$dir/vorlinde-netcap"  # after chown, which clears them

# -- the namespace chain --------------------------------------------------------------------------
# client 10.203.1.2 - 10.203.1.1 router1 10.203.2.1 - 10.203.2.2 router2 10.203.3.1 - 10.203.3.2 target
for ns in "$client" "$router1" "$router2" "$target"; do
  ip netns add "$ns"
  ip -n "$ns" link set lo up
  ip netns exec "$ns" sysctl -qw net.ipv4.icmp_ratelimit=0
done
link() {  # namespace-a interface-a address-a namespace-b interface-b address-b
  ip link add "$2" netns "$1" type veth peer name "$5" netns "$4"
  ip -n "$1" addr add "$3" dev "$2" && ip -n "$1" link set "$2" up
  ip -n "$4" addr add "$6" dev "$5" && ip -n "$4" link set "$5" up
}
link "$client" "vu${p}a" 10.203.1.2/24 "$router1" "vu${p}b" 10.203.1.1/24
link "$router1" "vu${p}c" 10.203.2.1/24 "$router2" "vu${p}d" 10.203.2.2/24
link "$router2" "vu${p}e" 10.203.3.1/24 "$target" "vu${p}f" 10.203.3.2/24
ip -n "$client" route add default via 10.203.1.1
ip -n "$router1" route add 10.203.3.0/24 via 10.203.2.2
ip -n "$router2" route add default via 10.203.2.1
ip -n "$target" route add default via 10.203.3.1
for ns in "$router1" "$router2"; do ip netns exec "$ns" sysctl -qw net.ipv4.ip_forward=1; done
# ICMP datagram sockets for the user's own group only, as an administrator would open them.
gid="$(id -g "$user")"
ip netns exec "$client" sysctl -qw net.ipv4.ping_group_range="$gid $gid"

# -- the switch: lldpd on router1's side of the client's link, announcing every second ------------
switch_name="e2e-switch-$p"
printf 'configure system hostname %s\nconfigure lldp tx-interval 1\n' "$switch_name" > "$work/lldpd.conf"
ip netns exec "$router1" lldpd -d -u "$work/lldpd.socket" -I "vu${p}b" -O "$work/lldpd.conf" >"$work/lldpd.log" 2>&1 &
lldpd_pid=$!

# -- the run --------------------------------------------------------------------------------------
status=0
ip netns exec "$client" setpriv --reuid="$uid" --regid="$uid" --init-groups --inh-caps=-all \
  env -i PATH="$PATH" HOME="$work/home" XDG_RUNTIME_DIR="$work/run" \
  XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config" XDG_CACHE_HOME="$work/home/cache" \
  XDG_STATE_HOME="$work/home/state" NO_AT_BRIDGE=1 LANG=C.UTF-8 \
  xvfb-run -a -s "-screen 0 1440x960x24" \
  python3 "$here/drive_as_user.py" --binary "$dir/vorlinde" --work "$work/home" --web-src "$here/../web/src" \
  --shots "$work/shots" --uid "$uid" --hops 10.203.1.1,10.203.2.2,10.203.3.2 --switch "$switch_name" \
  --interface "vu${p}a" || status=$?
cp "$work"/shots/e2e-*.png "$build/" 2>/dev/null || true
if [[ $status -ne 0 ]]; then
  echo "--- lldpd ---"
  tail -20 "$work/lldpd.log" || true
fi
exit "$status"
