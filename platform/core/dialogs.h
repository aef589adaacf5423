// Native message and confirmation boxes without a parent window.
#pragma once

#include <optional>
#include <string>

namespace kelo::shell {

enum class MessageKind { info, warning, error };

struct MessageButtons {
  enum class Kind { ok, ok_cancel, yes_no, ok_custom, ok_cancel_custom } kind = Kind::ok;
  std::string ok_label;      // custom kinds
  std::string cancel_label;  // ok_cancel_custom
  static MessageButtons ok() { return {}; }
  static MessageButtons ok_cancel() { return {Kind::ok_cancel, {}, {}}; }
  static MessageButtons ok_cancel_custom(std::string ok, std::string cancel) {
    return {Kind::ok_cancel_custom, std::move(ok), std::move(cancel)};
  }
};

struct MessageBox {
  std::string title;
  std::string message;
  MessageKind kind = MessageKind::info;
  MessageButtons buttons;
};

// How a box was answered: one of its buttons, or closed without one.
struct MessageAnswer {
  enum class Kind { ok, cancel, yes, no, custom, closed } kind = Kind::closed;
  std::string label;  // the button text for custom buttons
};

}  // namespace kelo::shell
