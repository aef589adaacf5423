"""Drives the program under test through its automation channel.

Every test runs inside run-e2e.sh: a private Xvfb display and session bus.
The program gets a fresh HOME and XDG folders of its own, so nothing of the
user's leaks in and the window-state file can be inspected.
"""
import json
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HARNESS = os.environ.get("KELO_HARNESS", "")
BINARY = os.environ.get("KELO_BINARY", "")
SERVICE_HOST = os.environ.get("KELO_SERVICE_HOST", "kelo.ostrevandelmor.com")


# Every bound on a wait is multiplied by this: on a machine whose every core
# is busy, starting WebKit and loading a page can take many times as long as
# on an idle one. A wait ends as soon as its condition holds, so a generous
# bound costs nothing when things go well.
PATIENCE = float(os.environ.get("KELO_E2E_PATIENCE", "3"))
APP_ID = os.environ.get("KELO_APP_IDENTIFIER", "com.ostrevandelmor.kelo")


def wait_until(predicate, timeout=20.0, interval=0.1, what="condition"):
    """Waits for `what`: until `predicate` gives a true value (returned), for
    at most `timeout` seconds times PATIENCE."""
    timeout *= PATIENCE
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        last = predicate()
        if last:
            return last
        time.sleep(interval)
    raise AssertionError(f"timed out after {timeout}s waiting for {what} (last: {last!r})")


def holds_for(predicate, seconds, what="condition"):
    """Watches for something that must not happen: `predicate` has to stay
    true for all of `seconds`. An absence can only be watched for a while;
    this never decides that something happened."""
    deadline = time.monotonic() + seconds
    while True:
        value = predicate()
        if not value:
            raise AssertionError(f"no longer true within {seconds}s: {what} (last: {value!r})")
        if time.monotonic() >= deadline:
            return value
        time.sleep(0.1)


def start_window_manager(testcase, attempts=5):
    """Starts openbox for one test and waits until it manages windows. On a
    loaded machine its first connection to the display can fail: try again."""
    for attempt in range(attempts):
        log = tempfile.TemporaryFile()
        wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=log, stderr=log)

        def running():
            if wm.poll() is not None:
                return "ended"
            out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True, text=True)
            return "window id" in out.stdout
        outcome = wait_until(running, 60, interval=0.2, what="the window manager")
        if outcome is True:
            testcase.addCleanup(lambda: (wm.kill(), wm.wait(10), log.close()))
            return wm
        log.seek(0)
        reason = log.read().decode(errors="replace")
        log.close()
        time.sleep(1)
    raise AssertionError(f"openbox did not start in {attempts} attempts: {reason}")


# --- Under Wayland (run-e2e.sh --wayland) ---------------------------------
# There the compositor places the windows, no X tool reaches them, and the
# program is driven through its automation channel alone.
WAYLAND = os.environ.get("KELO_E2E_DISPLAY") == "wayland"


def wayland_screenshot(folder):
    """The whole output of run-e2e.sh's weston, as a PNG file in a new folder
    inside `folder`; returns its path. weston-screenshooter names the file
    itself, in its working folder."""
    shots = tempfile.mkdtemp(dir=folder)
    subprocess.run(["weston-screenshooter"], cwd=shots, check=True, capture_output=True, timeout=60)
    names = [n for n in os.listdir(shots) if n.endswith(".png")]
    assert len(names) == 1, f"one screenshot expected, found {names}"
    return os.path.join(shots, names[0])


def colour_counts(png, colours):
    """How many pixels of the image have each of `colours` ("#rrggbb")."""
    out = subprocess.run(["convert", png, "-alpha", "off", "-format", "%c", "histogram:info:-"],
                         capture_output=True, text=True, check=True, timeout=120).stdout
    counts = {}
    for line in out.splitlines():
        found = re.match(r"\s*(\d+):.*?(#[0-9A-Fa-f]{6})\b", line)
        if found:
            counts[found.group(2).lower()] = int(found.group(1))
    return {c: counts.get(c.lower(), 0) for c in colours}


# --- Under GNOME Shell (run-e2e.sh --gnome) -----------------------------------
# The shell's own calls act as the user would (org.gnome.Shell.Eval, allowed
# by --unsafe-mode); the installed program is what its dash launches.
GNOME = os.environ.get("KELO_E2E_DISPLAY") == "gnome"
INSTALLED = os.environ.get("KELO_E2E_INSTALLED", "")


def shell_eval(js):
    """Runs `js` in GNOME Shell; gives its value, which must be JSON-able."""
    out = subprocess.run(["dbus-send", "--session", "--print-reply=literal", f"--reply-timeout={int(60000 * PATIENCE)}",
                          "--dest=org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell.Eval", f"string:{js}"],
                         capture_output=True, text=True, timeout=90 * PATIENCE)
    # Two lines: "   boolean true" and the value as JSON, each indented.
    status, _, result = out.stdout.partition("\n")
    if out.returncode != 0 or status.split() != ["boolean", "true"]:
        raise AssertionError(f"GNOME Shell could not run {js!r}: {out.stdout} {out.stderr}")
    result = result.strip()
    return json.loads(result) if result else None


def shell_windows(wm_class=None):
    """The windows GNOME Shell manages (of `wm_class`, the program's
    identifier by default): title, size of the frame, focus and states."""
    wm_class = wm_class or APP_ID
    return shell_eval(f"""global.display.list_all_windows()
        .filter(w => w.get_wm_class() === {json.dumps(wm_class)})
        .map(w => {{ const r = w.get_frame_rect();
                    return {{title: w.get_title(), pid: w.get_pid(), width: r.width, height: r.height,
                            focus: w.has_focus(),
                            minimized: w.minimized, maximized: w.get_maximized() !== 0,
                            attention: w.demands_attention}}; }})""")


def shell_window_call(pid, call, until="true"):
    """Calls `call` (such as "maximize(imports.gi.Meta.MaximizeFlags.BOTH)")
    on the shell's window of process `pid`, as the user's click would, once
    it is the only one the shell manages for that process and is on the
    screen (the shell manages a window before its first frame shows, and
    one the program just hid a moment longer), again until `until` (an
    expression of `w`) holds."""
    js = f"""const all = global.display.list_all_windows().filter(w => w.get_pid() === {int(pid)});
        const actor = all.length === 1 ? all[0].get_compositor_private() : null;
        const w = actor && actor.visible ? all[0] : null;
        if (w) w.{call}; !!(w && ({until}))"""
    wait_until(lambda: shell_eval(js), 30, interval=0.5, what=f"{call} on the one shown window of {pid}")


def set_monitor_scale(scale):
    """Scales the one monitor as the display settings do (org.gnome.Mutter.DisplayConfig,
    for this session only) and waits until the shell lays it out so."""
    def gdbus(method, *args):
        return subprocess.run(["gdbus", "call", "--session", "--dest", "org.gnome.Mutter.DisplayConfig",
                               "--object-path", "/org/gnome/Mutter/DisplayConfig", "--method",
                               f"org.gnome.Mutter.DisplayConfig.{method}", *args],
                              capture_output=True, text=True, check=True, timeout=60 * PATIENCE).stdout
    state = gdbus("GetCurrentState")
    serial = re.match(r"\(uint32 (\d+),", state).group(1)
    connector = re.search(r"\(\('([^']+)'", state).group(1)
    mode = re.search(r"\('([^']+)', \d+, \d+, [\d.]+, [\d.]+, \[[^\]]*\], \{[^}]*'is-current': <true>", state).group(1)
    gdbus("ApplyMonitorsConfig", serial, "1", f"[(0, 0, {float(scale)}, 0, true, [('{connector}', '{mode}', @a{{sv}} {{}})])]",
          "@a{sv} {}")
    wait_until(lambda: shell_eval("global.display.get_monitor_scale(0)") == scale, 30,
               what=f"the monitor at scale {scale}")


def launch_from_dash(desktop_id=None):
    """Starts the program as a click on its icon in the dash does."""
    desktop_id = desktop_id or f"{APP_ID}.desktop"
    return shell_eval(f"""const Shell = imports.gi.Shell;
        const app = Shell.AppSystem.get_default().lookup_app({json.dumps(desktop_id)});
        if (app) app.launch(global.display.get_current_time_roundtrip(), -1, Shell.AppLaunchGpu.APP_PREF);
        !!app""")


# --- The keyboard, as a user drives menus and boxes -------------------------
def xdotool(*args, check=True):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, check=check,
                          timeout=60).stdout.strip()


def window_ids(title, visible=True):
    args = ["search"] + (["--onlyvisible"] if visible else []) + ["--name", f"^{re.escape(title)}$"]
    return xdotool(*args, check=False).split()


def wait_windows(title, count, timeout=10.0):
    """The ids of the visible windows titled `title`, once there are `count`.
    GTK counts a window visible as soon as it is shown; the X server maps it
    when GTK's request reaches it and a window manager, if any, lets it: a
    moment later, longer on a busy machine."""
    return wait_until(lambda: (lambda ids: ids if len(ids) == count else None)(window_ids(title)),
                      timeout, what=f"{count} visible window(s) titled {title!r}")


def the_window(title="Kelo", timeout=10.0):
    """The id of the one visible window titled `title`."""
    (window_id,) = wait_windows(title, 1, timeout)
    return window_id


def focus(window_id, with_wm=False):
    """Gives the window the keyboard and waits until the program that owns it
    says the window has it. The X server has moved the focus when xdotool's
    --sync returns, but GTK takes it in later: a key sent before can go to the
    window that had the focus, or nowhere. A focus given while a new window is
    still being mapped can be lost, so it is given again while the wait lasts."""
    want = int(window_id)
    given = [float("-inf")]

    def has_it():
        if time.monotonic() - given[0] > 2.0:
            if with_wm:
                xdotool("windowactivate", "--sync", window_id, check=False)
            xdotool("windowfocus", "--sync", window_id, check=False)
            given[0] = time.monotonic()
        return any(want in app.active_windows() for app in App.running())
    wait_until(has_it, 20, interval=0.05, what=f"the program's window {window_id} to have the keyboard")


def press(*keys):
    for key in keys:
        xdotool("key", key)


def menu_path(app, label):
    """The labels of the selected menu items of window `label`, from the bar down."""
    path = []
    items = app.request("menu", label=label)
    while items:
        chosen = [i for i in items if i.get("selected")]
        if not chosen:
            break
        path.append(chosen[0]["label"])
        items = chosen[0].get("items")
    return path


def open_menu_bar(app, label, with_wm=False):
    """Focuses the window and opens its menu bar with F10; waits until it is open."""
    focus(the_window(), with_wm)
    press("F10")
    wait_until(lambda: menu_path(app, label), 30, interval=0.2, what="the menu bar open after F10")


def choose_menu_item(app, label, position, with_wm=False):
    """Chooses item `position` (submenu index, item index among the items that
    are not separators) of window `label` with the keyboard, waiting after each
    key until the menu shows it took effect."""
    submenu, entry = position
    bar = app.request("menu", label=label)
    top = bar[submenu]["label"]
    items = [i["label"] for i in bar[submenu]["items"] if not i.get("separator")]
    open_menu_bar(app, label, with_wm)
    for _ in range(submenu):
        before = menu_path(app, label)[:1]
        press("Right")
        wait_until(lambda: menu_path(app, label)[:1] != before, 30, interval=0.2, what="the next menu selected")
    wait_until(lambda: menu_path(app, label)[:1] == [top], 30, interval=0.2, what=f"the menu {top!r} selected")
    for index in range(entry + 1):
        press("Down")
        wait_until(lambda: menu_path(app, label)[1:2] == [items[index]], 30, interval=0.2,
                   what=f"the item {items[index]!r} selected")
    press("Return")
    wait_until(lambda: not menu_path(app, label), 30, interval=0.2, what="the menu closed after Return")


def visible_kelo_label(app):
    """The label of the one visible program window."""
    shown = [w["label"] for w in app.request("windows") if w["visible"]]
    assert len(shown) == 1, f"one visible window expected, found {shown}"
    return shown[0]


def alive(pid):
    """The process runs (a zombie waiting to be reaped counts as gone)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class Home:
    """A private home folder with XDG folders and a recording default handler."""

    def __init__(self, shared_bus=False):
        # shared_bus: the program meets the session bus of the environment
        # (a desktop's, where launches and notifications reach it).
        self.shared_bus = shared_bus
        self.root = tempfile.mkdtemp(prefix="kelo-e2e-")
        self.config = os.path.join(self.root, "config")
        self.data = os.path.join(self.root, "data")
        self.record = os.path.join(self.root, "opened.txt")
        os.makedirs(os.path.join(self.data, "applications"))
        os.makedirs(self.config)
        recorder = os.path.join(self.root, "recorder.sh")
        with open(recorder, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{self.record}"\n')
        os.chmod(recorder, 0o755)
        with open(os.path.join(self.data, "applications", "recorder.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Recorder\n"
                    f"Exec={recorder} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;"
                    "x-scheme-handler/mailto;\nNoDisplay=true\n")
        with open(os.path.join(self.config, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n"
                    "x-scheme-handler/http=recorder.desktop\n"
                    "x-scheme-handler/https=recorder.desktop\n"
                    "x-scheme-handler/mailto=recorder.desktop\n")

    def bus(self):
        """A session bus of this home's own, so instances of different tests never meet."""
        if self.shared_bus:
            return os.environ["DBUS_SESSION_BUS_ADDRESS"]
        if not hasattr(self, "_bus"):
            self._bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            self._bus_address = self._bus.stdout.readline().strip()
        return self._bus_address

    def env(self):
        env = dict(os.environ)
        env.update({
            "DBUS_SESSION_BUS_ADDRESS": self.bus(),
            "HOME": self.root,
            "XDG_CONFIG_HOME": self.config,
            "XDG_DATA_HOME": self.data,
            "XDG_CACHE_HOME": os.path.join(self.root, "cache"),
            "NO_AT_BRIDGE": "1",
        })
        return env

    def opened(self):
        try:
            with open(self.record) as f:
                return [line.rstrip("\n") for line in f]
        except FileNotFoundError:
            return []

    def remove(self):
        if hasattr(self, "_bus"):
            self._bus.kill()
            self._bus.wait(10)
        shutil.rmtree(self.root, ignore_errors=True)


class App:
    """One run of the program under test."""

    _running = []

    @classmethod
    def running(cls):
        """The runs of this test that have not been closed."""
        return [app for app in cls._running if app.proc.poll() is None]

    def __init__(self, home, binary=None, extra_env=None):
        env = home.env()
        if extra_env:
            env.update(extra_env)
        self.env = env
        self.stderr = tempfile.TemporaryFile()
        self.proc = subprocess.Popen([binary or HARNESS], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=self.stderr, env=env)
        self._next = 0
        self._lock = threading.Lock()
        # One reader for the life of the program: answers are matched by id, so
        # a late answer to a request that timed out never answers the next one.
        self._answers = queue.Queue()
        threading.Thread(target=self._read_answers, daemon=True).start()
        App._running.append(self)

    def _read_answers(self):
        for line in self.proc.stdout:
            self._answers.put(line)
        self._answers.put(None)

    def _gone(self, what):
        time.sleep(0.2)
        code = self.proc.poll()
        tail = self.stderr_text()[-3000:]
        state = "still running" if code is None else f"ended with {code}"
        return AssertionError(f"{what}; the program is {state}; its standard error ends with:\n{tail}")

    def request(self, op, timeout=20.0, **fields):
        with self._lock:
            self._next += 1
            ident = self._next
            message = dict(fields, id=ident, op=op)
            try:
                self.proc.stdin.write((json.dumps(message) + "\n").encode())
                self.proc.stdin.flush()
            except BrokenPipeError:
                raise self._gone("the program stopped reading requests") from None
            timeout *= PATIENCE
            deadline = time.monotonic() + timeout
            while True:
                try:
                    line = self._answers.get(timeout=max(0.0, deadline - time.monotonic()))
                except queue.Empty:
                    raise self._gone(f"the program did not answer {op} within {timeout}s") from None
                if line is None:
                    self._answers.put(None)
                    raise self._gone("the program closed its answers")
                answer = json.loads(line)
                if answer.get("id") == ident:
                    break
        if not answer.get("ok"):
            raise RuntimeError(answer.get("error"))
        return answer.get("value")

    def eval(self, label, js, timeout=20.0):
        return self.request("eval", timeout=timeout, label=label, js=js)

    def try_eval(self, label, js):
        try:
            return self.eval(label, js)
        except RuntimeError:
            return None
        except AssertionError:
            if self.proc.poll() is not None:
                raise
            return None

    def windows(self):
        return {w["label"]: w for w in self.request("windows")}

    def active_windows(self):
        """The X window ids of the program's toplevels that have the keyboard
        as GTK sees it (empty when it has ended)."""
        try:
            return [w["xid"] for w in self.request("active") if w.get("xid") is not None]
        except (AssertionError, RuntimeError):
            if self.proc.poll() is not None:
                return []
            raise

    def window(self, label):
        return self.windows().get(label)

    def wait_window(self, label, timeout=20.0, **expected):
        def check():
            w = self.window(label)
            if w and all(w.get(k) == v for k, v in expected.items()):
                return w
            return None
        return wait_until(check, timeout, what=f"window {label} {expected}")

    def wait_loaded(self, label, timeout=20.0):
        """Waits until the window's page has loaded and its scripts ran."""
        # The window starts on about:blank, which is "complete" at once.
        js = "return document.readyState === 'complete' && location.href !== 'about:blank'"
        return wait_until(lambda: self.try_eval(label, js), timeout, what=f"the page of {label} to load")

    def invoke(self, label, command, args="undefined"):
        """Calls a command through the page API; returns ("ok", value) or ("err", text)."""
        return self.eval(label, f"try {{ return ['ok', await window.__KELO_SHELL__.core.invoke({json.dumps(command)}, {args})]; }}"
                                f" catch (e) {{ return ['err', String(e)]; }}")

    def text(self, label, element_id):
        return self.try_eval(label, f"const e = document.getElementById({json.dumps(element_id)}); return e ? e.textContent : null;")

    def wait_exit(self, timeout=20.0):
        try:
            return self.proc.wait(timeout * PATIENCE)
        except subprocess.TimeoutExpired:
            raise AssertionError("the program did not end")

    def stderr_text(self):
        try:
            self.stderr.seek(0)
            return self.stderr.read().decode(errors="replace")
        except ValueError:  # already closed
            return ""

    def bus_name_free(self):
        """True once this run no longer owns the program's name on the test's bus."""
        out = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                              "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                              f"string:{APP_ID}"], env=self.env, capture_output=True, text=True, timeout=60)
        # No owner: the call fails. Another owner: another process id.
        return out.returncode != 0 or f"uint32 {self.proc.pid}" not in out.stdout

    def descendants(self):
        """The process ids of the program's children (WebKit's web and network
        processes) and theirs."""
        found, todo = [], [self.proc.pid]
        while todo:
            pid = todo.pop()
            try:
                tasks = os.listdir(f"/proc/{pid}/task")
            except OSError:
                continue
            for task in tasks:
                try:
                    with open(f"/proc/{pid}/task/{task}/children") as f:
                        children = [int(c) for c in f.read().split()]
                except OSError:
                    continue
                found += children
                todo += children
        return found

    def web_processes(self):
        """The program's WebKit web processes."""
        found = []
        for pid in self.descendants():
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    if b"WebKitWebProcess" in f.read():
                        found.append(pid)
            except OSError:
                pass
        return found

    def web_process(self, label, timeout=30.0):
        """The web process that runs window `label`'s page. WebKitGTK tells no
        process id for a view, so the automation channel is asked whether the
        page still answers while one web process is paused: each answer rules
        that process out, and the one left is the page's. Only answers decide,
        never their absence, so a slow machine costs time, not a wrong pick;
        a paused process is resumed before anything else happens."""
        def probe():
            listed = self.web_processes()
            left = list(listed)
            for pid in listed:
                if len(left) == 1:
                    break
                os.kill(pid, signal.SIGSTOP)
                try:
                    self.eval(label, "return true;", timeout=2.0)
                    left.remove(pid)
                except AssertionError:
                    if self.proc.poll() is not None:
                        raise
                finally:
                    os.kill(pid, signal.SIGCONT)
            # A process started meanwhile could be the page's: look again.
            if sorted(self.web_processes()) != sorted(listed):
                return None
            return left[0] if len(left) == 1 else None
        began = time.monotonic()
        pid = wait_until(probe, timeout, interval=0.5, what=f"the web process of {label}")
        print(f"the web process of {label}: {pid}, found in {time.monotonic() - began:.1f} s", file=sys.stderr)
        return pid

    def close(self):
        if self in App._running:
            App._running.remove(self)
        if self.proc.poll() is None:
            # WebKit's processes of this run would go on their own, in their
            # own time: on a busy machine long enough to hold the files and
            # locks of this home while the next start in it opens them. They
            # go first, while the program that started them is there to keep
            # their ids from being reused.
            children = self.descendants()
            for pid in reversed(children):
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
            self.proc.kill()
            self.proc.wait(60)
            wait_until(lambda: not any(alive(pid) for pid in children), 20, what="the program's processes gone")
            # The next start in this home must not meet this one's name on the
            # bus and take itself for a second instance.
            wait_until(self.bus_name_free, 20, interval=0.1, what="the program's bus name released")
        for stream in (self.proc.stdin, self.proc.stdout):
            try:
                stream.close()
            except OSError:
                pass
        self.stderr.close()


class AppTestCase(unittest.TestCase):
    shared_bus = False  # see Home

    def setUp(self):
        self.home = Home(self.shared_bus)
        self.apps = []

    def tearDown(self):
        outcome = getattr(self, "_outcome", None)
        if outcome is not None and not outcome.success:
            # What the program said is often the one clue to a failure seen once.
            for app in self.apps:
                tail = app.stderr_text()[-4000:]
                if tail:
                    print(f"--- the program's standard error (pid {app.proc.pid}) ends with:\n{tail}", file=sys.stderr)
        for app in self.apps:
            app.close()
        self.home.remove()

    def start(self, **kwargs):
        """Starts the program. A run of this test that still goes on (a case
        that failed before closing it) is closed first: the new run must not
        find it on the bus and hand itself over as a second instance."""
        for earlier in self.apps:
            earlier.close()
        app = App(self.home, **kwargs)
        self.apps.append(app)
        return app
