"""Pages under load in the real window: the syslog page under floods, the MTR page tracing, the
Terminal page with thousands of saved connections.

Started by bench/pages/run.sh inside a virtual display (for `mtr`, inside the client namespace of
a routed topology the script builds), driven through WebKitWebDriver like the end-to-end test.

  syslog       a burst of 300,000 datagrams, then a steady flood (50,000 datagrams/s for
               PAGES_BENCH_SYSLOG_SECONDS, default 60, PAGES_BENCH_SYSLOG_ROUNDS times alternating
               with rsyslog receiving the same flood): the page's longest frame gap and slowest
               bridge call during each, the CPU seconds of all our processes beside rsyslog's, and
               the PSS before, at the peak of, after the floods and after the list is cleared,
               of all our processes and of the web process alone.
  mtr          a 3-hop trace on the Path Analysis page for PAGES_BENCH_MTR_MINUTES (default 15):
               CPU seconds of all our processes, PSS and private memory, minute by minute, beside
               `mtr -r` for a minute in the same namespace.
  connections  5,000 connections saved through the vault commands: the Terminal page's time from
               the click to the first drawn row, and PSS beside the same page with an empty vault.

The page's frame gaps and bridge calls are measured inside the page: a frame asked for every 50 ms
and a cheap bridge call every 100 ms (both count in our CPU figures; the syslog part measures
what they cost with the page at rest and prints its CPU figures and ratios with the probe and less
it). Prints figures; never fails the run. Every process the script starts is ended in a `finally`.
"""

import argparse
import os
import signal
import statistics
import subprocess
import sys
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "e2e"))
sys.path.insert(0, os.path.join(here, "..", "window"))
from drive import ConsoleLog, Texts, WebDriver, free_port, wait_until  # noqa: E402
from window_bench import Program, open_syslog_receiver, private_mib, pro_shell, pss_by_process, pss_mib  # noqa: E402

SETTLE = 3.0
BURST = 300_000
STEADY_RATE = 50_000
STEADY_SECONDS = int(os.environ.get("PAGES_BENCH_SYSLOG_SECONDS", "60"))
STEADY_ROUNDS = int(os.environ.get("PAGES_BENCH_SYSLOG_ROUNDS", "2"))
PROBE_REST = 30  # seconds the probe's own cost is measured for, with the page at rest
MTR_MINUTES = float(os.environ.get("PAGES_BENCH_MTR_MINUTES", "15"))
MTR_TARGET = os.environ.get("PAGES_BENCH_MTR_TARGET", "10.201.3.2")
CONNECTIONS = int(os.environ.get("PAGES_BENCH_CONNECTIONS", "5000"))
MASTER = "bench master passphrase"
TICK = os.sysconf("SC_CLK_TCK")


def row(label, value, unit, goal="", decimals=1):
    print(f"  {label:<58} {value:>10.{decimals}f}  {unit:<6} {goal}", flush=True)


def note(text):
    print(f"  {text}", flush=True)


def cpu_seconds(pids):
    """User and system time of the processes so far (all their threads)."""
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except (OSError, IndexError, ValueError):
            continue
    return total / TICK


def by_process(pids, measure):
    """{program name: measure summed over its processes}."""
    out = {}
    for pid in pids:
        try:
            name = os.path.basename(os.path.realpath(f"/proc/{pid}/exe"))
        except OSError:
            continue
        out[name] = out.get(name, 0) + measure([pid])
    return out


def cpu_by_process(pids):
    """{name: CPU seconds so far}: where the time goes."""
    return by_process(pids, cpu_seconds)


def web_pids(pids):
    """The page's own process (WebKit's web process) among ours."""
    out = []
    for pid in pids:
        try:
            if os.path.basename(os.path.realpath(f"/proc/{pid}/exe")) == "WebKitWebProcess":
                out.append(pid)
        except OSError:
            continue
    return out


def anon_mib(pids):
    """The processes' anonymous memory (their heaps, not the pages of libraries and files): unlike
    PSS it does not move when other programs on the machine map the same libraries, as the other
    WebKit windows of this machine do."""
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Anonymous:"):
                        total += int(line.split()[1])
        except OSError:
            continue
    return total / 1024


def anon_by_process(pids):
    """{name: anonymous MiB}: which process holds the heap."""
    return by_process(pids, anon_mib)


def slope(values):
    """The least-squares slope of values taken one a minute, per minute."""
    n = len(values)
    mean_x, mean_y = (n - 1) / 2, sum(values) / n
    spread = sum((x - mean_x) ** 2 for x in range(n))
    return sum((x - mean_x) * (y - mean_y) for x, y in enumerate(values)) / spread if spread else 0.0


class PssPeak:
    """The highest PSS of the web process alone and of all our processes, sampled every second
    from another thread while the floods run (reading another process's PSS costs the reader)."""

    def __init__(self, pids):
        self.pids, self.web = pids, web_pids(pids)
        self.peak_web = self.peak_all = 0.0
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stopped.wait(1.0):
            self.peak_web = max(self.peak_web, pss_mib(self.web))
            self.peak_all = max(self.peak_all, pss_mib(self.pids))

    def stop(self):
        self.stopped.set()
        self.thread.join()


def cpu_split(before, after):
    return ", ".join(f"{k} {after[k] - before.get(k, 0):.1f}" for k in sorted(after, key=lambda k: before.get(k, 0) - after[k]))


# In the page: the longest gap between animation frames and the slowest bridge call since the
# last read. A frame is asked for every 50 ms (a page with nothing to draw has no frames to time,
# and asking for every one would itself keep the page drawing), and a bridge call made every
# 100 ms, each answered before the next is made.
PROBE_START = """
if (window.__benchProbe) window.__benchProbe.on = false;
const p = window.__benchProbe = { gap: 0, call: 0, calls: 0, on: true, last: performance.now() };
const ask = () => { if (p.on) requestAnimationFrame(tick); };
const tick = (t) => { p.gap = Math.max(p.gap, t - p.last); p.last = t; setTimeout(ask, 50); };
requestAnimationFrame((t) => { p.last = t; setTimeout(ask, 50); });
(async () => {
  while (p.on) {
    const began = performance.now();
    try { await window.__VORLINDE_IPC__.invoke("check_permission", { permission: "location" }); } catch (e) {}
    p.call = Math.max(p.call, performance.now() - began);
    p.calls++;
    await new Promise((r) => setTimeout(r, 100));
  }
})();
"""
PROBE_READ = "const p = window.__benchProbe; p.on = false; return { gap: p.gap, call: p.call, calls: p.calls };"


def build(out, name):
    path = os.path.join(out, name)
    source = os.path.join(here, f"{name}.c") if os.path.exists(os.path.join(here, f"{name}.c")) \
        else os.path.join(here, "..", "window", f"{name}.c")
    subprocess.run(["cc", "-O2", "-o", path, source], check=True)
    return path


class Session:
    def __init__(self, work, binary):
        self.log = ConsoleLog(os.path.join(work, "driver.log"))
        port = free_port()
        self.driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], stdout=self.log.file,
                                       stderr=subprocess.STDOUT, start_new_session=True)
        self.wd = WebDriver(port)
        wait_until(lambda: self.wd.call("GET", "/status", timeout=5).get("ready"), 20, "WebKitWebDriver")
        self.ours = Program(self.driver, self.wd, os.path.realpath(binary), "Vorlinde")

    def close(self):
        try:
            self.wd.stop()
        except Exception:
            pass
        for sig in (signal.SIGTERM, signal.SIGKILL):
            try:
                os.killpg(self.driver.pid, sig)
                self.driver.wait(timeout=10)
            except Exception:
                pass
        self.log.file.close()


def open_page(wd, path):
    wd.click(wd.css(f'aside a[href="{path}"]'))
    wait_until(lambda: wd.run("return location.pathname") == path, 15, f"the page {path}")


# -- syslog --------------------------------------------------------------------------------------

def steady_flood(sender, port, rate, seconds):
    return subprocess.Popen([sender, str(port), str(rate), str(seconds)], stdout=subprocess.PIPE, text=True)


def rsyslog_round(work, sender, rate, seconds):
    """rsyslogd receiving the same flood into a file: its CPU seconds, or None without rsyslogd."""
    daemon = "/usr/sbin/rsyslogd"
    if not os.path.exists(daemon):
        return None
    port = free_port()
    conf = os.path.join(work, "rsyslog.conf")
    spool = os.path.join(work, "rsyslog")
    os.makedirs(spool, exist_ok=True)
    out = os.path.join(spool, "flood.log")
    with open(conf, "w") as f:
        f.write(f'global(workDirectory="{spool}")\n'
                f'module(load="imudp")\n'
                f'input(type="imudp" port="{port}" address="127.0.0.1")\n'
                f'*.* action(type="omfile" file="{out}")\n')
    proc = subprocess.Popen([daemon, "-n", "-f", conf, "-i", os.path.join(spool, "pid")],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(2)
        if proc.poll() is not None:
            note("rsyslogd did not start")
            return None
        before = cpu_seconds([proc.pid])
        steady_flood(sender, port, rate, seconds).communicate()
        time.sleep(2)  # what is still queued
        return cpu_seconds([proc.pid]) - before
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        try:
            os.remove(out)
        except OSError:
            pass


def wait_for_last(wd, text, limit):
    """Waits until the list's newest row shows `text`; answers whether it did."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        top = wd.run("const r = document.querySelector('[data-testid=syslog-row]'); return r ? r.innerText : ''")
        if text in (top or ""):
            return True
        time.sleep(0.2)
    return False


def syslog_part(session, texts, work):
    wd, ours = session.wd, session.ours
    burst_sender = build(work, "flood_sender")
    paced = build(work, "paced_sender")
    print("\n== syslog page: floods in the real window (goals: frame gap and slowest bridge call <= 250 ms,"
          " PSS after Clear within 50 MiB of the start, CPU <= 2x rsyslog)", flush=True)
    note(f"steady flood: {STEADY_RATE:,} datagrams/s for {STEADY_SECONDS} s, {STEADY_ROUNDS} rounds alternating"
         " with rsyslog (the issue's run was 5 minutes)")
    ours.start()
    pro_shell(wd, texts)
    port = free_port()
    open_syslog_receiver(wd, texts, port)
    time.sleep(SETTLE)
    start_pss = pss_mib(ours.pids())
    start_web = pss_mib(web_pids(ours.pids()))
    start_anon = anon_mib(web_pids(ours.pids()))
    row("PSS before the floods, all our processes", start_pss, "MiB")
    row("  the web process alone", start_web, "MiB")
    row("  the web process's anonymous memory", start_anon, "MiB")
    peak = PssPeak(ours.pids())

    # What the probe itself costs: the page at rest, without the probe and then with it. Its rate
    # a second is what the rounds' figures "less the probe" take off.
    pids = ours.pids()
    before = cpu_seconds(pids)
    time.sleep(PROBE_REST)
    idle = (cpu_seconds(pids) - before) / PROBE_REST
    row(f"at rest without the probe, {PROBE_REST} s: CPU of our processes", idle * PROBE_REST, "s")
    wd.run(PROBE_START)
    before, split = cpu_seconds(pids), cpu_by_process(pids)
    time.sleep(PROBE_REST)
    probed = (cpu_seconds(pids) - before) / PROBE_REST
    row(f"at rest with the probe running, {PROBE_REST} s: CPU of our processes", probed * PROBE_REST, "s")
    note(f"  CPU by process (s): {cpu_split(split, cpu_by_process(pids))}")
    probe_rate = max(0.0, probed - idle)
    row("  the probe alone, CPU-s a second", probe_rate, "s/s", "", 3)
    wd.run(PROBE_READ)

    wd.run(PROBE_START)
    burst = subprocess.Popen([burst_sender, str(port), str(BURST)], stdout=subprocess.PIPE, text=True)
    rate = float(burst.communicate()[0].strip() or 0)
    if not wait_for_last(wd, f"flood message number {BURST - 1}", 60):
        note("the burst's last message did not reach the page within 60 s")
    probe = wd.run(PROBE_READ)
    row(f"burst of {BURST:,} ({rate / 1000:.0f}k/s): longest frame gap", probe["gap"], "ms", "goal <= 250", 0)
    row("  slowest bridge call", probe["call"], "ms", f"goal <= 250 ({probe['calls']} calls)", 0)
    time.sleep(SETTLE)
    row("PSS after the burst", pss_mib(ours.pids()), "MiB")
    row("  the web process's anonymous memory", anon_mib(web_pids(ours.pids())), "MiB")

    ratios, bare_ratios, gaps, calls = [], [], [], []
    for i in range(STEADY_ROUNDS):
        wd.run(PROBE_START)
        pids = ours.pids()
        before = cpu_seconds(pids)
        split = cpu_by_process(pids)
        began = time.monotonic()
        steady_flood(paced, port, STEADY_RATE, STEADY_SECONDS).communicate()
        time.sleep(2)
        used = cpu_seconds(pids) - before
        bare = used - probe_rate * (time.monotonic() - began)
        note(f"  CPU by process (s): {cpu_split(split, cpu_by_process(pids))}")
        probe = wd.run(PROBE_READ)
        gaps.append(probe["gap"])
        calls.append(probe["call"])
        theirs = rsyslog_round(work, paced, STEADY_RATE, STEADY_SECONDS)
        row(f"steady round {i + 1}: CPU of our processes", used, "s")
        row(f"steady round {i + 1}: CPU of our processes less the probe", bare, "s")
        if theirs is not None:
            row(f"steady round {i + 1}: CPU of rsyslogd", theirs, "s")
            ratios.append(used / theirs if theirs > 0 else float("inf"))
            bare_ratios.append(bare / theirs if theirs > 0 else float("inf"))
            note(f"  round {i + 1}: ours / rsyslog {ratios[-1]:.2f}x, less the probe {bare_ratios[-1]:.2f}x")
        row(f"steady round {i + 1}: longest frame gap", probe["gap"], "ms", "goal <= 250", 0)
        row(f"steady round {i + 1}: slowest bridge call", probe["call"], "ms", f"goal <= 250 ({probe['calls']} calls)", 0)
        row(f"steady round {i + 1}: the web process's anonymous memory after it", anon_mib(web_pids(pids)), "MiB")
    if ratios:
        row("CPU ratio ours / rsyslog (median of rounds)", statistics.median(ratios), "x", "goal <= 2", 2)
        row("  less the probe (median of rounds)", statistics.median(bare_ratios), "x", "goal <= 2", 2)
    peak.stop()
    after = pss_mib(ours.pids())
    row("PSS after the floods, all our processes", after, "MiB")
    row("  the web process alone", pss_mib(web_pids(ours.pids())), "MiB")
    row("  the web process's anonymous memory", anon_mib(web_pids(ours.pids())), "MiB")
    row("PSS peak during the floods (sampled each second), all our processes", peak.peak_all, "MiB")
    row("  the web process alone", peak.peak_web, "MiB")
    note("  by process (MiB): " + pss_by_process(ours.pids()))

    wd.click(wd.by_text("button", texts.get("en", "devices.syslog.clearButton")))
    wait_until(lambda: not wd.find_all("css selector", "[data-testid=syslog-row]"), 10, "the list to empty")
    # The web process's collector and allocator give memory back on their own time: the figures
    # 5 s and 15 s after the list emptied.
    for settle, waited in ((5, 5), (15, 10)):
        time.sleep(waited)
        cleared, cleared_web = pss_mib(ours.pids()), pss_mib(web_pids(ours.pids()))
        row(f"PSS {settle} s after Clear, all our processes", cleared, "MiB")
        row("  above the start", cleared - start_pss, "MiB")
        row(f"PSS {settle} s after Clear, the web process alone", cleared_web, "MiB")
        row("  above its start", cleared_web - start_web, "MiB", "goal <= 50")
        row("  its anonymous memory above the start", anon_mib(web_pids(ours.pids())) - start_anon, "MiB")
    note("  by process (MiB): " + pss_by_process(ours.pids()))
    ours.stop()


# -- MTR -----------------------------------------------------------------------------------------

def mtr_part(session, texts, work):
    wd, ours = session.wd, session.ours
    print(f"\n== MTR page: a 3-hop trace for {MTR_MINUTES:g} minutes in the real window"
          " (goal: <= 3 CPU-s a minute, PSS flat)", flush=True)
    ours.start()
    pro_shell(wd, texts)
    open_page(wd, "/path")
    field = wd.css("input[placeholder^='192.0.2.1']")
    wd.type_into(field, MTR_TARGET)
    wd.click(wd.css("form button[type=submit]"))
    wait_until(lambda: wd.run("return document.querySelectorAll('[data-testid=hop-listing] > div').length") >= 3,
               30, "three hops on the page")
    pids = ours.pids()
    per_minute, pss, private, anon = [], [], [], []
    cpu = cpu_seconds(pids)
    split = cpu_by_process(pids)
    began = time.monotonic()
    minute = 0
    while time.monotonic() - began < MTR_MINUTES * 60:
        span = min(60.0, MTR_MINUTES * 60 - (time.monotonic() - began))
        time.sleep(span)
        now = cpu_seconds(pids)
        if minute == 0:
            note(f"  CPU by process in the first minute (s): {cpu_split(split, cpu_by_process(pids))}")
        minute += 1
        per_minute.append((now - cpu) * 60 / span)
        cpu = now
        pss.append(pss_mib(pids))
        private.append(private_mib(pids))
        anon.append(anon_by_process(pids))
        row(f"minute {minute}: CPU-s per minute, PSS {pss[-1]:.0f} MiB, private {private[-1]:.0f} MiB", per_minute[-1],
            "s/min", "goal <= 3", 2)
        note("  anonymous (MiB): " + ", ".join(f"{name} {mib:.1f}" for name, mib in sorted(anon[-1].items())))
    rounds = wd.run("return document.querySelector('[role=status]')?.innerText || ''")
    note(f"  page status at the end: {rounds!r}")
    row("CPU-s per minute, median of the minutes", statistics.median(per_minute), "s/min", "goal <= 3", 2)
    row("PSS growth, first to last minute", pss[-1] - pss[0], "MiB", "goal: flat")
    row("  private memory's growth, first to last minute", private[-1] - private[0], "MiB", "goal: flat")
    # Private and PSS move whenever another program maps or lets go of the same files (the other
    # WebKit windows of this machine do), so the trend that tells a leak is the anonymous memory's.
    if len(anon) >= 3:
        row("PSS trend (least-squares slope over the minutes)", slope(pss), "MiB/min", "goal: flat", 2)
        row("  private memory's trend", slope(private), "MiB/min", "", 2)
        row("  anonymous memory's trend, all our processes", slope([sum(a.values()) for a in anon]), "MiB/min", "goal: flat", 2)
        for name in sorted(anon[-1]):
            row(f"    {name}", slope([a.get(name, 0.0) for a in anon]), "MiB/min", "", 2)
    note("  by process (MiB): " + pss_by_process(pids))
    wd.click(wd.css("form button[type=submit]"))
    ours.stop()

    started = time.monotonic()
    proc = subprocess.Popen(["mtr", "-r", "-n", "-c", "60", MTR_TARGET], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    _, _, usage = os.wait4(proc.pid, 0)
    took = time.monotonic() - started
    row("mtr -r -c 60 in the same namespace: CPU-s per minute", (usage.ru_utime + usage.ru_stime) * 60 / took,
        "s/min", "peer", 2)


# -- connections ---------------------------------------------------------------------------------

SAVE_MANY = """
const [count, master] = [arguments[0], arguments[1]];
const done = arguments[arguments.length - 1];
const ipc = window.__VORLINDE_IPC__;
(async () => {
  const status = await ipc.invoke("vault_status");
  if (!status.exists) await ipc.invoke("vault_init", { master });
  else if (!status.unlocked) await ipc.invoke("vault_unlock", { master });
  for (let i = 0; i < count; i += 50) {
    const batch = [];
    for (let k = i; k < Math.min(count, i + 50); k++)
      batch.push(ipc.invoke("save_connection", { connection: { name: `bench-${String(k).padStart(5, "0")}`,
        protocol: "ssh", host: `10.${k >> 16 & 255}.${k >> 8 & 255}.${k & 255}`, port: 22, username: "admin",
        authKind: "password" }, secret: null, keyPassphrase: null }));
    await Promise.all(batch);
  }
  return (await ipc.invoke("list_connections")).length;
})().then((n) => done({ n }), (e) => done({ error: String(e) }));
"""

UNLOCK = """
const done = arguments[arguments.length - 1];
const ipc = window.__VORLINDE_IPC__;
(async () => {
  const status = await ipc.invoke("vault_status");
  if (!status.exists) await ipc.invoke("vault_init", { master: arguments[0] });
  else if (!status.unlocked) await ipc.invoke("vault_unlock", { master: arguments[0] });
})().then(() => done(null), (e) => done(String(e)));
"""


# Clicks the Terminal entry and answers the milliseconds until the frame after the first
# connection row (or the empty vault's note) is in the page: the page drawn with its list.
OPEN_TERMINAL = """
const [emptyText, done] = [arguments[0], arguments[arguments.length - 1]];
const began = performance.now();
document.querySelector('aside a[href="/terminal"]').click();
const check = () => {
  const shown = document.querySelector("[data-connection]") || document.body.innerText.includes(emptyText);
  requestAnimationFrame(shown ? () => done(performance.now() - began) : check);
};
requestAnimationFrame(check);
"""


def terminal_page(session, texts):
    """Fresh start, vault unlocked, then the Terminal page: (seconds from the click to a drawn row, PSS)."""
    wd, ours = session.wd, session.ours
    ours.start()
    pro_shell(wd, texts)
    failed = wd.run_async(UNLOCK, MASTER)
    if failed:
        raise RuntimeError(f"vault: {failed}")
    time.sleep(SETTLE)
    shown = wd.run_async(OPEN_TERMINAL, texts.get("en", "terminal.noConnectionsYet"), timeout=120) / 1000
    time.sleep(SETTLE)
    pss = pss_mib(ours.pids())
    drawn = wd.run("return document.querySelectorAll('[data-connection]').length")
    return shown, pss, drawn


def connections_part(session, texts):
    wd, ours = session.wd, session.ours
    print(f"\n== Terminal page with {CONNECTIONS:,} saved connections (goals: shown within 1 s,"
          " PSS <= 50 MiB above the empty vault's)", flush=True)
    empty_shown, empty_pss, _ = terminal_page(session, texts)
    ours.stop()
    row("empty vault: Terminal page shown", empty_shown * 1000, "ms", "", 0)
    row("empty vault: PSS", empty_pss, "MiB")

    ours.start()
    pro_shell(wd, texts)
    began = time.monotonic()
    saved = wd.run_async(SAVE_MANY, CONNECTIONS, MASTER, timeout=1800)
    if "error" in saved:
        raise RuntimeError(f"saving the connections: {saved['error']}")
    note(f"  {saved['n']:,} connections saved through save_connection in {time.monotonic() - began:.0f} s")
    ours.stop()

    shown, pss, drawn = terminal_page(session, texts)
    row(f"{CONNECTIONS:,} connections: Terminal page shown (click to first row)", shown * 1000, "ms", "goal <= 1000", 0)
    row(f"{CONNECTIONS:,} connections: PSS", pss, "MiB")
    row("  above the empty vault's", pss - empty_pss, "MiB", "goal <= 50")
    note(f"  rows drawn: {drawn}; by process (MiB): " + pss_by_process(ours.pids()))
    ours.stop()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("part", choices=["syslog", "mtr", "connections"])
    ap.add_argument("--binary", required=True)
    ap.add_argument("--web-src", required=True)
    ap.add_argument("--work", required=True)
    opts = ap.parse_args()
    texts = Texts(opts.web_src)
    session = None
    try:
        session = Session(opts.work, opts.binary)
        {"syslog": lambda: syslog_part(session, texts, opts.work),
         "mtr": lambda: mtr_part(session, texts, opts.work),
         "connections": lambda: connections_part(session, texts)}[opts.part]()
    except BaseException as e:  # reported; the figures so far stand
        note(f"{opts.part} bench stopped: {e or type(e).__name__}")
        if session:
            sys.stdout.write(session.log.tail(2000) + "\n")
    finally:
        if session:
            session.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
