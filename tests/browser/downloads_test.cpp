// The name offered for a download, how long it may be, and who may start one.
#include "platform/core/downloads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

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

TEST(DownloadName, ALongNameIsShortenedWithItsExtensionKept) {
  const std::string e_acute = "\xc3\xa9";
  const std::string euro = "\xe2\x82\xac";
  auto repeat = [](const std::string& part, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += part;
    return out;
  };
  struct Case {
    const char* name;
    std::string suggested;
    std::size_t max_bytes;
    std::string expected;
  };
  const Case cases[] = {
      {"fits as it is", "report.pdf", 231, "report.pdf"},
      {"exactly the limit", repeat("a", 227) + ".pdf", 231, repeat("a", 227) + ".pdf"},
      {"240 bytes of ASCII", repeat("a", 236) + ".pdf", 231, repeat("a", 227) + ".pdf"},
      {"255 bytes of ASCII", repeat("b", 251) + ".csv", 231, repeat("b", 227) + ".csv"},
      {"two-byte characters cut whole", repeat(e_acute, 118) + ".txt", 231, repeat(e_acute, 113) + ".txt"},
      {"three-byte characters cut whole", repeat(euro, 83) + ".txt", 231, repeat(euro, 75) + ".txt"},
      {"no extension", repeat("c", 300), 231, repeat("c", 231)},
      {"an overlong extension is cut as part of the name", "a." + repeat("x", 40), 20, "a." + repeat("x", 18)},
      {"a cut just after a blank keeps the extension", repeat("d", 9) + " " + repeat("e", 20) + ".txt", 14,
       repeat("d", 9) + " " + ".txt"},
      {"whole name for the default limit", repeat("f", 300) + ".zip", 255, repeat("f", 251) + ".zip"},
      {"invalid UTF-8 replaced",
       "a\xff"
       "b.txt",
       231,
       "a\xef\xbf\xbd"
       "b.txt"},
      {"a lone continuation byte replaced", "\x80.txt", 231, "\xef\xbf\xbd.txt"},
      {"a truncated sequence replaced", "a\xe2\x82.txt", 231, "a\xef\xbf\xbd\xef\xbf\xbd.txt"},
      {"an encoded surrogate replaced", "a\xed\xa0\x80.txt", 231, "a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd.txt"},
  };
  for (const auto& c : cases) {
    const std::string name = sanitize_download_name(c.suggested, c.max_bytes);
    EXPECT_EQ(name, c.expected) << c.name;
    EXPECT_LE(name.size(), c.max_bytes) << c.name;
  }
}

TEST(DownloadName, TheBudgetLeavesRoomForEveryHiddenName) {
  // ".name.XXXXXX.part" of the program, then ".wkdownload" of the engine.
  EXPECT_EQ(download_name_budget(255, 11), 231u);
  EXPECT_EQ(231 + partial_name_extra_bytes + 11, 255u);
  EXPECT_EQ(download_name_budget(255, 0), 242u);
  EXPECT_EQ(download_name_budget(20, 11), 0u) << "nothing fits";
}

using Clock = DownloadGate::Clock;

struct GateCase {
  const char* name;
  std::string url;
  DownloadStart start;
  // What happened before, in order: navigation decisions and clicks.
  std::vector<std::string> before;
  DownloadVerdict expected;
};

// "nav+ URL" / "nav- URL": a navigation decision with and without a gesture;
// "click ORIGIN [LINK]": the user's click; "old-click ORIGIN": one made 6 s ago.
void replay(DownloadGate& gate, const std::vector<std::string>& events, Clock::time_point now) {
  for (const auto& event : events) {
    const auto space = event.find(' ');
    const std::string kind = event.substr(0, space);
    std::string rest = event.substr(space + 1);
    const auto second = rest.find(' ');
    const std::string first = rest.substr(0, second);
    const std::string link = second == std::string::npos ? "" : rest.substr(second + 1);
    if (kind == "nav+") gate.navigation_decided(first, UserGesture::present);
    if (kind == "nav-") gate.navigation_decided(first, UserGesture::absent);
    if (kind == "click") gate.user_clicked(first, link, now - std::chrono::milliseconds(300));
    if (kind == "old-click") gate.user_clicked(first, link, now - std::chrono::seconds(6));
  }
}

TEST(DownloadGate, AFrameOfAnotherOriginNeedsTheUsersClickInThatFrame) {
  const std::string top = "https://kelo.example/dashboard";
  const std::string other = "https://elsewhere.test";
  using enum DownloadStart;
  constexpr auto allow = DownloadVerdict::allow;
  constexpr auto refuse = DownloadVerdict::refuse;
  const GateCase cases[] = {
      // The top page's own navigation turned download.
      {"main frame", "https://kelo.example/export", main_frame, {}, allow},
      // A frame's navigation: its decision's gesture.
      {"frame of the page's origin",
       "https://kelo.example/files/a.pdf",
       frame,
       {"nav- https://kelo.example/files/a.pdf"},
       allow},
      {"other frame, no click", other + "/a.pdf", frame, {"nav- " + other + "/a.pdf"}, refuse},
      {"other frame, clicked", other + "/a.pdf", frame, {"nav+ " + other + "/a.pdf"}, allow},
      {"other frame, never decided", other + "/a.pdf", frame, {}, refuse},
      {"newest decision counts",
       other + "/a.pdf",
       frame,
       {"nav+ " + other + "/a.pdf", "nav- " + other + "/a.pdf"},
       refuse},
      {"other port is another origin",
       "https://kelo.example:8443/a.pdf",
       frame,
       {"nav- https://kelo.example:8443/a.pdf"},
       refuse},
      // A link's own download: the address's origin is the frame's.
      {"blob of the page's origin", "blob:https://kelo.example/1c2d", unknown, {}, allow},
      {"own address of the page's origin", "https://kelo.example/files/a.pdf", unknown, {}, allow},
      {"blob of another origin, no click", "blob:" + other + "/1c2d", unknown, {}, refuse},
      {"blob of another origin, clicked there", "blob:" + other + "/1c2d", unknown, {"click " + other}, allow},
      {"blob of another origin, clicked in the top page",
       "blob:" + other + "/1c2d",
       unknown,
       {"click https://kelo.example"},
       refuse},
      {"blob of another origin, click too old", "blob:" + other + "/1c2d", unknown, {"old-click " + other}, refuse},
      {"own address of another origin, no click", other + "/file", unknown, {}, refuse},
      {"own address of another origin, clicked there",
       other + "/file",
       unknown,
       {"click " + other + " " + other + "/file"},
       allow},
      {"plain http of the same host", "http://kelo.example/a.pdf", unknown, {"click https://kelo.example"}, refuse},
      {"data address, no click", "data:application/octet-stream,x", unknown, {}, refuse},
      {"data address, click in another frame", "data:application/octet-stream,x", unknown, {"click " + other}, refuse},
      {"data address, that link clicked",
       "data:application/octet-stream,x",
       unknown,
       {"click " + other + " data:application/octet-stream,x"},
       allow},
      {"data address, click in the top page",
       "data:application/octet-stream,x",
       unknown,
       {"click https://kelo.example"},
       allow},
      {"sandboxed frame's click (opaque origin)", "data:,x", unknown, {"click null"}, refuse},
      // Plain http frames carry no fetch metadata: their decision still counts.
      {"plain http frame, clicked",
       "http://elsewhere.test/a.pdf",
       unknown,
       {"nav+ http://elsewhere.test/a.pdf"},
       allow},
      {"plain http frame, by itself",
       "http://elsewhere.test/a.pdf",
       unknown,
       {"nav- http://elsewhere.test/a.pdf"},
       refuse},
      {"not an address", "::", unknown, {"click " + other}, refuse},
  };
  for (const auto& c : cases) {
    DownloadGate gate;
    const auto now = Clock::now();
    replay(gate, c.before, now);
    EXPECT_EQ(gate.judge(c.url, top, c.start, now), c.expected) << c.name;
  }
}

TEST(DownloadGate, AClickLetsOneDownloadThrough) {
  const std::string top = "https://kelo.example/dashboard";
  const std::string url = "blob:https://elsewhere.test/1c2d";
  DownloadGate gate;
  const auto now = Clock::now();
  gate.user_clicked("https://elsewhere.test", "", now);
  EXPECT_EQ(gate.judge(url, top, DownloadStart::unknown, now), DownloadVerdict::allow);
  EXPECT_EQ(gate.judge(url, top, DownloadStart::unknown, now), DownloadVerdict::refuse) << "the click is used";
  gate.user_clicked("https://elsewhere.test", "", now);
  gate.user_clicked("https://elsewhere.test", "", now);
  EXPECT_EQ(gate.judge(url, top, DownloadStart::unknown, now), DownloadVerdict::allow);
  EXPECT_EQ(gate.judge(url, top, DownloadStart::unknown, now), DownloadVerdict::allow) << "two clicks, two downloads";
  EXPECT_EQ(gate.judge(url, top, DownloadStart::unknown, now), DownloadVerdict::refuse);
}

TEST(DownloadGate, OldDecisionsAreForgotten) {
  const std::string top = "https://kelo.example/dashboard";
  const std::string url = "https://elsewhere.test/a.pdf";
  DownloadGate gate;
  gate.navigation_decided(url, UserGesture::present);
  for (int i = 0; i < 100; ++i) {
    gate.navigation_decided("https://kelo.example/p" + std::to_string(i), UserGesture::absent);
  }
  EXPECT_EQ(gate.judge(url, top, DownloadStart::frame, Clock::now()), DownloadVerdict::refuse);
}

TEST(DownloadGate, ATopPageWithoutAnOriginAllowsNoFrameByItself) {
  DownloadGate gate;
  const auto now = Clock::now();
  gate.user_clicked("null", "", now);
  EXPECT_EQ(gate.judge("https://elsewhere.test/a.pdf", "about:blank", DownloadStart::frame, now),
            DownloadVerdict::refuse);
  EXPECT_EQ(gate.judge("data:,x", "", DownloadStart::unknown, now), DownloadVerdict::refuse);
  EXPECT_EQ(gate.judge("data:,x", "kelo://localhost/index.html", DownloadStart::unknown, now), DownloadVerdict::refuse);
}

}  // namespace
}  // namespace kelo::shell
