"""The desktop's colour scheme: the connection screen paints the palette the
desktop prefers, as the desktop portal on the session bus (a stand-in here)
or GNOME's own setting (through a keyfile) gives it, and switches while it is
open; the menu bar goes with it, and so does the workspace page's
prefers-color-scheme. With no portal and no schema it is light."""
import os
import queue
import re
import shutil
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "service"))
from workspace_case import *  # noqa: E402,F403
import kelo_e2e as k  # noqa: E402

PORTAL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "stand_in_portal.py")
LIGHT_PAGE = (250, 248, 253)  # --bg of each palette
DARK_PAGE = (32, 27, 40)
PREFERS_DARK = "return matchMedia('(prefers-color-scheme: dark)').matches"


class Portal:
    """The stand-in portal on the program's session bus."""

    def __init__(self, testcase, value, *options):
        self.proc = subprocess.Popen([PORTAL, str(value), *options], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True,
                                     env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=testcase.home.bus()))
        testcase.addCleanup(self.stop)
        self.said = []
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.wait_for("ready")

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.strip())

    def heard(self, line):
        while not self.lines.empty():
            self.said.append(self.lines.get())
        return line in self.said

    def wait_for(self, line):
        k.wait_until(lambda: self.heard(line), 30, what=f"the stand-in portal to say {line!r} (it said {self.said})")

    def tell(self, command, answer):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        self.wait_for(answer)

    def set(self, value):
        self.tell(f"set {value}", f"set {value}")

    def stop(self):
        self.proc.kill()
        self.proc.wait(10)


def pixel(png, x, y):
    out = subprocess.run(["convert", png, "-format", f"%[fx:int(255*p{{{x},{y}}}.r)],%[fx:int(255*p{{{x},{y}}}.g)],"
                          f"%[fx:int(255*p{{{x},{y}}}.b)]", "info:"],
                         capture_output=True, text=True, check=True, timeout=60).stdout
    return tuple(int(v) for v in out.split(","))


class Palette:
    """What the screen shows of a window: a pixel of its page (left of the
    centred column) and one of its menu bar (right of the menus)."""

    def __init__(self, testcase, app, label="connection"):
        self.testcase, self.app, self.label = testcase, app, label
        self.shot = os.path.join(testcase.home.root, "shot.png")

    def seen(self):
        w = self.app.window(self.label)
        subprocess.run(["import", "-window", "root", self.shot], check=True, timeout=60)
        bar = w["height"] - w["view_height"]
        return {"page": pixel(self.shot, w["x"] + 40, w["y"] + bar + 250),
                "menu bar": pixel(self.shot, w["x"] + w["width"] - 10, w["y"] + bar // 2)}

    def wait(self, dark, timeout=3.0):
        """The page in the dark or light palette and the menu bar dark or light."""
        last = []

        def shown():
            seen = self.seen()
            last[:] = [seen]
            bar_dark = max(seen["menu bar"]) < 100
            bar_light = min(seen["menu bar"]) > 200
            return seen["page"] == (DARK_PAGE if dark else LIGHT_PAGE) and (bar_dark if dark else bar_light)
        which = "dark" if dark else "light"
        try:
            k.wait_until(shown, timeout, interval=0.2, what=f"the {which} palette on screen")
        except AssertionError as e:
            raise AssertionError(f"{e}; seen {last}") from None
        self.testcase.assertEqual(self.app.eval(self.label, PREFERS_DARK), dark)


class ConnectionScreenPaletteTest(k.AppTestCase):
    def open(self, **env):
        app = self.start(extra_env=env or None)
        app.wait_window("connection", visible=True)
        app.wait_loaded("connection")
        return app, Palette(self, app)

    def test_the_portals_dark_then_light_and_back_while_it_is_open(self):
        portal = Portal(self, 1)
        app, palette = self.open()
        palette.wait(dark=True, timeout=20)
        portal.set(2)
        palette.wait(dark=False)
        portal.set(1)
        palette.wait(dark=True)
        portal.set(0)
        palette.wait(dark=False)
        # The page goes on as before: its poll still renders the status.
        k.wait_until(lambda: app.text("connection", "message") == UNAVAILABLE_TEXT, 40, what="the unavailable state")

    def test_the_start_waits_for_no_portal(self):
        # The portal holds its answer: the screen paints meanwhile, light.
        portal = Portal(self, 1, "--hold")
        app, palette = self.open()
        portal.wait_for("asked ReadOne")
        palette.wait(dark=False, timeout=20)
        portal.tell("release", "released")
        palette.wait(dark=True)

    def test_a_portal_older_than_read_one(self):
        portal = Portal(self, 1, "--read-only-older")
        app, palette = self.open()
        palette.wait(dark=True, timeout=20)
        portal.wait_for("asked Read")
        portal.set(2)
        palette.wait(dark=False)

    def test_a_dark_theme_stays_dark_when_the_desktop_prefers_light(self):
        Portal(self, 2)
        app, palette = self.open(GTK_THEME="Adwaita:dark")
        palette.wait(dark=True, timeout=20)

    def test_gnomes_setting_where_no_portal_answers(self):
        # GSettings' keyfile backend: the same key as GNOME's, in a file.
        folder = os.path.join(self.home.config, "glib-2.0", "settings")
        os.makedirs(folder)
        keyfile = os.path.join(folder, "keyfile")

        def write(value):
            with tempfile.NamedTemporaryFile("w", dir=folder, delete=False) as f:
                f.write(f"[org/gnome/desktop/interface]\ncolor-scheme='{value}'\n")
            os.replace(f.name, keyfile)
        write("prefer-dark")
        app, palette = self.open(GSETTINGS_BACKEND="keyfile")
        palette.wait(dark=True, timeout=20)
        write("default")
        palette.wait(dark=False)
        write("prefer-dark")
        palette.wait(dark=True)

    def test_no_portal_and_no_schema_is_light(self):
        # The system's data with GNOME's interface schema from before the
        # key, or without the schema.
        system = "/usr/share/glib-2.0/schemas"
        interface = "org.gnome.desktop.interface.gschema.xml"
        for case in ("a schema without the key", "no schema"):
            with self.subTest(case):
                share = os.path.join(self.home.root, case.replace(" ", "-"))
                schemas = os.path.join(share, "glib-2.0", "schemas")
                os.makedirs(schemas)
                for name in os.listdir("/usr/share"):
                    if name != "glib-2.0":
                        os.symlink(os.path.join("/usr/share", name), os.path.join(share, name))
                for name in os.listdir(system):
                    if name.endswith((".xml", ".override")) and name != interface:
                        shutil.copy(os.path.join(system, name), schemas)
                if case == "a schema without the key":
                    with open(os.path.join(system, interface), encoding="utf-8") as f:
                        text = re.sub(r'\s*<key name="color-scheme".*?</key>', "", f.read(), flags=re.S)
                    self.assertNotIn('"color-scheme"', text)
                    with open(os.path.join(schemas, interface), "w", encoding="utf-8") as f:
                        f.write(text)
                subprocess.run(["glib-compile-schemas", schemas], check=True, timeout=60)
                app, palette = self.open(XDG_DATA_DIRS=share)
                palette.wait(dark=False, timeout=20)
                # Nothing said by the program itself (GLib names it by its identifier).
                self.assertNotIn(f"({k.APP_ID}:", app.stderr_text())
                self.assertIsNone(app.proc.poll())


class WorkspacePaletteTest(WorkspaceTestCase):
    def test_the_workspace_page_follows_the_portal_both_ways(self):
        portal = Portal(self, 1)
        app = self.start_connected(timeout=30)
        wait_until(lambda: self.workspace_eval(app, PREFERS_DARK) is True, 20, what="the workspace page dark")
        portal.set(2)
        wait_until(lambda: self.workspace_eval(app, PREFERS_DARK) is False, 3, what="the workspace page light")
        portal.set(1)
        wait_until(lambda: self.workspace_eval(app, PREFERS_DARK) is True, 3, what="the workspace page dark again")
        self.assertEqual(self.status(app), "connected")


if __name__ == "__main__":
    main()
