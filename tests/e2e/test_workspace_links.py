"""Links in the workspace: web and mail addresses without credentials go to
the default handler, exactly as written; nothing else leaves the program; the
workspace stays on its page and no window opens."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "service"))
from workspace_case import *  # noqa: E402,F403

OTHER = f"https://{OTHER_HOST}"

# (case, element clicked on the dashboard, address the default handler gets or None)
LINKS = [
    ("link to another site", "external", f"{OTHER}/outside?from=dashboard#top"),
    ("mailto link", "mail", "mailto:team@example.com?subject=Hello%20Kelo"),
    ("target=_blank link", "blank", f"{OTHER}/new-window"),
    ("target=_blank link to the service", "blank_service", service_url("/projects/7")),
    ("window.open", "popup", f"{OTHER}/popup?x=1"),
    ("the service over http", "service_http", f"http://{SERVICE_HOST}/dashboard"),
    ("the service on another port", "service_port", f"https://{SERVICE_HOST}:8443/dashboard"),
    ("service page redirecting to another site", "redirect_out", f"{OTHER}/redirected?a=1"),
    ("tel link", "tel", None),
    ("file link", "file", None),
    ("data link", "data", None),
    ("javascript link", "javascript", None),
    ("blob link", "blob", None),
    ("another site with user and password", "credentials", None),
    ("another site with a user name", "user_only", None),
    ("the service with user and password", "service_credentials", None),
]


# The elements that ask for a new window.
NEW_WINDOW = {"blank", "blank_service", "popup"}

# (case, script run in the workspace page, address the default handler gets or None)
SCRIPTED = [
    ("script navigation to another site", f"location.href = '{OTHER}/scripted';", f"{OTHER}/scripted"),
    ("form sent to another site",
     f"const f = document.createElement('form'); f.action = '{OTHER}/form'; f.method = 'get';"
     "const i = document.createElement('input'); i.name = 'q'; i.value = 'kelo'; f.appendChild(i);"
     "document.body.appendChild(f); f.submit();", f"{OTHER}/form?q=kelo"),
    ("script navigation to a tel address", "location.href = 'tel:+15550100';", None),
    ("script navigation with credentials", f"location.href = 'https://user:pw@{OTHER_HOST}/x';", None),
]


class LinksTest(WorkspaceTestCase):
    def click(self, app, element):
        app.eval("workspace", f"document.getElementById({json.dumps(element)}).click(); return true;")

    def wait_opened(self, count, what):
        return wait_until(lambda: len(self.opened()) >= count, 10, what=what)

    def test_links_leave_through_the_default_handler_only(self):
        # A new window is handed out for the user's own click; a script's
        # click counts as the page's own request, at most one a second.
        self.check_cases([(case, (lambda app, e=element: self.click_as_user(app, e)) if element in NEW_WINDOW
                           else f"document.getElementById({json.dumps(element)}).click();", expected)
                          for case, element, expected in LINKS])

    def test_script_navigations_leave_through_the_default_handler_only(self):
        self.check_cases(SCRIPTED)

    def check_cases(self, cases):
        app = self.start_connected()
        for n, (case, action, expected) in enumerate(cases):
            with self.subTest(case):
                self.mark_workspace_page(app)
                before = len(self.opened())
                if callable(action):
                    action(app)
                else:
                    app.eval("workspace", action + " return true;")
                if expected:
                    self.wait_opened(before + 1, f"{expected} at the default handler")
                    sentinel = self.settle_with_sentinel(app, n)
                    self.assertEqual(self.new_entries(before, sentinel), [expected, sentinel])
                else:
                    sentinel = self.settle_with_sentinel(app, n)
                    self.assertEqual(self.new_entries(before, sentinel), [sentinel], "nothing handed out")
                self.assertTrue(self.workspace_page_kept(app), "the workspace stays on its page")
                self.assertEqual(app.window("workspace")["url"], DASHBOARD)
                self.assertEqual(sorted(app.windows()), ["connection", "workspace"], "no window opened")
                self.assertEqual(self.status(app), "connected")
                self.assertTrue(self.visible(app, "workspace"))
        self.assertEqual(len(self.service.requests(SERVICE_HOST, "/dashboard")), 1, "the dashboard never reloaded")

    def assert_stays_in_the_window(self, element):
        app = self.start_connected()
        self.click(app, element)
        wait_until(lambda: app.window("workspace")["url"] == service_url("/projects/42"), 10,
                   what="the workspace on /projects/42")
        wait_until(lambda: self.service.reports("project-42"), 10, what="the project page loaded")
        sentinel = self.settle_with_sentinel(app, 0)
        self.assertEqual(self.new_entries(0, sentinel), [sentinel], "only the sentinel was handed out")
        self.assertEqual(self.status(app), "connected")

    def test_service_link_stays_in_the_window(self):
        self.assert_stays_in_the_window("project")

    def test_redirect_to_a_service_page_stays_in_the_window(self):
        self.assert_stays_in_the_window("redirect_in")

    def test_a_blank_page_leaves_the_page_as_it_was(self):
        # A blank page asks nothing of the network: it is stopped as it
        # starts, and the dashboard never leaves.
        app = self.start_connected()
        for n, (kind, action) in enumerate([("script", "location.href = 'about:blank';"),
                                            ("link click", "document.getElementById('about').click();")]):
            with self.subTest(kind):
                wait_until(lambda: app.try_eval("workspace", "return !!document.getElementById('about');"), 10,
                           what="the dashboard's links")
                before = len(self.opened())
                self.mark_workspace_page(app)
                app.eval("workspace", action + " return true;")
                sentinel = self.settle_with_sentinel(app, n)
                self.assertTrue(self.workspace_page_kept(app), "the dashboard kept")
                self.assertEqual(app.try_eval("workspace", "return location.href;"), DASHBOARD)
                self.assertEqual(self.new_entries(before, sentinel), [sentinel], "nothing handed out")
                self.assertEqual(self.status(app), "connected")
                self.assertTrue(self.visible(app, "workspace"))

    def test_frames_load_in_place_and_hand_out_nothing(self):
        app = self.start_connected()
        wait_until(lambda: self.service.reports("other-frame"), 10, what="the cross-origin frame loaded")
        self.mark_workspace_page(app)
        # A frame moved to another origin, and a link inside a frame.
        app.eval("workspace", f"document.getElementById('same').src = '{OTHER}/frame?moved'; return true;")
        wait_until(lambda: any(r["url"] == f"{OTHER}/frame?moved" for r in self.service.reports("other-frame")),
                   10, what="the moved frame loaded in place")
        sentinel = self.settle_with_sentinel(app, 0)
        self.assertEqual(self.new_entries(0, sentinel), [sentinel], "only the sentinel was handed out")
        self.assertTrue(self.workspace_page_kept(app))
        self.assertEqual(self.status(app), "connected")


if __name__ == "__main__":
    main()
