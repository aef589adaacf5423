"""New windows asked for in the workspace go to the default handler within
limits: a frame of another site gets an address out only from the user's own
click in it (one per click), and the service's own pages without a click at
most one a second. Nothing opens a window. Needs root for the stand-in
service (skips otherwise)."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "service"))
from workspace_case import *  # noqa: E402,F403
from kelo_service import page  # noqa: E402

OTHER = f"https://{OTHER_HOST}"

# The frame's own script for each kind of frame; every kind tells its parent
# origin's stand-in when it is ready to be clicked.
READY = "addEventListener('load', () => report('popup-frame-ready'));"
FRAME_SCRIPTS = {
    # Everything a frame can try without a click: a loop, timers, a scripted
    # click on a new-window link, a window without a referrer.
    "flood": f"""
        for (let i = 0; i < 250; i++) window.open('{OTHER}/flood?n=' + i);
        const link = document.createElement('a');
        link.href = '{OTHER}/flood-link'; link.target = '_blank'; document.body.appendChild(link); link.click();
        window.open('{OTHER}/flood-noreferrer', '_blank', 'noreferrer');
        let left = 48;
        const timer = setInterval(() => {{
          window.open('{OTHER}/flood-timer?n=' + left);
          if (--left === 0) {{ clearInterval(timer); report('flood-done'); }}
        }}, 10);""",
    # One link over the whole frame.
    "link": READY,
    # A button over the whole frame that asks for 20 windows on one click.
    "button": READY,
}
FRAME_BODIES = {
    "flood": "<p>flood</p>",
    "link": f"<a id='blank' href='{OTHER}/clicked' target='_blank' "
            "style='position:fixed;left:0;top:0;width:100%;height:100%;display:block'>open</a>",
    "button": "<button style='position:fixed;left:0;top:0;width:100%;height:100%' "
              f"onclick=\"for (let i = 0; i < 20; i++) window.open('{OTHER}/button?n=' + i)\">open</button>",
}


def frame_page(handler, query):
    kind = query.get("kind", ["link"])[0]
    script = ("<script>const report = (name) => fetch('/__report', { method: 'POST', "
              "body: JSON.stringify({ page: name }) }).catch(() => {});"
              f"{FRAME_SCRIPTS.get(kind, '')}</script>")
    handler.send(200, page("popup-frame", "Frame", FRAME_BODIES.get(kind, "") + script))


def popups_page(handler, query):
    """A service page whose cross-origin frame covers the whole window."""
    kind = query.get("frame", ["link"])[0]
    handler.send(200, page("popups", "Pop-ups",
                           f"<iframe id='frame' src='{OTHER}/popup-frame?kind={kind}' "
                           "style='position:fixed;left:0;top:0;width:100%;height:100%;border:0'></iframe>"))


class PopupTest(WorkspaceTestCase):
    def setUp(self):
        super().setUp()
        self.service.routes[(SERVICE_HOST, "/popups")] = popups_page
        self.service.routes[(OTHER_HOST, "/popup-frame")] = frame_page

    def open_popups_page(self, app, frame):
        url = service_url(f"/popups?frame={frame}")
        app.eval("workspace", f"location.href = {json.dumps(url)}; return true;")
        wait_until(lambda: app.window("workspace")["url"] == url, 15, what=f"the workspace on {url}")

    def handed_out(self, prefix):
        return [u for u in self.opened() if u.startswith(prefix)]

    def click_window_centre(self, app):
        """A real click of the user's, in the middle of the workspace window."""
        window = app.window("workspace")
        x, y = window["x"] + window["width"] // 2, window["y"] + window["height"] // 2
        subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"], check=True, timeout=60)

    def test_a_frame_of_another_site_hands_out_nothing_without_a_click(self):
        app = self.start_connected()
        self.open_popups_page(app, "flood")
        wait_until(lambda: self.service.reports("flood-done"), 30, what="the frame's 300 requests made")
        # The service page's own timer still gets its window out.
        app.eval("workspace", f"setTimeout(() => window.open('{OTHER}/service-timer'), 1200); return true;")
        wait_until(lambda: f"{OTHER}/service-timer" in self.opened(), 15,
                   what="the service page's window at the default handler")
        sentinel = self.settle_with_sentinel(app, 0)
        self.assertEqual(self.new_entries(0, sentinel), [f"{OTHER}/service-timer", sentinel],
                         "nothing of the frame's was handed out")
        self.assertEqual(sorted(app.windows()), ["connection", "workspace"], "no window opened")
        self.assertEqual(self.status(app), "connected")

    def test_a_burst_from_the_service_page_hands_out_at_most_a_few(self):
        app = self.start_connected()
        app.eval("workspace", f"""setTimeout(() => {{
            for (let i = 0; i < 50; i++) window.open('{OTHER}/burst?n=' + i);
        }}, 1200); return true;""")
        wait_until(lambda: self.handed_out(f"{OTHER}/burst"), 15, what="the burst's first window handed out")
        sentinel = self.settle_with_sentinel(app, 0)
        burst = self.handed_out(f"{OTHER}/burst")
        self.assertEqual(burst[0], f"{OTHER}/burst?n=0")
        self.assertLessEqual(len(burst), 3, f"at most a few of 50: {burst}")
        self.assertEqual(sorted(app.windows()), ["connection", "workspace"], "no window opened")
        self.assertIn(sentinel, self.opened())

    def test_the_users_click_in_the_frame_reaches_the_handler(self):
        app = self.start_connected()
        for n, (kind, expected) in enumerate([("link", f"{OTHER}/clicked"), ("button", f"{OTHER}/button?n=0")]):
            with self.subTest(kind):
                before = len(self.opened())
                ready = len(self.service.reports("popup-frame-ready"))
                self.open_popups_page(app, kind)
                wait_until(lambda: len(self.service.reports("popup-frame-ready")) > ready, 15,
                           what="the frame ready for a click")
                self.click_window_centre(app)
                wait_until(lambda: expected in self.opened()[before:], 15, what=f"{expected} at the default handler")
                sentinel = self.settle_with_sentinel(app, n)
                self.assertEqual(self.new_entries(before, sentinel), [expected, sentinel], "one window per click")
                self.assertEqual(sorted(app.windows()), ["connection", "workspace"], "no window opened")


if __name__ == "__main__":
    main()
