// The page scripts of the shell and its plugins. They run at document start
// in top-level documents only, before the page's own scripts.
#include "platform/core/app_manifest.h"

namespace kelo::shell {

namespace {

// The core API object. The per-run key replaces the placeholder when a
// window is built; it lives only in this closure, so frames and scripts that
// did not get this script cannot make page calls that pass.
constexpr const char* core_api_script = R"JS((() => {
  'use strict';
  const key = '__KELO_PAGE_KEY__';
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kelo;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const stringify = JSON.stringify;
  const invoke = (cmd, args) => {
    let message;
    try {
      message = stringify({ key, cmd: String(cmd), args: args === undefined ? null : args });
    } catch (e) {
      return Promise.reject(String(e));
    }
    return post(message).catch((e) => {
      throw (e && typeof e.message === 'string') ? e.message : e;
    });
  };
  Object.defineProperty(window, '__KELO_SHELL__', {
    value: Object.freeze({ core: Object.freeze({ invoke }) }),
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
  const fields = new WeakMap();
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
      invoke('notification.notify', { title: own.title, body: own.body }).then(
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
