"""Under GNOME Shell on Wayland (run-e2e.sh --gnome): Settings' Dark style
(org.gnome.desktop.interface color-scheme 'prefer-dark', set before the
start) paints the connection screen in its dark palette with a dark menu
bar, as the screen shows it; set back to 'default' while it is open, it is
light within seconds, and dark again after. The workspace page's
prefers-color-scheme follows both ways."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "service"))
from workspace_case import *  # noqa: E402,F403
import kelo_e2e as k  # noqa: E402
from test_color_scheme import DARK_PAGE, LIGHT_PAGE, PREFERS_DARK, pixel  # noqa: E402


def gsettings(*args):
    return subprocess.run(["gsettings", *args], capture_output=True, text=True, check=True,
                          timeout=60 * k.PATIENCE).stdout.strip()


def set_color_scheme(value):
    """As Settings → Appearance does, on the desktop's session bus."""
    gsettings("set", "org.gnome.desktop.interface", "color-scheme", value)
    wait_until(lambda: gsettings("get", "org.gnome.desktop.interface", "color-scheme") == f"'{value}'", 20,
               what=f"color-scheme {value!r} written")


class GnomeColorSchemeTest(WorkspaceTestCase):
    shared_bus = True  # the desktop's, where its settings service announces changes
    service_up = False  # the connection screen stays on screen

    def setUp(self):
        if not k.GNOME:
            self.skipTest("runs under run-e2e.sh --gnome")
        super().setUp()
        # The program's settings database is the desktop's: its configuration
        # folder is the test's own, so the database is shared by a link.
        desktop = os.path.join(os.environ["XDG_CONFIG_HOME"], "dconf")
        os.makedirs(desktop, exist_ok=True)
        os.symlink(desktop, os.path.join(self.home.config, "dconf"))
        set_color_scheme("prefer-dark")
        self.addCleanup(gsettings, "reset", "org.gnome.desktop.interface", "color-scheme")

    def on_screen(self, app):
        """A pixel of the connection screen's page and one of its menu bar,
        from a screenshot of the shell."""
        k.shell_eval("Main.overview.hide(); true")
        frames = k.shell_eval(f"""global.display.list_all_windows().filter(w => w.get_pid() === {app.proc.pid})
            .map(w => {{ const r = w.get_frame_rect(); return [r.x, r.y, r.width, r.height]; }})""")
        if len(frames) != 1:
            return None
        x, y, width, height = frames[0]
        view = app.window("connection")["view_height"]
        shot = os.path.join(self.home.root, "shot.png")
        out = subprocess.run(["gdbus", "call", "--session", "--dest", "org.gnome.Shell.Screenshot",
                              "--object-path", "/org/gnome/Shell/Screenshot", "--method",
                              "org.gnome.Shell.Screenshot.Screenshot", "false", "false", shot],
                             capture_output=True, text=True, timeout=60 * k.PATIENCE)
        if out.returncode != 0 or "true" not in out.stdout:
            return None
        # The page fills the frame's bottom; the menu bar lies just above it.
        top = y + height - view
        return {"page": pixel(shot, x + 40, top + 250), "menu bar": pixel(shot, x + width - 10, top - 8)}

    def wait_palette(self, app, dark, timeout=3.0):
        last = []

        def shown():
            seen = self.on_screen(app)
            last[:] = [seen]
            if not seen:
                return False
            bar = max(seen["menu bar"]) < 100 if dark else min(seen["menu bar"]) > 200
            return seen["page"] == (DARK_PAGE if dark else LIGHT_PAGE) and bar
        which = "dark" if dark else "light"
        try:
            wait_until(shown, timeout, interval=0.3, what=f"the {which} palette on the screen")
        except AssertionError as e:
            raise AssertionError(f"{e}; seen {last}") from None
        self.assertEqual(app.eval("connection", PREFERS_DARK), dark)

    def test_the_connection_screen_and_the_workspace_follow_the_dark_style(self):
        app = self.start()
        self.wait_connection_screen(app, 60)
        self.wait_palette(app, dark=True, timeout=20)
        set_color_scheme("default")
        self.wait_palette(app, dark=False)
        set_color_scheme("prefer-dark")
        self.wait_palette(app, dark=True)

        self.service.start()
        self.assertEqual(app.invoke("connection", "retry_connection"), ["ok", None])
        self.wait_connected(app, 60)
        self.assertIs(self.workspace_eval(app, PREFERS_DARK), True)
        set_color_scheme("default")
        wait_until(lambda: self.workspace_eval(app, PREFERS_DARK) is False, 3, what="the workspace page light")
        set_color_scheme("prefer-dark")
        wait_until(lambda: self.workspace_eval(app, PREFERS_DARK) is True, 3, what="the workspace page dark")


if __name__ == "__main__":
    main()
