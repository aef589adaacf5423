// The notification page script, run in a fake window whose page API records
// every call and answers as each test says.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import vm from "node:vm";

const tool = process.env.KELO_PRINT_PAGE_SCRIPTS;
if (!tool) throw new Error("KELO_PRINT_PAGE_SCRIPTS names the program that prints the page scripts");
// Core API, dialog, notification, opener, updater, window-state.
const [, dialog_script, notification_script] = JSON.parse(execFileSync(tool, { encoding: "utf8" }));

const settle = () => new Promise((resolve) => setImmediate(resolve));

// A window with the page API (unless `api` is false) and the page's own
// Notification, alert and confirm, then the script.
function page(script, { api = true, answer = () => null } = {}) {
  const calls = [];
  const unhandled = [];
  const own = { Notification: function EngineNotification() {}, alert() {}, confirm() { return true; } };
  const window = { EventTarget, Event, setTimeout, ...own };
  window.window = window;
  if (api) {
    const invoke = (cmd, args) => {
      calls.push({ cmd, args: args === undefined ? null : structuredClone(args) });
      try {
        const value = answer(cmd, args);
        return value instanceof Error ? Promise.reject(value.message) : Promise.resolve(value);
      } catch (e) {
        return Promise.reject(String(e));
      }
    };
    window.__KELO_SHELL__ = Object.freeze({ core: Object.freeze({ invoke }) });
  }
  const context = vm.createContext(window);
  const on_unhandled = (reason) => unhandled.push(reason);
  process.on("unhandledRejection", on_unhandled);
  vm.runInContext(script, context);
  const run = (code) => vm.runInContext(code, context);
  // Values of the page's realm, as plain values of this one.
  const value = (code) => JSON.parse(run(`JSON.stringify(${code})`));
  const done = async () => {
    await settle();
    process.off("unhandledRejection", on_unhandled);
    return unhandled;
  };
  return { window, calls, run, value, own, done };
}

const refused = (cmd) => new Error(`Command ${cmd} not allowed by ACL`);

test("pages without the page API keep their own Notification, alert and confirm", () => {
  const p = page(notification_script, { api: false });
  assert.equal(p.window.Notification, p.own.Notification);
  assert.equal(p.window.alert, p.own.alert);
  assert.equal(p.window.confirm, p.own.confirm);
});

test("the permission reads granted without asking the plugin", () => {
  const p = page(notification_script);
  assert.equal(p.run("Notification.permission"), "granted");
  assert.equal(p.run("typeof Notification"), "function");
  assert.equal(p.run("Notification.name"), "Notification");
  assert.deepEqual(p.calls, []);
});

test("a notification sends exactly its title and body and fires show or error", async () => {
  const cases = [
    { name: "title and body", code: `new Notification("Hello", { body: "World" })`,
      sent: { title: "Hello", body: "World" } },
    { name: "no options", code: `new Notification("Hello")`, sent: { title: "Hello", body: "" } },
    { name: "null options", code: `new Notification("Hello", null)`, sent: { title: "Hello", body: "" } },
    { name: "values made text", code: `new Notification(42, { body: 7, icon: "i.png", tag: "t" })`,
      sent: { title: "42", body: "7" } },
  ];
  for (const c of cases) {
    for (const outcome of ["show", "error"]) {
      const label = `${c.name} (${outcome})`;
      const p = page(notification_script, {
        answer: (cmd) => (outcome === "show" ? null : refused(cmd)),
      });
      p.run(`
        globalThis.events = [];
        globalThis.n = ${c.code};
        n.onshow = function (e) { events.push(['onshow', e.type, this === n]); };
        n.onerror = function (e) { events.push(['onerror', e.type, this === n]); };
        n.addEventListener('${outcome}', () => events.push(['listener']));`);
      await settle();
      assert.deepEqual(p.calls, [{ cmd: "notification.notify", args: c.sent }], label);
      assert.deepEqual(p.value("events"), [[`on${outcome}`, outcome, true], ["listener"]], label);
      assert.equal(p.run("n.title"), c.sent.title, label);
      assert.equal(p.run("n.body"), c.sent.body, label);
      assert.deepEqual(await p.done(), [], `${label}: no unhandled rejection`);
    }
  }
});

test("a handler replaced or cleared is not called", async () => {
  const p = page(notification_script);
  p.run(`
    globalThis.events = [];
    const n = new Notification("Hello");
    n.onshow = () => events.push('first');
    n.onshow = () => events.push('second');
    const m = new Notification("Other");
    m.onshow = () => events.push('cleared');
    m.onshow = null;`);
  await settle();
  assert.deepEqual(p.value("events"), ["second"]);
  assert.equal(p.run("new Notification('x').onshow"), null);
});

test("calls a browser refuses throw TypeError and reach nothing", () => {
  const p = page(notification_script);
  const cases = [
    ["no title", "new Notification()"],
    ["called without new", "Notification('Hello')"],
    ["options not an object", "new Notification('Hello', 5)"],
    ["title without a text form", "new Notification(Symbol('s'))"],
  ];
  for (const [name, code] of cases) {
    assert.throws(() => p.run(code), (e) => e.name === "TypeError", name);
  }
  assert.deepEqual(p.calls, []);
});

test("requestPermission asks the plugin and answers by promise and callback", async () => {
  const cases = [
    { name: "granted", answer: () => "granted", expected: "granted" },
    { name: "refused", answer: (cmd) => refused(cmd), expected: "denied" },
    { name: "odd answer", answer: () => ({ weird: true }), expected: "denied" },
  ];
  for (const c of cases) {
    const p = page(notification_script, { answer: c.answer });
    p.run(`
      globalThis.got = [];
      Notification.requestPermission().then((v) => got.push(['promise', v]));
      Notification.requestPermission((v) => got.push(['callback', v]));`);
    await settle();
    assert.deepEqual(p.calls.map((call) => call.cmd),
                     ["notification.request_permission", "notification.request_permission"], c.name);
    assert.deepEqual(p.value("got"), [["promise", c.expected], ["callback", c.expected]], c.name);
    assert.deepEqual(await p.done(), [], `${c.name}: no unhandled rejection`);
  }
});

test("close fires close once", async () => {
  const p = page(notification_script);
  p.run(`
    globalThis.closes = 0;
    globalThis.n = new Notification("Hello");
    n.onclose = () => { closes += 1; };
    n.close();
    n.close();`);
  await settle();
  assert.equal(p.run("closes"), 1);
  assert.equal(p.calls.length, 1, "closing asks the plugin nothing");
});

test("alert and confirm stay the engine's own, which wait for the native box", () => {
  assert.equal(dialog_script, "", "the dialog plugin puts no script into pages");
  const p = page(notification_script);
  assert.equal(p.window.alert, p.own.alert);
  assert.equal(p.window.confirm, p.own.confirm);
});
