"""1 GB printed in an SSH pane of the real window, beside OpenSSH's `ssh -tt` writing to a file.

Started by bench/ssh_window/run.sh inside a virtual display. Starts an sshd of its own on
loopback (its own host key, a throw-away user with its own client key; all removed at the end),
then, driven through WebKitWebDriver like the end-to-end test:

  ours   the vault is made and the connection saved through the page's bridge, the connection is
         opened in a pane of the Terminal page by clicking it, and the pane is given
         `head -c 750000000 /dev/zero | base64` between two markers (1,013 MB of output): the
         time from the command to the end marker shown in the pane; the PSS of the web process
         and of all the program's processes at the start, their peak and at the end; the slowest
         bridge call (a vault_status through the page's bridge, timed in the page and around the
         driver's round trip) while the output runs.
  peer   `ssh -tt` with the same command, its output to a file: the same time.

Alternately, ROUNDS times each (SSH_WINDOW_BENCH_ROUNDS). Prints figures; never fails the run.
"""

import argparse
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "e2e"))
sys.path.insert(0, os.path.join(here, "..", "window"))
from drive import ConsoleLog, Texts, WebDriver, free_port, wait_until  # noqa: E402
from window_bench import Program, note, pro_shell, pss_mib, row  # noqa: E402

ROUNDS = int(os.environ.get("SSH_WINDOW_BENCH_ROUNDS", "2"))
COMMAND = "stty -echo; echo BEGIN-$((6*7)); head -c 750000000 /dev/zero | base64; echo END-$((6*7))"
GOAL_PSS_GROWTH = 100  # MiB above the start
GOAL_CALL_MS = 100


class Sshd:
    """An sshd on loopback with a throw-away user, as the terminal tests' fixture has it."""

    def __init__(self):
        # A folder of its own that the user can enter (the bench's work folder is the driver's alone).
        self.dir = tempfile.mkdtemp(prefix="vorlinde-bench-sshd-")
        os.chmod(self.dir, 0o755)
        self.user = f"vlwin{os.getpid()}"
        self.user_made = False
        self.proc = None
        d = self.dir
        for name in ("host", "client"):
            subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", name, "-f", f"{d}/{name}"], check=True)
        shutil.copy(f"{d}/client.pub", f"{d}/authorized_keys")
        with open(f"{d}/client") as f:
            self.key = f.read()
        subprocess.run(["useradd", "-M", "-d", d, "-s", "/bin/sh", self.user], check=True)
        self.user_made = True
        # A user without a password is locked, and sshd without PAM lets no locked user in.
        subprocess.run(["chpasswd"], input=f"{self.user}:Pw-{os.getpid()}-{os.urandom(8).hex()}\n", text=True,
                       check=True)
        with open(f"{d}/sshd_config", "w") as f:
            f.write(f"HostKey {d}/host\nListenAddress 127.0.0.1\nPidFile none\nUsePAM no\nStrictModes no\n"
                    "PasswordAuthentication no\nKbdInteractiveAuthentication no\nPubkeyAuthentication yes\n"
                    f"AuthorizedKeysFile {d}/authorized_keys\nPermitRootLogin no\nAllowUsers {self.user}\n")
        os.makedirs("/run/sshd", exist_ok=True)
        self.port = free_port()
        self.proc = subprocess.Popen(["/usr/sbin/sshd", "-D", "-e", "-f", f"{d}/sshd_config", "-p", str(self.port)],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def listening():
            with socket.socket() as s:
                return s.connect_ex(("127.0.0.1", self.port)) == 0
        wait_until(listening, 10, "sshd")

    def close(self):
        if self.proc:
            self.proc.terminate()
            self.proc.wait(10)
        if self.user_made:
            subprocess.run(["userdel", "-f", self.user], stderr=subprocess.DEVNULL)
        shutil.rmtree(self.dir, ignore_errors=True)


BRIDGE_CALL = """
const done = arguments[0];
const began = performance.now();
window.__VORLINDE_IPC__.invoke("vault_status", {}).then(
  () => done(performance.now() - began), (e) => done(-1));
"""

PANE_TEXT = "const r = document.querySelector('.xterm-rows'); return r ? r.innerText : ''"


def web_process_pss(prog):
    return pss_mib([p for p in prog.pids() if os.path.basename(os.path.realpath(f"/proc/{p}/exe")) == "WebKitWebProcess"])


def ours_once(wd, prog, texts, sshd, round_no, log):
    """One round in a fresh program; answers the figures."""
    log.new_lines()
    prog.start()
    # The first round makes the vault and saves the connection; later rounds unlock it.
    made = wd.run_async(
        "const done = arguments[1]; const ipc = window.__VORLINDE_IPC__; const master = 'a long master password';"
        " ipc.invoke('vault_status', {}).then((s) => s.exists ? ipc.invoke('vault_unlock', {master}) :"
        " ipc.invoke('vault_init', {master}).then(() => ipc.invoke('save_connection', {connection: {name: 'benchbox',"
        f" protocol: 'ssh', host: '127.0.0.1', port: {sshd.port}, username: '{sshd.user}', authKind: 'key'}},"
        " secret: arguments[0]})))"
        ".then(() => done('ok'), (e) => done('error ' + e));", sshd.key)
    if made != "ok":
        raise RuntimeError(f"the vault or the connection: {made}")
    pro_shell(wd, texts)
    wd.click(wd.css('aside a[href="/terminal"]'))
    wd.click(wd.find("xpath", "//button[contains(normalize-space(.), 'benchbox')]", 15))
    try:
        wait_until(lambda: "$" in (wd.run(PANE_TEXT) or ""), 20, "the remote prompt")
    except RuntimeError:
        raise RuntimeError("no remote prompt; the pane shows: " + repr((wd.run(PANE_TEXT) or "")[-400:])) from None
    time.sleep(3)
    pss_start, web_start = pss_mib(prog.pids()), web_process_pss(prog)
    pss_peak, web_peak = pss_start, web_start
    slowest_page, slowest_round_trip = 0.0, 0.0
    pane = usable_pane(wd)
    began = time.monotonic()
    wd.run_async("const done = arguments[2]; window.__VORLINDE_IPC__.invoke('terminal_write',"
                 " {paneId: arguments[0], data: arguments[1]}).then(() => done(true), (e) => done(String(e)));",
                 pane, COMMAND + "\n")
    finished = None
    while time.monotonic() - began < 600:
        t = time.monotonic()
        page_ms = wd.run_async(BRIDGE_CALL, timeout=120)
        slowest_round_trip = max(slowest_round_trip, (time.monotonic() - t) * 1000)
        slowest_page = max(slowest_page, page_ms)
        pss_peak = max(pss_peak, pss_mib(prog.pids()))
        web_peak = max(web_peak, web_process_pss(prog))
        if "END-42" in (wd.run(PANE_TEXT) or ""):
            finished = time.monotonic() - began
            break
        time.sleep(0.2)
    time.sleep(3)
    pss_end, web_end = pss_mib(prog.pids()), web_process_pss(prog)
    prog.stop()
    # The emulator says so on the page's console whenever it drops output.
    discarded = sum("write data discarded" in line for line in log.new_lines())
    if finished is None:
        note(f"round {round_no}: the end marker did not show within 600 s")
    return {"seconds": finished, "web": (web_start, web_peak, web_end), "all": (pss_start, pss_peak, pss_end),
            "page_ms": slowest_page, "round_trip_ms": slowest_round_trip, "discarded": discarded}


def usable_pane(wd):
    """The pane the click opened (the active one)."""
    path = wd.run("return location.pathname")
    return path.rsplit("/", 1)[-1] if path.startswith("/terminal/pane-") else "pane-0"


def peer_once(sshd, work):
    key = os.path.join(work, "client_key")
    with open(key, "w") as f:
        f.write(sshd.key)
    os.chmod(key, 0o600)
    out = os.path.join(work, "ssh-out")
    began = time.monotonic()
    with open(out, "wb") as f:
        subprocess.run(["ssh", "-tt", "-F", "/dev/null", "-i", key, "-o", "BatchMode=yes", "-o",
                        "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-p", str(sshd.port),
                        f"{sshd.user}@127.0.0.1", COMMAND], stdout=f, stderr=subprocess.DEVNULL, timeout=600)
    seconds = time.monotonic() - began
    size = os.path.getsize(out)
    os.remove(out)
    return seconds, size


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", required=True)
    ap.add_argument("--web-src", required=True)
    ap.add_argument("--work", required=True)
    opts = ap.parse_args()
    texts = Texts(opts.web_src)
    print("\n== SSH pane in the real window: 1 GB printed (head -c 750000000 /dev/zero | base64), ours vs ssh -tt",
          flush=True)
    log = ConsoleLog(os.path.join(opts.work, "driver.log"))
    sshd = None
    driver = None
    wd = None
    try:
        sshd = Sshd()
        port = free_port()
        driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], stdout=log.file, stderr=subprocess.STDOUT,
                                  start_new_session=True)
        wd = WebDriver(port)
        wait_until(lambda: wd.call("GET", "/status", timeout=5).get("ready"), 20, "WebKitWebDriver")
        ours = Program(driver, wd, os.path.realpath(opts.binary), "Vorlinde")
        rounds, peer = [], []
        for r in range(ROUNDS):
            rounds.append(ours_once(wd, ours, texts, sshd, r + 1, log))
            seconds, size = peer_once(sshd, opts.work)
            peer.append(seconds)
            note(f"round {r + 1}: ours {rounds[-1]['seconds'] or float('nan'):.1f} s, ssh -tt {seconds:.1f} s"
                 f" ({size / 1e6:.0f} MB to the file)")
        done = [x["seconds"] for x in rounds if x["seconds"] is not None]
        if done:
            row("vorlinde SSH pane in the window (median)", statistics.median(done), "s", 2)
        row("ssh -tt to a file (median)", statistics.median(peer), "s", 2)
        if done:
            row("ratio ours / ssh -tt", statistics.median(done) / statistics.median(peer), "", 2)
        for i, x in enumerate(rounds):
            ws, wp, we = x["web"]
            a_s, a_p, a_e = x["all"]
            row(f"round {i + 1}: web process PSS start", ws, "MiB")
            row(f"round {i + 1}: web process PSS peak (goal <= start + {GOAL_PSS_GROWTH})", wp, "MiB")
            row(f"round {i + 1}: web process PSS end", we, "MiB")
            row(f"round {i + 1}: all processes PSS start / peak / end", a_s, f"/ {a_p:.0f} / {a_e:.0f} MiB")
            row(f"round {i + 1}: slowest bridge call in the page (goal <= {GOAL_CALL_MS})", x["page_ms"], "ms", 0)
            row(f"round {i + 1}: slowest bridge call with the driver's round trip", x["round_trip_ms"], "ms", 0)
            row(f"round {i + 1}: the emulator's \"write data discarded\" warnings (goal 0)", x["discarded"], "", 0)
    except BaseException as e:  # reported; the figures so far stand
        note(f"ssh window bench stopped: {e or type(e).__name__}")
        sys.stdout.write(log.tail(2000) + "\n")
    finally:
        if wd is not None:
            try:
                wd.stop()
            except Exception:
                pass
        if driver is not None:
            try:
                os.killpg(driver.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        if sshd is not None:
            sshd.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
