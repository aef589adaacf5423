"""HTTP error answers: a 4xx answer is the service's own page and is shown in
the workspace; a 5xx answer falls back to the connection screen, from which
"Try again" opens the workspace once the service works again."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "service"))
from workspace_case import *  # noqa: E402,F403


class HttpErrorsTest(WorkspaceTestCase):
    def shown_page(self, app):
        return app.try_eval("workspace", "return window.__seen ? window.__seen.page : null;")

    def test_a_404_dashboard_is_shown_in_the_workspace(self):
        self.service.page_status = 404
        app = self.start_connected()
        self.assertEqual(app.window("workspace")["url"], DASHBOARD)
        wait_until(lambda: self.shown_page(app) == "error", 10, what="the service's 404 page in the workspace")
        self.assertEqual(app.eval("workspace", "return document.querySelector('h1').textContent;"), "404")

    def test_a_404_link_while_connected_stays_in_the_workspace(self):
        app = self.start_connected()
        app.eval("workspace", "location.href = '/no-such-page'; return true;")
        wait_until(lambda: self.shown_page(app) == "not-found", 10, what="the service's not-found page")
        self.assertEqual(self.status(app), "connected")
        self.assertTrue(self.visible(app, "workspace"))
        self.assertFalse(self.visible(app, "connection"))

    def test_a_503_falls_back_and_try_again_opens_the_workspace(self):
        self.service.page_status = 503
        app = self.start()
        self.wait_connection_screen(app)
        self.assertFalse(self.visible(app, "workspace"))
        self.service.page_status = None
        wait_until(lambda: app.eval("connection", "return !document.getElementById('retry').disabled;"), 10,
                   what="Try again enabled")
        app.eval("connection", "document.getElementById('retry').click(); return true;")
        self.wait_connected(app)
        self.assertEqual(app.window("workspace")["url"], DASHBOARD)
        wait_until(lambda: self.shown_page(app) == "dashboard", 10, what="the dashboard in the workspace")


if __name__ == "__main__":
    main()
