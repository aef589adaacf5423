"""The navigation policy decides before anything leaves: a main-frame
navigation of the workspace away from the service, however the page makes it
(https or plain http), is handed to the default handler once, the other host
receives nothing of it on 443 or on plain-http port 80, and the workspace keeps
its page. Navigations the policy allows go out as the page made them: a POST
keeps its body, `location.replace` and meta refresh add no history entry, Back
and Forward step one page. Frames of other hosts inside a service page still
load.

The same table runs against a copy of the program in a folder with no
web module beside it: nothing leaves then either, and the program says
once that the module is missing."""
import os
import shutil
import sys
import tempfile
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "service"))
from workspace_case import *  # noqa: E402,F403

import kelo_e2e  # noqa: E402
import kelo_service  # noqa: E402

OTHER = f"https://{OTHER_HOST}"
OTHER_HTTP = f"http://{OTHER_HOST}"
SERVICE_HTTP = f"http://{SERVICE_HOST}"
# What the dashboard itself asks of the other host: its cross-origin frame,
# that frame's report, and the frames a case adds.
FRAME_PATHS = {"/frame", "/__report", "/top-frame"}
q = urllib.parse.quote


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


def top_frame(origin, mode, to, method="get"):
    """A frame at a fixed place of the page whose whole area is a link (or a
    form's submit button) with target=_top."""
    src = f"{origin}/top-frame?mode={mode}&method={method}&to={q(to, safe='')}"
    return f"""const fr = document.createElement('iframe'); fr.id = 'top-frame'; fr.src = {json.dumps(src)};
        fr.style = 'position: fixed; left: 200px; top: 200px; width: 400px; height: 400px; border: 0; z-index: 9';
        document.body.appendChild(fr);"""


def top_frame_page(handler, query):
    mode = query.get("mode", ["link"])[0]
    to = query.get("to", ["/"])[0]
    method = query.get("method", ["get"])[0]
    big = "display: block; position: fixed; inset: 0; width: 100%; height: 100%; margin: 0"
    if mode == "form":
        body = (f'<form target="_top" method="{method}" action="{to}"><input name="q" value="kelo-frame-form">'
                f'<button id="go" style="{big}">go</button></form>')
    else:
        body = f'<a id="go" target="_top" href="{to}" style="{big}">go</a>'
    # Says so once laid out, so a click lands on the link or the button.
    ready = ("<script>addEventListener('load', () => fetch('/__report', { method: 'POST', headers: "
             "{ 'Content-Type': 'application/json' }, body: JSON.stringify({ page: 'top-frame-ready' }) }));</script>")
    handler.send(200, kelo_service.page("top-frame", "Frame", body + ready))


SW_SCRIPT = """self.addEventListener('install', () => self.skipWaiting());
self.addEventListener('activate', (e) => e.waitUntil(self.clients.claim()));
self.addEventListener('message', (e) => {
  e.waitUntil(self.clients.matchAll({ type: 'window' }).then((all) =>
    Promise.all(all.map((c) => c.navigate(e.data).catch(() => null)))));
});
"""


def worker_navigate(url):
    return f"""navigator.serviceWorker.register('/sw.js').then(() => navigator.serviceWorker.ready)
        .then(async (r) => {{
          for (let n = 0; n < 100 && !navigator.serviceWorker.controller; n++)
            await new Promise((ok) => setTimeout(ok, 100));
          r.active.postMessage({json.dumps(url)});
        }});"""


def refresh_header_page(handler, query):
    to = query.get("to", ["/dashboard"])[0]
    handler.send(200, kelo_service.page("refresh-header", "Refreshing", "<p>refreshing</p>"),
                 headers=[("Refresh", f"0;url={to}")])


def named_page(handler, query):
    name = urllib.parse.urlsplit(handler.path).path.rsplit("/", 1)[-1]
    handler.send(200, kelo_service.page(f"page-{name}", f"Page {name}", f"<h1>{name}</h1>"))


def posted_page(handler, query):
    handler.send(200, kelo_service.page("posted", "Posted", "<h1>posted</h1>"))


# (kind, script run in the dashboard, address the default handler gets,
#  page the workspace shows afterwards, click the frame for real)
REFUSED = [
    ("link click", click(f"{OTHER}/link?n=1"), f"{OTHER}/link?n=1"),
    ("link click with Ctrl", click(f"{OTHER}/link?n=2", "ctrlKey: true"), f"{OTHER}/link?n=2"),
    ("link click with Shift", click(f"{OTHER}/link?n=3", "shiftKey: true"), f"{OTHER}/link?n=3"),
    ("http link click", click(f"{OTHER_HTTP}/link?n=4"), f"{OTHER_HTTP}/link?n=4"),
    ("form GET", form(f"{OTHER}/form-get", "get", "requestSubmit"), f"{OTHER}/form-get?q=kelo-form-data"),
    ("form POST", form(f"{OTHER}/form-post", "post", "requestSubmit"), f"{OTHER}/form-post"),
    ("http form POST", form(f"{OTHER_HTTP}/form-post", "post", "requestSubmit"), f"{OTHER_HTTP}/form-post"),
    ("form.submit() POST", form(f"{OTHER}/form-post?s=1", "post", "submit"), f"{OTHER}/form-post?s=1"),
    ("http form.submit() POST", form(f"{OTHER_HTTP}/form-post?s=2", "post", "submit"),
     f"{OTHER_HTTP}/form-post?s=2"),
    ("location.href https", f"location.href = '{OTHER}/scripted?n=1';", f"{OTHER}/scripted?n=1"),
    ("location.href http", f"location.href = '{OTHER_HTTP}/scripted?n=2';", f"{OTHER_HTTP}/scripted?n=2"),
    ("location.href http service", f"location.href = '{SERVICE_HTTP}/x';", f"{SERVICE_HTTP}/x"),
    ("location.replace https", f"location.replace('{OTHER}/scripted?n=3');", f"{OTHER}/scripted?n=3"),
    ("location.replace http", f"location.replace('{OTHER_HTTP}/scripted?n=4');", f"{OTHER_HTTP}/scripted?n=4"),
    ("meta refresh", meta_refresh(f"{OTHER}/refreshed"), f"{OTHER}/refreshed"),
    ("HTTP Refresh header", f"location.href = '/refresh-header?to={q(OTHER + '/refreshed?h=1', safe='')}';",
     f"{OTHER}/refreshed?h=1", "/refresh-header?to=" + q(OTHER + "/refreshed?h=1", safe="")),
    ("service 302 to https", click(service_url("/redirect?to=" + q(OTHER + "/redirected?a=1", safe=""))),
     f"{OTHER}/redirected?a=1"),
    ("service 302 to http", click(service_url("/redirect?to=" + q(OTHER_HTTP + "/redirected?a=2", safe=""))),
     f"{OTHER_HTTP}/redirected?a=2"),
    ("window.open _top", f"window.open('{OTHER}/opened?n=1', '_top');", f"{OTHER}/opened?n=1"),
    ("cross-origin frame's _top link", top_frame(OTHER, "link", f"{OTHER}/from-frame?n=1"),
     f"{OTHER}/from-frame?n=1", None, True),
    ("cross-origin frame's _top form", top_frame(OTHER, "form", f"{OTHER}/from-frame"),
     f"{OTHER}/from-frame?q=kelo-frame-form", None, True),
    ("service worker navigate", worker_navigate(f"{OTHER}/from-worker"), f"{OTHER}/from-worker"),
]


class NavigationPolicyTest(WorkspaceTestCase):
    binary = None  # the harness as built
    # Without the module only the content filter stops a navigation; a
    # filtered redirect names the service address it left, not its target,
    # so its target cannot be handed out.
    hands_out_redirects = True

    def setUp(self):
        super().setUp()
        self.service.plain_http_port = 80
        self.service.stop()
        self.service.start()
        routes = self.service.routes
        for host in (SERVICE_HOST, OTHER_HOST):
            routes[(host, "/top-frame")] = top_frame_page
        routes[(SERVICE_HOST, "/refresh-header")] = refresh_header_page
        routes[(SERVICE_HOST, "/posted")] = posted_page
        routes[(SERVICE_HOST, "/sw.js")] = lambda h, _q: h.send(200, SW_SCRIPT, "text/javascript")
        for name in "abcde":
            routes[(SERVICE_HOST, f"/page/{name}")] = named_page

    def start_connected(self, timeout=20.0):
        app = self.start(binary=self.binary)
        self.wait_connected(app, timeout)
        return app

    def leaked(self):
        """Requests that left for somewhere else than the service's https
        pages, beyond the dashboard's own frame."""
        return [f"{r['method']} {r['scheme']}://{r['host']}{r['target']}" for r in self.service.requests(method=None)
                if (r["host"] != SERVICE_HOST or r["scheme"] != "https") and r["path"] not in FRAME_PATHS]

    def click_frame(self, app, ready_before):
        """A real click in the middle of the frame the case placed."""
        wait_until(lambda: len(self.service.reports("top-frame-ready")) > ready_before, 15,
                   what="the frame laid out")
        window_id = kelo_e2e.the_window()
        kelo_e2e.focus(window_id)
        kelo_e2e.xdotool("mousemove", "--window", window_id, "400", "430", "click", "1")

    def go_to_dashboard(self, app):
        if app.window("workspace")["url"] == DASHBOARD:
            return
        app.eval("workspace", f"location.href = {json.dumps(DASHBOARD)}; return true;")
        wait_until(lambda: app.window("workspace")["url"] == DASHBOARD and
                   app.try_eval("workspace", "return document.readyState;") == "complete", 15,
                   what="the workspace back on the dashboard")

    def test_refused_navigations_send_nothing_elsewhere(self):
        app = self.start_connected()
        rows = []
        for n, case in enumerate(REFUSED):
            kind, action, expected = case[:3]
            stays_on = service_url(case[3]) if len(case) > 3 and case[3] else DASHBOARD
            real_click = len(case) > 4 and case[4]
            with self.subTest(kind):
                self.go_to_dashboard(app)
                before_requests = len(self.leaked())
                before = len(self.opened())
                ready_before = len(self.service.reports("top-frame-ready"))
                app.eval("workspace", action + " return true;")
                if stays_on != DASHBOARD:
                    wait_until(lambda: app.window("workspace")["url"] == stays_on, 15, what=f"the workspace on {stays_on}")
                self.mark_workspace_page(app)
                if real_click:
                    self.click_frame(app, ready_before)
                must_hand_out = self.hands_out_redirects or "302" not in kind
                try:
                    if must_hand_out:
                        wait_until(lambda: len(self.opened()) > before, 15, what=f"{expected} at the default handler")
                finally:
                    sentinel = self.settle_with_sentinel(app, n)
                    handed = [e for e in self.new_entries(before, sentinel) if e != sentinel]
                    leaked = self.leaked()[before_requests:]
                    kept = self.workspace_page_kept(app) and app.window("workspace")["url"] == stays_on
                    rows.append((kind, len(leaked), leaked, handed, kept))
                if must_hand_out:
                    self.assertEqual(handed, [expected], "handed out once")
                else:
                    self.assertIn(handed, ([], [expected]), "handed out at most once")
                self.assertEqual(leaked, [], "nothing left for another host or plain http")
                self.assertTrue(kept, "the workspace keeps its page")
                self.assertEqual(sorted(app.windows()), ["connection", "workspace"], "no window opened")
                self.assertEqual(self.status(app), "connected")
        self.print_table(rows)
        # A refused navigation leaves the page it would have replaced: no
        # watchdog its start armed (a service 302 to another host) brings the
        # connection screen back over it.
        app.eval("workspace", click(service_url("/redirect?to=" + q(OTHER + "/late", safe=""))) + " return true;")
        kelo_e2e.holds_for(lambda: self.current_status(app) == "connected" and self.visible(app, "workspace"), 30,
                           what="the workspace stays connected past the watchdog's 25 s")
        self.assertEqual(app.stderr_text().count("web module"), 0 if self.binary is None else 1,
                         app.stderr_text()[-2000:])

    def print_table(self, rows):
        sys.stderr.write(f"\n{type(self).__name__}: kind | requests elsewhere | handed out | page kept\n")
        for kind, count, leaked, handed, kept in rows:
            sys.stderr.write(f"  {kind} | {count} {leaked} | {handed} | {kept}\n")

    def test_allowed_navigations_go_out_as_the_page_made_them(self):
        app = self.start_connected()
        with self.subTest("same-origin frame's _top form POST"):
            app.eval("workspace", top_frame(service_url(""), "form", service_url("/posted"), "post") + " return true;")
            wait_until(lambda: app.try_eval("workspace", """const f = document.getElementById('top-frame');
                return !!(f && f.contentDocument && f.contentDocument.getElementById('go'));"""), 15,
                       what="the same-origin frame's form")
            app.eval("workspace", "document.getElementById('top-frame').contentDocument.querySelector('form')"
                     ".requestSubmit(); return true;")
            wait_until(lambda: app.window("workspace")["url"] == service_url("/posted"), 15,
                       what="the workspace on /posted")
            posts = self.service.requests(SERVICE_HOST, "/posted", "POST")
            self.assertEqual(len(posts), 1, "sent once, as a POST")
            self.assertEqual(posts[0]["body"], "q=kelo-frame-form")
            self.assertEqual(posts[0]["headers"].get("Origin"), service_url(""))
            self.assertEqual(self.service.requests(SERVICE_HOST, "/posted", "GET"), [], "never asked for again")

        def history_length():
            return app.eval("workspace", "return history.length;")

        def go(script, path):
            app.eval("workspace", script + " return true;")
            wait_until(lambda: app.window("workspace")["url"] == service_url(path) and
                       app.try_eval("workspace", "return document.readyState;") == "complete", 15,
                       what=f"the workspace on {path}")

        with self.subTest("location.replace and meta refresh add no history entry"):
            go("location.href = '/page/a';", "/page/a")
            length = history_length()
            go("location.replace('/page/b');", "/page/b")
            self.assertEqual(history_length(), length, "location.replace")
            go(meta_refresh(service_url("/page/c")), "/page/c")
            self.assertEqual(history_length(), length, "meta refresh")

        with self.subTest("Back and Forward step one page"):
            go("location.href = '/dashboard';", "/dashboard")
            for name in "abcde":
                go(f"location.href = '/page/{name}';", f"/page/{name}")
            landed = []
            for step in ["back", "back", "forward", "back", "back", "back", "back"]:
                before = app.window("workspace")["url"]
                app.eval("workspace", f"history.{step}(); return true;")
                wait_until(lambda: app.window("workspace")["url"] != before and
                           app.try_eval("workspace", "return document.readyState;") == "complete", 15,
                           what=f"history.{step}() from {before}")
                landed.append(app.window("workspace")["url"].rsplit("/", 1)[-1])
            sys.stderr.write(f"\nBack, Back, Forward, Back x4 landed on: {landed}\n")
            self.assertEqual(landed, ["d", "c", "d", "c", "b", "a", "dashboard"])
        self.assertEqual(self.opened(), [], "nothing handed out")
        self.assertEqual(self.status(app), "connected")

    def test_service_pages_load_whichever_way_they_are_reached(self):
        # (kind, script, path the workspace goes to, method the service sees)
        cases = [
            ("script location change", "location.href = '/projects/42';", "/projects/42", "GET"),
            ("meta refresh", meta_refresh(service_url("/page/a")), "/page/a", "GET"),
            ("service 302 to a service page", click(service_url("/redirect?to=%2Fpage%2Fb")), "/page/b", "GET"),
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
        self.assertEqual(self.service.requests(SERVICE_HOST, "/posted", "POST")[0]["body"], "q=kelo-form-data")
        self.assertEqual(self.opened(), [], "nothing handed out")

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


class WithoutTheModuleTest(NavigationPolicyTest):
    """The program copied to a folder of its own, with no module beside it:
    the content filter alone keeps everything in."""

    hands_out_redirects = False

    def setUp(self):
        folder = tempfile.mkdtemp(prefix="kelo-copied-")
        self.addCleanup(shutil.rmtree, folder, True)
        self.binary = os.path.join(folder, "kelo-desktop-harness")
        shutil.copy2(kelo_e2e.HARNESS, self.binary)
        super().setUp()

    # What depends on the module only.
    test_allowed_navigations_go_out_as_the_page_made_them = None
    test_service_pages_load_whichever_way_they_are_reached = None
    test_a_frame_of_another_host_still_loads = None
    test_a_pop_up_without_a_gesture_reaches_the_default_handler = None


if __name__ == "__main__":
    main()
