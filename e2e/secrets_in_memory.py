"""What is left of the secrets a page handed to the real window in the memory of the program's
own process (not the web process, which is another one) once the vault is locked.

Through the page's bridge: vault_init with a master password, save_connection with an SSH
password, snmp_get with a community, save_backup with a configuration of some kilobytes and
list_backups (whose answer carries it back), generate_ssh_key (whose answer carries a private key),
save_connection with that key and a passphrase, then vault_lock. The program's memory is then read
whole as root through /proc/<pid>/mem: none of the secrets (nor the private key's lines) may be
there, neither as bytes nor as UTF-16 text. Then the same under pressure: many sealed calls at
once, a lock while sealed calls wait, and a reload while they wait; every call settles once.

The secrets never pass through the driver in the clear: the driver's scripts go through the
program's process (the automation session lives there), so each script carries them shifted
and the page shifts them back. Started by e2e/secrets_in_memory.sh inside a virtual display.
"""

import argparse
import os
import sys
import time

from drive import Run, check, drive, group_processes, note, wait_until

RUN_LIMIT = 480  # seconds; each reading of the memory takes half a minute on a busy machine
TAG = f"{os.getpid():x}{int(time.time()) % 100000:x}"
SECRETS = {
    "master password": f"MasterPw-{TAG}-7731",
    "SSH password": f"SshPw-{TAG}-5519",
    "SNMP community": f"Cmty{TAG}x42",
    "configuration line": f"enable secret Cfg-{TAG}-e0b1",
    "key passphrase": f"KeyPass-{TAG}-3c6d",
}
SHIFT = 7


def shifted(text):
    """The text as the driver carries it: each character moved SHIFT code points up."""
    return [ord(c) + SHIFT for c in text]


def needles():
    """Each secret as bytes (Latin-1 text in JavaScriptCore, UTF-8 elsewhere) and as UTF-16."""
    out = {}
    for name, s in SECRETS.items():
        out[name] = [s.encode(), s.encode("utf-16-le")]
    return out


def resident_regions(pid):
    """The lines of /proc/<pid>/maps whose region has pages in memory or in swap: the rest was
    never written and reads as zeros."""
    out, line, used = [], None, 0
    with open(f"/proc/{pid}/smaps") as smaps:
        for row in smaps:
            head = row.split(None, 1)[0]
            if "-" in head and not head.endswith(":"):
                if line and used:
                    out.append(line)
                line, used = row, 0
            elif head in ("Rss:", "Swap:"):
                used += int(row.split()[1])
    if line and used:
        out.append(line)
    return out


def scan(pid):
    """How often each secret occurs in the readable memory of `pid`, and where."""
    found = {name: 0 for name in SECRETS}
    where = []
    wanted = needles()
    longest = max(len(n) for ns in wanted.values() for n in ns)
    with open(f"/proc/{pid}/mem", "rb", 0) as mem:
        for line in resident_regions(pid):
            fields = line.split()
            addr, perms = fields[0], fields[1]
            if "r" not in perms or "[vvar" in line or "[vsyscall" in line:
                continue
            a, b = (int(x, 16) for x in addr.split("-"))
            if b - a >= 1 << 30:
                continue  # address space reserved (JavaScriptCore's cage, a sanitizer's shadow), never written
            tail = b""
            at = a
            while at < b:
                n = min(1 << 24, b - at)
                try:
                    mem.seek(at)
                    chunk = mem.read(n)
                except (OSError, ValueError, OverflowError):
                    break
                if not chunk:
                    break
                data = tail + chunk
                for name, ns in wanted.items():
                    for needle in ns:
                        # Only hits that end in this chunk: those in the kept tail were counted before.
                        c = data.count(needle) - tail.count(needle)
                        if c:
                            found[name] += c
                            where.append(f"{name} x{c} in {line.strip()[:100]}")
                tail = data[-(longest - 1):]
                at += len(chunk)
    return found, where


# The page's part: the secrets shifted back, then each call through the bridge.
CALLS_JS = """
const done = arguments[arguments.length - 1];
const [shifted, shift] = [arguments[0], arguments[1]];
const s = {};
for (const k of Object.keys(shifted)) s[k] = String.fromCharCode(...shifted[k].map((c) => c - shift));
const ipc = window.__VORLINDE_IPC__;
(async () => {
  const steps = [];
  const step = async (what, p) => { try { const v = await p; steps.push(what + ': ok'); return v; }
                                    catch (e) { steps.push(what + ': ' + e); return undefined; } };
  await step('vault_init', ipc.invoke('vault_init', { master: s.master }));
  const id = await step('save_connection', ipc.invoke('save_connection', {
    connection: { name: 'memory', protocol: 'ssh', host: '192.0.2.1', port: 22, username: 'admin', authKind: 'password' },
    secret: s.ssh, keyPassphrase: null }));
  // Nothing answers SNMP on this port of loopback: the call fails, after the community went out.
  await step('snmp_get', ipc.invoke('snmp_get', { host: '127.0.0.1', community: s.community, oids: ['1.3.6.1.2.1.1.1.0'] }));
  // A configuration of a usual size (some kilobytes), its secret near the top as devices write it.
  let rest = '';
  for (let i = 0; i < 120; i++) rest += 'interface GigabitEthernet0/' + i + '\\n description access port ' + i + '\\n!\\n';
  await step('save_backup', ipc.invoke('save_backup', { connectionId: id, configText: 'hostname r1\\n' + s.config + '\\n' + rest }));
  const listed = await step('list_backups', ipc.invoke('list_backups', { connectionId: id }));
  const back = Array.isArray(listed) && listed.length === 1 && listed[0].configText.includes(s.config);
  const pair = await step('generate_ssh_key', ipc.invoke('generate_ssh_key', { keyType: 'ed25519' }));
  const key = !!pair && typeof pair.privateKey === 'string' && pair.privateKey.includes('PRIVATE KEY');
  // A connection with that key and a passphrase: two secrets in one call.
  await step('save_connection', ipc.invoke('save_connection', {
    connection: { name: 'memory key', protocol: 'ssh', host: '192.0.2.2', port: 22, username: 'admin', authKind: 'key' },
    secret: key ? pair.privateKey : '', keyPassphrase: s.passphrase }));
  // The lines of the key that carry its private half, shifted as the secrets came.
  const keyLines = key ? pair.privateKey.split('\\n').slice(3, 5).map((l) => Array.from(l, (c) => c.charCodeAt(0) + shift)) : [];
  await step('vault_lock', ipc.invoke('vault_lock'));
  const status = await ipc.invoke('vault_status');
  done({ steps, back, key, keyLines, locked: status.exists && !status.unlocked });
})();
"""

# Many sealed calls at once, with a lock among them: each settles once; a save either did its work
# or found the vault locked (the lock may overtake saves still waiting for the vault), the calls
# after the lock are refused, and none is left with a retired seal.
PRESSURE_JS = """
const done = arguments[arguments.length - 1];
const [shifted, shift, n] = [arguments[0], arguments[1], arguments[2]];
const s = {};
for (const k of Object.keys(shifted)) s[k] = String.fromCharCode(...shifted[k].map((c) => c - shift));
const ipc = window.__VORLINDE_IPC__;
(async () => {
  const settled = new Array(2 * n + 2).fill(0);
  const outcome = new Array(2 * n + 2).fill(null);
  const count = (p, i) => p.then((v) => { settled[i]++; outcome[i] = 'ok'; }, (e) => { settled[i]++; outcome[i] = String(e); });
  await ipc.invoke('vault_unlock', { master: s.master });
  const first = [];
  for (let i = 0; i < n; i++)
    first.push(count(ipc.invoke('save_connection', { connection: { name: 'p' + i, protocol: 'ssh', host: '192.0.2.' + (i % 250 + 1),
      port: 22, username: 'u', authKind: 'password' }, secret: s.ssh + i, keyPassphrase: null }), i));
  // The lock goes out while those are still being sealed or answered, and more sealed calls after it.
  const lock = count(ipc.invoke('vault_lock'), 2 * n);
  const after = [];
  for (let i = 0; i < n; i++) after.push(count(ipc.invoke('vault_unlock', { master: s.master + 'wrong' }), n + i));
  await Promise.all([...first, lock, ...after]);
  const unlock = await count(ipc.invoke('vault_unlock', { master: s.master }), 2 * n + 1);
  const list = await ipc.invoke('list_connections');
  await ipc.invoke('vault_lock');
  const retired = outcome.filter((o) => o && o.includes('no longer has')).length;
  done({ notOnce: settled.filter((x) => x !== 1).length, retired, saved: list.length,
         firstOk: outcome.slice(0, n).filter((o) => o === 'ok').length,
         firstLocked: outcome.slice(0, n).filter((o) => o === 'Vault is locked').length,
         afterWrong: outcome.slice(n, 2 * n).filter((o) => o !== 'ok').length, unlocked: outcome[2 * n + 1],
         sample: outcome.filter((o) => o !== 'ok').slice(0, 3) });
})();
"""

# Sealed calls left waiting by a reload: their answers reach no page.
BEFORE_RELOAD_JS = """
const [shifted, shift, n] = [arguments[0], arguments[1], arguments[2]];
const master = String.fromCharCode(...shifted.master.map((c) => c - shift));
window.__e2eOldPage = true;
const ipc = window.__VORLINDE_IPC__;
for (let i = 0; i < n; i++) ipc.invoke('vault_unlock', { master: master + 'wrong' }).catch(() => {});
setTimeout(() => location.reload(), 0);
"""

AFTER_RELOAD_JS = """
const done = arguments[arguments.length - 1];
const [shifted, shift] = [arguments[0], arguments[1]];
const master = String.fromCharCode(...shifted.master.map((c) => c - shift));
const ipc = window.__VORLINDE_IPC__;
(async () => {
  const out = [];
  for (const m of [master + 'wrong', master]) {
    try { await ipc.invoke('vault_unlock', { master: m }); out.push('ok'); } catch (e) { out.push(String(e)); }
  }
  await ipc.invoke('vault_lock');
  done(out);
})();
"""

class SecretsRun(Run):
    def program_pid(self, group):
        binary = os.path.realpath(self.opts.binary)
        found = [p for p, exe in group_processes(group).items() if exe == binary]
        return found[0] if len(found) == 1 else None

    def memory(self, pid, what):
        # The workers wipe their stacks just after their answers have gone out: read again for a
        # moment when something is found.
        began = time.monotonic()
        found, where = scan(pid)
        for _ in range(3):
            if not any(found.values()):
                break
            time.sleep(0.5)
            found, where = scan(pid)
        note(f"memory of {pid} read in {time.monotonic() - began:.1f} s")
        counts = ", ".join(f"{name} {n}" for name, n in found.items())
        check(not any(found.values()), f"the program's memory holds none of the secrets {what} ({counts})")
        for w in where[:12]:
            note(w)

    def secrets(self, group):
        wd = self.wd
        pid = self.program_pid(group)
        check(pid is not None, f"the program runs ({pid})")
        carried = {"master": shifted(SECRETS["master password"]), "ssh": shifted(SECRETS["SSH password"]),
                   "community": shifted(SECRETS["SNMP community"]), "config": shifted(SECRETS["configuration line"]),
                   "passphrase": shifted(SECRETS["key passphrase"])}
        r = wd.run_async(CALLS_JS, carried, SHIFT, timeout=60)
        steps = r["steps"]
        check(all(s.endswith(": ok") for s in steps if not s.startswith("snmp_get")),
              f"every call through the page did its work ({steps})")
        check(r["back"] and r["key"], f"the sealed answers came back opened (configuration {r['back']}, key {r['key']})")
        check(r["locked"], "the vault is locked")
        for i, line in enumerate(r["keyLines"]):
            SECRETS[f"private key line {i + 3}"] = "".join(chr(c - SHIFT) for c in line)
        check(len(r["keyLines"]) == 2 and all(len(v) == 70 for k, v in SECRETS.items() if k.startswith("private")),
              "the private key's lines came back")
        self.memory(pid, "after the lock")

        r = wd.run_async(PRESSURE_JS, carried, SHIFT, 200, timeout=180)
        check(r["notOnce"] == 0, f"200 sealed calls, a lock and 200 more at once each settled once ({r})")
        check(r["retired"] == 0 and r["unlocked"] == "ok" and r["afterWrong"] == 200,
              f"no call was left with a retired seal; those after the lock were refused ({r})")
        check(r["saved"] == 2 + r["firstOk"] and r["firstLocked"] == 200 - r["firstOk"],
              f"each save answered ok was saved, the others found the vault locked "
              f"({r['firstOk']} answered ok, {r['firstLocked']} locked, {r['saved']} saved)")
        self.memory(pid, "after sealed calls at once and a lock among them")

        wd.run(BEFORE_RELOAD_JS, carried, SHIFT, 100)
        wait_until(lambda: wd.run("return window.__e2eOldPage === undefined && document.readyState === 'complete'"
                                  " && !!window.__VORLINDE_IPC__"), 30, "the reloaded page")
        r = wd.run_async(AFTER_RELOAD_JS, carried, SHIFT, timeout=60)
        check(r[1] == "ok" and r[0] != "ok", f"after a reload while sealed calls waited, the page seals anew ({r})")
        check(self.program_pid(group) == pid, "the same program still runs")
        self.memory(pid, "after a reload while sealed calls waited")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--web-src", required=True)
    ap.add_argument("--shots", required=True)
    opts = ap.parse_args()

    def steps(run, driver):
        run.secrets(driver.pid)
    return drive(opts, "secrets in the window's memory", steps, run_class=SecretsRun, limit=RUN_LIMIT)


if __name__ == "__main__":
    sys.exit(main())
