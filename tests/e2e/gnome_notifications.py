"""Under GNOME Shell on Wayland (run-e2e.sh --gnome), with the program
installed: a notification from the workspace reaches the shell's message
tray, whose source is the program's desktop entry and whose banner carries
the program's icon, found in the installed icon theme."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "service"))
from workspace_case import *  # noqa: E402,F403
import kelo_e2e as k  # noqa: E402

SHOW_JS = """
return await new Promise((resolve) => {
  const n = new Notification("Hello from Kelo", { body: "World" });
  n.onshow = () => resolve('show');
  n.onerror = () => resolve('error');
  setTimeout(() => resolve('no event'), 30000);
});"""

# What the shell's message tray holds: each source's app and icon, and its
# notifications' texts and icons.
TRAY_JS = """const iconOf = (s) => { try { const i = s.getIcon(); return i ? i.to_string() : null; }
                                catch (e) { return null; } };  // a source of no icon at all
Main.messageTray.getSources().map(s => ({
    title: s.title, app: s.app ? s.app.get_id() : null, icon: iconOf(s),
    notifications: s.notifications.map(n => ({title: n.title, body: n.bannerBodyText,
                                              icon: n.gicon ? n.gicon.to_string() : null}))}))"""


class GnomeNotificationTest(WorkspaceTestCase):
    shared_bus = True  # the shell's, where it serves org.freedesktop.Notifications

    def setUp(self):
        if not k.GNOME:
            self.skipTest("runs under run-e2e.sh --gnome")
        super().setUp()

    def test_the_banner_carries_the_programs_icon(self):
        app = self.start_connected(timeout=30)
        app.wait_loaded("workspace")
        self.assertEqual(app.eval("workspace", SHOW_JS, timeout=40), "show")

        def ours():
            return [s for s in k.shell_eval(TRAY_JS)
                    if any(n["title"] == "Hello from Kelo" for n in s["notifications"])]
        (source,) = wait_until(ours, 30, what="the notification in the shell's message tray")
        (shown,) = source["notifications"]
        self.assertEqual(shown["body"], "World")
        self.assertEqual(source["app"], f"{k.APP_ID}.desktop", source)
        self.assertEqual(shown["icon"], k.APP_ID, source)
        found = k.shell_eval(f"new imports.gi.Gtk.IconTheme().has_icon({json.dumps(k.APP_ID)})")
        self.assertTrue(found, "the installed icon theme has the program's icon")


if __name__ == "__main__":
    main()
