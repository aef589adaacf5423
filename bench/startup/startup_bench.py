#!/usr/bin/env python3
"""Start-up time and memory of Kelo Desktop against the local stand-in
service, beside WebKitGTK's own MiniBrowser loading the same dashboard.

    sudo bench/startup/startup_bench.py [--runs 5] [--binary build/src/kelo-desktop]

Needs root (the stand-in service: port 443 in a private mount namespace, see
tests/service/). Runs on a private Xvfb display and session bus of its own.

Figures, each the median over the runs; by default each program keeps one
home for all its runs after an uncounted first run (warm caches, as a user's
later starts), with --cold a fresh home and empty caches for every run:
- start-up: process start to the workspace window shown (Kelo shows it when
  the dashboard's load has finished), against process start to MiniBrowser's
  exit with --exit-after-load (it exits when the page has finished loading);
- memory once loaded: Pss and RSS from /proc/PID/smaps_rollup summed over the
  process tree (the UI process and its WebKit network and web processes).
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
import kelo_service  # noqa: E402

MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
SETTLE = 3.0  # seconds after the page has loaded before memory is read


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


def memory_kib(pid):
    """(Pss, Rss) in KiB summed over the process tree of pid."""
    pss = rss = 0
    for p in tree(pid):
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


def fresh_env(home):
    env = dict(os.environ)
    env.update({"HOME": home, "XDG_CONFIG_HOME": f"{home}/config", "XDG_DATA_HOME": f"{home}/data",
                "XDG_CACHE_HOME": f"{home}/cache", "NO_AT_BRIDGE": "1"})
    return env


def workspace_shown():
    """The workspace (1280 wide) is the visible "Kelo" window once connected."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Kelo$"],
                           capture_output=True, text=True)
    for wid in found.stdout.split():
        info = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True).stdout
        for line in info.splitlines():
            if line.strip().startswith("Width:") and int(line.split()[1]) >= 1200:
                return True
    return False


def wait(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.01)
    raise RuntimeError(f"timed out waiting for {what}")


def stop(proc):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(10)


def run_kelo(binary, service, home):
    service.clear()
    # A bus of its own per run, so no earlier instance is found.
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    env = fresh_env(home)
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
    with tempfile.TemporaryFile() as errors:
        start = time.monotonic()
        proc = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=errors)
        try:
            wait(workspace_shown, 60, "the workspace window")
            startup = time.monotonic() - start
            wait(lambda: len(service.reports()) >= 3, 30, "the dashboard and its frames")
            time.sleep(SETTLE)
            return startup, memory_kib(proc.pid)
        except RuntimeError:
            errors.seek(0)
            print(errors.read().decode(errors="replace")[-2000:], file=sys.stderr)
            raise
        finally:
            stop(proc)
            bus.kill()
            bus.wait(10)


def run_minibrowser(url, service, home):
    env = fresh_env(home)
    service.clear()
    start = time.monotonic()
    done = subprocess.run([MINIBROWSER, "--exit-after-load", url], env=env, capture_output=True, timeout=60)
    startup = time.monotonic() - start
    if done.returncode != 0 or not service.requests(kelo_service.SERVICE_HOST, "/dashboard"):
        raise RuntimeError("MiniBrowser did not load the dashboard: " + done.stderr.decode(errors="replace"))
    service.clear()
    proc = subprocess.Popen([MINIBROWSER, url], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait(lambda: len(service.reports()) >= 3, 60, "the dashboard and its frames in MiniBrowser")
        time.sleep(SETTLE)
        return startup, memory_kib(proc.pid)
    finally:
        stop(proc)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--binary", default=os.environ.get("KELO_BINARY", os.path.join(ROOT, "build/src/kelo-desktop")))
    parser.add_argument("--json", help="also write the figures to this file")
    parser.add_argument("--cold", action="store_true",
                        help="a fresh home for every run: empty caches (GStreamer registry, fonts, WebKit)")
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("startup_bench needs root: the stand-in service binds port 443 in a private mount namespace")
    args.binary = os.path.abspath(args.binary)
    if not os.access(args.binary, os.X_OK):
        sys.exit(f"no program at {args.binary}: build it or pass --binary")
    if not os.environ.get("KELO_BENCH_DISPLAY"):
        # A private display and bus first, then the service's namespace inside.
        os.environ["KELO_BENCH_DISPLAY"] = "1"
        os.execvp("dbus-run-session", ["dbus-run-session", "--", "xvfb-run", "-a", "-s", "-screen 0 1600x1000x24",
                                       sys.executable, os.path.abspath(__file__), "--runs", str(args.runs),
                                       "--binary", args.binary] + (["--json", os.path.abspath(args.json)]
                                                                   if args.json else [])
                  + (["--cold"] if args.cold else []))
    kelo_service.reexec_in_namespace()

    service = kelo_service.Service().start()
    url = kelo_service.service_url("/dashboard")
    kelo, mini = [], []
    homes = []

    def home_for(name):
        if args.cold or name not in dict(homes):
            homes.append((name, tempfile.mkdtemp(prefix=f"kelo-bench-{name}-")))
        return [h for n, h in homes if n == name][-1]
    try:
        if not args.cold:
            # One uncounted run each fills the caches a user's later starts find.
            run_kelo(args.binary, service, home_for("kelo"))
            run_minibrowser(url, service, home_for("minibrowser"))
        for i in range(args.runs):
            kelo.append(run_kelo(args.binary, service, home_for("kelo")))
            mini.append(run_minibrowser(url, service, home_for("minibrowser")))
            print(f"run {i + 1}: kelo {kelo[-1][0]:.3f} s {kelo[-1][1][0] / 1024:.0f} MiB Pss, "
                  f"MiniBrowser {mini[-1][0]:.3f} s {mini[-1][1][0] / 1024:.0f} MiB Pss", flush=True)
    finally:
        service.stop()
        for _, home in homes:
            shutil.rmtree(home, ignore_errors=True)

    def median(rows, pick):
        return statistics.median(pick(r) for r in rows)
    figures = {
        "runs": args.runs,
        "caches": "cold" if args.cold else "warm",
        "startup_s": {"kelo": median(kelo, lambda r: r[0]), "minibrowser": median(mini, lambda r: r[0])},
        "pss_mib": {"kelo": median(kelo, lambda r: r[1][0]) / 1024, "minibrowser": median(mini, lambda r: r[1][0]) / 1024},
        "rss_mib": {"kelo": median(kelo, lambda r: r[1][1]) / 1024, "minibrowser": median(mini, lambda r: r[1][1]) / 1024},
    }
    load = os.getloadavg()[0]
    print(f"\nload average {load:.1f} on {os.cpu_count()} cores (figures are noisy on a busy machine)")
    figures["load_average"] = load
    print(f"{'median of ' + str(args.runs) + ', ' + figures['caches']:<18}{'Kelo':>10}{'MiniBrowser':>14}{'ratio':>8}")
    for key, unit in (("startup_s", "s"), ("pss_mib", "MiB"), ("rss_mib", "MiB")):
        k, m = figures[key]["kelo"], figures[key]["minibrowser"]
        figures[key]["ratio"] = k / m
        name = {"startup_s": "start-up", "pss_mib": "memory Pss", "rss_mib": "memory RSS"}[key]
        print(f"{name + ' (' + unit + ')':<18}{k:>10.2f}{m:>14.2f}{k / m:>8.2f}")
    if args.json:
        with open(args.json, "w") as f:
            json.dump(figures, f, indent=2)


if __name__ == "__main__":
    main()
