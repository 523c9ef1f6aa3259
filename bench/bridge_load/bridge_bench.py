"""Calls through the bridge of the real window, beside a bare WebKitGTK window answering the same
calls through WebKit's own message reply.

Started by bench/bridge_load/run.sh inside a virtual display. Builds the bare window first (the
minimal window of bench/window with its bridge), then,
driven through WebKitWebDriver like the end-to-end test, runs the same page loop in each: CALLS
calls of `parse_ports_spec` in a row, every tenth answered with 2,048 ports (about 12 KB), the
others with one. Ours and the bare window alternate, ROUNDS rounds (BRIDGE_BENCH_CALLS and
BRIDGE_BENCH_ROUNDS set them). Prints calls per second and the PSS of all the program's processes
(the window and WebKit's web and network processes) before and after the loop, the medians and
the ratios; beside PSS the private memory, which other WebKit programs on the machine do not move,
also 15 s after the loop. Every process this script starts is ended in a `finally`. Never fails the run.
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "window"))
sys.path.insert(0, os.path.join(here, "..", "..", "e2e"))
from drive import wait_until  # noqa: E402
from window_bench import Program, build_minimal_window, note, private_mib, pss_by_process, pss_mib, row, under_driver  # noqa: E402

CALLS = int(os.environ.get("BRIDGE_BENCH_CALLS", "100000"))
ROUNDS = int(os.environ.get("BRIDGE_BENCH_ROUNDS", "1"))
SETTLE = 3.0  # seconds after a step before memory is read

LOOP_JS = """
const done = arguments[arguments.length - 1];
const n = arguments[0];
const ipc = window.__VORLINDE_IPC__;
(async () => {
  let wrong = 0;
  const began = performance.now();
  for (let k = 0; k < n; k++) {
    const big = k % 10 === 0;
    const v = await ipc.invoke('parse_ports_spec', { spec: big ? '1-2048' : '80' });
    if (!Array.isArray(v) || v.length !== (big ? 2048 : 1)) wrong++;
  }
  done({ ms: performance.now() - began, wrong });
})();
"""


def one_round(prog, wd):
    """Answers (calls per second, PSS before, PSS after, private before, private after, private 15 s later)."""
    prog.start()
    wd.s("POST", "/timeouts", {"script": 3_600_000})
    wait_until(lambda: wd.run("return !!window.__VORLINDE_IPC__"), 20, "the bridge")
    time.sleep(SETTLE)
    before = pss_mib(prog.pids())
    private_before = private_mib(prog.pids())
    note(f"  {prog.browser} by process before the calls (MiB): " + pss_by_process(prog.pids()))
    r = wd.run_async(LOOP_JS, CALLS, timeout=3600)
    time.sleep(SETTLE)
    after = pss_mib(prog.pids())
    private_after = private_mib(prog.pids())
    note(f"  {prog.browser} by process after the calls (MiB): " + pss_by_process(prog.pids()))
    time.sleep(15)  # the web process's collector and allocator give memory back on their own time
    private_later = private_mib(prog.pids())
    note(f"  {prog.browser} 15 s later: PSS {pss_mib(prog.pids()):.1f} MiB (" + pss_by_process(prog.pids()) + ")")
    if r["wrong"]:
        note(f"{prog.browser}: {r['wrong']} answers were not what was asked")
    prog.stop()
    return CALLS / r["ms"] * 1000, before, after, private_before, private_after, private_later


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", required=True)
    ap.add_argument("--work", required=True)
    opts = ap.parse_args()

    print(f"\n== bridge: {CALLS:,} calls in a row, ours vs a bare WebKitGTK window (WebKit's own reply)", flush=True)
    try:
        bare = build_minimal_window(opts.work)
    except (subprocess.CalledProcessError, FileNotFoundError) as e:
        note(f"not run: the bare window could not be built ({e})")
        return 0

    def measure(driver, wd):
        programs = {"ours": Program(driver, wd, os.path.realpath(opts.binary), "Vorlinde"),
                    "bare": Program(driver, wd, bare, "BareBridgeWindow", ["--bridge"])}
        kinds = ("rate", "before", "after", "private_before", "private_after", "private_later")
        figures = {f"{who}_{what}": [] for who in programs for what in kinds}
        for _ in range(ROUNDS):
            for who, prog in programs.items():
                for what, value in zip(kinds, one_round(prog, wd)):
                    figures[f"{who}_{what}"].append(value)
        med = {k: statistics.median(v) for k, v in figures.items()}
        row("calls per second, vorlinde (median)", med["ours_rate"], "calls/s", 0)
        row("calls per second, bare window (median)", med["bare_rate"], "calls/s", 0)
        row("ratio", med["ours_rate"] / med["bare_rate"], "", 2)
        row("PSS before the calls, vorlinde (median)", med["ours_before"], "MiB")
        row(f"PSS after {CALLS:,} calls, vorlinde (median)", med["ours_after"], "MiB")
        row("PSS before the calls, bare window (median)", med["bare_before"], "MiB")
        row(f"PSS after {CALLS:,} calls, bare window (median)", med["bare_after"], "MiB")
        row("growth over the calls, vorlinde", med["ours_after"] - med["ours_before"], "MiB")
        row("growth over the calls, bare window", med["bare_after"] - med["bare_before"], "MiB")
        for who, name in (("ours", "vorlinde"), ("bare", "bare window")):
            row(f"private memory before / after / 15 s later, {name}", med[f"{who}_private_before"], "MiB")
            row("", med[f"{who}_private_after"], "MiB")
            row("", med[f"{who}_private_later"], "MiB")
        for key, values in figures.items():
            note(f"  {key} per round: " + " ".join(f"{v:.1f}" for v in values))

    return under_driver(opts.work, "bridge bench", measure)


if __name__ == "__main__":
    sys.exit(main())
