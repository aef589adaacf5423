/*
 * Tests token_to_present_with, which picks the token a new window is presented with from the two a
 * launcher may hand over. On Wayland the activation token wins and the startup id is the fallback;
 * on X11 only the startup id counts. A token longer than max_launch_token_bytes, or one holding a
 * control byte such as newline, escape, DEL or NUL, is unusable, while spaces and non-ASCII bytes
 * are kept.
 */
#include "platform/core/launch_token.h"

#include <gtest/gtest.h>

#include <string>

namespace kelo::shell {
namespace {

TEST(LaunchToken, TheTokenAWindowIsPresentedWith) {
  const std::string id = "gnome-shell/Kelo/2345-3-host_TIME98765";
  const std::string xdg = "3f2a9c_activation";
  struct Case {
    const char* name;
    LaunchTokens tokens;
    bool wayland;
    std::string expected;
  };
  // In LaunchTokens the startup id comes first and the activation token second, as the Wayland
  // rows show. An exactly max_launch_token_bytes-long token is still usable.
  const Case cases[] = {
      {"none", {}, true, ""},
      {"Wayland: the activation token", {"", xdg}, true, xdg},
      {"Wayland: the activation token before the startup id", {id, xdg}, true, xdg},
      {"Wayland: the startup id where there is no activation token", {id, ""}, true, id},
      {"Wayland: the startup id where the activation token is unusable", {id, "bad\ntoken"}, true, id},
      {"X11: the startup id", {id, xdg}, false, id},
      {"X11: an activation token alone means nothing", {"", xdg}, false, ""},
      {"X11: an unusable startup id", {"a\x1b[2Jb", xdg}, false, ""},
      {"an oversized token", {std::string(max_launch_token_bytes + 1, 'a'), ""}, false, ""},
      {"the longest usable token",
       {std::string(max_launch_token_bytes, 'a'), ""},
       false,
       std::string(max_launch_token_bytes, 'a')},
      {"spaces and non-ASCII names are a launcher's",
       {"launcher/Text Éditeur/1_TIME2", ""},
       false,
       "launcher/Text Éditeur/1_TIME2"},
      {"DEL", {std::string{'a', '\x7f', 'b'}, ""}, false, ""},
      {"a NUL inside", {std::string("a\0b", 3), ""}, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(token_to_present_with(c.tokens, c.wayland), c.expected);
  }
}

}  // namespace
}  // namespace kelo::shell
