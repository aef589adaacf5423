// The core page API script in a fake window: the message it posts, and the
// key it carries staying out of reach of whatever the page redefines after it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import vm from "node:vm";

const tool = process.env.KELO_PRINT_PAGE_SCRIPTS;
if (!tool) throw new Error("KELO_PRINT_PAGE_SCRIPTS names the program that prints the page scripts");
const [core_template, , notification_script] = JSON.parse(execFileSync(tool, { encoding: "utf8" }));
const key = "0123456789abcdef".repeat(3);
const core_script = core_template.replace("__KELO_PAGE_KEY__", key);

// A window whose message handler records what is posted and answers `reply`.
function page() {
  const posted = [];
  const window = { EventTarget, Event, setTimeout };
  window.window = window;
  const context = vm.createContext(window);
  // The handler belongs to the page's realm, as the engine's does.
  vm.runInContext(`window.webkit = { messageHandlers: { kelo: {
    postMessage(message) { __posted.push(message); return Promise.resolve(true); } } } };`,
                  Object.assign(context, { __posted: posted }));
  vm.runInContext(core_script, context);
  vm.runInContext(notification_script, context);
  return { run: (code) => vm.runInContext(code, context), posted };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 20));

test("a call posts its command, arguments and the key as JSON text", async () => {
  const p = page();
  await p.run(`window.__KELO_SHELL__.core.invoke('notification.notify', { title: 'Hi', body: 'there' })`);
  assert.equal(p.posted.length, 1);
  assert.equal(typeof p.posted[0], "string");
  assert.deepEqual(JSON.parse(p.posted[0]), { cmd: "notification.notify", args: { title: "Hi", body: "there" }, key });
});

test("a message too long for the program is refused before it is posted", async () => {
  const p = page();
  const outcome = await p.run(`window.__KELO_SHELL__.core.invoke('notification.notify',
      { title: 'x'.repeat(2 * 1024 * 1024) }).then(() => 'posted', (e) => String(e))`);
  assert.equal(outcome, "page call refused: the message is too large");
  assert.deepEqual(p.posted, []);
});

test("no redefinition made after the script lets page code see the key", async () => {
  const redefinitions = {
    "Object.prototype.toJSON": `Object.prototype.toJSON = function () { note(this); return this; };`,
    "getters on Object.prototype": `for (const name of ['key', 'cmd', 'args', 'toJSON', 'then', 'title', 'body'])
        Object.defineProperty(Object.prototype, name, { configurable: true,
          get() { note(this); return undefined; }, set(v) { note(this, v); } });`,
    "JSON": `const s = JSON.stringify; JSON.stringify = function (...a) { note(this, ...a); return s(...a); };
             window.JSON = { stringify: JSON.stringify, parse: (t) => { note(t); return null; } };`,
    "Array.prototype": `for (const name of Object.getOwnPropertyNames(Array.prototype)) {
        const f = Array.prototype[name]; if (typeof f !== 'function' || name === 'constructor') continue;
        Array.prototype[name] = function (...a) { note(this, ...a); return Reflect.apply(f, this, a); }; }`,
    "String.prototype": `for (const name of Object.getOwnPropertyNames(String.prototype)) {
        const f = String.prototype[name]; if (typeof f !== 'function' || name === 'constructor') continue;
        String.prototype[name] = function (...a) { note(this, ...a); return Reflect.apply(f, this, a); }; }
        const S = String; window.String = function (v) { note(v); return S(v); };`,
    "Promise": `const then = Promise.prototype.then;
        Promise.prototype.then = function (...a) { note(this, ...a); return Reflect.apply(then, this, a); };
        window.Promise = class extends Promise { constructor(f) { note(f); super(f); } };`,
    "Function.prototype.bind/call/apply": `for (const name of ['bind', 'call', 'apply']) {
        const f = Function.prototype[name];
        Function.prototype[name] = function (...a) { note(this, ...a); return Reflect.apply(f, this, a); }; }`,
  };
  for (const [name, code] of Object.entries(redefinitions)) {
    const p = page();
    const seen = [];
    p.run(`(note) => { ${code} }`)((...values) => seen.push(...values));
    await p.run(`window.__KELO_SHELL__.core.invoke('notification.is_permission_granted')`);
    p.run(`new Notification('Hi', { body: 'there' })`);
    await settle();
    assert.equal(p.posted.length, 2, `${name}: both calls were posted`);
    // Every string reachable from what the redefinitions saw.
    const strings = [];
    const visited = new Set();
    const walk = (v, depth) => {
      if (typeof v === "string") return void strings.push(v);
      if (v === null || (typeof v !== "object" && typeof v !== "function") || depth > 6 || visited.has(v)) return;
      visited.add(v);
      for (const k of Reflect.ownKeys(v)) {
        const d = Reflect.getOwnPropertyDescriptor(v, k);
        if (d && "value" in d) walk(d.value, depth + 1);
      }
    };
    for (const v of seen) walk(v, 0);
    assert.ok(!strings.some((s) => s.includes(key)), `${name}: the key reached the page`);
  }
});
