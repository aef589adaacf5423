"use strict";

(() => {
  const host = "@KELO_SERVICE_HOST@";
  const dashboard = "https://@KELO_SERVICE_HOST@/dashboard";
  const opening_text = "Opening Kelo…";
  const unavailable_text =
    "Kelo couldn’t connect. Check your internet connection and try again.";
  const browser_failed_text =
    `Your browser couldn’t open. Visit ${host} in your browser.`;

  // The shell defines its page API only inside the program; in an ordinary
  // browser the object is missing and the page stays in its unavailable state.
  const shell_invoke = window.__KELO_SHELL__?.core?.invoke;
  const invoke = typeof shell_invoke === "function" ? shell_invoke : undefined;

  const message = document.getElementById("message");
  const actions = document.getElementById("actions");
  const retry = document.getElementById("retry");
  const browser = document.getElementById("browser");

  let opening = false;

  // A call that throws instead of rejecting still ends as a rejection.
  const call = (command) => new Promise((resolve) => resolve(invoke(command)));

  // The poll renders every second: only what differs is written, so a page
  // that stays the same (a hidden one, mostly) costs no style or layout.
  const set = (node, property, value) => {
    if (node[property] !== value) node[property] = value;
  };

  function render(status) {
    const unavailable = status === "unavailable";
    set(actions, "hidden", !unavailable);
    set(message, "textContent", unavailable ? unavailable_text : opening_text);
    set(retry, "disabled", opening || !invoke);
  }

  async function connect() {
    if (!invoke || opening) return;
    opening = true;
    render("opening");
    try {
      await call("retry_connection");
    } catch {
      render("unavailable");
    } finally {
      opening = false;
      retry.disabled = false;
    }
  }

  function poll() {
    call("connection_status").then(render, () => render("unavailable"));
  }

  retry.addEventListener("click", connect);
  browser.addEventListener("click", () => {
    if (!invoke) {
      window.location.href = dashboard;
      return;
    }
    call("open_in_browser").catch(() => {
      message.textContent = browser_failed_text;
    });
  });

  // Loaded again by the program after this page's web process ended: the
  // program is already connected or connecting, so the page only shows how.
  const restored = window.location.search === "?restored";

  if (invoke) {
    if (restored) {
      poll();
    } else {
      connect();
    }
    setInterval(poll, 1000);
  } else {
    render("unavailable");
  }
})();
