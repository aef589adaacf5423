// The page scripts of the shell and its plugins. They run at document start
// in top-level documents only, before the page's own scripts.
#include "platform/core/app_manifest.h"

namespace kelo::shell {

namespace {

// The core API object. The per-run key replaces the placeholder when a
// window is built; it lives only in this closure, so frames and scripts that
// did not get this script cannot make page calls that pass.
//
// Page scripts run after this one and may replace any global or prototype
// (JSON, String, Promise, Function.prototype.call, Object.prototype.toJSON,
// getters on Object.prototype). So everything a call uses is taken here,
// before they run, and the message is text joined from strings: the key is
// never a property of an object, never an argument of a function the page
// can replace, and never reaches a hook of the page.
constexpr const char* core_api_script = R"JS((() => {
  'use strict';
  const key = '__KELO_PAGE_KEY__';
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kelo;
  if (!channel) return;
  const bind = Function.prototype.bind;
  const uncurry = bind.bind(Function.prototype.call);
  const post = uncurry(bind)(channel.postMessage, channel);
  const stringify = JSON.stringify;
  const text = String;
  const then = uncurry(Promise.prototype.then);
  const rejected = uncurry(bind)(Promise.reject, Promise);
  const freeze = Object.freeze;
  const fail = (e) => {
    throw (e && typeof e.message === 'string') ? e.message : e;
  };
  const invoke = (cmd, args) => {
    let message;
    try {
      // The page's own values; a hook they carry sees only them.
      const command = stringify(text(cmd));
      const values = args === undefined ? 'null' : stringify(args);
      message = '{"cmd":' + command + ',"args":' + (typeof values === 'string' ? values : 'null') +
        ',"key":"' + key + '"}';
    } catch (e) {
      return rejected(text(e));
    }
    // The program refuses longer messages unread; no need to send one.
    if (message.length > 1048576) return rejected('page call refused: the message is too large');
    return then(post(message), undefined, fail);
  };
  Object.defineProperty(window, '__KELO_SHELL__', {
    value: freeze({ core: freeze({ invoke }) }),
  });
})();)JS";

// The page's Notification becomes one backed by the notification plugin.
// The permission reads "granted" from the start; whether a page may really
// show one is the access check's decision on each call, so a refused call
// fires "error" on the notification and requestPermission() gives "denied".
// Pages without the page API keep the engine's own Notification.
constexpr const char* notification_script = R"JS((() => {
  'use strict';
  const api = window.__KELO_SHELL__;
  if (!api) return;
  const invoke = api.core.invoke;
  const defineProperty = Object.defineProperty;
  const uncurry = Function.prototype.bind.bind(Function.prototype.call);
  const slice = uncurry(String.prototype.slice);
  const charCodeAt = uncurry(String.prototype.charCodeAt);
  const fields = new WeakMap();
  // The plugin cuts title and body to a few KiB of UTF-8; cutting here first
  // keeps a huge text from crossing to the program at all. Never between
  // the halves of a surrogate pair.
  const sendable = (value) => {
    const limit = 8192;
    if (value.length <= limit) return value;
    const last = charCodeAt(value, limit - 1);
    return slice(value, 0, last >= 0xd800 && last <= 0xdbff ? limit - 1 : limit);
  };
  const permission = 'granted';
  // As WebIDL makes a DOMString: a Symbol throws TypeError.
  const domString = (value) => `${value}`;
  const text = (value, fallback) => (value === undefined ? fallback : domString(value));

  class Notification extends EventTarget {
    constructor(title, options) {
      super();
      if (arguments.length < 1) {
        throw new TypeError("Failed to construct 'Notification': 1 argument required, but only 0 present.");
      }
      if (options !== undefined && options !== null && typeof options !== 'object' && typeof options !== 'function') {
        throw new TypeError("Failed to construct 'Notification': The provided value is not of type 'NotificationOptions'.");
      }
      const o = options || {};
      const own = {
        title: domString(title),
        body: text(o.body, ''),
        tag: text(o.tag, ''),
        icon: text(o.icon, ''),
        dir: text(o.dir, 'auto'),
        lang: text(o.lang, ''),
        data: o.data === undefined ? null : o.data,
        silent: o.silent === undefined || o.silent === null ? null : Boolean(o.silent),
        requireInteraction: Boolean(o.requireInteraction),
        handlers: { onclick: null, onshow: null, onerror: null, onclose: null },
      };
      fields.set(this, own);
      invoke('notification.notify', { title: sendable(own.title), body: sendable(own.body) }).then(
        () => this.dispatchEvent(new Event('show')),
        () => this.dispatchEvent(new Event('error')));
    }
    static get permission() { return permission; }
    static get maxActions() { return 0; }
    static requestPermission(callback) {
      const answer = invoke('notification.request_permission').then(
        (value) => (value === 'granted' || value === 'denied' || value === 'default' ? value : 'denied'),
        () => 'denied');
      if (typeof callback === 'function') answer.then((value) => { callback(value); });
      return answer;
    }
    close() {
      const own = fields.get(this);
      if (!own || own.closed) return;
      own.closed = true;
      Promise.resolve().then(() => this.dispatchEvent(new Event('close')));
    }
  }

  const proto = Notification.prototype;
  for (const name of ['title', 'body', 'tag', 'icon', 'dir', 'lang', 'data', 'silent', 'requireInteraction']) {
    defineProperty(proto, name, {
      get() { const own = fields.get(this); return own ? own[name] : undefined; },
      enumerable: true, configurable: true,
    });
  }
  for (const name of ['onclick', 'onshow', 'onerror', 'onclose']) {
    const type = name.slice(2);
    defineProperty(proto, name, {
      get() { const own = fields.get(this); return own ? own.handlers[name] : undefined; },
      set(handler) {
        const own = fields.get(this);
        if (!own) return;
        if (own.handlers[name]) this.removeEventListener(type, own.handlers[name]);
        own.handlers[name] = typeof handler === 'function' ? handler : null;
        if (own.handlers[name]) this.addEventListener(type, own.handlers[name]);
      },
      enumerable: true, configurable: true,
    });
  }
  defineProperty(proto, Symbol.toStringTag, { value: 'Notification', configurable: true });
  defineProperty(window, 'Notification', { value: Notification, writable: true, configurable: true, enumerable: false });
})();)JS";

}  // namespace

std::vector<std::string> standard_page_api_scripts() {
  return {
      core_api_script,
      "",  // dialog: alert() and confirm() wait in the engine for the native box
      notification_script,
      "",  // opener: no page-side API
      "",  // updater: no page-side API
      "",  // window-state: no page-side API
  };
}

}  // namespace kelo::shell
