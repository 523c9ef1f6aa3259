"""Drives the real program through WebKitWebDriver with plain W3C WebDriver calls.

Started by e2e/run.sh inside a virtual display. The program is started twice with the same data
folder (the second start checks what the first one stored). Every process this script starts is
ended in its `finally`, also when a check fails or the run is interrupted.
"""

import argparse
import base64
import glob
import hashlib
import json
import os
import re
import signal
import socket
import subprocess
import sys
import threading
import time
import tty
import urllib.error
import urllib.request

FAILURES = []
RUN_LIMIT = 360  # seconds for the whole run; the page walk in every language and the late answers are most of it
LANGS = ["en", "fr", "de", "it", "es", "hi", "zh"]
SIZES = [(980, 640), (1280, 832)]  # the smallest window the program allows, and its usual size


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        FAILURES.append(what)


def note(what):
    print("note " + what, flush=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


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
        time.sleep(0.1)
    raise RuntimeError(f"timed out waiting for {what} (last: {last})")


def xpath_text(text):
    """An XPath string literal for any text (XPath 1.0 has no escapes)."""
    if '"' not in text:
        return f'"{text}"'
    return "concat(" + ", '\"', ".join(f'"{p}"' for p in text.split('"')) + ")"


class Texts:
    """The interface's texts, read from the catalogue files the page was built from."""

    def __init__(self, web_src):
        self.by_lang = {}
        for path in glob.glob(os.path.join(web_src, "locales", "*", "*.json")):
            lang = os.path.basename(os.path.dirname(path))
            section = os.path.splitext(os.path.basename(path))[0]
            with open(path, encoding="utf-8") as f:
                self.by_lang.setdefault(lang, {})[section] = json.load(f)

    def has(self, lang, key):
        node = self.by_lang.get(lang, {})
        for part in key.split("."):
            if not isinstance(node, dict) or part not in node:
                return False
            node = node[part]
        return isinstance(node, str)

    def keys(self):
        """Every dotted key of every language (plural forms also without their suffix)."""
        found = set()

        def walk(node, prefix):
            for k, v in node.items():
                path = f"{prefix}.{k}" if prefix else k
                if isinstance(v, dict):
                    walk(v, path)
                else:
                    found.add(path)
                    found.add(re.sub(r"_(zero|one|two|few|many|other)$", "", path))
        for sections in self.by_lang.values():
            walk(sections, "")
        return found

    def get(self, lang, key):
        node = self.by_lang[lang]
        for part in key.split("."):
            node = node[part]
        return node


def nav_entries(web_src):
    """(path, label) of every page of the pro shell, in sidebar order, then Settings."""
    with open(os.path.join(web_src, "shell", "nav.ts"), encoding="utf-8") as f:
        source = f.read()
    return re.findall(r'path:\s*"([^"]+)",\s*label:\s*"([^"]+)"', source)


def group_processes(pgid):
    """{pid: executable} of the live processes in a process group."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if fields[0] != "Z" and int(fields[2]) == pgid:
                found[int(entry)] = os.path.realpath(f"/proc/{entry}/exe")
        except (OSError, IndexError, ValueError):
            continue  # ended meanwhile, or not ours to read
    return found


class LateSender:
    """A peer on loopback that takes every connection and answers it only after `delay` seconds:
    it sends a short text and closes. A call to it is answered that late, successfully."""

    def __init__(self, delay):
        self.delay = delay
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.lock = threading.Lock()
        self.accepted = 0
        self.answered = 0
        self.stopping = threading.Event()
        threading.Thread(target=self._accept, daemon=True).start()

    def text(self):
        return f"late after {self.delay} s"

    def _accept(self):
        while not self.stopping.is_set():
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with self.lock:
                self.accepted += 1
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        with conn:
            if self.stopping.wait(self.delay):
                return
            conn.sendall(self.text().encode())
        with self.lock:
            self.answered += 1

    def counts(self):
        with self.lock:
            return self.accepted, self.answered

    def close(self):
        self.stopping.set()
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


class WebDriver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

    def call(self, method, path, body=None, timeout=30):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            raise RuntimeError(f"{method} {path}: {e.code} {e.read().decode(errors='replace')}") from None

    def s(self, method, path, body=None, timeout=30):
        return self.call(method, f"/session/{self.session}{path}", body, timeout)

    def start(self, binary):
        caps = {"capabilities": {"alwaysMatch": {
            "browserName": "Vorlinde",
            "webkitgtk:browserOptions": {"binary": binary, "args": ["--automation"]},
        }}}
        created = self.call("POST", "/session", caps, timeout=60)
        self.session = created["sessionId"]
        self.s("POST", "/timeouts", {"script": 60000})
        return created

    def stop(self):
        if self.session:
            session, self.session = self.session, None
            try:
                self.call("DELETE", f"/session/{session}", timeout=15)
            except RuntimeError as e:
                # Closing the window ends the program, which may end the session before the answer.
                if "no such window" not in str(e):
                    raise

    def run(self, script, *args):
        return self.s("POST", "/execute/sync", {"script": script, "args": list(args)})

    def run_async(self, script, *args, timeout=60):
        return self.s("POST", "/execute/async", {"script": script, "args": list(args)}, timeout=timeout)

    def find_all(self, using, value):
        return [next(iter(e.values())) for e in self.s("POST", "/elements", {"using": using, "value": value})]

    def find(self, using, value, limit=10):
        return wait_until(lambda: (self.find_all(using, value) or [None])[0], limit, f"element {value}")

    def css(self, selector, limit=10):
        return self.find("css selector", selector, limit)

    def by_text(self, tag, text, limit=10):
        return self.find("xpath", f"//{tag}[normalize-space(.)={xpath_text(text)}]", limit)

    def click(self, element):
        self.s("POST", f"/element/{element}/click", {})

    def type_into(self, element, text):
        self.s("POST", f"/element/{element}/clear", {})
        self.s("POST", f"/element/{element}/value", {"text": text})

    def text(self):
        return self.run("return document.body.innerText")

    def screenshot(self, path):
        # What is in the page is drawn: fonts loaded, then two frames.
        self.run_async("const done = arguments[0]; document.fonts.ready.then(() =>"
                       " requestAnimationFrame(() => requestAnimationFrame(() => done(true))));", timeout=15)
        # The window draws without a GL compositor, and there the driver's screenshot waits for
        # the page's next drawing, which never comes while nothing changes. A corner square
        # switched between two fully transparent colours gives it one without changing a pixel.
        self.run("window.__e2eRepaint = setInterval(() => {"
                 " let d = document.getElementById('__e2e_repaint');"
                 " if (!d) { d = document.createElement('div'); d.id = '__e2e_repaint';"
                 " d.style.cssText = 'position:fixed;left:0;top:0;width:4px;height:4px;pointer-events:none';"
                 " document.documentElement.appendChild(d); }"
                 " d.style.backgroundColor = d.style.backgroundColor === 'rgba(0, 0, 0, 0)'"
                 " ? 'rgba(255, 255, 255, 0)' : 'rgba(0, 0, 0, 0)'; }, 20);")
        try:
            shot = self.s("GET", "/screenshot")
        finally:
            self.run("clearInterval(window.__e2eRepaint); document.getElementById('__e2e_repaint')?.remove();")
        with open(path, "wb") as f:
            f.write(base64.b64decode(shot))
        check(os.path.getsize(path) > 1000, f"screenshot saved to {path}")


class ConsoleLog:
    """The output of the driver and the program; under automation the page's console goes there."""

    def __init__(self, path):
        self.file = open(path, "w+b")
        self.seen = 0

    def new_lines(self):
        self.file.flush()
        self.file.seek(self.seen)
        chunk = self.file.read()
        self.seen += len(chunk)
        self.file.seek(0, os.SEEK_END)
        return chunk.decode(errors="replace").splitlines()

    def tail(self, n):
        self.file.seek(0)
        return self.file.read().decode(errors="replace")[-n:]


# Text made and dropped as a flood of terminal output or syslog rows makes it: 64 strings of 32 KB
# a turn, 19,200 in all (630 MB); only the newest 128 (4 MB) stay reachable.
CHURN_SCRIPT = """
const done = arguments[arguments.length - 1];
const keep = [];
let made = 0;
const turn = () => {
  for (let i = 0; i < 64; i++, made++) {
    keep.push((String.fromCharCode(65 + made % 26).repeat(32768) + made).split("").join(""));
    if (keep.length > 128) keep.shift();
  }
  if (made < 19200) setTimeout(turn, 0); else done(made);
};
turn();
"""

WATCH_SCRIPT = """
window.__e2eViolations = [];
window.__e2eErrors = [];
document.addEventListener('securitypolicyviolation',
  (e) => window.__e2eViolations.push(e.violatedDirective + ' ' + e.blockedURI));
window.addEventListener('error', (e) => window.__e2eErrors.push(String(e.message)));
window.addEventListener('unhandledrejection', (e) => window.__e2eErrors.push('unhandled: ' + String(e.reason)));
"""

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
    setTimeout(() => finish({ error: "no ping://stopped within 30 s" }), 30000);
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


LATE_CALLS_SCRIPT = """
const done = arguments[arguments.length - 1];
const [atOnce, inARow, times] = [arguments[0], arguments[1], arguments[2]];
const ipc = window.__VORLINDE_IPC__;
const pull = (port) =>
  ipc.invoke("beam_pull_payload", { ip: "127.0.0.1", port }).then((v) => ({ ok: v }), (e) => ({ err: String(e) }));
(async () => {
  const together = Promise.all(atOnce.map(pull));
  const row = [];
  for (let i = 0; i < times; i++) row.push(await pull(inARow));
  done({ together: await together, row });
})();
"""

# What the page shows that a reader should never see: text cut by its box (not an ellipsis,
# not a scrolling area), a hidden element that still shows, and the visible text itself.
LOOK_SCRIPT = """
const cut = [];
const hiddenShown = [];
const texts = [];
const describe = (el) => el.tagName.toLowerCase() + (el.className && typeof el.className === 'string'
  ? '.' + el.className.trim().split(/\\s+/).slice(0, 4).join('.') : '') + ' "' + el.textContent.trim().slice(0, 40) + '"';
for (const el of document.querySelectorAll('[hidden]')) {
  if (getComputedStyle(el).display !== 'none') hiddenShown.push(describe(el));
}
const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
const owners = new Set();
for (let n = walker.nextNode(); n; n = walker.nextNode()) {
  const text = n.textContent.trim();
  const el = n.parentElement;
  if (!text || !el || el.closest('script, style, noscript, svg, .xterm, option')) continue;
  const box = el.getBoundingClientRect();
  if (box.width === 0 || box.height === 0) continue;
  texts.push(text);
  owners.add(el);
}
for (const el of owners) {
  if (el.clientWidth <= 1 || ['INPUT', 'TEXTAREA', 'SELECT'].includes(el.tagName)) continue;  // 1 px: text for screen readers only
  const cs = getComputedStyle(el);
  if (cs.overflowX === 'auto' || cs.overflowX === 'scroll') continue;
  // Cutting with an ellipsis is meant only where the whole text is a hover away (a title).
  if (cs.textOverflow === 'ellipsis' && el.closest('[title]')) continue;
  if (el.scrollWidth > el.clientWidth + 1) cut.push(describe(el) + ' ' + el.scrollWidth + '>' + el.clientWidth);
}
// A choice box cuts its shown choice without an ellipsis: measure it against the room inside.
const pen = document.createElement('canvas').getContext('2d');
for (const el of document.querySelectorAll('select')) {
  const box = el.getBoundingClientRect();
  const option = el.options[el.selectedIndex];
  if (box.width === 0 || !option) continue;
  const cs = getComputedStyle(el);
  pen.font = cs.font;
  const room = el.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
  const need = pen.measureText(option.text).width;
  if (need > room + 1) cut.push(describe(el) + ' choice "' + option.text + '" ' + Math.ceil(need) + '>' + Math.floor(room));
}
// A value in a monospace font broken inside a word that would fit on a line of its own (the
// break falls between two letters or digits, and the run of letters and digits around it is no
// wider than the box).
const midWord = [];
const wordChar = /[\\p{L}\\p{N}]/u;
const piece = document.createRange();
for (const el of owners) {
  const cs = getComputedStyle(el);
  if (!/mono/i.test(cs.fontFamily) || el.closest('pre, textarea, .xterm')) continue;
  const room = el.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
  for (const node of el.childNodes) {
    const text = node.nodeType === Node.TEXT_NODE ? node.textContent : '';
    if (text.length < 2 || text.length > 400) continue;
    piece.selectNodeContents(node);
    if (piece.getClientRects().length < 2) continue;  // on one line
    let lastTop = null;
    for (let i = 0; i < text.length; i++) {
      piece.setStart(node, i);
      piece.setEnd(node, i + 1);
      const r = piece.getClientRects()[0];
      if (!r) continue;
      if (lastTop !== null && r.top > lastTop + 1 && wordChar.test(text[i]) && wordChar.test(text[i - 1])) {
        let a = i - 1;
        while (a > 0 && wordChar.test(text[a - 1])) a--;
        let b = i;
        while (b < text.length && wordChar.test(text[b])) b++;
        const word = text.slice(a, b);
        // Its width as drawn: the sum of its pieces on the two lines.
        piece.setStart(node, a);
        piece.setEnd(node, b);
        const width = Array.from(piece.getClientRects()).reduce((sum, rect) => sum + rect.width, 0);
        if (width <= room) {
          midWord.push(describe(el) + ' breaks "' + word + '" at ' + (i - a) + ' (' + Math.round(width) + ' px in ' + room + ')');
          break;
        }
      }
      lastTop = r.top;
    }
  }
}
// A drawing (a map, a chart) wider than a box around it, whether that box cuts it or scrolls it.
const wide = [];
for (const svg of document.querySelectorAll('main svg')) {
  const box = svg.getBoundingClientRect();
  if (box.width <= 64 || box.height === 0) continue;  // icons
  for (let a = svg.parentElement; a && a !== document.body; a = a.parentElement) {
    if (a.clientWidth === 0) continue;
    const left = a.getBoundingClientRect().left + a.clientLeft;
    if (box.left < left - 1 || box.right > left + a.clientWidth + 1) {
      wide.push('svg ' + (svg.getAttribute('aria-label') || svg.dataset.testid || '') + ' ' + Math.round(box.width)
        + ' px wide in ' + describe(a) + ' of ' + a.clientWidth + ' px');
      break;
    }
  }
}
// Controls drawn over one another: what a control draws (its box and its text, which may run out
// of it) reaching partly into another control's box. Only controls seen at their own centre count
// (not ones scrolled under a bar), and a control set wholly inside another's box (a button in a
// field) is meant to sit there.
const overlaps = [];
const controls = Array.from(document.querySelectorAll(
  'button, a[href], input:not([type=hidden]), select, textarea, [role=tab], [role=button]')).filter((el) => {
  const r = el.getBoundingClientRect();
  if (r.width < 2 || r.height < 2 || getComputedStyle(el).visibility === 'hidden') return false;
  const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  return !!top && (el.contains(top) || top.contains(el));
});
const extent = (el) => {
  const box = el.getBoundingClientRect();
  const e = { left: box.left, right: box.right, top: box.top, bottom: box.bottom };
  if (['SELECT', 'INPUT', 'TEXTAREA'].includes(el.tagName)) return e;
  const texts = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
  const inner = document.createRange();
  for (let n = texts.nextNode(); n; n = texts.nextNode()) {
    const owner = n.parentElement.getBoundingClientRect();
    if (!n.textContent.trim() || owner.width <= 1 || owner.height <= 1) continue;  // none, or for screen readers
    inner.selectNodeContents(n);
    const t = inner.getBoundingClientRect();
    if (t.width === 0 || t.height === 0) continue;
    e.left = Math.min(e.left, t.left); e.right = Math.max(e.right, t.right);
    e.top = Math.min(e.top, t.top); e.bottom = Math.max(e.bottom, t.bottom);
  }
  return e;
};
const inside = (a, b) => a.left >= b.left - 1 && a.right <= b.right + 1 && a.top >= b.top - 1 && a.bottom <= b.bottom + 1;
for (const a of controls) {
  const drawn = extent(a);
  for (const b of controls) {
    if (a === b || a.contains(b) || b.contains(a)) continue;
    const box = b.getBoundingClientRect();
    if (inside(box, a.getBoundingClientRect()) || inside(a.getBoundingClientRect(), box)) continue;
    const w = Math.min(drawn.right, box.right) - Math.max(drawn.left, box.left);
    const h = Math.min(drawn.bottom, box.bottom) - Math.max(drawn.top, box.top);
    if (w > 2 && h > 2) overlaps.push(describe(a) + ' runs into ' + describe(b) + ' (' + Math.round(w) + 'x' + Math.round(h) + ' px)');
  }
}
return { cut, hiddenShown, midWord, wide, overlaps, texts, body: document.body.innerText };
"""

# Chinese glyphs drawn with the page's font: each different from the others and from the box
# drawn for a character no font has.
GLYPH_SCRIPT = """
const font = getComputedStyle(document.body).fontFamily;
const draw = (s) => {
  const c = document.createElement('canvas');
  c.width = 64; c.height = 64;
  const g = c.getContext('2d');
  g.font = '40px ' + font;
  g.fillText(s, 4, 48);
  return c.toDataURL();
};
const missing = draw(String.fromCodePoint(0x10FFFD));
const glyphs = ['网', '络', '诊', '断'].map(draw);
return { font, distinct: new Set(glyphs).size, boxes: glyphs.filter((g) => g === missing).length };
"""

# Inside the guided home: the elements that scroll, and where the tab row starts.
HOME_LAYOUT_SCRIPT = """
const scrollers = Array.from(document.querySelectorAll('main *, [data-testid=home-scroller]')).filter((el) => {
  const cs = getComputedStyle(el);
  return (cs.overflowY === 'auto' || cs.overflowY === 'scroll') && el.scrollHeight > el.clientHeight + 1
    && el.getBoundingClientRect().height > 0;
});
const list = document.querySelector('[role=tablist]');
return { scrollers: scrollers.length, left: list ? list.getBoundingClientRect().left : null,
         width: list ? list.getBoundingClientRect().width : null };
"""

BAD_WORDS = re.compile(r"\bundefined\b|\bNaN\b|\[object Object\]")

class Run:
    def __init__(self, opts, wd, log):
        self.opts, self.wd, self.log = opts, wd, log
        self.texts = Texts(opts.web_src)

    def t(self, lang, key):
        return self.texts.get(lang, key)

    def shot(self, name):
        self.wd.screenshot(os.path.join(self.opts.shots, f"e2e-{name}.png"))

    def open_program(self):
        """Starts the program and waits for its page; the page's watchers are installed."""
        wd = self.wd
        created = wd.start(self.opts.binary)
        check(created["capabilities"].get("browserName") == "Vorlinde", "session's browserName is the application name")
        state = wait_until(lambda: (lambda s: s if s and s[0] == "complete" else None)(
            wd.run("return [document.readyState, location.href, !!window.__VORLINDE_IPC__]")), 30, "the page")
        check(state[1].startswith("vorlinde://app/"), f"page served from the app origin ({state[1]})")
        check(state[2], "bridge object present on the page")
        wait_until(lambda: wd.run("return document.body.innerText.trim().length > 0"), 20, "rendered text")
        wd.run(WATCH_SCRIPT)

    def clean_so_far(self, what):
        """No content-policy violation, page error or console error since the last look."""
        violations = self.wd.run("const v = window.__e2eViolations; window.__e2eViolations = []; return v")
        errors = self.wd.run("const v = window.__e2eErrors; window.__e2eErrors = []; return v")
        lines = self.log.new_lines()
        refused = [l for l in lines if "Content Security Policy" in l or "Refused to" in l]
        console_errors = [l for l in lines if re.search(r"CONSOLE [A-Z]+ ERROR", l)]
        check(violations == [] and refused == [], f"no content-policy violation {what} ({violations[:3]} {refused[:3]})")
        check(errors == [] and console_errors == [], f"no page or console error {what} ({errors[:3]} {console_errors[:3]})")

    # -- the bridge and the policy ----------------------------------------------------------------

    def bridge_and_policy(self):
        wd = self.wd
        rect = wd.s("GET", "/window/rect")
        check(rect["width"] == 1280 and rect["height"] == 832, f"window is 1280 x 832 ({rect['width']} x {rect['height']})")

        ping = wd.run_async(PING_SCRIPT)
        replies = [l for l in ping.get("lines", []) if "bytes from 127.0.0.1" in l]
        check("error" not in ping, f"ping through the bridge ran without error ({ping.get('error')})")
        check(len(replies) == 3, f"three reply lines ({len(replies)}: {replies})")
        check(ping.get("stopped") is True and ping.get("payload") is None, "ping://stopped with a null payload")

        refusals = wd.run_async(REFUSALS_SCRIPT)
        check(refusals[0] == {"err": "Command plugin:fs|read_file not allowed by ACL"}, f"fs read refused by ACL ({refusals[0]})")
        check(refusals[1] == {"err": "Command no_such_command not found"}, f"unknown command refused ({refusals[1]})")
        check(refusals[2] == {"ok": "notRequired"}, f"check_permission answers notRequired ({refusals[2]})")
        check("err" in refusals[3] and "forbidden path" in refusals[3]["err"],
              f"fs write outside a dialog-chosen path refused ({refusals[3]})")
        check(not os.path.exists("/tmp/vorlinde-e2e-not-chosen"), "nothing was written there")
        self.clean_so_far("since start")

        # The policy is in force: an inline script is refused and reported.
        wd.run("const s = document.createElement('script'); s.textContent = 'window.__e2eInline = 1;';"
               " document.head.appendChild(s);")
        blocked = wait_until(lambda: wd.run("return window.__e2eViolations.length > 0"
                                            " ? [window.__e2eInline === undefined, window.__e2eViolations[0]] : null"),
                             10, "the inline-script refusal")
        check(blocked[0] and blocked[1].startswith("script-src"), f"inline script refused by script-src ({blocked})")
        reported = []
        wait_until(lambda: reported.extend(self.log.new_lines()) or any("Refused to execute" in l for l in reported),
                   10, "the refusal in the page's console")

        # Leaving the app's origin is refused.
        wd.run("location.href = 'https://example.com/';")
        time.sleep(1)
        check(wd.run("return location.href").startswith("vorlinde://app/"), "navigation away from the app refused")
        wd.run("window.__e2eViolations = []; window.__e2eErrors = [];")
        self.shot("bridge")

    # -- answers that come late ------------------------------------------------------------------

    def late_answers(self):
        """Calls answered 12 s and more after they were made: several at once, several in a row,
        and some still waiting when the page reloads (their answers go nowhere). The window lives
        on and the next call is answered."""
        wd = self.wd
        senders = {d: LateSender(d) for d in (12, 13, 14, 15)}
        try:
            # Three calls are waiting when the page reloads.
            stale = senders[12]
            wd.run("window.__e2eOldPage = true; for (let i = 0; i < 3; i++) window.__VORLINDE_IPC__"
                   ".invoke('beam_pull_payload', { ip: '127.0.0.1', port: arguments[0] }).catch(() => {});",
                   stale.port)
            wait_until(lambda: stale.counts()[0] >= 3, 10, "the three calls to reach their peer")
            wd.run("setTimeout(() => location.reload(), 0)")
            wait_until(lambda: wd.run("return window.__e2eOldPage === undefined && document.readyState === 'complete'"
                                      " && !!window.__VORLINDE_IPC__"), 20, "the reloaded page")
            wd.run(WATCH_SCRIPT)
            # While their answers arrive (and are dropped), the new page makes its own late calls.
            in_a_row = senders[12]
            result = wd.run_async(LATE_CALLS_SCRIPT, [senders[d].port for d in (12, 13, 14, 15)], in_a_row.port, 3,
                                  timeout=60)
            expected = [{"ok": senders[d].text()} for d in (12, 13, 14, 15)]
            check(result["together"] == expected, f"four calls at once each answered 12-15 s later ({result['together']})")
            check(result["row"] == [{"ok": in_a_row.text()}] * 3, f"three calls in a row each answered 12 s later ({result['row']})")
            check(stale.counts()[1] >= 3, f"the calls of the reloaded page were answered by their peer ({stale.counts()})")
        finally:
            for sender in senders.values():
                sender.close()
        ping = wd.run_async(PING_SCRIPT)
        replies = [l for l in ping.get("lines", []) if "bytes from 127.0.0.1" in l]
        check("error" not in ping and len(replies) == 3, f"after the late answers a ping still answers ({ping.get('error')}, {len(replies)} lines)")
        self.clean_so_far("after the late answers")

    # -- a pane's output through the bridge --------------------------------------------------------

    def pane_output_through_the_bridge(self):
        """What a session reads reaches the page's listener whole and in order: 3 MiB of random
        bytes through a serial session on a pseudo-terminal, the events' long texts coming beside
        their batch, the short ones within it."""
        wd = self.wd
        pane = f"pane-e2e-output-{os.getpid()}"
        master, slave = os.openpty()
        try:
            path = os.ttyname(slave)
            tty.setraw(slave)
            opened = wd.run_async(
                "const done = arguments[2]; const ipc = window.__VORLINDE_IPC__; window.__e2eOutput = [];"
                " ipc.listen('terminal://data', (e) => { if (e.payload.paneId === arguments[0])"
                " window.__e2eOutput.push(e.payload.data); })"
                ".then(() => ipc.invoke('terminal_connect_serial', { paneId: arguments[0], path: arguments[1], baud: 115200 }))"
                ".then(() => done('ok'), (e) => done(String(e)));", pane, path)
            check(opened == "ok", f"a serial session on {path} opened with a listener for its output ({opened})")
            data = os.urandom(3 << 20)
            os.set_blocking(master, False)
            written = 0
            deadline = time.monotonic() + 30
            while written < len(data) and time.monotonic() < deadline:
                try:
                    written += os.write(master, data[written:written + 65536])
                except BlockingIOError:
                    time.sleep(0.005)
            check(written == len(data), f"the session read all {len(data)} bytes ({written})")
            received = lambda: wd.run("return window.__e2eOutput.reduce((n, d) => n + atob(d).length, 0)")
            try:
                wait_until(lambda: received() >= len(data), 20, "the output in the page")
            except RuntimeError:
                pass
            got = wd.run_async(
                "const done = arguments[0]; const parts = window.__e2eOutput.map((d) => Uint8Array.from(atob(d), (c) => c.charCodeAt(0)));"
                " const all = new Uint8Array(parts.reduce((n, p) => n + p.length, 0)); let at = 0;"
                " for (const p of parts) { all.set(p, at); at += p.length; }"
                " crypto.subtle.digest('SHA-256', all).then((h) => done([all.length, parts.length, Math.max(...parts.map((p) => p.length)),"
                " Array.from(new Uint8Array(h)).map((b) => b.toString(16).padStart(2, '0')).join('')]));")
            check(got[0] == len(data) and got[3] == hashlib.sha256(data).hexdigest(),
                  f"the page received exactly what the session read, in order ({got[0]} bytes in {got[1]} events,"
                  f" the largest {got[2]} bytes)")
            check(got[2] * 4 // 3 >= 16384, f"some events were long enough to come beside their batch (largest {got[2]} bytes)")
            wd.run("window.__e2eOutput = undefined;")
            self.close_pane(wd, pane)
        finally:
            os.close(master)
            os.close(slave)
        self.clean_so_far("after a pane's output through the bridge")

    def close_pane(self, wd, pane):
        closed = wd.run_async("const done = arguments[1]; window.__VORLINDE_IPC__.invoke('terminal_disconnect',"
                              " { paneId: arguments[0] }).then(() => done('ok'), (e) => done(String(e)));", pane)
        check(closed == "ok", f"the pane's session closed ({closed})")

    # -- a pane's session across a page reload ---------------------------------------------------

    def pane_session_after_reload(self):
        """A pane whose view was attached when the page reloaded reads on: the new page never
        acknowledges the old view's output, so the session must not wait for it. A serial session
        on a pseudo-terminal, fed 3 MiB (three times the most a view may be behind) after the reload."""
        wd = self.wd
        pane = f"pane-e2e-reload-{os.getpid()}"
        master, slave = os.openpty()
        try:
            path = os.ttyname(slave)
            tty.setraw(slave)  # no line editing or echo, whenever the session makes its own settings
            opened = wd.run_async(
                "const done = arguments[2]; const ipc = window.__VORLINDE_IPC__;"
                " ipc.invoke('terminal_connect_serial', { paneId: arguments[0], path: arguments[1], baud: 115200 })"
                ".then(() => ipc.invoke('terminal_view', { paneId: arguments[0], attached: true }))"
                ".then(() => done('ok'), (e) => done(String(e)));", pane, path)
            check(opened == "ok", f"a serial session on {path} opened with a view attached ({opened})")
            # The session has the port open (and its line settings made) once its first bytes come through.
            wd.run("window.__e2eOldPage = true;")
            wd.run("setTimeout(() => location.reload(), 0)")
            wait_until(lambda: wd.run("return window.__e2eOldPage === undefined && document.readyState === 'complete'"
                                      " && !!window.__VORLINDE_IPC__"), 20, "the reloaded page")
            wd.run(WATCH_SCRIPT)
            os.set_blocking(master, False)
            total, written = 3 << 20, 0
            chunk = b"x" * 4096
            deadline = time.monotonic() + 20
            while written < total and time.monotonic() < deadline:
                try:
                    written += os.write(master, chunk[: total - written])
                except BlockingIOError:
                    time.sleep(0.01)
                try:
                    os.read(master, 65536)  # anything echoed back
                except (BlockingIOError, OSError):
                    pass
            check(written == total, f"after a reload the pane's session read all {total} bytes, not held back for"
                                    f" the gone view ({written} taken within 20 s)")
            self.close_pane(wd, pane)
        finally:
            os.close(master)
            os.close(slave)
        self.clean_so_far("after a pane's session across a reload")

    # -- language ---------------------------------------------------------------------------------

    def picker(self, shown_lang):
        """The language picker, which is labelled in the language shown."""
        return f'select[aria-label={json.dumps(self.t(shown_lang, "languagePicker.ariaLabel"), ensure_ascii=False)}]'

    def picker_value(self, shown_lang):
        return self.wd.run(f"const p = document.querySelector({json.dumps(self.picker(shown_lang))}); return p && p.value")

    def pick_language(self, shown_lang, code):
        self.wd.click(self.wd.css(f"{self.picker(shown_lang)} option[value={json.dumps(code)}]", 30))

    def shows(self, lang, key):
        return self.t(lang, key) in self.wd.text()

    def language_chosen(self):
        key = "guidedShell.advancedMode"
        check(self.shows("en", key) and not self.shows("de", key), "the first start shows English texts")
        self.pick_language("en", "de")
        wait_until(lambda: self.shows("de", key), 10, "German texts")
        check(not self.shows("en", key), f"choosing Deutsch shows German texts ({self.t('de', key)!r})")
        check(self.picker_value("de") == "de", "the picker, now labelled in German, shows Deutsch")
        self.clean_so_far("while switching the language")
        self.shot("language-de")

    def language_kept_after_restart(self):
        wd = self.wd
        key = "guidedShell.advancedMode"
        found = wait_until(lambda: self.picker_value("de"), 10, "the German language picker")
        check(found == "de", "after a restart the picker still shows Deutsch")
        check(self.shows("de", key) and not self.shows("en", key), "after a restart the texts are still German")
        self.clean_so_far("after the restart")
        self.shot("language-restart")
        self.pick_language("de", "en")
        wait_until(lambda: self.shows("en", key), 10, "English texts again")
        check(True, "choosing English again shows English texts")

    # -- the pro shell ----------------------------------------------------------------------------

    def pro_routes(self):
        wd = self.wd
        wd.click(wd.by_text("button", self.t("en", "guidedShell.advancedMode")))
        wait_until(lambda: wd.find_all("css selector", "aside nav a, aside a"), 10, "the sidebar")
        check(True, "the Advanced button opens the pro shell")
        entries = nav_entries(self.opts.web_src)
        check(len(entries) >= 13, f"the route list has every page ({len(entries)})")
        title = "return (document.querySelector('header h1') || {}).textContent"
        visited = []
        for path, label in entries:
            wd.click(wd.css(f'aside a[href={json.dumps(path)}]'))
            try:
                wait_until(lambda: wd.run("return location.pathname") == path and wd.run(title) == label,
                           15, f"the page {path}")
                # A page loaded on demand shows a spinner first; wait until it has gone.
                wait_until(lambda: not wd.find_all("css selector", "main [role=status]"), 15, f"{path} to load")
                visited.append(path)
            except RuntimeError as e:
                check(False, f"{path} shows its page ({e})")
        check(len(visited) == len(entries), f"every route shows its page with its title ({', '.join(visited)})")
        self.clean_so_far("on any route of the pro shell")
        self.shot("pro-routes")

    # -- accessibility ----------------------------------------------------------------------------

    # Runs axe-core over the page and answers its findings that fail the run: every critical one,
    # and every serious one but colour contrast (the palette is the product's own, fixed choice).
    AXE_SCRIPT = """
        const done = arguments[arguments.length - 1];
        axe.run(document, { resultTypes: ["violations"] }).then(
          (r) => done(r.violations
            .filter((v) => v.impact === "critical" || (v.impact === "serious" && v.id !== "color-contrast"))
            .map((v) => v.impact + " " + v.id + ": " + v.nodes.slice(0, 3).map((n) => n.target.join(" ")).join(" | "))),
          (e) => done(["axe failed: " + String(e)]));"""

    def axe_findings(self, where):
        wd = self.wd
        if not wd.run("return typeof window.axe === 'object'"):
            if not hasattr(self, "axe_source"):
                path = os.path.join(self.opts.web_src, "..", "node_modules", "axe-core", "axe.min.js")
                with open(path, encoding="utf-8") as f:
                    self.axe_source = f.read()
            wd.run(self.axe_source + "; return true;")
        return [f"{where}: {v}" for v in wd.run_async(self.AXE_SCRIPT, timeout=120)]

    def accessibility(self):
        """axe-core over every page of the pro shell and every tab of the guided home, in English at
        the usual window size."""
        wd = self.wd
        findings = []
        for path, _label in nav_entries(self.opts.web_src):
            wd.run("document.querySelector(arguments[0]).click()", f'aside a[href={json.dumps(path)}]')
            wait_until(lambda: wd.run("return location.pathname") == path
                       and not wd.find_all("css selector", "main [role=status] .animate-spin"), 15, f"{path} to load")
            findings += self.axe_findings(path)
        wd.click(wd.by_text("button", self.t("en", "topBar.simpleMode")))
        for tab in ("homeTabs.check", "homeTabs.speed", "homeTabs.video", "homeTabs.ping"):
            wd.click(wd.by_text("button", self.t("en", tab)))
            wd.css("[role=tabpanel]:not([hidden])")
            findings += self.axe_findings(f"guided {tab}")
        wd.click(wd.by_text("button", self.t("en", "guidedShell.advancedMode")))
        wait_until(lambda: wd.find_all("css selector", "aside a"), 10, "the sidebar")
        for f in findings[:100]:
            print("     " + f, flush=True)
        check(not findings, f"axe-core finds no critical and no serious problem but colour contrast on any page ({len(findings)})")

    # -- every page in every language at both window sizes ---------------------------------------

    def resize(self, width, height):
        wd = self.wd
        wd.s("POST", "/window/rect", {"width": width, "height": height})
        wait_until(lambda: (lambda r: r["width"] == width and r["height"] == height)(wd.s("GET", "/window/rect")),
                   10, f"a {width} x {height} window")
        wd.run_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")

    # Chooses through the picker's own change event (in the smallest window the top bar's picker
    # may sit where a pointer cannot reach its option list). The picker lists only the chosen
    # language in its first render and the others right after it, which keeps the Hindi and
    # Chinese fonts out of the window's first frame: so the option is waited for, not assumed,
    # and the choice is made again until the page follows it.
    CHOOSE_SCRIPT = """
        const [selector, lang] = arguments;
        const p = document.querySelector(selector);
        if (!p || ![...p.options].some((o) => o.value === lang)) return false;
        if (p.value !== lang) { p.value = lang; p.dispatchEvent(new Event('change', { bubbles: true })); }
        return true;"""

    def switch_language(self, lang):
        if self.current_lang != lang:
            shown = self.current_lang
            wait_until(lambda: self.picker_value(lang) == lang
                       or (self.wd.run(self.CHOOSE_SCRIPT, self.picker(shown), lang) and False),
                       30, f"the page in {lang}")
            self.current_lang = lang

    def look(self, where, keys):
        """Checks what the page shows once its layout has settled; answers the problems found.
        A page that was just resized or switched may still be laying out (a map sizes itself to
        its box a frame after the box changed), so a look that finds something is taken again
        half a second later, and only what is still there counts."""
        wd = self.wd
        settle = "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));"
        wd.run_async(settle)
        seen = wd.run(LOOK_SCRIPT)
        if any(seen[k] for k in ("cut", "hiddenShown", "midWord", "wide", "overlaps")):
            time.sleep(0.5)
            wd.run_async(settle)
            seen = wd.run(LOOK_SCRIPT)
        problems = [f"{where}: text cut by its box: {c}" for c in seen["cut"][:3]]
        problems += [f"{where}: hidden element shown: {h}" for h in seen["hiddenShown"][:3]]
        problems += [f"{where}: monospace value broken inside a word: {m}" for m in seen["midWord"][:3]]
        problems += [f"{where}: drawing wider than its box: {w}" for w in seen["wide"][:3]]
        problems += [f"{where}: controls drawn over one another: {o}" for o in seen["overlaps"][:3]]
        raw = sorted({t for t in seen["texts"] if t in keys and "." in t})
        if raw:
            problems.append(f"{where}: raw translation keys: {raw[:5]}")
        for m in list(BAD_WORDS.finditer(seen["body"]))[:2]:
            around = seen["body"][max(0, m.start() - 40):m.end() + 20].replace("\n", " | ")
            problems.append(f"{where}: {m.group(0)!r} in the visible text: ...{around}...")
        return problems

    def fill_map_and_neighbours(self):
        """Gives the pages with long values something to show: a saved trace of many hops, loaded
        from the Path Analysis history (the topology map draws it), and two switch announcements
        delivered as the shell delivers the capture's events."""
        wd = self.wd
        hops = [{"ttl": i, "hosts": [f"198.51.100.{i * 10}"], "sent": 10, "recv": 10, "lossPct": 0,
                 "lastMs": 1.5 * i, "avgMs": 1.5 * i, "bestMs": i, "worstMs": 2 * i, "stddevMs": 0.2, "jitterMs": 0.1}
                for i in range(1, 9)]
        trace = {"id": "trace-e2emap", "name": "Campus uplink", "target": "www.university-campus.example",
                 "targetIp": "198.51.100.80", "protocol": "icmp", "maxTtl": 30, "timestamp": 1700000000000,
                 "round": 10, "hops": hops}
        wd.run("localStorage.setItem('vorlinde_mtr_history', JSON.stringify([arguments[0]]))", trace)
        wd.click(wd.css('aside a[href="/path"]'))
        wd.click(wd.css(f"button[title={json.dumps(self.t('en', 'mtr.buttons.historyTooltip'))}]"))
        wd.click(wd.find("xpath", "//*[@role='button'][.//*[normalize-space(.)='Campus uplink']]"))
        wd.click(wd.css(f"button[aria-label={json.dumps(self.t('en', 'mtr.history.close'))}]"))
        neighbours = [
            {"protocol": "CDP", "sourceMac": "00:1b:54:c2:7a:18", "ttl": 180, "deviceId": "core-sw1.campus.example.net",
             "portId": "GigabitEthernet1/0/24", "vlan": 120, "mgmtAddress": "2001:db8:100:200::17",
             "platform": "cisco WS-C2960X-48FPD-L", "capabilities": ["Switch", "IGMP"],
             "software": "Cisco IOS Software, C2960X Software (C2960X-UNIVERSALK9-M), Version 15.2(7)E4, RELEASE SOFTWARE (fc2)",
             "portDescription": "uplink to distribution switch two"},
            {"protocol": "LLDP", "sourceMac": "44:38:39:00:00:2a", "ttl": 120, "deviceId": "leaf-02",
             "portId": "swp12", "vlan": None, "mgmtAddress": "10.20.30.40", "platform": None, "capabilities": ["Bridge", "Router"],
             "software": "Cumulus Linux version 5.4.0 running on Mellanox Technologies Ltd. MSN2100", "portDescription": None},
        ]
        for n in neighbours:
            wd.run("window.__VORLINDE_IPC__.__dispatch('discovery://neighbor', arguments[0])", n)
        # An open vault with a saved connection: the Terminal page shows its connection list and
        # the buttons above it.
        made = wd.run_async("""
            const done = arguments[arguments.length - 1];
            const ipc = window.__VORLINDE_IPC__;
            const connection = { name: 'distribution-switch-building-north-floor-3', protocol: 'ssh',
                                 host: 'dist-sw3.campus.example.net', port: 22, username: 'netadmin', authKind: 'password' };
            ipc.invoke('vault_init', { master: 'walk-every-page-7d1' })
              .then(() => ipc.invoke('save_connection', { connection, secret: 'walk-secret', keyPassphrase: null }))
              .then(() => done(true), (e) => done(String(e)));""")
        check(made is True, f"a vault with a saved connection for the walk ({made})")
        wd.click(wd.css('aside a[href="/topology"]'))
        nodes = wait_until(lambda: wd.run("return document.querySelectorAll('[data-testid=topology-svg] [data-node-id]').length") >= 10,
                           10, "the traced path on the map")
        check(nodes, "the map draws the saved trace")
        self.shot("topology-map")
        wd.click(wd.css('aside a[href="/discovery"]'))
        cards = wait_until(lambda: len(wd.find_all("css selector", "[data-testid=neighbor-card]")) == 2, 10, "two neighbour cards")
        check(cards, "the switch page shows the two announcements")
        self.shot("neighbour-cards")

    def walk_every_page(self):
        """Every page of the pro shell and every tab of the guided home, in every language, at the
        smallest and the usual window size."""
        wd = self.wd
        keys = self.texts.keys()
        entries = nav_entries(self.opts.web_src)
        self.current_lang = "en"
        problems = []
        started = time.monotonic()
        looks = 0
        # The pro shell is shown (the route check leaves it there).
        wait_until(lambda: wd.find_all("css selector", "aside a"), 10, "the sidebar")
        self.fill_map_and_neighbours()
        for width, height in SIZES:
            self.resize(width, height)
            for lang in LANGS:
                self.switch_language(lang)
                for path, _label in entries:
                    # A script's click: in the smallest window a link may sit below the fold of
                    # the sidebar's own scroller.
                    wd.run("document.querySelector(arguments[0]).click()", f'aside a[href={json.dumps(path)}]')
                    wait_until(lambda: wd.run("return location.pathname") == path
                               and not wd.find_all("css selector", "main [role=status] .animate-spin"), 15, f"{path} in {lang}")
                    problems += self.look(f"{path} [{lang} {width}x{height}]", keys)
                    looks += 1
                if lang == "zh" and width == SIZES[-1][0]:
                    glyphs = wd.run(GLYPH_SCRIPT)
                    check(glyphs["distinct"] == 4 and glyphs["boxes"] == 0,
                          f"Chinese glyphs are drawn, not boxes ({glyphs})")
                    self.shot("zh")
        # The guided home: its tabs in every language, at both sizes.
        wd.click(wd.by_text("button", self.t(self.current_lang, "topBar.simpleMode")))
        for width, height in SIZES:
            self.resize(width, height)
            for lang in LANGS:
                self.switch_language(lang)
                layouts = []
                for tab in ("homeTabs.check", "homeTabs.speed", "homeTabs.video", "homeTabs.ping"):
                    wd.click(wd.by_text("button", self.t(lang, tab)))
                    wd.css("[role=tabpanel]:not([hidden])")
                    problems += self.look(f"guided {tab} [{lang} {width}x{height}]", keys)
                    looks += 1
                    layouts.append(wd.run(HOME_LAYOUT_SCRIPT))
                if lang == "en":
                    check(all(l["scrollers"] <= 1 for l in layouts),
                          f"one scroller at most on every guided tab at {width}x{height} ({[l['scrollers'] for l in layouts]})")
                    check(len({(round(l["left"]), round(l["width"])) for l in layouts}) == 1,
                          f"the guided tabs do not move the page sideways at {width}x{height} ({layouts})")
        wd.click(wd.by_text("button", self.t(self.current_lang, "guidedShell.advancedMode")))
        self.switch_language("en")
        self.resize(*SIZES[-1])
        for p in problems[:400]:
            print("     " + p, flush=True)
        check(not problems, f"every page reads clean in {len(LANGS)} languages at {len(SIZES)} sizes "
                            f"({looks} looks in {time.monotonic() - started:.0f} s, {len(problems)} problems)")
        # A hidden element stays hidden whatever display class it carries (the built style sheet).
        shown = wd.run("const d = document.createElement('div'); d.className = 'flex grid block'; d.hidden = true;"
                       " document.body.appendChild(d); const v = getComputedStyle(d).display; d.remove(); return v")
        check(shown == "none", f"hidden outranks a display class ({shown})")
        self.clean_so_far("while walking every page")

    # -- the ping panel ---------------------------------------------------------------------------

    def open_ping_tab(self):
        """Chooses the Ping tab of the page shown, if it has one; True when the panel shows."""
        wd = self.wd
        labels = {"Ping"} | {self.t("en", k) for k in ("homeTabs.ping", "diagnostics.tabs.ping") if self.texts.has("en", k)}
        tab_xpath = " | ".join(f"//*[@role='tab'][normalize-space(.)={xpath_text(l)}]" for l in sorted(labels))
        try:
            wd.click(wd.find("xpath", tab_xpath, limit=5))
            wd.css("[role=tabpanel]:not([hidden]) #ping-target", limit=5)
            return True
        except RuntimeError:
            return False

    def ping_panel(self):
        """Pings 127.0.0.1 from the ping panel wherever the interface offers it: a Ping tab of the
        guided home and of the Diagnostics page."""
        wd = self.wd
        places = [("the guided home", lambda: wd.click(wd.by_text("button", self.t("en", "topBar.simpleMode")))),
                  ("the Diagnostics page", lambda: (wd.click(wd.by_text("button", self.t("en", "guidedShell.advancedMode"))),
                                                    wd.click(wd.css('aside a[href="/diagnostics"]'))))]
        driven = 0
        for where, go in places:
            go()
            if not self.open_ping_tab():
                note(f"{where} has no Ping tab")
                continue
            self.ping_from_panel(where)
            driven += 1
        check(driven > 0, "the ping panel is placed on a page")

    def collector_keeps_up(self, program):
        """The page makes 630 MB of text and keeps 4 MB of it: the web process's memory rises by far
        less than what was made. Left to size its heap by a machine of many gigabytes, the page's
        engine let it take about 300 MB of dead strings before collecting them."""
        def anon_mib():
            total = 0
            for pid, exe in group_processes(os.getpgid(program)).items():
                try:
                    with open(f"/proc/{pid}/stat") as f:
                        parent = int(f.read().rsplit(")", 1)[1].split()[1])
                    if parent != program or os.path.basename(exe) != "WebKitWebProcess":
                        continue
                    with open(f"/proc/{pid}/smaps_rollup") as f:
                        total += sum(int(l.split()[1]) for l in f if l.startswith("Anonymous:"))
                except (OSError, IndexError, ValueError):
                    continue
            return total / 1024
        start = anon_mib()
        check(start > 0, "the program's web process is found")
        peak = [start]
        stop = threading.Event()

        def sample():
            while not stop.wait(0.2):
                peak[0] = max(peak[0], anon_mib())
        sampler = threading.Thread(target=sample, daemon=True)
        sampler.start()
        try:
            made = self.wd.run_async(CHURN_SCRIPT, timeout=120)
        finally:
            stop.set()
            sampler.join()
        check(made == 19200, f"the page made its text ({made} strings)")
        check(peak[0] - start <= 200, f"the web process's memory rose by at most 200 MiB while the page made 630 MB"
                                      f" of short-lived text ({start:.0f} MiB, peak {peak[0]:.0f} MiB)")
        self.clean_so_far("after the page made and dropped much text")

    def ping_from_panel(self, where):
        wd = self.wd
        panel = "[role=tabpanel]:not([hidden]) "
        wd.type_into(wd.css(panel + "#ping-target"), "127.0.0.1")
        wd.type_into(wd.css(panel + "#ping-count"), "3")
        start = self.t("en", "diagnostics.ping.startButton")
        wd.click(wd.by_text("button", start))
        lines_js = (f"return Array.from(document.querySelectorAll({json.dumps(panel + '[data-testid=ping-output] > div')}))"
                    ".map((d) => d.textContent)")
        replies = wait_until(lambda: (lambda ls: ls if len([l for l in ls if "bytes from 127.0.0.1" in l]) >= 3 else None)(
            wd.run(lines_js)), 20, f"three reply lines in the panel on {where}")
        check(True, f"the panel on {where} shows the reply lines ({len(replies)} lines)")
        wd.by_text("button", start, limit=20)
        check(any("packet" in l and "loss" in l for l in wd.run(lines_js)),
              f"the panel on {where} is idle again and shows the ping program's summary")
        self.clean_so_far(f"while pinging from the panel on {where}")
        self.shot("ping-" + where.split()[-2].lower())


def start_driver(log):
    """Starts WebKitWebDriver on a free port, its output into `log`; answers (its process, a client
    for it). The driver starts the program; both live in a process group of their own so that the
    whole tree can be ended at once (stop_driver)."""
    port = free_port()
    driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], stdout=log.file, stderr=subprocess.STDOUT,
                              start_new_session=True)
    return driver, WebDriver(port)


def driver_ready(wd):
    wait_until(lambda: wd.call("GET", "/status", timeout=5).get("ready"), 20, "WebKitWebDriver")


def stop_driver(driver, wd):
    """Closes the session, then ends the driver and every process it started. Never raises."""
    try:
        wd.stop()
    except Exception:
        pass
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(driver.pid, sig)
            driver.wait(timeout=10)
        except Exception:
            pass


def arguments():
    """The options every driver script takes; a script adds its own before parsing."""
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--web-src", required=True)
    ap.add_argument("--shots", required=True, help="folder for the screenshots")
    return ap


def drive(opts, label, steps, run_class=Run, limit=RUN_LIMIT):
    """Starts WebKitWebDriver (which starts the program) in a process group of its own, opens the
    program and runs `steps(run, driver)`. Whatever happens, every started process is ended,
    their output is shown when a check failed, and "<label>: passed" or "<label>: FAILED: n" is
    printed. Answers the exit code."""
    def give_up(signum, _frame):
        raise SystemExit(f"interrupted by signal {signum}" if signum != signal.SIGALRM else
                         f"the run took longer than {limit} s")
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGALRM):
        signal.signal(sig, give_up)
    signal.alarm(limit)

    log = ConsoleLog(os.path.join(opts.work, "driver.log"))
    driver, wd = start_driver(log)
    run = run_class(opts, wd, log)
    try:
        driver_ready(wd)
        run.open_program()
        steps(run, driver)
    except BaseException as e:  # also an interruption: it is reported, then everything is ended
        FAILURES.append(str(e) or type(e).__name__)
        print(f"FAIL {e or type(e).__name__}", flush=True)
    finally:
        signal.alarm(0)
        stop_driver(driver, wd)
        try:
            wait_until(lambda: not group_processes(driver.pid), 10, "every started process to end")
        except RuntimeError as e:
            check(False, str(e))
        if FAILURES:
            sys.stdout.write("--- driver and program output ---\n" + log.tail(4000) + "\n")
        log.file.close()

    print(f"{label}: {'FAILED: ' + str(len(FAILURES)) if FAILURES else 'passed'}")
    return 1 if FAILURES else 0


def main():
    opts = arguments().parse_args()

    def steps(run, driver):
        run.bridge_and_policy()
        run.late_answers()
        run.pane_output_through_the_bridge()
        run.pane_session_after_reload()
        run.language_chosen()
        binary = os.path.realpath(opts.binary)
        first = {p for p, exe in group_processes(driver.pid).items() if exe == binary}
        run.wd.stop()
        wait_until(lambda: not (first & set(group_processes(driver.pid))), 15, "the program to end")
        # A second start with the same data folder: what the first one stored is still there.
        run.open_program()
        second = {p for p, exe in group_processes(driver.pid).items() if exe == binary}
        check(len(first) == 1 and len(second) == 1 and first != second,
              f"the program ended and started again ({first} then {second})")
        run.language_kept_after_restart()
        run.pro_routes()
        run.accessibility()
        run.walk_every_page()
        run.ping_panel()
        run.collector_keeps_up(next(iter(second)))
    return drive(opts, "e2e", steps)


if __name__ == "__main__":
    sys.exit(main())
