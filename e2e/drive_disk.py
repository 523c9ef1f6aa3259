"""Starts the real program on a data disk it cannot write (started by e2e/disk_trouble.sh, which
makes the disk full or read-only in a mount namespace of its own) and checks that the window comes
up, the vault opens and the tools that need no writing work; that the link handler, which could
not be written, is reported on standard error and on the settings page. With --prepare it makes
the vault on a writable disk first.
"""

import json
import sys

from drive import PING_SCRIPT, Run, arguments, check, drive, wait_until

MASTER = "correct horse battery staple 42"

CALL_JS = """
const done = arguments[arguments.length - 1];
window.__VORLINDE_IPC__.invoke(arguments[0], arguments[1]).then((v) => done({ ok: v }), (e) => done({ err: String(e) }));
"""


class DiskRun(Run):
    def call(self, cmd, args=None):
        return self.wd.run_async(CALL_JS, cmd, args or {}, timeout=60)

    def prepare(self):
        made = self.call("vault_init", {"master": MASTER})
        check("ok" in made, f"the vault is made on the writable disk ({made})")
        reg = self.call("plugin:deep-link|registration")
        check(reg.get("ok") == {"registered": True, "error": None}, f"the link handler is registered ({reg})")

    def unwritable(self, reason):
        wd = self.wd
        reg = self.call("plugin:deep-link|registration")
        value = reg.get("ok") or {}
        check(value.get("registered") is False and reason in (value.get("error") or ""),
              f"the link handler could not be written, and says why ({reg})")
        lines = wait_until(lambda: [l for l in self.log.new_lines() if "link handler could not be registered" in l],
                           10, "the report on standard error")
        check(reason in lines[0], f"the failure is reported on standard error ({lines[0]!r})")

        status = self.call("vault_status")
        check(status.get("ok", {}).get("exists") is True, f"the vault is there ({status})")
        opened = self.call("vault_unlock", {"master": MASTER})
        check("ok" in opened, f"the vault opens ({opened})")
        listed = self.call("list_connections")
        check(isinstance(listed.get("ok"), list), f"its connections are listed ({listed})")
        ports = self.call("parse_ports_spec", {"spec": "20-25"})
        check(ports.get("ok") == [20, 21, 22, 23, 24, 25], f"the port list is read ({ports})")
        ping = wd.run_async(PING_SCRIPT)
        replies = [l for l in ping.get("lines", []) if "bytes from 127.0.0.1" in l]
        check("error" not in ping and len(replies) == 3, f"a ping runs ({ping.get('error')}, {len(replies)} lines)")

        wd.click(wd.by_text("button", self.t("en", "guidedShell.advancedMode")))
        wd.click(wd.css('aside a[href="/settings"]'))
        failed = self.t("en", "settings.checkLinksFailed").replace("{{reason}}", "")
        shown = wait_until(lambda: wd.run("const a = [...document.querySelectorAll('main [role=alert]')]"
                                          ".map((e) => e.innerText).find((t) => t.startsWith(arguments[0]));"
                                          " return a || null", failed), 10, "the status on the settings page")
        check(reason in shown, f"the settings page says the links are not registered, and why ({shown!r})")


def main():
    ap = arguments()
    ap.add_argument("--prepare", action="store_true")
    ap.add_argument("--reason", help="the system's words for why the disk cannot be written")
    ap.add_argument("--label", default="disk")
    opts = ap.parse_args()

    def steps(run, _driver):
        if opts.prepare:
            run.prepare()
        else:
            run.unwritable(opts.reason)
    return drive(opts, opts.label, steps, run_class=DiskRun, limit=120)


if __name__ == "__main__":
    sys.exit(main())
