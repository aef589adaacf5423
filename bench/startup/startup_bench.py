#!/usr/bin/env python3
"""Start-up, memory and idle CPU of Kelo Desktop beside its peers: WebKitGTK's
own MiniBrowser and Chromium's app mode, all against the local stand-in
service, interleaved in one run so that their ratios are fair.

    sudo bench/startup/setup.sh            # once: installs Debian's chromium
    sudo bench/startup/startup_bench.py [--runs 5] [--cold] [--binary build/bin/kelo-desktop]

Needs root (the stand-in service: port 443 in a private mount namespace, see
tests/service/). Runs on a private Xvfb display and session bus of its own.

Figures, each the median over the runs; by default each program keeps one
home (and Chromium one profile) for all its runs after an uncounted first run
(warm caches, as a user's later starts), with --cold a fresh home and empty
caches for every run:
- start-up to shown / loaded: process start to the workspace window shown
  (Kelo shows it when the dashboard's load has finished), against process
  start to MiniBrowser's exit with --exit-after-load (it exits when the page
  has finished loading);
- start-up to first report: process start to the dashboard's first script
  reporting to the service (all three programs);
- memory once connected: Pss and RSS from /proc/PID/smaps_rollup summed over
  the process tree, 3 s after the dashboard and its two frames reported;
- idle CPU: user and system time of the process tree over --idle seconds
  once connected and settled, as % of one core (measured once per program);
- connection screen painted: process start to the connection screen's
  heading on screen (its ink colour in at least PAINT_MIN_PIXELS pixels of
  the window), with the dashboard stalled so that the workspace never covers
  it, against MiniBrowser opening the same page from the build's staged files.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(ROOT, "tests", "service"))
sys.path.insert(0, HERE)
import kelo_service  # noqa: E402
import xwatch  # noqa: E402

MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
CHROMIUM = "/usr/bin/chromium"
SETTLE = 3.0  # seconds after the page has loaded before memory is read
WORKSPACE_MIN_WIDTH = 1200  # the workspace opens 1280 wide, the connection screen 960
HEADING_INK = 0x30293B  # the connection screen's text colour, light palette
PAINT_MIN_PIXELS = 800  # the heading's glyphs; the other texts are muted or smaller
PAINT_MIN_WINDOW_WIDTH = 300  # GTK maps a 1 by 1 window of its own first
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
PROGRAMS = ("kelo", "minibrowser", "chromium")
NAMES = {"kelo": "Kelo", "kelo-b": "Kelo B", "minibrowser": "MiniBrowser", "chromium": "Chromium --app"}


def tree(pid):
    """pid and all its descendants."""
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        try:
            for task in os.listdir(f"/proc/{p}/task"):
                with open(f"/proc/{p}/task/{task}/children") as f:
                    todo.extend(int(c) for c in f.read().split())
        except OSError:
            pass
    return out


def processes_of(proc, marker=None):
    """The process tree of proc, plus processes that left it (a daemonised
    helper) but carry `marker` (a private profile path) in their command line."""
    pids = set(tree(proc.pid))
    if marker:
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) in pids:
                continue
            try:
                with open(f"/proc/{entry}/cmdline", "rb") as f:
                    if marker.encode() in f.read():
                        pids.add(int(entry))
            except OSError:
                pass
    return sorted(pids)


def memory_kib(pids):
    """(Pss, Rss) in KiB summed over pids."""
    pss = rss = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    key, _, rest = line.partition(":")
                    if key == "Pss":
                        pss += int(rest.split()[0])
                    elif key == "Rss":
                        rss += int(rest.split()[0])
        except OSError:
            pass
    return pss, rss


def comm_of(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def cpu_ticks(pids):
    """{pid: user + system clock ticks} of all threads of each process."""
    out = {}
    for p in pids:
        try:
            with open(f"/proc/{p}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            out[p] = int(fields[11]) + int(fields[12])
        except (OSError, IndexError, ValueError):
            pass
    return out


def idle_percent(pids_now, seconds):
    """CPU of the processes over `seconds`, as % of one core. A process that
    starts meanwhile counts from zero."""
    before = cpu_ticks(pids_now())
    start = time.monotonic()
    time.sleep(seconds)
    after = cpu_ticks(pids_now())
    elapsed = time.monotonic() - start
    used = {p: t - before.get(p, 0) for p, t in after.items()}
    # Which process spends it: the first thing to look at when the figure moves.
    shares = []
    for p, ticks in sorted(used.items(), key=lambda item: -item[1]):
        shares.append(f"{comm_of(p)} {100.0 * ticks / CLOCK_TICKS / elapsed:.2f}")
    print("  idle by process (% of a core): " + ", ".join(shares), flush=True)
    return 100.0 * sum(used.values()) / CLOCK_TICKS / elapsed


def fresh_env(home):
    env = dict(os.environ)
    env.update({"HOME": home, "XDG_CONFIG_HOME": f"{home}/config", "XDG_DATA_HOME": f"{home}/data",
                "XDG_CACHE_HOME": f"{home}/cache", "NO_AT_BRIDGE": "1"})
    return env


def wait(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.01)
    raise RuntimeError(f"timed out after {timeout} s waiting for {what}")


def stop(proc):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(10)


def first_report(service, page):
    reports = service.reports(page)
    return reports[0]["time"] if reports else None


class Bench:
    def __init__(self, args, service):
        self.args = args
        self.service = service
        self.url = kelo_service.service_url("/dashboard")
        self.display = xwatch.Display()
        self.homes = []

    def home(self, name, fresh):
        if fresh or not any(n == name for n, _ in self.homes):
            self.homes.append((name, tempfile.mkdtemp(prefix=f"kelo-bench-{name}-")))
        return [h for n, h in self.homes if n == name][-1]

    def remove_homes(self):
        for _, home in self.homes:
            shutil.rmtree(home, ignore_errors=True)

    # --- One program -------------------------------------------------------

    def launch(self, name, home, url=None):
        """Starts one program; returns (process, start time, marker, cleanup)."""
        env = fresh_env(home)
        cleanup = []
        marker = None
        if name.startswith("kelo"):
            # A bus of its own per run, so no earlier instance is found.
            bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
            cleanup.append(lambda: (bus.kill(), bus.wait(10)))
            argv = [self.args.binary if name == "kelo" else self.args.against]
        elif name == "minibrowser":
            argv = [MINIBROWSER] + (["--exit-after-load"] if url is None else []) + [url or self.url]
        else:
            marker = os.path.join(home, "chromium-profile")
            # As root Chromium runs only unsandboxed; the rest keeps it off the
            # network this machine does not have. It does not read the system
            # CA bundle, so only here, against the test certificate, it skips
            # the check.
            argv = [CHROMIUM, "--no-sandbox", "--no-first-run", "--disable-background-networking",
                    "--disable-component-update", "--disable-sync", "--disable-quic", "--no-default-browser-check",
                    "--password-store=basic", "--ignore-certificate-errors", f"--user-data-dir={marker}",
                    f"--app={url or self.url}"]
        errors = tempfile.TemporaryFile()
        cleanup.append(errors.close)
        start = time.monotonic()
        proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=errors)
        return proc, start, marker, errors, cleanup

    def run(self, name, home, idle=0.0):
        """One start of one program against the dashboard: its figures."""
        self.service.clear()
        watch = xwatch.MapWatch(self.display, WORKSPACE_MIN_WIDTH) if name.startswith("kelo") else None
        proc, start, marker, errors, cleanup = self.launch(name, home)
        figures = {}
        try:
            if watch:
                shown = watch.wait(60)
                if shown is None:
                    raise RuntimeError("timed out after 60 s waiting for the workspace window")
                figures["shown_s"] = shown[0] - start
            elif name == "minibrowser":
                proc.wait(60)
                figures["shown_s"] = time.monotonic() - start
                if proc.returncode != 0:
                    raise RuntimeError(f"MiniBrowser ended with {proc.returncode}")
            reported = wait(lambda: first_report(self.service, "dashboard"), 60, f"the dashboard's report ({name})")
            figures["report_s"] = reported - start
            if name == "minibrowser":
                # --exit-after-load has ended it: memory from a second start.
                for clean in cleanup:
                    clean()
                self.service.clear()
                proc, _, marker, errors, cleanup = self.launch(name, home, url=self.url)
            wait(lambda: len(self.service.reports()) >= 3, 60, f"the dashboard and its frames ({name})")
            time.sleep(SETTLE)
            pids = processes_of(proc, marker)
            figures["pss_mib"], figures["rss_mib"] = (v / 1024 for v in memory_kib(pids))
            if os.environ.get("KELO_BENCH_BY_PROCESS"):
                print("  Pss by process (MiB): " + ", ".join(
                    f"{comm_of(p)} {memory_kib([p])[0] / 1024:.0f}" for p in pids), flush=True)
            figures["processes"] = len(pids)
            if idle:
                figures["idle_cpu_percent"] = idle_percent(lambda: processes_of(proc, marker), idle)
            return figures
        except RuntimeError:
            errors.seek(0)
            print(errors.read().decode(errors="replace")[-2000:], file=sys.stderr)
            raise
        finally:
            if watch:
                watch.close()
            stop(proc)
            if marker:
                # Chromium's helpers outside its tree end with its browser process.
                wait(lambda: len(processes_of(proc, marker)) <= 1, 20, "Chromium's processes to end")
            for clean in cleanup:
                clean()

    def paint(self, name, home, page_url=None):
        """Process start to the connection screen's heading on screen: its
        ink colour in the program's first window, looked at every 20 ms
        (a look costs the X server a copy of the window)."""
        self.service.clear()
        # The dashboard never finishes loading, so the workspace never covers
        # the connection screen, which stays up as on a slow network.
        self.service.stall_dashboard = True
        watch = xwatch.MapWatch(self.display, PAINT_MIN_WINDOW_WIDTH)
        proc, start, marker, errors, cleanup = self.launch(name, home, url=page_url)
        try:
            mapped = watch.wait(60)
            if mapped is None:
                raise RuntimeError(f"timed out after 60 s waiting for a window ({name})")
            window = mapped[1]
            deadline = time.monotonic() + 60
            while self.display.count_colour(HEADING_INK, window) < PAINT_MIN_PIXELS:
                if time.monotonic() > deadline:
                    raise RuntimeError(f"timed out after 60 s waiting for the connection screen's heading ({name})")
                time.sleep(0.02)
            return time.monotonic() - start
        finally:
            self.service.stall_dashboard = False
            watch.close()
            stop(proc)
            for clean in cleanup:
                clean()


def staged_page(binary):
    """index.html of the connection screen as the build staged it (shell.js
    with the service host, the fonts from npm), for MiniBrowser to open."""
    for build in (os.path.dirname(os.path.dirname(binary)), os.path.join(ROOT, "build")):
        page = os.path.join(build, "manifest", "assets", "shell-staged", "index.html")
        if os.path.exists(page):
            return "file://" + page
    sys.exit("no staged connection screen beside the program or in build/: build the program first")


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


ROWS = (
    # label, key, digits, goal against MiniBrowser, goal against Chromium
    ("start-up to shown / loaded (s)", "shown_s", 2, "<= 1.10", None),
    ("start-up to first report (s)", "report_s", 2, "<= 1.10", "<= 0.90"),
    ("Pss, all processes (MiB)", "pss_mib", 0, "<= 1.15", "<= 0.85"),
    ("RSS, all processes (MiB)", "rss_mib", 0, None, None),
    ("processes", "processes", 0, None, None),
    ("idle CPU (% of one core)", "idle_cpu_percent", 2, None, None),
    ("connection screen painted (s)", "paint_s", 2, "<= 1.05", None),
)


def print_table(figures):
    programs = figures["programs"]
    kelo = programs.get("kelo", {})

    def cell(value, digits=2):
        return f"{value:.{digits}f}" if value is not None else "-"

    def ratio(a, b, goal=None):
        if a is None or not b:
            return "-"
        return f"{a / b:.2f}" + (f" ({goal})" if goal else "")

    columns = [NAMES[p] for p in programs]
    print(f"\n{figures['runs']} runs, {figures['caches']} caches, medians; idle over {figures['idle_s']:.0f} s once; "
          f"load average {figures['load_before']:.1f} before, {figures['load_after']:.1f} after, on {os.cpu_count()} cores")
    extra = ["Kelo / Kelo B"] if "kelo-b" in programs else []
    print("| | " + " | ".join(columns + ["Kelo / MiniBrowser", "Kelo / Chromium"] + extra) + " |")
    print("|---|" + "---:|" * (len(columns) + 2 + len(extra)))
    for label, key, digits, goal_mini, goal_chromium in ROWS:
        values = [cell(programs[p].get(key), digits) for p in programs]
        if key == "idle_cpu_percent":
            ratios = ["(goal <= 0.5 %)", "-"]
        else:
            ratios = [ratio(kelo.get(key), programs.get("minibrowser", {}).get(key), goal_mini),
                      ratio(kelo.get(key), programs.get("chromium", {}).get(key), goal_chromium)]
        if extra:
            ratios.append(ratio(kelo.get(key), programs["kelo-b"].get(key)))
        print(f"| {label} | " + " | ".join(values + ratios) + " |")
    print("\nshown / loaded: Kelo's workspace window shown, MiniBrowser's exit with --exit-after-load. "
          "Painted: MiniBrowser opens\nthe same connection screen from the build's staged files.")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--binary", default=os.environ.get("KELO_BINARY", os.path.join(ROOT, "build/bin/kelo-desktop")))
    parser.add_argument("--json", help="also write the figures to this file")
    parser.add_argument("--cold", action="store_true",
                        help="a fresh home for every run: empty caches (GStreamer registry, fonts, WebKit, profile)")
    parser.add_argument("--idle", type=float, default=60.0,
                        help="seconds of idle CPU measured once per program once connected (0: skip)")
    parser.add_argument("--only", choices=PROGRAMS, action="append",
                        help="run only these programs (repeatable); ratios need all three")
    parser.add_argument("--against", metavar="BINARY",
                        help="another build of Kelo, run interleaved as a fourth program (Kelo B)")
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("startup_bench needs root: the stand-in service binds port 443 in a private mount namespace")
    args.binary = os.path.abspath(args.binary)
    if not os.access(args.binary, os.X_OK) and (not args.only or "kelo" in args.only):
        sys.exit(f"no program at {args.binary}: build it or pass --binary")
    if not os.access(CHROMIUM, os.X_OK) and (not args.only or "chromium" in args.only):
        sys.exit(f"no {CHROMIUM}: run bench/startup/setup.sh first (as root)")
    if not os.environ.get("KELO_BENCH_DISPLAY"):
        # A private display and bus first, then the service's namespace inside.
        os.environ["KELO_BENCH_DISPLAY"] = "1"
        os.execvp("dbus-run-session", ["dbus-run-session", "--", "xvfb-run", "-a", "-s", "-screen 0 1600x1000x24",
                                       sys.executable, os.path.abspath(__file__)] + sys.argv[1:])
    kelo_service.reexec_in_namespace()

    programs = args.only or list(PROGRAMS)
    if args.against:
        args.against = os.path.abspath(args.against)
        programs.insert(programs.index("kelo") + 1 if "kelo" in programs else 0, "kelo-b")
    page = staged_page(args.binary) if "minibrowser" in programs else None
    load_before = os.getloadavg()[0]
    service = kelo_service.Service().start()
    bench = Bench(args, service)
    results = {p: [] for p in programs}
    paints = {p: [] for p in programs if p != "chromium"}
    try:
        if not args.cold:
            # One uncounted run each fills the caches a user's later starts find.
            for name in programs:
                bench.run(name, bench.home(name, False))
        for i in range(args.runs):
            # A different order each run, so a load that rises or falls
            # during the run weighs on every program alike.
            order = programs[i % len(programs):] + programs[:i % len(programs)]
            for name in order:
                results[name].append(bench.run(name, bench.home(name, args.cold)))
            for name in (p for p in order if p in paints):
                url = page if name == "minibrowser" else None
                paints[name].append(bench.paint(name, bench.home(name, args.cold), url))
            print(f"run {i + 1}: " + "; ".join(
                f"{NAMES[n]} {results[n][-1].get('shown_s') or results[n][-1]['report_s']:.2f} s "
                f"{results[n][-1]['pss_mib']:.0f} MiB" for n in order) + " | painted " + ", ".join(
                f"{NAMES[n]} {paints[n][-1]:.2f} s" for n in paints), flush=True)
        idle = {}
        if args.idle > 0:
            for name in programs:
                idle[name] = bench.run(name, bench.home(name, args.cold), idle=args.idle)["idle_cpu_percent"]
                print(f"idle: {NAMES[name]} {idle[name]:.2f} % of a core over {args.idle:.0f} s", flush=True)
    finally:
        service.stop()
        bench.remove_homes()
        bench.display.close()

    figures = {"runs": args.runs, "caches": "cold" if args.cold else "warm", "idle_s": args.idle,
               "load_before": load_before, "load_after": os.getloadavg()[0], "programs": {}, "raw": results}
    for name in programs:
        rows = results.get(name, [])
        figures["programs"][name] = {key: median(r.get(key) for r in rows)
                                     for key in ("shown_s", "report_s", "pss_mib", "rss_mib", "processes")}
        figures["programs"][name]["idle_cpu_percent"] = idle.get(name)
        figures["programs"][name]["paint_s"] = median(paints.get(name, []))
    print_table(figures)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(figures, f, indent=2)


if __name__ == "__main__":
    main()
