// The name offered for a download and which frames may start one.
#include "platform/core/downloads.h"

#include <gtest/gtest.h>

#include <string>

namespace kelo::shell {
namespace {

TEST(DownloadName, KeepsOnlyAPlainFileName) {
  struct Case {
    const char* name;
    std::string suggested;
    std::string expected;
  };
  const Case cases[] = {
      {"plain", "q3 report.pdf", "q3 report.pdf"},
      {"folders", "../../.ssh/authorized_keys", "authorized_keys"},
      {"absolute", "/etc/passwd", "passwd"},
      {"backslashes", "..\\..\\boot.ini", "boot.ini"},
      {"hidden file", ".bashrc", "bashrc"},
      {"dot-dot alone", "..", "download"},
      {"dots and blanks at the ends", " . report.txt. ", "report.txt"},
      {"control characters", std::string("a\nb\r\tc\x7f\0d", 9), "abcd"},
      {"empty", "", "download"},
      {"ends with a slash", "files/", "download"},
      {"UTF-8 kept", "r\xc3\xa9sum\xc3\xa9.txt", "r\xc3\xa9sum\xc3\xa9.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_download_name(c.suggested), c.expected) << c.name;
  }
}

TEST(DownloadName, ALongNameIsCutOnACharacterBoundary) {
  std::string long_name;
  for (int i = 0; i < 200; ++i) long_name += "\xc3\xa9";  // 400 bytes
  const std::string name = sanitize_download_name(long_name);
  EXPECT_LE(name.size(), 255u);
  EXPECT_EQ(name.size() % 2, 0u) << "no half character";
}

TEST(FrameDownloadGate, AFrameOfAnotherOriginNeedsTheUsersClick) {
  const std::string top = "https://kelo.example/dashboard";
  struct Case {
    const char* name;
    std::string url;
    bool decided;
    bool gesture;
    bool allowed;
  };
  const Case cases[] = {
      {"same origin, no click", "https://kelo.example/files/a.pdf", true, false, true},
      {"same origin, never decided", "https://kelo.example/files/a.pdf", false, false, true},
      {"other origin, no click", "https://elsewhere.test/a.pdf", true, false, false},
      {"other origin, clicked", "https://elsewhere.test/a.pdf", true, true, true},
      {"other origin, never decided", "https://elsewhere.test/a.pdf", false, false, false},
      {"other port is another origin", "https://kelo.example:8443/a.pdf", true, false, false},
      {"plain http of the same host", "http://kelo.example/a.pdf", true, false, false},
      {"blob of the page's origin", "blob:https://kelo.example/1c2d", true, false, true},
      {"blob of another origin", "blob:https://elsewhere.test/1c2d", true, false, false},
      {"data address (opaque origin)", "data:application/octet-stream,x", true, false, false},
      {"not an address", "::", true, false, false},
  };
  for (const auto& c : cases) {
    FrameDownloadGate gate;
    gate.navigation_decided("https://kelo.example/other", true);
    if (c.decided) gate.navigation_decided(c.url, c.gesture);
    EXPECT_EQ(gate.frame_download_allowed(top, c.url), c.allowed) << c.name;
  }
}

TEST(FrameDownloadGate, TheNewestDecisionForAnAddressCounts) {
  const std::string top = "https://kelo.example/dashboard";
  const std::string url = "https://elsewhere.test/a.pdf";
  FrameDownloadGate gate;
  gate.navigation_decided(url, true);
  gate.navigation_decided(url, false);
  EXPECT_FALSE(gate.frame_download_allowed(top, url)) << "a later load by itself";
  gate.navigation_decided(url, true);
  EXPECT_TRUE(gate.frame_download_allowed(top, url));
  // Old decisions are forgotten: a click long ago does not count.
  for (int i = 0; i < 100; ++i) gate.navigation_decided("https://kelo.example/p" + std::to_string(i), false);
  EXPECT_FALSE(gate.frame_download_allowed(top, url));
}

TEST(FrameDownloadGate, ATopPageWithoutAnOriginAllowsNoOtherFrame) {
  FrameDownloadGate gate;
  EXPECT_FALSE(gate.frame_download_allowed("about:blank", "https://elsewhere.test/a.pdf"));
  EXPECT_FALSE(gate.frame_download_allowed("", "data:,x"));
}

}  // namespace
}  // namespace kelo::shell
