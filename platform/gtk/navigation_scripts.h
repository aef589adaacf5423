// The scripts the backend adds to every window for the navigation policy.
// They only announce; deciding is the backend's (see docs/navigation.md).
#pragma once

namespace kelo::gtk {

inline constexpr const char* navigation_world = "kelo-navigation";
inline constexpr const char* navigation_handler_name = "keloNavigation";

// Tells the backend, just before the engine asks about it, which address the
// main frame is about to navigate to on a click or a form submission. Runs
// after the page's own listeners, so a navigation the page prevents is not
// announced. Announcing is a courtesy: a navigation it misses is still caught
// by the navigation gate before its request leaves.
inline constexpr const char* navigation_announcer_script = R"js((() => {
  const post = (url, form) => {
    try { window.webkit.messageHandlers.keloNavigation.postMessage(JSON.stringify({ url, form })); } catch (e) {}
  };
  const here = (target) => !target || target === '_self' || target === '_top' || target === '_parent';
  const onClick = (event) => {
    if (event.defaultPrevented || !(event.target instanceof Element)) return;
    const link = event.target.closest('a[href], area[href]');
    if (!link || !here(link.target) || link.hasAttribute('download')) return;
    post(link.href, false);
  };
  const onSubmit = (event) => {
    const form = event.target;
    if (event.defaultPrevented || !(form instanceof HTMLFormElement)) return;
    const submitter = event.submitter;
    const target = submitter && submitter.hasAttribute('formtarget') ? submitter.getAttribute('formtarget') : form.target;
    if (!here(target)) return;
    post(submitter && submitter.hasAttribute('formaction') ? submitter.formAction : form.action, true);
  };
  addEventListener('click', onClick);
  addEventListener('auxclick', onClick);
  addEventListener('submit', onSubmit);
  addEventListener('kelo-submit', onSubmit, true);
})();)js";

// A script's form.submit() fires no submit event; this lets the announcer see it.
inline constexpr const char* form_submit_script = R"js((() => {
  const submit = HTMLFormElement.prototype.submit;
  HTMLFormElement.prototype.submit = { submit() {
    this.dispatchEvent(new Event('kelo-submit'));
    return submit.call(this);
  } }.submit;
})();)js";

}  // namespace kelo::gtk
