// Behaviour of the connection screen's script, run in a small fake DOM with a
// fake shell invoke and hand-driven timers.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import vm from "node:vm";

const shell_dir = process.env.KELO_SHELL_DIR ??
  fileURLToPath(new URL("../../shell/", import.meta.url));
const host = "kelo.example.test";
// The build fills the host in with configure_file(@ONLY); do the same here.
const source = readFileSync(`${shell_dir}/shell.js`, "utf8")
  .replaceAll("@KELO_SERVICE_HOST@", host);

const opening_text = "Opening Kelo…";
const unavailable_text =
  "Kelo couldn’t connect. Check your internet connection and try again.";
const browser_text = `Your browser couldn’t open. Visit ${host} in your browser.`;

class FakeElement {
  #values = { hidden: false, disabled: false, textContent: "" };
  constructor() {
    this.listeners = [];
    this.writes = 0;  // each write restyles a real page, changed or not
  }
  get hidden() { return this.#values.hidden; }
  set hidden(value) { this.#write("hidden", value); }
  get disabled() { return this.#values.disabled; }
  set disabled(value) { this.#write("disabled", value); }
  get textContent() { return this.#values.textContent; }
  set textContent(value) { this.#write("textContent", value); }
  #write(name, value) {
    this.writes += 1;
    this.#values[name] = value;
  }
  addEventListener(type, listener) {
    if (type === "click") this.listeners.push(listener);
  }
  // Like a browser: a disabled button gets no click.
  click() {
    if (this.disabled) return;
    for (const listener of this.listeners) listener({ type: "click" });
  }
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

// Starts the script. `invoke` is what the shell's page API offers (or not).
function start({ api, search = "" } = {}) {
  const calls = [];
  const pending = [];
  const elements = {
    message: new FakeElement(),
    actions: new FakeElement(),
    retry: new FakeElement(),
    browser: new FakeElement(),
  };
  // The page as served.
  elements.message.textContent = opening_text;
  elements.actions.hidden = true;

  const fake_invoke = (command, ...rest) => {
    calls.push(command);
    assert.equal(rest.length, 0, `${command} is called without arguments`);
    let resolve, reject;
    const promise = new Promise((res, rej) => { resolve = res; reject = rej; });
    pending.push({ command, resolve, reject });
    return promise;
  };
  const intervals = [];
  const window = { location: { href: `kelo://localhost/index.html${search}`, search } };
  if (api === undefined) window.__KELO_SHELL__ = { core: { invoke: fake_invoke } };
  else if (api !== null) window.__KELO_SHELL__ = api;

  const context = {
    window,
    document: { getElementById: (id) => elements[id] ?? null },
    setInterval: (fn, ms) => { intervals.push({ fn, ms }); return intervals.length; },
    setTimeout: () => assert.fail("no timeouts are expected"),
  };
  vm.createContext(context);
  const names_before = Object.getOwnPropertyNames(context).sort();
  vm.runInContext(source, context, { filename: "shell.js" });

  // Answers the oldest pending call of that command.
  const answer = async (command, how, value) => {
    const index = pending.findIndex((p) => p.command === command);
    assert.notEqual(index, -1, `a ${command} call is pending`);
    const [call] = pending.splice(index, 1);
    call[how](value);
    await settle();
  };
  const tick = async () => {
    for (const { fn } of intervals) fn();
    await settle();
  };
  return { calls, pending, elements, intervals, window, context, names_before,
           answer, tick, ...elements };
}

const shows = (page, text, actions_visible) => {
  assert.equal(page.message.textContent, text);
  assert.equal(page.actions.hidden, !actions_visible, "actions visibility");
};

test("start: one connection attempt, then a poll every second", async () => {
  const page = start();
  await settle();
  assert.deepEqual(page.calls, ["retry_connection"]);
  shows(page, opening_text, false);
  assert.equal(page.retry.disabled, true, "retry disabled while opening");
  assert.deepEqual(page.intervals.map((i) => i.ms), [1000]);

  await page.tick();
  await page.tick();
  assert.deepEqual(page.calls,
    ["retry_connection", "connection_status", "connection_status"]);
  assert.deepEqual(Object.getOwnPropertyNames(page.context).sort(),
    page.names_before, "no globals added");
});

test("loaded again by the program: no connection attempt, the status at once", async () => {
  const page = start({ search: "?restored" });
  await settle();
  assert.deepEqual(page.calls, ["connection_status"]);
  assert.equal(page.retry.disabled, false, "no attempt in flight");
  await page.answer("connection_status", "resolve", "unavailable");
  shows(page, unavailable_text, true);
  assert.deepEqual(page.intervals.map((i) => i.ms), [1000]);

  await page.tick();
  assert.deepEqual(page.calls, ["connection_status", "connection_status"]);
  page.retry.click();
  await settle();
  assert.deepEqual(page.calls, ["connection_status", "connection_status", "retry_connection"],
    "Try again still opens the workspace");
});

test("poll answers decide what is shown", async (t) => {
  const cases = [
    { name: "unavailable", how: "resolve", value: "unavailable",
      text: unavailable_text, actions: true },
    { name: "opening", how: "resolve", value: "opening",
      text: opening_text, actions: false },
    { name: "connected", how: "resolve", value: "connected",
      text: opening_text, actions: false },
    { name: "rejected", how: "reject", value: "Unavailable in this window",
      text: unavailable_text, actions: true },
    { name: "wrong case", how: "resolve", value: "Unavailable",
      text: opening_text, actions: false },
    { name: "not text", how: "resolve", value: null,
      text: opening_text, actions: false },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const page = start();
      await page.answer("retry_connection", "resolve", null);
      // Start from the other state so that every case shows a change.
      await page.tick();
      await page.answer("connection_status", "resolve",
        c.actions ? "opening" : "unavailable");
      await page.tick();
      await page.answer("connection_status", c.how, c.value);
      shows(page, c.text, c.actions);
      assert.equal(page.retry.disabled, false);
    });
  }
});

test("a poll that changes nothing writes nothing to the page", async () => {
  const page = start();
  await page.answer("retry_connection", "resolve", null);
  await page.tick();
  await page.answer("connection_status", "resolve", "unavailable");
  shows(page, unavailable_text, true);
  const elements = [page.message, page.actions, page.retry];
  for (const element of elements) element.writes = 0;

  for (let i = 0; i < 3; i += 1) {
    await page.tick();
    await page.answer("connection_status", "resolve", "unavailable");
  }
  assert.deepEqual(elements.map((e) => e.writes), [0, 0, 0]);

  await page.tick();
  await page.answer("connection_status", "resolve", "connected");
  shows(page, opening_text, false);
  assert.deepEqual(elements.map((e) => e.writes), [1, 1, 0],
    "only what changed is written");
});

test("overlapping polls: the last answer to arrive is shown", async () => {
  const page = start();
  await page.answer("retry_connection", "resolve", null);
  await page.tick();
  await page.tick();
  assert.equal(page.pending.length, 2, "polls do not wait for each other");
  const [first, second] = page.pending.splice(0, 2);
  second.resolve("opening");
  await settle();
  first.resolve("unavailable");
  await settle();
  shows(page, unavailable_text, true);
});

test("retry: one attempt in flight, button disabled until it settles", async () => {
  const page = start();
  await page.answer("retry_connection", "reject", "Kelo could not be opened. Please try again.");
  shows(page, unavailable_text, true);
  assert.equal(page.retry.disabled, false);

  page.retry.click();
  await settle();
  shows(page, opening_text, false);
  assert.equal(page.retry.disabled, true);
  // Even a click that reaches the handler while disabled starts nothing.
  page.retry.listeners[0]();
  page.retry.click();
  await settle();
  assert.deepEqual(page.calls, ["retry_connection", "retry_connection"]);

  // A failed attempt shows the buttons but keeps retry disabled until the
  // call has settled; afterwards it is enabled again.
  await page.answer("retry_connection", "reject", "Kelo could not be opened. Please try again.");
  shows(page, unavailable_text, true);
  assert.equal(page.retry.disabled, false);

  page.retry.click();
  await page.answer("retry_connection", "resolve", null);
  // Success renders nothing itself; the next poll tells the status.
  shows(page, opening_text, false);
  assert.equal(page.retry.disabled, false);
  assert.equal(page.calls.filter((c) => c === "retry_connection").length, 3);
});

test("a poll during an attempt keeps retry disabled", async () => {
  const page = start();
  await page.tick();
  await page.answer("connection_status", "resolve", "unavailable");
  shows(page, unavailable_text, true);
  assert.equal(page.retry.disabled, true);
  await page.answer("retry_connection", "resolve", null);
  assert.equal(page.retry.disabled, false);
});

test("open in browser: failure message until the next poll", async () => {
  const page = start();
  await page.answer("retry_connection", "reject", "x");
  page.browser.click();
  assert.equal(page.calls.at(-1), "open_in_browser");
  await page.answer("open_in_browser", "reject", "Your browser could not be opened");
  shows(page, browser_text, true);
  assert.equal(page.retry.disabled, false);
  assert.equal(page.window.location.href, "kelo://localhost/index.html");

  await page.tick();
  await page.answer("connection_status", "resolve", "unavailable");
  shows(page, unavailable_text, true);

  page.browser.click();
  await page.answer("open_in_browser", "resolve", null);
  shows(page, unavailable_text, true);
});

test("calls that throw instead of rejecting end as rejections", async () => {
  let first = true;
  const page = start({ api: { core: { invoke: () => {
    if (first) { first = false; return Promise.resolve(null); }
    throw new Error("bridge gone");
  } } } });
  await settle();
  await page.tick();
  shows(page, unavailable_text, true);
  page.browser.click();
  await settle();
  shows(page, browser_text, true);
  page.retry.click();
  await settle();
  shows(page, unavailable_text, true);
  assert.equal(page.retry.disabled, false);
});

test("without the shell's invoke: unavailable, retry off, browser link", async (t) => {
  const cases = [
    { name: "no page API", api: null },
    { name: "no core", api: {} },
    { name: "invoke not a function", api: { core: { invoke: "nope" } } },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const page = start({ api: c.api });
      await settle();
      shows(page, unavailable_text, true);
      assert.equal(page.retry.disabled, true);
      assert.equal(page.intervals.length, 0, "no poll");
      page.retry.listeners[0]();
      await settle();
      assert.equal(page.retry.disabled, true, "retry stays disabled");
      shows(page, unavailable_text, true);
      page.browser.click();
      assert.equal(page.window.location.href, `https://${host}/dashboard`);
    });
  }
});
