"""Drives the bridge of the real window hard: many calls in a row with answers from a few bytes
to 1 MB, a burst of calls at once with late answers among them, a reload while hundreds of calls
wait, and forged answers. The window must live through it all, and every call must settle once
with its own answer.

Started by e2e/bridge_load.sh inside a virtual display; `--calls` sets the length of the run of
calls in a row (the end-to-end run uses a short one). Every process this script starts is ended
in its `finally`, also when a check fails.
"""

import asyncio
import os
import sys
import threading
import time

from drive import WATCH_SCRIPT, Run, arguments, check, drive, group_processes, wait_until

LATE = 13  # seconds before a late peer sends its answer


def payload(size):
    """The text a peer of `size` bytes sends: its size first, then letters, so that a call given
    another call's answer shows."""
    head = f"{size}:"
    body = "abcdefghijklmnopqrstuvwxyz" * (size // 26 + 1)
    return (head + body)[:size]


class Peers:
    """Senders on loopback for `beam_pull_payload`: each takes every connection and, after its
    delay, sends its payload and closes. All run on one event loop in a thread of their own."""

    def __init__(self):
        self.loop = asyncio.new_event_loop()
        self.counts = {}
        self.servers = []
        threading.Thread(target=self.loop.run_forever, daemon=True).start()

    def add(self, size, delay=0.0):
        data = payload(size).encode()
        counts = {"accepted": 0, "answered": 0}

        async def serve(reader, writer):
            counts["accepted"] += 1
            try:
                if delay:
                    await asyncio.sleep(delay)
                writer.write(data)
                await writer.drain()
                counts["answered"] += 1
            except (ConnectionError, OSError):
                pass
            finally:
                writer.close()

        async def start():
            return await asyncio.start_server(serve, "127.0.0.1", 0, backlog=4096)

        server = asyncio.run_coroutine_threadsafe(start(), self.loop).result(10)
        self.servers.append(server)
        port = server.sockets[0].getsockname()[1]
        self.counts[port] = counts
        return {"port": port, "size": size}

    def answered(self, peer):
        return self.counts[peer["port"]]["answered"]

    def close(self):
        async def stop():
            for s in self.servers:
                s.close()
        try:
            asyncio.run_coroutine_threadsafe(stop(), self.loop).result(10)
        except Exception:
            pass
        self.loop.call_soon_threadsafe(self.loop.stop)


# The helpers every page script below starts with: `call(k)` makes the k-th call of a mix and
# answers null when its answer is right, otherwise what was wrong. Each promise is counted when it
# settles, so a call that never settles shows.
CALLS_JS = """
const ipc = window.__VORLINDE_IPC__;
const payload = (size) => { const head = size + ':'; return (head + 'abcdefghijklmnopqrstuvwxyz'.repeat(Math.floor(size / 26) + 1)).slice(0, size); };
const expected = new Map();
const pull = async (peer) => {
  if (!expected.has(peer.size)) expected.set(peer.size, payload(peer.size));
  const v = await ipc.invoke('beam_pull_payload', { ip: '127.0.0.1', port: peer.port });
  return v === expected.get(peer.size) ? null : 'pull of ' + peer.size + ' bytes answered ' + String(v).slice(0, 40) + ' (' + String(v).length + ')';
};
const ports = async (k) => {
  const lo = 1 + (k * 7919) % 60000, hi = lo + k % 2000;
  const v = await ipc.invoke('parse_ports_spec', { spec: lo + '-' + hi });
  return Array.isArray(v) && v.length === hi - lo + 1 && v[0] === lo && v[v.length - 1] === hi ? null
    : 'ports ' + lo + '-' + hi + ' answered ' + JSON.stringify(v).slice(0, 60);
};
// Commands whose answer depends on the machine: any answer, or a refusal, will do.
const settles = (cmd, args) => ipc.invoke(cmd, args).then(() => null, (e) => typeof e === 'string' ? null : 'refused with ' + e);
const other = ['vault_status', 'list_interfaces', 'terminal_status', 'list_connections', 'geoip_lookup'];
const otherArgs = { geoip_lookup: { ip: '192.0.2.1' } };
const call = (k, peers) => {
  const kind = k % 20;
  if (kind < 9) return ports(k);
  if (kind < 16) { const cmd = other[k % other.length]; return settles(cmd, otherArgs[cmd]); }
  return pull(peers[k % peers.length]);
};
const counted = (p, settled, i) => p.then((v) => { settled[i]++; return v; }, (e) => { settled[i]++; return 'rejected: ' + e; });
"""

IN_A_ROW_JS = CALLS_JS + """
const done = arguments[arguments.length - 1];
const [n, peers, late] = [arguments[0], arguments[1], arguments[2]];
(async () => {
  // Late calls wait in the background while the run goes on.
  const lateSettled = late.map(() => 0);
  const lateCalls = Promise.all(late.map((peer, i) => counted(pull(peer), lateSettled, i)));
  const wrong = [];
  const began = performance.now();
  for (let k = 0; k < n; k++) {
    try {
      const bad = await call(k, peers);
      if (bad) wrong.push(k + ': ' + bad);
    } catch (e) {
      wrong.push(k + ': rejected: ' + e);
    }
  }
  const ms = performance.now() - began;
  const lateWrong = (await lateCalls).filter((v) => v !== null);
  done({ wrong: wrong.slice(0, 5), nwrong: wrong.length, ms, lateWrong: lateWrong.slice(0, 5), lateSettled });
})();
"""

AT_ONCE_JS = CALLS_JS + """
const done = arguments[arguments.length - 1];
const [n, peers, late, nlate] = [arguments[0], arguments[1], arguments[2], arguments[3]];
(async () => {
  const settled = new Array(n + nlate).fill(0);
  const promises = [];
  const began = performance.now();
  for (let k = 0; k < n; k++) promises.push(counted(call(k, peers), settled, k));
  for (let i = 0; i < nlate; i++) promises.push(counted(pull(late), settled, n + i));
  const answers = await Promise.all(promises);
  const wrong = answers.map((v, k) => v === null ? null : k + ': ' + v).filter((v) => v !== null);
  done({ wrong: wrong.slice(0, 5), nwrong: wrong.length, ms: performance.now() - began,
         notOnce: settled.filter((s) => s !== 1).length });
})();
"""

# Makes calls that the page then leaves by reloading: late ones and quick ones.
BEFORE_RELOAD_JS = CALLS_JS + """
const [n, peers, late, nlate] = [arguments[0], arguments[1], arguments[2], arguments[3]];
window.__e2eOldPage = true;
for (let i = 0; i < nlate; i++) pull(late).catch(() => {});
for (let k = 0; k < n; k++) call(k, peers).catch(() => {});
setTimeout(() => location.reload(), 0);
"""

# A page script that tries to settle a waiting call with answers of its own: with guessed ids, and
# with a message of its own to the shell. The call must still settle once, with its own answer.
FORGE_JS = CALLS_JS + """
const done = arguments[arguments.length - 1];
const [late] = [arguments[0]];
(async () => {
  const settled = [0];
  const waiting = counted(pull(late), settled, 0);
  const forged = JSON.stringify({ ok: true, value: 'forged' });
  const guesses = ['1', '2', '0-1', '-1', 'undefined', '__proto__', 'constructor'];
  for (let i = 0; i < 64; i++) guesses.push(i.toString(16).padStart(32, '0') + '-1');
  for (const g of guesses) ipc.__answer(g, forged);
  ipc.__deliver(JSON.stringify(guesses.map((g) => [1, g, forged])));
  try {
    window.webkit.messageHandlers.vorlinde.postMessage(
      JSON.stringify({ key: 'guess', id: 'abc-1', cmd: 'vault_status', args: '{}' }));
  } catch (e) {}
  ipc.__answer('abc-1', forged);
  let replaced = false;
  try { ipc.__answer = () => {}; replaced = ipc.__answer.length === 0; } catch (e) {}
  try { ipc.__deliver = () => {}; replaced = replaced || ipc.__deliver.length === 0; } catch (e) {}
  const bad = await waiting;
  done({ bad, settled: settled[0], replaced, frozen: Object.isFrozen(ipc) });
})();
"""


class LoadRun(Run):
    def program_pid(self, group):
        binary = os.path.realpath(self.opts.binary)
        found = [p for p, exe in group_processes(group).items() if exe == binary]
        return found[0] if len(found) == 1 else None

    def load(self, group):
        wd, opts = self.wd, self.opts
        wd.s("POST", "/timeouts", {"script": 900000})
        pid = self.program_pid(group)
        check(pid is not None, f"the program runs ({pid})")
        peers = Peers()
        try:
            quick = [peers.add(size) for size in (8, 1024, 65536, 1 << 20)]
            late = peers.add(64, LATE)

            # Calls in a row, late ones waiting meanwhile.
            late_row = [late] * 20
            r = wd.run_async(IN_A_ROW_JS, opts.calls, quick, late_row, timeout=900)
            check(r["nwrong"] == 0, f"{opts.calls} calls in a row each answered right "
                                    f"({r['nwrong']} wrong: {r['wrong']}; {opts.calls / r['ms'] * 1000:.0f} calls/s)")
            check(r["lateWrong"] == [] and r["lateSettled"] == [1] * len(late_row),
                  f"{len(late_row)} calls answered {LATE} s late meanwhile, each settled once ({r['lateWrong']})")

            # A burst at once, with late answers among them.
            before = peers.answered(late)
            r = wd.run_async(AT_ONCE_JS, opts.burst, quick, late, 40, timeout=300)
            check(r["nwrong"] == 0 and r["notOnce"] == 0,
                  f"{opts.burst} calls at once and 40 late ones each settled once with their own answer "
                  f"({r['nwrong']} wrong: {r['wrong']}; {r['notOnce']} not settled once; {r['ms'] / 1000:.1f} s)")
            check(peers.answered(late) - before >= 40 and r["ms"] >= LATE * 1000,
                  f"the late answers came after {LATE} s ({r['ms'] / 1000:.1f} s)")

            # A reload while hundreds of calls wait; their answers reach no page.
            before = peers.answered(late)
            wd.run(BEFORE_RELOAD_JS, 300, quick, late, 300)
            wait_until(lambda: wd.run("return window.__e2eOldPage === undefined && document.readyState === 'complete'"
                                      " && !!window.__VORLINDE_IPC__"), 30, "the reloaded page")
            wd.run(WATCH_SCRIPT)
            r = wd.run_async(AT_ONCE_JS, 500, quick, late, 3, timeout=120)
            check(r["nwrong"] == 0 and r["notOnce"] == 0,
                  f"after the reload, 500 calls and 3 late ones each settled once with their own answer "
                  f"({r['nwrong']} wrong: {r['wrong']}; {r['notOnce']} not settled once)")
            wait_until(lambda: peers.answered(late) - before >= 303, 60, "the late peer to answer every call")
            check(True, "the calls the old page left were answered by their peer meanwhile")

            # Forged answers settle nothing.
            r = wd.run_async(FORGE_JS, late, timeout=60)
            check(r["bad"] is None and r["settled"] == 1,
                  f"a call settles once with its own answer whatever a page script posts ({r})")
            check(r["frozen"] and not r["replaced"], f"the bridge's functions cannot be replaced ({r})")
        except BaseException:
            alive = self.program_pid(group) == pid
            check(alive, f"the window lives through the load (program {pid} {'runs' if alive else 'has died'})")
            raise
        finally:
            peers.close()
        check(self.program_pid(group) == pid, f"the same program still runs ({pid})")
        check(wd.run("return document.readyState") == "complete", "the page still answers")
        self.clean_so_far("under load")


def main():
    ap = arguments()
    ap.add_argument("--calls", type=int, default=2000, help="calls in a row")
    ap.add_argument("--burst", type=int, default=2000, help="calls at once")
    ap.add_argument("--limit", type=int, default=600, help="seconds for the whole run")
    opts = ap.parse_args()

    def steps(run, driver):
        run.load(driver.pid)
    return drive(opts, f"bridge load ({opts.calls} in a row, {opts.burst} at once)", steps, run_class=LoadRun,
                 limit=opts.limit)


if __name__ == "__main__":
    sys.exit(main())
