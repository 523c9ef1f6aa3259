"""Drives the real program through WebKitWebDriver with plain W3C WebDriver calls.

Started by e2e/run.sh inside a virtual display. Every process this script starts is ended in
its `finally`, also when a check fails.
"""

import argparse
import base64
import json
import os
import signal
import socket
import subprocess
import sys
import time
import urllib.error
import urllib.request

FAILURES = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        FAILURES.append(what)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebDriver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

    def call(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            raise RuntimeError(f"{method} {path}: {e.code} {e.read().decode(errors='replace')}") from None

    def s(self, method, path, body=None, timeout=60):
        return self.call(method, f"/session/{self.session}{path}", body, timeout)

    def run(self, script, *args):
        return self.s("POST", "/execute/sync", {"script": script, "args": list(args)})

    def run_async(self, script, *args, timeout=90):
        return self.s("POST", "/execute/async", {"script": script, "args": list(args)}, timeout=timeout)


def wait_until(fn, limit, what):
    end = time.monotonic() + limit
    last = None
    while time.monotonic() < end:
        try:
            last = fn()
            if last:
                return last
        except Exception as e:  # the page may not answer while it loads
            last = e
        time.sleep(0.2)
    raise RuntimeError(f"timed out waiting for {what} (last: {last})")


PING_SCRIPT = """
const done = arguments[arguments.length - 1];
const ipc = window.__VORLINDE_IPC__;
const lines = [];
let finished = false;
const finish = (extra) => {
  if (finished) return;
  finished = true;
  done(Object.assign({ lines }, extra));
};
(async () => {
  try {
    const offData = await ipc.listen("ping://data", (e) => lines.push(e.payload));
    const offStopped = await ipc.listen("ping://stopped", async (e) => {
      await offData();
      await offStopped();
      finish({ stopped: true, payload: e.payload });
    });
    const result = await ipc.invoke("start_ping", { options: { host: "127.0.0.1", count: 3 } });
    if (result !== null) finish({ error: "start_ping answered " + JSON.stringify(result) });
    setTimeout(() => finish({ error: "no ping://stopped within 45 s" }), 45000);
  } catch (err) {
    finish({ error: String(err) });
  }
})();
"""

REFUSALS_SCRIPT = """
const done = arguments[arguments.length - 1];
const ipc = window.__VORLINDE_IPC__;
const outcome = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
Promise.all([
  outcome(ipc.invoke("plugin:fs|read_file", { path: "/etc/hostname" })),
  outcome(ipc.invoke("no_such_command")),
  outcome(ipc.invoke("check_permission", { permission: "location" })),
  outcome(ipc.invoke("plugin:fs|write_file", { path: "/tmp/vorlinde-e2e-not-chosen", data: [1, 2, 3] })),
]).then(done);
"""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--screenshot", required=True)
    opts = ap.parse_args()

    log_path = os.path.join(opts.work, "driver.log")
    log = open(log_path, "w+b")
    port = free_port()
    # The driver starts the program; both live in a process group of their own so that the
    # whole tree can be ended at once.
    driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], stdout=log, stderr=subprocess.STDOUT,
                              start_new_session=True)
    wd = WebDriver(port)
    try:
        wait_until(lambda: wd.call("GET", "/status", timeout=5).get("ready"), 30, "WebKitWebDriver")
        caps = {"capabilities": {"alwaysMatch": {
            "browserName": "Vorlinde",
            "webkitgtk:browserOptions": {"binary": opts.binary, "args": ["--automation"]},
        }}}
        created = wd.call("POST", "/session", caps, timeout=90)
        wd.session = created["sessionId"]
        check(created["capabilities"].get("browserName") == "Vorlinde", "session's browserName is the application name")
        wd.s("POST", "/timeouts", {"script": 90000})

        state = wait_until(lambda: (lambda s: s if s and s[0] == "complete" else None)(
            wd.run("return [document.readyState, location.href, !!window.__VORLINDE_IPC__,"
                   " document.body ? document.body.innerText.length : 0]")), 60, "the page")
        check(state[1].startswith("vorlinde://app/"), f"page served from the app origin ({state[1]})")
        check(state[2], "bridge object present on the page")
        wait_until(lambda: wd.run("return document.body.innerText.trim().length > 0"), 30, "rendered text")
        check(True, "page rendered text")

        rect = wd.s("GET", "/window/rect")
        check(rect["width"] == 1280 and rect["height"] == 832, f"window is 1280 x 832 ({rect['width']} x {rect['height']})")

        wd.run("window.__e2eViolations = [];"
               "document.addEventListener('securitypolicyviolation',"
               " (e) => window.__e2eViolations.push(e.violatedDirective + ' ' + e.blockedURI));")

        ping = wd.run_async(PING_SCRIPT)
        replies = [l for l in ping.get("lines", []) if "bytes from 127.0.0.1" in l]
        check("error" not in ping, f"ping ran without error ({ping.get('error')})")
        check(len(replies) == 3, f"three reply lines ({len(replies)}: {replies})")
        check(ping.get("stopped") is True and ping.get("payload") is None, "ping://stopped with a null payload")

        refusals = wd.run_async(REFUSALS_SCRIPT)
        check(refusals[0] == {"err": "Command plugin:fs|read_file not allowed by ACL"}, f"fs read refused by ACL ({refusals[0]})")
        check(refusals[1] == {"err": "Command no_such_command not found"}, f"unknown command refused ({refusals[1]})")
        check(refusals[2] == {"ok": "notRequired"}, f"check_permission answers notRequired ({refusals[2]})")
        check("err" in refusals[3] and "forbidden path" in refusals[3]["err"],
              f"fs write outside a dialog-chosen path refused ({refusals[3]})")
        check(not os.path.exists("/tmp/vorlinde-e2e-not-chosen"), "nothing was written there")

        check(wd.run("return window.__e2eViolations") == [], "no content-policy violation while in use")
        log.flush()
        log.seek(0)
        console = log.read().decode(errors="replace")
        refused = [l for l in console.splitlines() if "Content Security Policy" in l or "Refused to" in l]
        check(refused == [], f"no content-policy refusal in the page's console since start ({refused[:3]})")

        # The policy is in force: an inline script is refused and reported.
        wd.run("const s = document.createElement('script'); s.textContent = 'window.__e2eInline = 1;';"
               " document.head.appendChild(s);")
        blocked = wait_until(lambda: wd.run("return window.__e2eViolations.length > 0"
                                            " ? [window.__e2eInline === undefined, window.__e2eViolations[0]] : null"),
                             10, "the inline-script refusal")
        check(blocked[0] and blocked[1].startswith("script-src"), f"inline script refused by script-src ({blocked})")

        # Leaving the app's origin is refused.
        wd.run("location.href = 'https://example.com/';")
        time.sleep(1)
        check(wd.run("return location.href").startswith("vorlinde://app/"), "navigation away from the app refused")

        shot = wd.s("GET", "/screenshot")
        with open(opts.screenshot, "wb") as f:
            f.write(base64.b64decode(shot))
        check(os.path.getsize(opts.screenshot) > 1000, f"screenshot saved to {opts.screenshot}")
    except Exception as e:
        FAILURES.append(str(e))
        print(f"FAIL {e}", flush=True)
    finally:
        if wd.session:
            try:
                wd.call("DELETE", f"/session/{wd.session}", timeout=10)
            except Exception:
                pass
        try:
            os.killpg(driver.pid, signal.SIGTERM)
            driver.wait(timeout=10)
        except Exception:
            pass
        try:
            os.killpg(driver.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        if FAILURES:
            log.seek(0)
            sys.stdout.write("--- driver and program output ---\n" + log.read().decode(errors="replace")[-4000:])
        log.close()

    print(f"e2e: {'FAILED: ' + str(len(FAILURES)) if FAILURES else 'passed'}")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
