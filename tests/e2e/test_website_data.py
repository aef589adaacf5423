"""What sites store lasts as in a browser profile: a persistent cookie and a
local-storage value of a service page survive a restart, a session cookie
does not, and a script the service allows to be cached is fetched once, in
one run and across runs. The folders that hold it are the user's alone.
Needs root for the stand-in service (skips otherwise)."""
import os
import stat
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "service"))
from workspace_case import *  # noqa: E402,F403
from kelo_service import page  # noqa: E402

IDENTIFIER = os.environ.get("KELO_APP_IDENTIFIER", "com.ostrevandelmor.kelo")

# Start-up on a busy machine: the program, its web processes and the service.
STARTUP_SECONDS = 60.0


def sign_in(handler, query):
    # As a sign-in answers: one cookie that lasts a day, one for the session.
    body = page("sign-in", "Signed in", "<h1>Signed in</h1>"
                "<script>localStorage.setItem('kelo-test', 'kept');</script>")
    handler.send(200, body, headers=[("Set-Cookie", "keep=yes; Max-Age=86400; Path=/; Secure; HttpOnly"),
                                     ("Set-Cookie", "session=yes; Path=/; Secure; HttpOnly")])


def with_script(handler, query):
    n = query.get("n", ["1"])[0]
    body = page(f"with-script-{n}", "Uses a script", f"<h1>Page {n}</h1><script src='/app.js'></script>"
                f"<a id='next' href='/with-script?n={int(n) + 1}'>next</a>")
    handler.send(200, body)


def app_js(handler, query):
    handler.send(200, "window.__app_js = 'ran';", content_type="text/javascript",
                 headers=[("Cache-Control", "max-age=3600")])


class WebsiteDataTest(WorkspaceTestCase):
    def setUp(self):
        super().setUp()
        self.service.routes[(SERVICE_HOST, "/sign-in")] = sign_in
        self.service.routes[(SERVICE_HOST, "/with-script")] = with_script
        self.service.routes[(SERVICE_HOST, "/app.js")] = app_js

    def cookies_of_last(self, path):
        requests = self.service.requests(SERVICE_HOST, path)
        self.assertTrue(requests, f"no request for {path}")
        cookie = requests[-1]["headers"].get("Cookie", "")
        return sorted(part.strip() for part in cookie.split(";") if part.strip())

    def script_in_cache(self):
        for folder, _, names in os.walk(os.path.join(self.home.root, "cache", IDENTIFIER)):
            for name in names:
                try:
                    with open(os.path.join(folder, name), "rb") as f:
                        if b"window.__app_js" in f.read():
                            return True
                except OSError:
                    pass
        return False

    def go(self, app, path, report):
        """Navigates the workspace as the page itself would and waits for the new page."""
        app.eval("workspace", f"location.href = {json.dumps(path)}; return true;")
        wait_until(lambda: self.service.reports(report), 20, what=f"the page {report} to report")
        app.wait_loaded("workspace")

    def quit(self, app):
        app.request("window", label="workspace", action="close")
        self.assertEqual(app.wait_exit(30), 0)

    def test_sign_in_survives_a_restart_and_a_session_cookie_does_not(self):
        app = self.start_connected(STARTUP_SECONDS)
        self.go(app, "/sign-in", "sign-in")
        self.assertEqual(app.eval("workspace", "return localStorage.getItem('kelo-test');"), "kept")
        self.go(app, "/dashboard", "dashboard")
        wait_until(lambda: len(self.service.reports("dashboard")) >= 2, 20, what="the second dashboard")
        self.assertEqual(self.cookies_of_last("/dashboard"), ["keep=yes", "session=yes"], "within the run")
        self.quit(app)

        self.service.clear()
        app = self.start_connected(STARTUP_SECONDS)
        wait_until(lambda: self.service.reports("dashboard"), 20, what="the dashboard after the restart")
        self.assertEqual(self.cookies_of_last("/dashboard"), ["keep=yes"],
                         "the lasting cookie is sent again, the session cookie is gone")
        app.wait_loaded("workspace")
        self.assertEqual(app.eval("workspace", "return localStorage.getItem('kelo-test');"), "kept")

        for base in (self.home.data, os.path.join(self.home.root, "cache")):
            folder = os.path.join(base, IDENTIFIER)
            with self.subTest(folder=folder):
                self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o700)
        self.assertTrue(os.path.isfile(os.path.join(self.home.data, IDENTIFIER, "cookies.sqlite")))

    def test_a_cacheable_script_is_fetched_once_across_pages_and_runs(self):
        app = self.start_connected(STARTUP_SECONDS)
        self.go(app, "/with-script?n=1", "with-script-1")
        self.assertEqual(app.eval("workspace", "return window.__app_js;"), "ran")
        # A link to a second page that uses the script, not a reload.
        app.eval("workspace", "document.getElementById('next').click(); return true;")
        wait_until(lambda: self.service.reports("with-script-2"), 20, what="the second page")
        app.wait_loaded("workspace")
        self.assertEqual(app.eval("workspace", "return [location.search, window.__app_js];"), ["?n=2", "ran"])
        self.assertEqual(len(self.service.requests(SERVICE_HOST, "/app.js")), 1, "fetched once in one run")
        # The engine writes its cache in the background, soon after the load.
        wait_until(self.script_in_cache, 30, what="the script in the disk cache")
        self.quit(app)

        app = self.start_connected(STARTUP_SECONDS)
        self.go(app, "/with-script?n=3", "with-script-3")
        self.assertEqual(app.eval("workspace", "return window.__app_js;"), "ran")
        self.assertEqual(len(self.service.requests(SERVICE_HOST, "/app.js")), 1, "not fetched again after a restart")


if __name__ == "__main__":
    main()
