"""The navigation policy decides before anything leaves: a main-frame
navigation of the workspace to another host is handed to the default handler
once, the other host receives nothing of it, and the workspace keeps its page.
Frames of other hosts inside a service page still load, and service pages
reached the same ways load as usual."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "service"))
from workspace_case import *  # noqa: E402,F403

OTHER = f"https://{OTHER_HOST}"
# What the dashboard itself asks of the other host: its cross-origin frame and
# that frame's report.
FRAME_PATHS = {"/frame", "/__report"}


def click(href, modifiers=""):
    return f"""const a = document.createElement('a'); a.href = {json.dumps(href)}; a.textContent = 'go';
        document.body.appendChild(a);
        a.dispatchEvent(new MouseEvent('click', {{ bubbles: true, cancelable: true, {modifiers} }}));"""


def form(action, method, send):
    """A form with one field, sent by the user's way (requestSubmit, which
    fires the submit event) or by a script (submit, which does not)."""
    return f"""const f = document.createElement('form'); f.action = {json.dumps(action)}; f.method = '{method}';
        const i = document.createElement('input'); i.name = 'q'; i.value = 'kelo-form-data'; f.appendChild(i);
        document.body.appendChild(f); f.{send}();"""


def meta_refresh(url):
    return f"""const m = document.createElement('meta'); m.httpEquiv = 'refresh';
        m.content = {json.dumps('0;url=' + url)}; document.head.appendChild(m);"""


# (kind of navigation, script run in the dashboard, address the default handler gets)
REFUSED = [
    ("link click", click(f"{OTHER}/link?n=1"), f"{OTHER}/link?n=1"),
    ("link click with Ctrl", click(f"{OTHER}/link?n=2", "ctrlKey: true"), f"{OTHER}/link?n=2"),
    ("link click with Shift", click(f"{OTHER}/link?n=3", "shiftKey: true"), f"{OTHER}/link?n=3"),
    ("form GET", form(f"{OTHER}/form-get", "get", "requestSubmit"), f"{OTHER}/form-get?q=kelo-form-data"),
    ("form POST", form(f"{OTHER}/form-post", "post", "requestSubmit"), f"{OTHER}/form-post"),
    ("form POST sent by a script", form(f"{OTHER}/form-post?s=1", "post", "submit"), f"{OTHER}/form-post?s=1"),
    ("script location change", f"location.href = '{OTHER}/scripted?n=1';", f"{OTHER}/scripted?n=1"),
    ("script location.replace", f"location.replace('{OTHER}/scripted?n=2');", f"{OTHER}/scripted?n=2"),
    ("meta refresh", meta_refresh(f"{OTHER}/refreshed"), f"{OTHER}/refreshed"),
    ("service redirect to another host", click(service_url("/redirect?to=" + OTHER + "/redirected%3Fa%3D2")),
     f"{OTHER}/redirected?a=2"),
]


class NavigationPolicyTest(WorkspaceTestCase):
    def leaked(self):
        """Requests the other host received beyond the dashboard's own frame."""
        return [f"{r['method']} {r['target']}" for r in self.service.requests(OTHER_HOST, method=None)
                if r["path"] not in FRAME_PATHS]

    def test_refused_navigations_send_nothing_to_the_other_host(self):
        app = self.start_connected()
        for n, (kind, action, expected) in enumerate(REFUSED):
            with self.subTest(kind):
                self.mark_workspace_page(app)
                before = len(self.opened())
                app.eval("workspace", action + " return true;")
                wait_until(lambda: len(self.opened()) > before, 15, what=f"{expected} at the default handler")
                sentinel = self.settle_with_sentinel(app, n)
                self.assertEqual(self.new_entries(before, sentinel), [expected, sentinel], "handed out once")
                self.assertEqual(self.leaked(), [], "the other host received nothing")
                self.assertTrue(self.workspace_page_kept(app), "the workspace keeps its page")
                self.assertEqual(app.window("workspace")["url"], DASHBOARD)
                self.assertEqual(sorted(app.windows()), ["connection", "workspace"], "no window opened")
                self.assertEqual(self.status(app), "connected")
        self.assertEqual(len(self.service.requests(SERVICE_HOST, "/dashboard")), 1, "the dashboard never reloaded")

    def test_a_frame_of_another_host_still_loads(self):
        self.start_connected()
        wait_until(lambda: self.service.reports("other-frame"), 15, what="the other host's frame loaded")
        frame_requests = [r["target"] for r in self.service.requests(OTHER_HOST)]
        self.assertEqual(frame_requests, ["/frame"], "the other host saw exactly the frame's request")
        self.assertEqual(self.opened(), [], "nothing handed out")

    def test_a_pop_up_without_a_gesture_reaches_the_default_handler(self):
        app = self.start_connected()
        app.eval("workspace", f"setTimeout(() => window.open('{OTHER}/x'), 500); return true;")
        wait_until(lambda: f"{OTHER}/x" in self.opened(), 15, what="the pop-up's address at the default handler")
        sentinel = self.settle_with_sentinel(app, 0)
        self.assertEqual(self.new_entries(0, sentinel), [f"{OTHER}/x", sentinel])
        self.assertEqual(sorted(app.windows()), ["connection", "workspace"], "no window opened")
        self.assertEqual(self.leaked(), [])

    def test_service_pages_load_whichever_way_they_are_reached(self):
        # (kind, script, path the workspace goes to, method the service sees)
        cases = [
            ("script location change", "location.href = '/projects/42';", "/projects/42", "GET"),
            ("meta refresh", meta_refresh(service_url("/refreshed")), "/refreshed", "GET"),
            ("form POST sent by a script", form(service_url("/posted"), "post", "submit"), "/posted", "POST"),
        ]
        app = self.start_connected()
        for kind, action, path, method in cases:
            with self.subTest(kind):
                app.eval("workspace", action + " return true;")
                wait_until(lambda: app.window("workspace")["url"] == service_url(path), 15,
                           what=f"the workspace on {path}")
                wait_until(lambda: self.service.requests(SERVICE_HOST, path, method), 10,
                           what=f"{method} {path} at the service")
                self.assertEqual(len(self.service.requests(SERVICE_HOST, path, None)), 1, "asked for once")
                self.assertEqual(self.status(app), "connected")
        self.assertEqual(self.opened(), [], "nothing handed out")

if __name__ == "__main__":
    main()
