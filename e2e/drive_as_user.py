"""Drives the real program as an ordinary user (started by e2e/as-user.sh inside the client
namespace of a routed chain, under a virtual display, as a user made for the run).

Checks that neither the program nor any process it started holds a capability, that Path
Analysis shows every hop of the chain over ICMP, and that switch discovery shows the neighbour
that announces itself on the client's link, its frames relayed by the capability helper, which
holds no capability while it relays. Every process this script starts is ended in its
`finally`, also when a check fails.
"""

import os
import sys

from drive import Run, arguments, check, drive, group_processes, wait_until

RUN_LIMIT = 90  # seconds: one start, one trace, one capture


def proc_status(pid):
    """The Uid and capability lines of a process's status, as {name: text}."""
    fields = {}
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                name, _, value = line.partition(":")
                if name in ("Uid", "CapPrm", "CapEff", "CapAmb"):
                    fields[name] = value.split()
    except OSError:
        pass  # ended meanwhile
    return fields


class UserRun(Run):
    def wait_shown(self, found, limit, what, tool):
        """Waits until `found()` answers something and answers it; a failure the page reports
        (its alert) ends the run at once, naming `tool`."""
        def shown():
            failed = self.wd.run("const a = document.querySelector('main [role=alert]'); return a && a.innerText")
            if failed:
                raise SystemExit(f"{tool} failed: {failed}")
            return found()
        return wait_until(shown, limit, what)

    def no_capabilities(self, group, uid):
        """Every process of the window (the program, its web processes, the driver) runs as the
        user with no capability at all."""
        binary = os.path.realpath(self.opts.binary)

        def is_program(pid):
            # The program is not dumpable: its executable link is closed to its own user too
            # (group_processes passes it over), and it is known by its command name.
            try:
                with open(f"/proc/{pid}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                with open(f"/proc/{pid}/comm") as f:
                    name = f.read().strip()
            except OSError:
                return False
            return fields[0] != "Z" and int(fields[2]) == group and name == os.path.basename(binary)[:15]

        program = [int(e) for e in os.listdir("/proc") if e.isdigit() and is_program(e)]
        found = {pid: proc_status(pid) for pid in [*group_processes(group), *program]}
        found = {pid: s for pid, s in found.items() if s}
        check(len(program) == 1, f"the program runs ({program})")
        if program:
            # Its memory (where the vault's key lives while it is open) is closed to the user's
            # other processes.
            try:
                open(f"/proc/{program[0]}/mem", "rb").close()
                readable = True
            except OSError:
                readable = False
            check(not readable, "the program's memory cannot be read by another process of its user")
        wrong_user = {pid: s["Uid"] for pid, s in found.items() if any(int(u) != uid for u in s["Uid"])}
        check(not wrong_user, f"every process runs as uid {uid} ({len(found)} processes; others: {wrong_user})")
        holding = {pid: (s["CapPrm"][0], s["CapEff"][0], s["CapAmb"][0]) for pid, s in found.items()
                   if any(int(s[k][0], 16) != 0 for k in ("CapPrm", "CapEff", "CapAmb"))}
        check(not holding, f"no process of the window holds a capability ({holding})")

    def path_analysis(self, hops):
        wd = self.wd
        wd.click(wd.by_text("button", self.t("en", "guidedShell.advancedMode")))
        wd.click(wd.css('aside a[href="/path"]'))
        target = wd.css('input[placeholder="192.0.2.1 or example.com"]')
        wd.type_into(target, hops[-1])
        wd.click(wd.by_text("button", self.t("en", "mtr.buttons.start")))
        lines_js = "return Array.from(document.querySelectorAll('[data-testid=hop-listing] > div')).map((d) => d.textContent)"

        def every_hop():
            lines = wd.run(lines_js)
            shown = [l.split()[1] for l in lines if len(l.split()) > 1]
            return lines if shown == hops else None
        try:
            lines = self.wait_shown(every_hop, 30, f"the hops {hops} in the listing", "Path Analysis")
            check(True, f"Path Analysis shows every hop of the chain over ICMP: {[l.split()[:2] for l in lines]}")
        except RuntimeError as e:
            check(False, f"Path Analysis shows every hop of the chain ({e})")
        self.shot("user-path")
        wd.click(wd.by_text("button", self.t("en", "mtr.buttons.stop")))
        wd.by_text("button", self.t("en", "mtr.buttons.start"))
        self.clean_so_far("while tracing as a user")

    def relay_holds_nothing(self, group):
        """The capability helper relays the capture's frames, and holds no capability meanwhile.
        Its executable is not the user's to read (it gained capabilities when it started), so it
        is told by its name."""
        relays = {}
        for entry in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{entry}/stat") as f:
                    name, _, rest = f.read().partition(" (")[2].rpartition(")")
                    fields = rest.split()
                if name == "vorlinde-netcap" and fields[0] != "Z" and int(fields[2]) == group:
                    relays[int(entry)] = proc_status(entry)
            except (OSError, IndexError, ValueError):
                continue  # ended meanwhile
        holding = {pid: s for pid, s in relays.items()
                   if s and any(int(s[k][0], 16) != 0 for k in ("CapPrm", "CapEff", "CapAmb"))}
        check(len(relays) == 1 and not holding,
              f"the capability helper relays the frames holding no capability ({list(relays)}, {holding})")

    def switch_discovery(self, interface, switch, group):
        wd = self.wd
        wd.click(wd.css('aside a[href="/discovery"]'))
        wd.click(wd.by_text("button", self.t("en", "discovery.startButton")))
        card_js = "return Array.from(document.querySelectorAll('[data-testid=neighbor-card]')).map((c) => c.innerText)"
        try:
            cards = self.wait_shown(lambda: [c for c in wd.run(card_js) if switch in c], 20,
                                    f"a neighbour card naming {switch}", "switch discovery")
            check(True, f"switch discovery shows the neighbour {switch} ({cards[0].splitlines()[:3]})")
        except RuntimeError as e:
            check(False, f"switch discovery shows the neighbour {switch} ({e})")
        status = self.t("en", "discovery.listeningStatus").replace("{{iface}}", interface)
        check(status in wd.text(), f"the capture listens on {interface}")
        self.relay_holds_nothing(group)
        self.shot("user-discovery")
        wd.click(wd.by_text("button", self.t("en", "discovery.stopButton")))
        self.clean_so_far("while listening as a user")


def main():
    ap = arguments()
    ap.add_argument("--uid", type=int, required=True)
    ap.add_argument("--hops", required=True, help="the addresses the trace must show, in order")
    ap.add_argument("--switch", required=True, help="the system name the neighbour announces")
    ap.add_argument("--interface", required=True, help="the client's interface towards the neighbour")
    opts = ap.parse_args()

    check(os.getuid() == opts.uid and os.geteuid() == opts.uid, f"the driver runs as uid {opts.uid}")

    def steps(run, driver):
        run.no_capabilities(driver.pid, opts.uid)
        run.path_analysis(opts.hops.split(","))
        run.switch_discovery(opts.interface, opts.switch, driver.pid)
    return drive(opts, "e2e as a user", steps, UserRun, RUN_LIMIT)


if __name__ == "__main__":
    sys.exit(main())
