"""Start-up time and memory of the real window, beside a minimal WebKitGTK window.

Started by bench/window/run.sh inside a virtual display. Builds two tiny C programs first (the
minimal window and a syslog flood sender), then, driven through WebKitWebDriver exactly like the
end-to-end test:

  start   exec -> page ready (document complete and text drawn), ours and the minimal window
          alternately, three rounds each (WINDOW_BENCH_ROUNDS=n for more on a busy machine):
          medians, the ratio and every round's figure.
  memory  PSS of all the program's processes (the window and WebKit's web and network
          processes) after start, and for ours after visiting every page of the pro shell and
          coming back: medians beside the minimal window's and the ratios.
  flood   ours only (WINDOW_BENCH_FLOODS=0 leaves it out): PSS before three syslog floods of 500,000 datagrams into the Devices page's
          receiver, after each flood, and after the page's list is cleared; the slowest answer of
          the page while a flood runs shows whether it stays responsive.

Every process this script starts is ended in a `finally`. Prints figures; never fails the run.
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "e2e"))
from drive import (ConsoleLog, Texts, driver_ready, free_port, group_processes, nav_entries, start_driver,  # noqa: E402
                   stop_driver, wait_until)

# Both can be raised (or the floods skipped with 0) when the machine is busy and more rounds are needed.
ROUNDS = int(os.environ.get("WINDOW_BENCH_ROUNDS", "3"))
FLOODS = int(os.environ.get("WINDOW_BENCH_FLOODS", "3"))
FLOOD_SIZE = 500_000
SETTLE = 3.0  # seconds after a step before memory is read


def row(label, value, unit, decimals=1):
    print(f"  {label:<52} {value:>12.{decimals}f}  {unit}", flush=True)


def note(text):
    print(f"  {text}", flush=True)


def rollup_mib(pids, fields):
    """The sum of some fields of the processes' /proc/PID/smaps_rollup, in MiB."""
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith(fields):
                        total += int(line.split()[1])
        except OSError:
            continue
    return total / 1024


def pss_mib(pids):
    return rollup_mib(pids, ("Pss:",))


def private_mib(pids):
    """The memory only these processes hold (Private_Clean + Private_Dirty). A page of a library or
    file counts here only while no other process maps it, so this moves when other programs on the
    machine start or end; anonymous memory (see anon_mib of the pages bench) does not."""
    return rollup_mib(pids, ("Private_Clean:", "Private_Dirty:"))


def pss_by_process(pids):
    """'name MiB' per process, largest first: where the memory sits."""
    parts = []
    for pid in pids:
        try:
            name = os.path.basename(os.path.realpath(f"/proc/{pid}/exe"))
        except OSError:
            continue
        parts.append((pss_mib([pid]), name))
    return ", ".join(f"{name} {mib:.0f}" for mib, name in sorted(parts, reverse=True))


def build(out, name, *flags):
    """Compiles the helper program `name`.c of this folder into `out`; answers its path."""
    path = os.path.join(out, name)
    subprocess.run(["cc", "-O2", "-o", path, os.path.join(here, f"{name}.c"), *flags], check=True)
    return path


def build_minimal_window(out):
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "webkit2gtk-4.1"], check=True,
                           capture_output=True, text=True).stdout.split()
    return build(out, "minimal_window", *flags)


def build_helpers(out):
    return build_minimal_window(out), build(out, "flood_sender")


class Program:
    """One start of a program under the driver; its processes are everything in the driver's
    process group except the driver."""

    def __init__(self, driver, wd, binary, browser, args=()):
        self.driver, self.wd, self.binary, self.browser = driver, wd, binary, browser
        self.args = ["--automation", *args]

    def start(self):
        caps = {"capabilities": {"alwaysMatch": {
            "browserName": self.browser,
            "webkitgtk:browserOptions": {"binary": self.binary, "args": self.args},
        }}}
        began = time.monotonic()
        created = self.wd.call("POST", "/session", caps, timeout=60)
        self.wd.session = created["sessionId"]
        self.wd.s("POST", "/timeouts", {"script": 60000})
        end = time.monotonic() + 30
        while time.monotonic() < end:
            try:
                if self.wd.run("return document.readyState === 'complete' && document.body.innerText.trim().length > 0"):
                    return time.monotonic() - began
            except RuntimeError:
                pass
            time.sleep(0.01)
        raise RuntimeError(f"{self.binary}: no page within 30 s")

    def pids(self):
        # The session bus that GLib autolaunches lives on for the display, whichever program ran.
        other = ("WebKitWebDriver", "dbus-launch", "dbus-daemon")
        return [p for p, exe in group_processes(self.driver.pid).items() if os.path.basename(exe) not in other]

    def stop(self):
        """Closes the session; answers once the program and the processes it started are gone."""
        before = set(self.pids())
        self.wd.stop()
        try:
            wait_until(lambda: not (before & set(self.pids())), 30, "the program and its web processes to end")
        except RuntimeError:
            left = {p: e for p, e in group_processes(self.driver.pid).items() if p in before}
            raise RuntimeError(f"still running after the session closed: {left}") from None


def under_driver(work, label, body):
    """Starts WebKitWebDriver and runs body(driver, wd). An error ends the run with a note and the
    driver's output (the figures printed so far stand); the driver and every process it started
    are ended in any case. Answers 0: a bench never fails the run."""
    log = ConsoleLog(os.path.join(work, "driver.log"))
    driver, wd = start_driver(log)
    try:
        driver_ready(wd)
        body(driver, wd)
    except BaseException as e:  # reported; the figures so far stand
        note(f"{label} stopped: {e or type(e).__name__}")
        sys.stdout.write(log.tail(2000) + "\n")
    finally:
        stop_driver(driver, wd)
        log.file.close()
    return 0


def pro_shell(wd, texts):
    """Opens the pro shell unless the stored mode already shows it."""
    if not wd.find_all("css selector", "aside nav a, aside a"):
        wd.click(wd.by_text("button", texts.get("en", "guidedShell.advancedMode")))
    wait_until(lambda: wd.find_all("css selector", "aside nav a, aside a"), 10, "the sidebar")


def visit_every_page(wd, texts, web_src):
    pro_shell(wd, texts)
    wait_until(lambda: wd.find_all("css selector", "aside nav a, aside a"), 10, "the sidebar")
    entries = nav_entries(web_src)
    for path, _label in entries + entries[:1]:  # every page, then back to the first
        wd.click(wd.css(f'aside a[href="{path}"]'))
        wait_until(lambda: wd.run("return location.pathname") == path, 15, f"the page {path}")
        wait_until(lambda: not wd.find_all("css selector", "main [role=status]"), 15, f"{path} to load")
    return len(entries)


def open_syslog_receiver(wd, texts, port):
    wd.click(wd.css('aside a[href="/devices"]'))
    wait_until(lambda: wd.run("return location.pathname") == "/devices", 15, "the Devices page")
    wd.click(wd.by_text("button", texts.get("en", "devices.tabs.syslog"), limit=15))
    field = wd.css("#syslog-port")
    wd.type_into(field, str(port))
    wd.click(wd.by_text("button", texts.get("en", "devices.syslog.startButton")))
    wait_until(lambda: wd.by_text("button", texts.get("en", "devices.syslog.stopButton")), 10, "the receiver to start")


def flood_and_wait(wd, sender, port):
    """Floods the receiver; answers (send rate, slowest page answer in ms while it ran)."""
    proc = subprocess.Popen([sender, str(port), str(FLOOD_SIZE)], stdout=subprocess.PIPE, text=True)
    slowest = 0.0
    last = f"flood message number {FLOOD_SIZE - 1}"
    end = time.monotonic() + 60
    shown = False
    while time.monotonic() < end:
        began = time.monotonic()
        top = wd.run("const r = document.querySelector('[data-testid=syslog-row]'); return r ? r.innerText : ''")
        slowest = max(slowest, (time.monotonic() - began) * 1000)
        if proc.poll() is not None and last in (top or ""):
            shown = True
            break
        time.sleep(0.05)
    rate = float(proc.communicate()[0].strip() or 0)
    if not shown:
        note("the last message of the flood did not reach the page within 60 s")
    return rate, slowest


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", required=True)
    ap.add_argument("--web-src", required=True)
    ap.add_argument("--work", required=True)
    opts = ap.parse_args()
    texts = Texts(opts.web_src)

    print("\n== window: start-up and memory, ours vs a minimal WebKitGTK window", flush=True)
    try:
        minimal, sender = build_helpers(opts.work)
    except (subprocess.CalledProcessError, FileNotFoundError) as e:
        note(f"not run: the helper programs could not be built ({e})")
        return 0

    def measure(driver, wd):
        ours = Program(driver, wd, os.path.realpath(opts.binary), "Vorlinde")
        base = Program(driver, wd, minimal, "MinimalWindow")
        figures = {k: [] for k in ("ours_start", "base_start", "ours_pss", "base_pss", "ours_pages_pss")}
        pages = 0
        last_breakdown = ""
        for _ in range(ROUNDS):
            for prog, key in ((ours, "ours"), (base, "base")):
                figures[f"{key}_start"].append(prog.start())
                time.sleep(SETTLE)
                figures[f"{key}_pss"].append(pss_mib(prog.pids()))
                if prog is ours:
                    pages = visit_every_page(wd, texts, opts.web_src)
                    time.sleep(SETTLE)
                    figures["ours_pages_pss"].append(pss_mib(prog.pids()))
                    last_breakdown = pss_by_process(prog.pids())
                prog.stop()

        med = {k: statistics.median(v) for k, v in figures.items()}
        row("start to page ready, vorlinde (median)", med["ours_start"], "s", 2)
        row("start to page ready, minimal window (median)", med["base_start"], "s", 2)
        row("ratio", med["ours_start"] / med["base_start"], "", 2)
        row("PSS after start, vorlinde (median)", med["ours_pss"], "MiB")
        row(f"PSS after visiting all {pages} pages, vorlinde (median)", med["ours_pages_pss"], "MiB")
        note("  by process after the last visit (MiB): " + last_breakdown)
        row("PSS after start, minimal window (median)", med["base_pss"], "MiB")
        row("ratio after start", med["ours_pss"] / med["base_pss"], "", 2)
        row("ratio after every page", med["ours_pages_pss"] / med["base_pss"], "", 2)
        for key, values in figures.items():
            note(f"  {key} per round: " + " ".join(f"{v:.2f}" for v in values))
        if FLOODS == 0:
            return

        print("\n== window: memory over syslog floods (500,000 datagrams each) and after clearing the list",
              flush=True)
        ours.start()
        pro_shell(wd, texts)
        syslog_port = free_port()
        open_syslog_receiver(wd, texts, syslog_port)
        time.sleep(SETTLE)
        row("PSS before the floods", pss_mib(ours.pids()), "MiB")
        note("  by process (MiB): " + pss_by_process(ours.pids()))
        for i in range(FLOODS):
            rate, slowest = flood_and_wait(wd, sender, syslog_port)
            time.sleep(SETTLE)
            row(f"PSS after flood {i + 1} ({rate / 1000:.0f}k datagrams/s)", pss_mib(ours.pids()), "MiB")
            row(f"  slowest page answer during flood {i + 1}", slowest, "ms", 0)
            note("  by process (MiB): " + pss_by_process(ours.pids()))
        wd.click(wd.by_text("button", texts.get("en", "devices.syslog.clearButton")))
        wait_until(lambda: not wd.find_all("css selector", "[data-testid=syslog-row]"), 10, "the list to empty")
        time.sleep(SETTLE)
        row("PSS after the list was cleared", pss_mib(ours.pids()), "MiB")
        note("  by process (MiB): " + pss_by_process(ours.pids()))
        time.sleep(15)  # the web process's collector and allocator give memory back on their own time
        row("PSS 15 s later", pss_mib(ours.pids()), "MiB")
        note("  by process (MiB): " + pss_by_process(ours.pids()))
        ours.stop()

    return under_driver(opts.work, "window bench", measure)


if __name__ == "__main__":
    sys.exit(main())
