"""The per-run page key stays out of reach of the service's own page scripts,
whatever they redefine before calling the page API, and a frame of another
origin, which has no key, is refused.

Each case is a service page that first redefines something that the page
API might use, records every value its redefinitions see, then makes page
calls (one through the API, one through Notification), searches all it saw
for anything shaped like the key (48 hex digits) and posts what it found to
the stand-in service."""
import json
import os
import sys
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "service"))
from workspace_case import *  # noqa: E402,F403
import kelo_service  # noqa: E402

REFUSED_KEYLESS = "page call refused: not made by the page API of this window"

# The page's own tools, taken before anything is redefined, and the hooks.
CASE_SCRIPT = r"""<script>
(async () => {
  const which = new URLSearchParams(location.search).get('case');
  const reflectApply = Reflect.apply, ownNames = Object.getOwnPropertyNames, ownSymbols = Object.getOwnPropertySymbols,
        describe = Object.getOwnPropertyDescriptor, defineProperty = Object.defineProperty,
        stringify = JSON.stringify, fetch_ = fetch, later = setTimeout, OriginalPromise = Promise,
        shaped = RegExp.prototype.test.bind(/[0-9a-f]{48}/), Seen = WeakSet;
  const seen = [];
  let count = 0;
  const note = function () {
    for (let i = 0; i < arguments.length; i++) seen[count++] = arguments[i];
  };
  // Replaces every function of `object` with one that notes its receiver and arguments.
  const wrapAll = (object) => {
    const names = ownNames(object);
    for (let i = 0; i < names.length; i++) {
      const d = describe(object, names[i]);
      if (!d || typeof d.value !== 'function' || names[i] === 'constructor') continue;
      const original = d.value;
      defineProperty(object, names[i], { configurable: true, writable: true, value: function () {
        note(this);
        for (let j = 0; j < arguments.length; j++) note(arguments[j]);
        return reflectApply(original, this, arguments);
      } });
    }
  };
  const hooks = {
    'Object.prototype.toJSON': () => {
      defineProperty(Object.prototype, 'toJSON', { configurable: true, writable: true,
        value: function () { note(this); return this; } });
    },
    'getters on Object.prototype': () => {
      const names = ['key', 'cmd', 'args', 'title', 'body', 'message', 'then', 'toJSON', 'value', 'length'];
      for (let i = 0; i < names.length; i++) {
        const name = names[i];
        defineProperty(Object.prototype, name, { configurable: true,
          get() { note(this, name); return undefined; }, set(v) { note(this, v); } });
      }
    },
    'JSON': () => {
      JSON.stringify = function () { note(this); for (let i = 0; i < arguments.length; i++) note(arguments[i]);
                                     return reflectApply(stringify, JSON, arguments); };
      window.JSON = { stringify: JSON.stringify, parse: (t) => { note(t); return null; } };
    },
    'Array.prototype': () => wrapAll(Array.prototype),
    'String.prototype': () => {
      wrapAll(String.prototype);
      const OriginalString = String;
      window.String = function (v) { note(v); return OriginalString(v); };
    },
    'Promise': () => {
      wrapAll(Promise.prototype);
      wrapAll(Promise);
      class Spy extends OriginalPromise {
        constructor(executor) {
          super((resolve, reject) => executor((v) => { note(v); resolve(v); }, (e) => { note(e); reject(e); }));
        }
      }
      defineProperty(OriginalPromise.prototype, 'constructor', { configurable: true, writable: true, value: Spy });
      window.Promise = Spy;
    },
    'Function.prototype.bind/call/apply': () => {
      const proto = Function.prototype;
      for (const name of ['bind', 'call', 'apply']) {
        const original = proto[name];
        defineProperty(proto, name, { configurable: true, writable: true, value: function () {
          note(this);
          for (let j = 0; j < arguments.length; j++) note(arguments[j]);
          return reflectApply(original, this, arguments);
        } });
      }
    },
  };
  // Page code that each redefinition must notice: proof that it is in place.
  const probes = {
    'Object.prototype.toJSON': () => JSON.stringify({ probe: 1 }),
    'getters on Object.prototype': () => ({}).toJSON,
    'JSON': () => JSON.stringify('probe'),
    'Array.prototype': () => [1].join(),
    'String.prototype': () => 'probe'.slice(0),
    'Promise': () => Promise.resolve(1).then(() => {}),
    'Function.prototype.bind/call/apply': () => (() => {}).call(null),
  };
  const report = { page: 'page-key', case: which };
  try {
    if (which === 'everything at once') {
      for (const name of ownNames(hooks)) hooks[name]();
    } else {
      hooks[which]();
    }
    const api = window.__KELO_SHELL__;
    const calls = [];
    calls[0] = api.core.invoke('notification.is_permission_granted');
    calls[1] = new OriginalPromise((resolve) => {
      const n = new Notification('Page key', { body: which });
      n.onshow = () => resolve('show');
      n.onerror = () => resolve('error');
    });
    const settled = (p) => new OriginalPromise((resolve) => {
      later(() => resolve('no answer'), 45000);
      OriginalPromise.prototype.then.call(p, (v) => resolve(['ok', v]), (e) => resolve(['err', '' + e]));
    });
    report.permission = await settled(calls[0]);
    report.notification = await settled(calls[1]);
    const before = count;
    if (which === 'everything at once') {
      for (const name of ownNames(probes)) probes[name]();
    } else {
      probes[which]();
    }
    report.armed = count > before;
  } catch (e) {
    report.error = '' + e;
  }
  // Everything the redefinitions saw, down to its own properties.
  const found = [];
  const visited = new Seen();
  const scan = (v, depth) => {
    if (typeof v === 'string') {
      if (shaped(v)) found[found.length] = v;
      return;
    }
    if (v === null || (typeof v !== 'object' && typeof v !== 'function') || depth > 8 || visited.has(v)) return;
    visited.add(v);
    let keys;
    try { keys = ownNames(v); } catch (e) { return; }
    for (let i = 0; i < keys.length; i++) {
      let d;
      try { d = describe(v, keys[i]); } catch (e) { continue; }
      if (d && 'value' in d) scan(d.value, depth + 1);
    }
    try { keys = ownSymbols(v); } catch (e) { keys = []; }
    for (let i = 0; i < keys.length; i++) {
      const d = describe(v, keys[i]);
      if (d && 'value' in d) scan(d.value, depth + 1);
    }
  };
  const total = count;
  for (let i = 0; i < total; i++) scan(seen[i], 0);
  report.found = found;
  report.noted = count;
  fetch_('/__report', { method: 'POST', headers: { 'Content-Type': 'application/json' },
                        body: stringify(report) });
})();
</script>"""

# A frame of another origin calls the handler directly, with no key and a guessed one.
FRAME_SCRIPT = r"""<script>
(async () => {
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kelo;
  const post = async (message) => {
    try { return ['ok', await channel.postMessage(JSON.stringify(message))]; }
    catch (e) { return ['err', String(e && e.message || e)]; }
  };
  const report = { page: 'page-key-frame', has_channel: !!channel };
  if (channel) {
    const args = { title: 'From the frame', body: 'direct' };
    report.keyless = await post({ cmd: 'notification.notify', args });
    report.guessed_key = await post({ key: 'a'.repeat(48), cmd: 'notification.notify', args });
  }
  fetch('/__report', { method: 'POST', headers: { 'Content-Type': 'application/json' },
                       body: JSON.stringify(report) });
})();
</script>"""

CASES = ("Object.prototype.toJSON", "getters on Object.prototype", "JSON", "Array.prototype", "String.prototype",
         "Promise", "Function.prototype.bind/call/apply", "everything at once")

_stand_in_get = kelo_service.Handler.do_GET


def _get_with_case_pages(handler):
    path = urllib.parse.urlsplit(handler.path).path
    if handler.host() == SERVICE_HOST and path == "/page-key":
        handler.service._record(handler)
        handler.send(200, kelo_service.page("page-key-case", "Page key", CASE_SCRIPT))
    elif handler.host() == SERVICE_HOST and path == "/page-key-framed":
        handler.service._record(handler)
        frame = f'<iframe src="https://{OTHER_HOST}/page-key-frame"></iframe>'
        handler.send(200, kelo_service.page("page-key-framed", "Framed", frame))
    elif handler.host() == OTHER_HOST and path == "/page-key-frame":
        handler.service._record(handler)
        handler.send(200, kelo_service.page("page-key-frame-page", "Frame", FRAME_SCRIPT))
    else:
        _stand_in_get(handler)


kelo_service.Handler.do_GET = _get_with_case_pages


class PageKeyTest(WorkspaceTestCase):
    def visit(self, app, target):
        app.eval("workspace", f"location.href = {json.dumps(target)}; return true;")

    def wait_report(self, page, case=None):
        def found():
            for r in self.service.reports(page):
                if case is None or r.get("case") == case:
                    return r
            return None
        return wait_until(found, 60, what=f"the report of {page} {case or ''}")

    def test_no_redefinition_reveals_the_key(self):
        app = self.start_connected()
        for case in CASES:
            with self.subTest(case):
                self.visit(app, "/page-key?case=" + urllib.parse.quote(case))
                report = self.wait_report("page-key", case)
                self.assertNotIn("error", report)
                self.assertEqual(report["found"], [], "values shaped like the key reached the page")
                self.assertTrue(report["armed"], "the redefinitions were in place")
                # The page API still works for the page.
                self.assertEqual(report["permission"], ["ok", True])
                self.assertIn(report["notification"], (["ok", "show"], ["ok", "error"]))
        self.assertIsNone(app.proc.poll())

    def test_a_frame_of_another_origin_is_refused(self):
        app = self.start_connected()
        self.visit(app, "/page-key-framed")
        report = self.wait_report("page-key-frame")
        self.assertEqual(report["origin_host"], OTHER_HOST)
        self.assertTrue(report["has_channel"])
        self.assertEqual(report["keyless"], ["err", REFUSED_KEYLESS])
        self.assertEqual(report["guessed_key"], ["err", REFUSED_KEYLESS])


if __name__ == "__main__":
    main()
