#!/usr/bin/env bash
# Pages under load in the real window (see pages_bench.py): run.sh <syslog|mtr|connections> <build-dir>.
# Prints figures; says why when it cannot run. The mtr part builds a routed topology of network
# namespaces (named with this shell's pid, removed on exit) and runs the window in its client.
set -uo pipefail

part="${1:?usage: bench/pages/run.sh <syslog|mtr|connections> <build-dir>}"
build="${2:?usage: bench/pages/run.sh <syslog|mtr|connections> <build-dir>}"
build="$(cd "$build" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"

for tool in xvfb-run WebKitWebDriver python3 cc; do
  command -v "$tool" >/dev/null || { echo "$part page bench: not run ($tool is missing; run scripts/setup)"; exit 0; }
done
[[ -x "$build/vorlinde" ]] || { echo "$part page bench: not run ($build/vorlinde is not built)"; exit 0; }

work="$(mktemp -d /tmp/vorlinde-bench-pages-XXXXXX)"
namespaces=()
cleanup() {
  for ns in "${namespaces[@]}"; do ip netns del "$ns" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
source "$here/../../e2e/own-home.sh"
own_home "$work"

inside=()
if [[ $part == mtr ]]; then
  command -v ip >/dev/null || { echo "mtr page bench: not run (ip is missing)"; exit 0; }
  # client 10.201.1.2 -- router1 -- router2 -- 10.201.3.2 target: three hops.
  p=$$ c="vpc$$" r1="vpr$$" r2="vps$$" t="vpt$$"
  namespaces=("$c" "$r1" "$r2" "$t")
  # A shell of its own, so that -e holds and the first failing step stops the building.
  if ! bash -e -s <<TOPOLOGY; then
for ns in $c $r1 $r2 $t; do ip netns add "\$ns"; ip -n "\$ns" link set lo up; ip netns exec "\$ns" sysctl -qw net.ipv4.icmp_ratelimit=0; done
ip link add vp${p}ca netns $c type veth peer name vp${p}ra netns $r1
ip link add vp${p}rb netns $r1 type veth peer name vp${p}sa netns $r2
ip link add vp${p}sb netns $r2 type veth peer name vp${p}ta netns $t
addr() { ip -n "\$1" addr add "\$3" dev "\$2"; ip -n "\$1" link set "\$2" up; }
addr $c vp${p}ca 10.201.1.2/24
addr $r1 vp${p}ra 10.201.1.1/24
addr $r1 vp${p}rb 10.201.2.1/24
addr $r2 vp${p}sa 10.201.2.2/24
addr $r2 vp${p}sb 10.201.3.1/24
addr $t vp${p}ta 10.201.3.2/24
ip -n $c route add default via 10.201.1.1
ip -n $r1 route add 10.201.3.0/24 via 10.201.2.2
ip -n $r2 route add default via 10.201.2.1
ip -n $t route add default via 10.201.3.1
for ns in $r1 $r2; do ip netns exec "\$ns" sysctl -qw net.ipv4.ip_forward=1; done
TOPOLOGY
    echo "mtr page bench: not run (the namespaces could not be built)"; exit 0
  fi
  inside=(ip netns exec "$c")
fi

"${inside[@]}" xvfb-run -a -s "-screen 0 1440x960x24" \
  python3 "$here/pages_bench.py" "$part" --binary "$build/vorlinde" --web-src "$here/../../web/src" --work "$work"
