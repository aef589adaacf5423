"""A main-frame navigation the workspace refuses or hands out leaves a living
page: after each case the page's timer still reaches the service, its colour
still changes on the screen, a real click reaches its button and typed text
its field, `history.length` is unchanged and Back goes to the page before.
A frame of another site moves the workspace only after the user's input in
it. Needs root for the stand-in service (skips otherwise)."""
import os
import subprocess
import sys
import tempfile
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "service"))
from workspace_case import *  # noqa: E402,F403

import kelo_e2e  # noqa: E402
from kelo_service import page  # noqa: E402

OTHER = f"https://{OTHER_HOST}"
# The two colours the page's timer paints its upper half with, in turn.
COLOURS = ("#c81e64", "#1e8c50")

LIVE_BODY = f"""
<div id="paint" style="position:fixed;left:0;top:0;width:100%;height:45%;background:{COLOURS[0]}"></div>
<button id="button" style="position:fixed;left:2%;top:50%;width:30%;height:20%">press</button>
<input id="field" style="position:fixed;left:36%;top:50%;width:30%;height:20%;font-size:30px">
<a id="mail" href="mailto:team@example.com?subject=Hello" style="position:fixed;left:70%;top:50%;width:28%;
   height:20%;display:block;background:#eee">mail</a>
<script>
window.live = {{ ticks: 0, clicks: 0, failed: [] }};
setInterval(() => {{
  live.ticks++;
  document.getElementById('paint').style.background = {list(COLOURS)!r}[live.ticks % 2];
  fetch('/ping?t=' + live.ticks).catch((e) => live.failed.push(String(e)));
}}, 400);
document.getElementById('button').addEventListener('click', () => {{
  live.clicks++;
  fetch('/clicked?n=' + live.clicks).catch((e) => live.failed.push(String(e)));
}});
</script>"""


def live_page(handler, query):
    frame = query.get("frame", [""])[0]
    body = LIVE_BODY
    if frame:
        # A frame of another site over the lower right of the page.
        body += (f"<iframe id='frame' src='{OTHER}/foreign?do={frame}' style='position:fixed;left:2%;top:74%;"
                 "width:60%;height:24%;border:0'></iframe>")
    handler.send(200, page("live", "Live", body))


def foreign_frame(handler, query):
    """A frame whose whole area is a button; what it does with the top page
    is in the query: on a click ("click:…") or by itself after a moment."""
    how = query.get("do", [""])[0]
    when, _, target = how.partition(":")
    # Says so, then tries: a load the top page starts cuts short what its
    # frames are still sending.
    act = ("fetch('/__report', { method: 'POST', body: JSON.stringify({ page: 'foreign-acted' }) })"
           f".finally(() => {{ top.location = {json.dumps(target)}; }});")
    script = ("document.getElementById('go').addEventListener('click', () => { " + act + " });"
              if when == "click" else f"setTimeout(() => {{ {act} }}, 300);")
    handler.send(200, page("foreign", "Foreign",
                           "<button id='go' style='position:fixed;inset:0;width:100%;height:100%'>frame</button>"
                           f"<script>{script}</script>"))


# (name, script the page runs, or None for a real click on the mail link)
CASES = [
    ("mailto link clicked", None),
    ("location about:blank", "location.href = 'about:blank';"),
    ("location data:", "location.href = 'data:text/html,<p>data</p>';"),
    ("location blob:", "location.href = URL.createObjectURL(new Blob(['<p>blob</p>'], { type: 'text/html' }));"),
    ("location about:srcdoc", "location.href = 'about:srcdoc';"),
    ("location kelo://localhost/", "location.href = 'kelo://localhost/';"),
    ("location tel:", "location.href = 'tel:+15550100';"),
    ("location.replace about:blank", "location.replace('about:blank');"),
    ("window.open about:blank _self", "window.open('about:blank', '_self');"),
    ("meta refresh to data:", """const m = document.createElement('meta'); m.httpEquiv = 'refresh';
        m.content = '0;url=data:text/html,<p>refreshed</p>'; document.head.appendChild(m);"""),
    ("control: link to another host", f"""const a = document.createElement('a'); a.href = '{OTHER}/away';
        document.body.appendChild(a); a.click();"""),
]


class LivingPageTest(WorkspaceTestCase):
    # (name, script the page runs or None for the mail link, what the frame does)
    cases = [(name, script, "") for name, script in CASES[:-1]] + [
        ("a frame of another site's top.location about:blank after a click", "frame", "click:about:blank"),
        CASES[-1] + ("",)]

    def setUp(self):
        super().setUp()
        self.service.routes[(SERVICE_HOST, "/live")] = live_page
        self.service.routes[(OTHER_HOST, "/foreign")] = foreign_frame
        for path in ("/ping", "/clicked", "/typed"):
            self.service.routes[(SERVICE_HOST, path)] = lambda h, q: h.send(204)
        self.shots = tempfile.mkdtemp(dir=self.home.root)

    # -- the page the user sees --------------------------------------------
    def go(self, app, path):
        url = super().go(app, path)
        wait_until(lambda: app.try_eval("workspace", "return window.live && live.ticks > 1;"), 15,
                   what="the page's timer running")
        return url

    def pings(self):
        return len(self.service.requests(SERVICE_HOST, "/ping"))

    def screenshot_colours(self):
        if kelo_e2e.WAYLAND:
            shot = kelo_e2e.wayland_screenshot(self.shots)
        else:
            shot = os.path.join(self.shots, "shot.png")
            subprocess.run(["import", "-window", "root", shot], check=True, timeout=60)
        return kelo_e2e.colour_counts(shot, COLOURS)

    def view_point(self, app, js_rect):
        """The screen point of the middle of the rectangle `js_rect` gives (in
        the page's coordinates)."""
        x, y = app.eval("workspace", f"""const r = {js_rect};
            return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];""")
        w = app.window("workspace")
        return x + w["x"], y + w["y"] + w["height"] - w["view_height"]

    def click_at(self, app, js_rect):
        """A real click in the middle of the rectangle `js_rect` gives: by
        xdotool under X11, by the toolkit's own events under Wayland, where
        no tool reaches the compositor."""
        if kelo_e2e.WAYLAND:
            x, y = app.eval("workspace", f"""const r = {js_rect};
                return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];""")
            app.request("input", label="workspace", kind="click", x=x, y=y)
            return
        point = self.view_point(app, js_rect)
        kelo_e2e.focus(kelo_e2e.the_window())
        subprocess.run(["xdotool", "mousemove", "--sync", str(point[0]), str(point[1]), "click", "1"],
                       check=True, timeout=60)

    def click_element(self, app, element_id):
        self.click_at(app, f"document.getElementById({json.dumps(element_id)}).getBoundingClientRect()")


    def assert_living(self, app, what):
        """What the user sees of a living page: its timer reaches the service,
        its colour changes on the screen, a click reaches its button and
        typed text its field."""
        before = self.pings()
        wait_until(lambda: self.pings() - before >= 4, 6, what=f"{what}: 4 of the timer's fetches at the service")
        seen = []

        def both_colours_seen():
            counts = self.screenshot_colours()
            big = max(counts, key=counts.get)
            if counts[big] > 10000 and big not in seen:
                seen.append(big)
            return len(seen) == 2
        wait_until(both_colours_seen, 20, interval=0.2, what=f"{what}: the colour changing on the screen")
        clicks = app.eval("workspace", "return live.clicks;")
        clicked = len(self.service.requests(SERVICE_HOST, "/clicked"))
        self.click_element(app, "button")
        wait_until(lambda: app.eval("workspace", "return live.clicks;") > clicks and
                   len(self.service.requests(SERVICE_HOST, "/clicked")) > clicked, 15,
                   what=f"{what}: the button's click handler and its fetch")
        # weston's headless seat has no keyboard: keys are typed under X11.
        if not kelo_e2e.WAYLAND:
            app.eval("workspace", "document.getElementById('field').value = ''; return true;")
            self.click_element(app, "field")
            kelo_e2e.xdotool("type", "--delay", "60", "kelo")
            wait_until(lambda: app.eval("workspace", "return document.getElementById('field').value;") == "kelo",
                       15, what=f"{what}: typed text in the field")
        # A fetch under way as the case's load started may have been cut
        # short (the engine does so for any load it starts); from now on
        # none fails.
        failed = app.eval("workspace", "return live.failed.length;")
        before = self.pings()
        wait_until(lambda: self.pings() - before >= 4, 6, what=f"{what}: 4 more of the timer's fetches")
        self.assertEqual(app.eval("workspace", "return live.failed.slice(" + str(failed) + ");"), [],
                         f"{what}: no fetch failed")
        return failed

    def frame_click(self, app):
        """A real click in the middle of the page's frame, once it is laid out."""
        wait_until(lambda: self.service.reports("foreign"), 15, what="the frame loaded")
        self.click_at(app, "document.getElementById('frame').getBoundingClientRect()")

    def test_each_refused_navigation_leaves_a_living_page(self):
        app = self.start_connected()
        rows = []
        for n, (name, script, frame) in enumerate(self.cases):
            with self.subTest(name):
                before = app.window("workspace")["url"]
                url = self.go(app, f"/live?n={n}" + (f"&frame={urllib.parse.quote(frame)}" if frame else ""))
                length = app.eval("workspace", "return history.length;")
                opened = len(self.opened())
                self.mark_workspace_page(app)
                if script is None:
                    self.click_element(app, "mail")
                    wait_until(lambda: len(self.opened()) > opened, 15, what="the mail address handed out")
                elif script == "frame":
                    self.frame_click(app)
                else:
                    app.eval("workspace", script + " return true;")
                cut = self.assert_living(app, name)
                handed = self.opened()[opened:]
                rows.append((name, cut, handed))
                self.assertTrue(self.workspace_page_kept(app), "the document kept")
                self.assertEqual(app.window("workspace")["url"], url)
                self.assertEqual(app.eval("workspace", "return history.length;"), length, "history.length")
                if script is None:
                    self.assertEqual(handed, ["mailto:team@example.com?subject=Hello"], "handed out once")
                else:
                    self.assertEqual(handed, [f"{OTHER}/away"] if "control" in name else [], "handed out")
                app.eval("workspace", "history.back(); return true;")
                wait_until(lambda: app.window("workspace")["url"] == before, 15, what=f"Back on {before}")
        sys.stderr.write(f"\n{self.id()}: case | fetches cut short as it started | handed out\n" +
                         "".join(f"  {name} | {cut} | {handed}\n" for name, cut, handed in rows))

    def test_a_frame_of_another_site_moves_the_top_page_only_after_a_click(self):
        app = self.start_connected()
        # (case, what the frame does, the page the workspace is on afterwards
        #  or None for the one shown, what is handed out)
        cases = [
            ("to a service page by itself", "timer:" + service_url("/projects/42"), None, []),
            ("to another host by itself", f"timer:{OTHER}/frame-away", None, []),
            ("to a service page after a click", "click:" + service_url("/projects/42"), service_url("/projects/42"),
             []),
            ("to another host after a click", f"click:{OTHER}/frame-away", None, [f"{OTHER}/frame-away"]),
        ]
        rows = []
        for n, (name, frame, lands, expected) in enumerate(cases):
            with self.subTest(name):
                acted = len(self.service.reports("foreign-acted"))
                sent = len(self.service.requests(SERVICE_HOST, "/projects/42"))
                url = self.go(app, f"/live?n={n}&frame={urllib.parse.quote(frame)}")
                opened = len(self.opened())
                self.mark_workspace_page(app)
                if frame.startswith("click:"):
                    self.frame_click(app)
                wait_until(lambda: len(self.service.reports("foreign-acted")) > acted, 15, what="the frame's try")
                if lands:
                    wait_until(lambda: app.window("workspace")["url"] == lands, 15, what=f"the workspace on {lands}")
                    rows.append((name, lands, self.opened()[opened:]))
                    self.assertEqual(self.opened()[opened:], expected)
                    continue
                self.assert_living(app, name)
                tries = len(self.service.reports("foreign-acted")) - acted
                handed = self.opened()[opened:]
                rows.append((name, f"stays ({tries} tries)", handed))
                self.assertEqual(handed, expected, "handed out")
                self.assertTrue(self.workspace_page_kept(app), "the document kept")
                self.assertEqual(app.window("workspace")["url"], url)
                self.assertEqual(len(self.service.requests(SERVICE_HOST, "/projects/42")), sent, "nothing sent")
                self.assertEqual(self.service.requests(OTHER_HOST, "/frame-away"), [], "nothing sent")
        sys.stderr.write(f"\n{self.id()}: case | the workspace | handed out\n" +
                         "".join(f"  {name} | {lands} | {handed}\n" for name, lands, handed in rows))


if __name__ == "__main__":
    main()
