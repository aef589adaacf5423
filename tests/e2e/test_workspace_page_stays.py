"""A main-frame navigation the workspace refuses leaves the page as it was,
and what it hands out is limited: a page going to about:blank (by `location`
or `window.open(..., '_self')`, also on load) keeps its document, script
state and form values, loads once and keeps its Back entry; a burst of
navigations to another host hands out at most a few addresses, a real click
one; a redirect to the service host with a user name gets the verdict of the
address itself. Needs root for the stand-in service (skips otherwise)."""
import os
import subprocess
import sys
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "service"))
from workspace_case import *  # noqa: E402,F403

import kelo_e2e  # noqa: E402
from kelo_service import page  # noqa: E402

OTHER = f"https://{OTHER_HOST}"


def kept_page(handler, query):
    """A page with a form field; on load it may go to about:blank at once."""
    how = query.get("on_load", [""])[0]
    leave = {"location": "location.href = 'about:blank';",
             "open": "window.open('about:blank', '_self');"}.get(how, "")
    handler.send(200, page("kept", "Kept", "<h1 id='content'>kept page</h1><input id='field'>"
                           f"<script>window.loads = (window.loads || 0) + 1; {leave}</script>"))


def clicks_page(handler, query):
    """A button over the whole window that sets `location` 50 times on a click."""
    handler.send(200, page("clicks", "Clicks",
                           "<button id='go' style='position:fixed;left:0;top:0;width:100%;height:100%' "
                           f"onclick=\"for (let i = 0; i < 50; i++) location.href = '{OTHER}/clicked?n=' + i\">"
                           "go</button><script>addEventListener('load', () => fetch('/__report', "
                           "{ method: 'POST', body: JSON.stringify({ page: 'clicks-ready' }) }));</script>"))


class PageStaysTest(WorkspaceTestCase):
    def setUp(self):
        super().setUp()
        self.service.routes[(SERVICE_HOST, "/kept")] = kept_page
        self.service.routes[(SERVICE_HOST, "/clicks")] = clicks_page

    def loads(self, path):
        return len(self.service.requests(SERVICE_HOST, path))

    def assert_blank_page_refused(self, action, on_load=""):
        app = self.start_connected()
        path = "/kept" + (f"?on_load={on_load}" if on_load else "")
        url = self.go(app, path)
        app.eval("workspace", "document.getElementById('field').value = 'typed'; window.state = 'set'; return true;")
        if action:
            app.eval("workspace", action + " return true;")
        # Loaded once, and it stays so: nothing loads it again.
        kelo_e2e.holds_for(lambda: self.loads("/kept") == 1, 15, what="the page loaded once")
        state = app.eval("workspace", """return [location.href, document.getElementById('content').textContent,
            document.getElementById('field').value, window.state || null, window.loads];""")
        sys.stderr.write(f"\n{self.id()}: loads of the page in 15 s: {self.loads('/kept')}; state {state}\n")
        self.assertEqual(state, [url, "kept page", "typed", "set", 1], "the document, its script and form kept")
        self.assertEqual(self.status(app), "connected")
        app.eval("workspace", "history.back(); return true;")
        wait_until(lambda: app.window("workspace")["url"] == DASHBOARD, 15, what="Back on the dashboard")
        sentinel = self.settle_with_sentinel(app, 0)
        self.assertEqual(self.new_entries(0, sentinel), [sentinel], "nothing handed out")

    def test_location_to_about_blank(self):
        self.assert_blank_page_refused("location.href = 'about:blank';")

    def test_window_open_self_to_about_blank(self):
        self.assert_blank_page_refused("window.open('about:blank', '_self');")

    def test_location_to_about_blank_on_load(self):
        self.assert_blank_page_refused("", on_load="location")

    def test_window_open_self_to_about_blank_on_load(self):
        self.assert_blank_page_refused("", on_load="open")

    def handed_out(self, prefix):
        return [u for u in self.opened() if u.startswith(prefix)]

    def assert_burst_limited(self, script, prefix):
        app = self.start_connected()
        self.mark_workspace_page(app)
        app.eval("workspace", script + " return true;")
        wait_until(lambda: self.handed_out(prefix), 15, what="the burst's first address handed out")
        wait_until(lambda: app.try_eval("workspace", "return window.burstDone === true;"), 15,
                   what="the burst made")
        sentinel = self.settle_with_sentinel(app, 0)
        burst = self.handed_out(prefix)
        sys.stderr.write(f"\n{self.id()}: handed out {len(burst)} of 50: {burst}\n")
        self.assertLessEqual(len(burst), 4, f"at most a few of 50: {burst}")
        self.assertIn(sentinel, self.opened())
        self.assertTrue(self.workspace_page_kept(app), "the workspace keeps its page")
        self.assertEqual(self.service.requests(OTHER_HOST, "/burst"), [], "nothing sent to the other host")

    def test_a_burst_of_navigations_every_50_ms(self):
        self.assert_burst_limited(f"""let n = 0; const t = setInterval(() => {{
            location.href = '{OTHER}/burst?n=' + n;
            if (++n === 50) {{ clearInterval(t); window.burstDone = true; }} }}, 50);""", f"{OTHER}/burst")

    def test_a_burst_of_navigations_in_one_go(self):
        self.assert_burst_limited(f"""setTimeout(() => {{
            for (let i = 0; i < 50; i++) location.href = '{OTHER}/burst?n=' + i;
            window.burstDone = true; }}, 1200);""", f"{OTHER}/burst")

    def test_one_address_per_real_click(self):
        app = self.start_connected()
        self.go(app, "/clicks")
        wait_until(lambda: self.service.reports("clicks-ready"), 15, what="the button laid out")
        window = app.window("workspace")
        kelo_e2e.focus(kelo_e2e.the_window())
        x, y = window["x"] + window["width"] // 2, window["y"] + window["height"] // 2
        for n in range(3):
            subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"], check=True, timeout=60)
            wait_until(lambda: len(self.handed_out(f"{OTHER}/clicked")) > n, 15, what=f"click {n + 1}'s address")
        sentinel = self.settle_with_sentinel(app, 0)
        clicked = self.handed_out(f"{OTHER}/clicked")
        sys.stderr.write(f"\n{self.id()}: 3 clicks handed out {clicked}\n")
        self.assertEqual(len(clicked), 3, f"one per click: {clicked}")
        self.assertIn(sentinel, self.opened())
        self.assertEqual(app.window("workspace")["url"], service_url("/clicks"))

    def assert_same_verdict(self, href):
        app = self.start_connected()
        self.mark_workspace_page(app)
        app.eval("workspace", f"""const a = document.createElement('a'); a.href = {json.dumps(href)};
            document.body.appendChild(a); a.click(); return true;""")
        sentinel = self.settle_with_sentinel(app, 0)
        self.assertEqual(self.new_entries(0, sentinel), [sentinel], "nothing handed out")
        self.assertTrue(self.workspace_page_kept(app), "the workspace keeps its page")
        self.assertEqual(app.window("workspace")["url"], DASHBOARD)
        self.assertEqual(self.service.requests(SERVICE_HOST, "/projects/42"), [], "the address never loaded")

    def test_the_service_host_with_a_user_name(self):
        self.assert_same_verdict(f"https://a@{SERVICE_HOST}/projects/42")

    def test_a_redirect_to_the_service_host_with_a_user_name(self):
        to = urllib.parse.quote(f"https://a@{SERVICE_HOST}/projects/42", safe="")
        self.assert_same_verdict(service_url(f"/redirect?to={to}"))


if __name__ == "__main__":
    main()
