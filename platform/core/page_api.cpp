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

// alert() and confirm() become native boxes. The page cannot wait for them,
// so they answer at once as if dismissed.
constexpr const char* dialog_script = R"JS((() => {
  'use strict';
  const api = window.__KELO_SHELL__;
  if (!api) return;
  const invoke = api.core.invoke;
  const show = (message, buttons) =>
    invoke('dialog.message', { message: String(message === undefined ? '' : message), buttons })
      .catch(() => false);
  window.alert = (message) => { show(message, 'ok'); };
  window.confirm = (message) => { show(message, 'ok_cancel'); return false; };
})();)JS";

}  // namespace

std::vector<std::string> standard_page_api_scripts() {
  return {
      core_api_script,
      dialog_script,
      "",  // notification: added when the plugin serves notifications
      "",  // opener: no page-side API
      "",  // updater: no page-side API
      "",  // window-state: no page-side API
  };
}

}  // namespace kelo::shell
