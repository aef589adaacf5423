// The name offered for a download, how long it may be, and who may start one.
#include "platform/core/downloads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kelo::shell {
namespace {

// Only the last path part survives, split on either slash. Leading dots, dots and blanks at the
// ends, and control characters including DEL and NUL are removed. An empty result becomes
// "download".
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

// Names over the limit are cut to whole UTF-8 characters with the extension kept. For example, 236
// "a" plus ".pdf" is 240 bytes, and 231 minus 4 leaves 227 for the stem. Two-byte é gives 113
// whole characters (226 bytes). Three-byte € gives 75 (225 bytes).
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
  // An extension too long to keep is cut as part of the name. A blank just before the cut stays,
  // as in 9 "d", a blank and ".txt" making 14 bytes. Bad bytes become U+FFFD (EF BF BD), one for
  // each byte that cannot start or continue a sequence.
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
    // Whatever the input, the result never exceeds the byte limit.
    EXPECT_LE(name.size(), c.max_bytes) << c.name;
  }
}

TEST(DownloadName, TheBudgetLeavesRoomForEveryHiddenName) {
  // ".name.XXXXXX.part" of the program, then ".wkdownload" of the engine.
  EXPECT_EQ(download_name_budget(255, 11), 231u);
  // Working back from 255, 231 and 11, `partial_name_extra_bytes` is 13, the length of
  // ".XXXXXX.part" plus the leading dot.
  EXPECT_EQ(231 + partial_name_extra_bytes + 11, 255u);
  // With no engine suffix, only the 13 bytes are set aside: 255 minus 13 is 242.
  EXPECT_EQ(download_name_budget(255, 0), 242u);
  // A limit of 20 is below the 24 bytes reserved, so the budget is 0.
  EXPECT_EQ(download_name_budget(20, 11), 0u) << "nothing fits";
}

using Clock = UserClicks::Clock;

// "click ORIGIN [LINK]": the user's click 300 ms ago; "old-click ORIGIN": one made 6 s ago.
void replay(UserClicks& clicks, const std::vector<std::string>& events, Clock::time_point now) {
  // Each event is parsed as a kind, then an origin, then everything after the second blank as the
  // link. Unknown kinds are ignored.
  for (const auto& event : events) {
    const auto space = event.find(' ');
    const std::string kind = event.substr(0, space);
    const std::string rest = event.substr(space + 1);
    const auto second = rest.find(' ');
    const std::string origin = rest.substr(0, second);
    const std::string link = second == std::string::npos ? "" : rest.substr(second + 1);
    if (kind == "click") clicks.clicked(origin, link, now - std::chrono::milliseconds(300));
    // Six seconds back is old enough that the cases using it expect the click to count for
    // nothing.
    if (kind == "old-click") clicks.clicked(origin, link, now - std::chrono::seconds(6));
  }
}

// Each field maps to one request header or one input of `judge_download`.
struct InitiatorCase {
  const char* name;
  std::string url;
  std::string dest;      // Sec-Fetch-Dest
  std::string site;      // Sec-Fetch-Site
  std::string origin;    // Origin
  std::string referrer;  // Referer
  std::vector<std::string> clicks;
  DownloadVerdict expected;
};

// Each case starts with empty clicks. It uses a single `now` so click ages are exact, and always
// has the service dashboard as the top page.
void check(const InitiatorCase& c) {
  const std::string top = "https://kelo.example/dashboard";
  UserClicks clicks;
  const auto now = Clock::now();
  replay(clicks, c.clicks, now);
  // The aggregate order is address, then Sec-Fetch-Dest, Sec-Fetch-Site, Origin and Referer.
  const DownloadRequest request{c.url, c.dest, c.site, c.origin, c.referrer};
  EXPECT_EQ(judge_download(request, top, clicks, now), c.expected) << c.name;
}

constexpr auto allow = DownloadVerdict::allow;
constexpr auto refuse = DownloadVerdict::refuse;
const std::string service = "https://kelo.example";
const std::string other = "https://elsewhere.test";
const std::string attachment = service + "/export?id=7";

// A navigation that turned into a download is judged by the document that
// asked for it, and passes by itself only to an address of the top page.
TEST(DownloadRule, ANavigationIsJudgedByWhoAskedForIt) {
  const std::string by_other = other + "/frame";
  // clang-format off
  const InitiatorCase cases[] = {
      // name, address, Sec-Fetch-Dest, Sec-Fetch-Site, Origin, Referer, clicks before, verdict
      {"a frame of the page's origin", attachment, "iframe", "same-origin", "", service + "/frame", {}, allow},
      {"a frame of another site sending itself to a service attachment",
       attachment, "iframe", "cross-site", "", by_other, {}, refuse},
      {"... with the user's click in that frame", attachment, "iframe", "cross-site", "", by_other,
       {"click " + other}, allow},
      {"... with the user's click in the top page", attachment, "iframe", "cross-site", "", by_other,
       {"click " + service}, refuse},
      {"... with a click too old", attachment, "iframe", "cross-site", "", by_other, {"old-click " + other}, refuse},
      {"a frame nested in it", attachment, "iframe", "cross-site", "", "https://inner.elsewhere.test/x", {}, refuse},
      {"a frame nested in it, the click in its parent", attachment, "iframe", "cross-site", "",
       "https://inner.elsewhere.test/x", {"click " + other}, refuse},
      {"a refresh of a frame of another site", attachment, "iframe", "cross-site", "", other + "/refresh", {}, refuse},
      {"a form of a frame of another site", attachment, "iframe", "cross-site", other, other + "/form", {}, refuse},
      {"a form whose referrer is withheld, Origin told", attachment, "iframe", "cross-site", other, "",
       {"click " + other}, allow},
      {"an opaque Origin tells nothing", attachment, "iframe", "cross-site", "null", "", {"click null"}, refuse},
      {"referrer withheld, cross-site", attachment, "iframe", "cross-site", "", "", {"click " + other}, refuse},
      {"referrer withheld, same-site", attachment, "iframe", "same-site", "", "", {}, refuse},
      {"referrer withheld, the user's click on that very link", attachment, "iframe", "cross-site", "", "",
       {"click " + other + " " + attachment}, allow},
      {"referrer withheld, same-origin", attachment, "iframe", "same-origin", "", "", {}, allow},
      {"no metadata at all on a frame's navigation", attachment, "iframe", "", "", "", {}, refuse},
      {"the service page sending its frame to another site's attachment", other + "/a.pdf", "iframe", "cross-site",
       "", service + "/dashboard", {}, refuse},
      {"... with the user's click in the service page", other + "/a.pdf", "iframe", "cross-site", "",
       service + "/dashboard", {"click " + service}, allow},
      {"another site's frame sending itself to its own attachment", other + "/a.pdf", "iframe", "same-origin", "",
       by_other, {}, refuse},
      {"... clicked there", other + "/a.pdf", "iframe", "same-origin", "", by_other, {"click " + other}, allow},
      {"another port is another origin", attachment, "iframe", "same-site", "", "https://kelo.example:8443/frame",
       {"click " + service}, refuse},
      {"the top page's load the program began", attachment, "document", "none", "", "", {}, allow},
      {"the top page's own navigation", attachment, "document", "same-origin", "", service + "/dashboard", {}, allow},
      {"a frame of another site sending the top page to an attachment", attachment, "document", "cross-site", "",
       by_other, {}, refuse},
      {"... with the user's click in that frame", attachment, "document", "cross-site", "", by_other,
       {"click " + other}, allow},
  };
  // clang-format on
  for (const auto& c : cases) check(c);
}

// A link's own download (<a download>) goes without fetch metadata: its
// address tells the origin of the document when no header does.
TEST(DownloadRule, ALinksOwnDownloadIsJudgedByItsDocument) {
  // With no fetch metadata, a blob address names its origin and a plain address is its own. A data
  // address names none, so it passes only with a click on that exact link, or a click in the frame
  // its Referer names. Plain http differs from the service's https.
  const std::string data = "data:application/octet-stream,x";
  // clang-format off
  const InitiatorCase cases[] = {
      // name, address, Sec-Fetch-Dest, Sec-Fetch-Site, Origin, Referer, clicks before, verdict
      {"blob of the page's origin", "blob:" + service + "/1c2d", "", "", "", "", {}, allow},
      {"own address of the page's origin", service + "/files/a.pdf", "", "", "", "", {}, allow},
      {"blob of another origin, no click", "blob:" + other + "/1c2d", "", "", "", "", {}, refuse},
      {"blob of another origin, clicked there", "blob:" + other + "/1c2d", "", "", "", "", {"click " + other}, allow},
      {"blob of another origin, clicked in the top page", "blob:" + other + "/1c2d", "", "", "", "",
       {"click " + service}, refuse},
      {"blob of another origin, click too old", "blob:" + other + "/1c2d", "", "", "", "", {"old-click " + other},
       refuse},
      {"own address of another origin, no click", other + "/file", "", "", "", "", {}, refuse},
      {"own address of another origin, that link clicked", other + "/file", "", "", "", "",
       {"click " + other + " " + other + "/file"}, allow},
      {"plain http of the service host", "http://kelo.example/a.pdf", "", "", "", "", {"click " + service}, refuse},
      {"data address, no click", data, "", "", "", "", {}, refuse},
      {"data address, click in another frame", data, "", "", "", "", {"click " + other}, refuse},
      {"data address, that link clicked", data, "", "", "", "", {"click " + other + " " + data}, allow},
      {"data address, the user's click on that link in the top page", data, "", "", "", "",
       {"click " + service + " " + data}, allow},
      {"data address, clicks in the top page on no link", data, "", "", "", "",
       {"click " + service, "click " + service}, refuse},
      {"data address, the click on another data link", data, "", "", "", "",
       {"click " + service + " data:application/octet-stream,y"}, refuse},
      {"data address of a frame of another site, click in the top page", data, "", "", "", other + "/frame",
       {"click " + service}, refuse},
      {"data address of a frame of another site, clicked there", data, "", "", "", other + "/frame",
       {"click " + other}, allow},
      {"a sandboxed frame's click (opaque origin)", "data:,x", "", "", "", "", {"click null"}, refuse},
      {"not an address", "::", "", "", "", "", {"click " + other}, refuse},
  };
  // clang-format on
  for (const auto& c : cases) check(c);
}

// The Referer's origin wins. An opaque one such as about:blank falls through to Origin. Only
// "same-origin" lets the address's own origin stand in. "same-site", a "null" Origin or no headers
// give no origin.
TEST(DownloadRule, TheAskerIsToldByRefererThenOriginThenSameOrigin) {
  struct Case {
    const char* name;
    DownloadRequest request;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"Referer", {attachment, "iframe", "cross-site", other, other + "/a?b#c"}, other},
      {"Origin when the referrer is withheld", {attachment, "iframe", "cross-site", other, ""}, other},
      {"an opaque Referer falls through to Origin", {attachment, "iframe", "cross-site", other, "about:blank"}, other},
      {"same-origin: the address's own", {attachment, "iframe", "same-origin", "", ""}, service},
      {"same-site tells no origin", {attachment, "iframe", "same-site", "", ""}, std::nullopt},
      {"opaque Origin", {attachment, "iframe", "cross-site", "null", ""}, std::nullopt},
      {"nothing", {attachment, "", "", "", ""}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(requester_origin(c.request), c.expected) << c.name;
}

// Each allowed download uses up one click, so two clicks admit exactly two downloads and the next
// is refused.
TEST(DownloadRule, AClickLetsOneDownloadThrough) {
  const std::string top = service + "/dashboard";
  const std::string frame = other + "/frame";
  const DownloadRequest request{attachment, "iframe", "cross-site", "", frame};
  UserClicks clicks;
  const auto now = Clock::now();
  clicks.clicked(other, "", now);
  EXPECT_EQ(judge_download(request, top, clicks, now), allow);
  EXPECT_EQ(judge_download(request, top, clicks, now), refuse) << "the click is used";
  clicks.clicked(other, "", now);
  clicks.clicked(other, "", now);
  EXPECT_EQ(judge_download(request, top, clicks, now), allow);
  EXPECT_EQ(judge_download(request, top, clicks, now), allow) << "two clicks, two downloads";
  EXPECT_EQ(judge_download(request, top, clicks, now), refuse);
}

// A top page of about:blank, an empty address or the kelo scheme gives no origin, and a click
// recorded as "null" never counts.
TEST(DownloadRule, ATopPageWithoutAnOriginAllowsNoFrameByItself) {
  UserClicks clicks;
  const auto now = Clock::now();
  clicks.clicked("null", "", now);
  EXPECT_EQ(judge_download({other + "/a.pdf", "iframe", "cross-site", "", "about:blank"}, "about:blank", clicks, now),
            refuse);
  EXPECT_EQ(judge_download({"data:,x", "", "", "", ""}, "", clicks, now), refuse);
  EXPECT_EQ(judge_download({"data:,x", "", "", "", ""}, "kelo://localhost/index.html", clicks, now), refuse);
}

// The lifetime bound is inclusive. A click stamped after the question is refused. A trailing slash
// on the clicked origin still matches. Every successful take consumes the click.
TEST(UserClicks, AClickIsGoodForItsLifetimeOnceInItsOwnOrigin) {
  const auto now = Clock::now();
  struct Case {
    const char* name;
    std::string clicked_in;
    Clock::duration ago;
    std::string asked_by;
    bool expected;
  };
  const Case cases[] = {
      {"just made", other, std::chrono::milliseconds(1), other, true},
      {"at the end of its life", other, UserClicks::lifetime, other, true},
      {"past its life", other, UserClicks::lifetime + std::chrono::milliseconds(1), other, false},
      {"made after the question (clock went back)", other, -std::chrono::seconds(1), other, false},
      {"another origin", other, std::chrono::milliseconds(1), service, false},
      {"the frame's own text of its origin, with a slash", other + "/", std::chrono::milliseconds(1), other, true},
      {"an opaque origin is nobody's", "null", std::chrono::milliseconds(1), "null", false},
  };
  for (const auto& c : cases) {
    UserClicks clicks;
    clicks.clicked(c.clicked_in, "", now - c.ago);
    // `take_in_frame` both answers and consumes, so the second call below must be false.
    EXPECT_EQ(clicks.take_in_frame(c.asked_by, now), c.expected) << c.name;
    EXPECT_FALSE(clicks.take_in_frame(c.asked_by, now)) << c.name << ": used once";
  }
}

// The store keeps a bounded number of clicks, so twenty later clicks in another origin push the
// earlier one out.
TEST(UserClicks, OnlyTheNewestClicksAreKept) {
  UserClicks clicks;
  const auto now = Clock::now();
  clicks.clicked(other, "", now);
  for (int i = 0; i < 20; ++i) clicks.clicked(service, "", now);
  EXPECT_FALSE(clicks.take_in_frame(other, now)) << "pushed out by a flood of clicks elsewhere";
}

}  // namespace
}  // namespace kelo::shell
