// The reply to one page call, held until the shell answers it. The page's
// promise always settles: an answer resolves or rejects it once, and a reply
// dropped unanswered rejects it, so no call is left pending and no WebKit
// reply is leaked.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <thread>

#include "platform/base/result.h"
#include "platform/core/shell.h"
#include "platform/gtk/gobject_ptr.h"

namespace kelo::gtk {

class PendingScriptReply {
 public:
  // On the loop thread, in the script-message handler.
  PendingScriptReply(WebKitScriptMessageReply* reply, JSCContext* context);
  PendingScriptReply(const PendingScriptReply&) = delete;
  PendingScriptReply& operator=(const PendingScriptReply&) = delete;
  // Rejects an unanswered call; off the loop thread, the rejection is handed
  // to the loop.
  ~PendingScriptReply();

  // The JSON text of the value, or the error text. Loop thread; later answers are ignored.
  void answer(const kelo::Result<std::string, std::string>& answer);

 private:
  GPtr<WebKitScriptMessageReply> reply_;
  GPtr<JSCContext> context_;
  std::thread::id loop_thread_;
};

}  // namespace kelo::gtk
