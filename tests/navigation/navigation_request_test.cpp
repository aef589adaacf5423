// The web process module's rules (platform/url/navigation_request.h) as
// tables: which requests are the main frame's documents, what is stopped,
// and that the module and the program's hook give one verdict per address,
// asked for directly or reached by a redirect.
#include "platform/url/navigation_request.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "kelo/build_config.h"
#include "platform/url/service_page.h"
#include "platform/url/url.h"
#include "src/service_url/service_url.h"

namespace kelo::url {
namespace {

// The service's origin is built from the configured host with no trailing slash, so cases append a
// path, a port (":8443") or a trailing dot directly to it.
const std::string host(kelo::build_config::service_host);
const std::string service = "https://" + host;

using Header = std::optional<std::string_view>;
constexpr Header none = std::nullopt;

TEST(NavigationRequest, WhichRequestsAreTheMainFramesDocuments) {
  struct Case {
    const char* name;
    std::string url;
    Header dest;
    Header accept;
    bool document;
  };
  const Case cases[] = {
      {"https main-frame document", service + "/a", "document", "text/html,application/xhtml+xml", true},
      {"https frame", "https://other.test/frame", "iframe", "text/html", false},
      {"https frame redirected to http keeps no metadata but asks for HTML", "http://other.test/frame", none,
       "text/html,*/*;q=0.8", true},
      {"an http frame in a service page: the engine refuses it as mixed content, taken as a document",
       "http://other.test/frame", none, "text/html", true},
      {"an http image", "http://other.test/i.png", none, "image/webp,*/*", false},
      {"an http fetch with no Accept", "http://other.test/api", none, none, false},
      {"an http request asking for anything first", "http://other.test/x", none, "*/*", false},
      {"https script", service + "/app.js", "script", "*/*", false},
      {"https fetch", service + "/api", "empty", "*/*", false},
      {"https without metadata is not guessed", service + "/a", none, "text/html", false},
      {"metadata wins over Accept on http", "http://other.test/x", "iframe", "text/html", false},
      {"an http document with metadata", "http://other.test/x", "document", "*/*", true},
      {"Accept with another type first", "http://other.test/x", none, "application/xhtml+xml,text/html", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_main_frame_document(c.url, c.dest, c.accept), c.document) << c.name;
  }
}

// An address is inside only with scheme https, exactly the host, the default port and no user name
// or password. A trailing dot or an extra label counts as another host. An http address that fails
// to parse counts as outside, while about:blank and mailto:, having no network host, are not
// outside.
TEST(NavigationRequest, IsOutsideService) {
  struct Case {
    const char* name;
    std::string url;
    bool outside;
  };
  const Case cases[] = {
      {"a service page", service + "/dashboard?x#y", false},
      {"the service over http", "http://" + host + "/dashboard", true},
      {"another port", service + ":8443/", true},
      {"a user name", "https://a@" + host + "/", true},
      {"a password", "https://:p@" + host + "/", true},
      {"a subdomain", "https://x." + host + "/", true},
      {"the host with a trailing dot", service + "./", true},
      {"another host", "https://other.test/", true},
      {"an http address that does not parse", "http://[/", true},
      {"about:blank is no network address", "about:blank", false},
      {"mailto is no network address", "mailto:a@example.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_outside_service(c.url, host), c.outside) << c.name;
}

// The hook's verdict for an address, as the program gives it.
bool hook_allows(std::string_view address) {
  // An address that does not parse is refused. A parsed one is allowed only when is_service_url
  // accepts it.
  auto parsed = parse(address);
  return parsed && kelo::app::is_service_url(parsed.value());
}

TEST(NavigationRequest, TheModuleAndTheHookGiveOneVerdictPerAddress) {
  // The list mixes addresses the hook allows and refuses. It includes an explicit default port,
  // credentials in every form, a capitalised subdomain, a trailing dot and another host placed as
  // a user name before the service host.
  const std::string addresses[] = {
      service + "/projects/42",
      service + "/a?b#c",
      service + ":443/a",
      "https://a@" + host + "/projects/42",
      "https://a:b@" + host + "/projects/42",
      "https://:b@" + host + "/",
      "http://" + host + "/dashboard",
      service + ":8443/dashboard",
      "https://other.test/x",
      "http://other.test/x",
      "https://X." + host + "/",
      "https://" + host + "./",
      "https://other.test@" + host + "/",
  };
  // Where a redirect came from, and the address the engine follows: it drops
  // a user name and password.
  const std::string redirect_from = service + "/redirect";
  for (const auto& address : addresses) {
    SCOPED_TRACE(address);
    const bool allowed = hook_allows(address);
    const auto followed = [&] {
      auto parsed = parse(address);
      EXPECT_TRUE(parsed);
      std::string text(parsed.value().href());
      const auto at = text.find('@');
      if (at != std::string::npos) text = text.substr(0, text.find("//") + 2) + text.substr(at + 1);
      return text;
    }();

    // A direct load has no redirect origin and no Location. Plain http carries no fetch metadata,
    // so its Sec-Fetch-Dest is removed, and the text/html Accept alone makes it a main-frame
    // document.
    OutgoingRequest direct{address, "document", "text/html", none, none};
    if (address.starts_with("http:")) direct.sec_fetch_dest = none;
    const auto asked = decide_request(direct, host);
    EXPECT_EQ(asked.verdict, allowed ? RequestVerdict::allowed : RequestVerdict::stopped) << "asked for directly";

    OutgoingRequest redirected{followed, "document", "text/html", std::string_view(redirect_from),
                               std::string_view(address)};
    if (followed.starts_with("http:")) redirected.sec_fetch_dest = none;
    const auto reached = decide_request(redirected, host);
    EXPECT_EQ(reached.verdict, allowed ? RequestVerdict::allowed : RequestVerdict::stopped) << "by a redirect";
    // For a refused address, the reported address must be one the hook also refuses. If it were
    // the stripped address the engine followed, the hook would allow it.
    if (!allowed) {
      // What the hook hears is where the service sent it, credentials and all:
      // the same address it refuses as a link.
      EXPECT_FALSE(hook_allows(reached.address)) << reached.address;
    }
  }
}

// The Location is resolved against the redirect's origin `from`: "/projects/42" yields service +
// "/projects/42", and "//a@" + host + "/p" takes https from `from`. When the Location is absent or
// does not parse, the followed address is both judged and reported.
TEST(NavigationRequest, RedirectsAreJudgedByTheirLocation) {
  struct Case {
    const char* name;
    std::optional<std::string> location;
    RequestVerdict verdict;
    std::string reported;
  };
  const std::string from = service + "/redirect";
  const Case cases[] = {
      {"a relative Location on the service", "/projects/42", RequestVerdict::allowed, service + "/projects/42"},
      {"a Location with a user name", "https://a@" + host + "/p", RequestVerdict::stopped, "https://a@" + host + "/p"},
      {"a relative Location with a user name", "//a@" + host + "/p", RequestVerdict::stopped,
       "https://a@" + host + "/p"},
      {"no Location: the address followed", std::nullopt, RequestVerdict::allowed, service + "/p"},
      {"a Location that does not parse: the address followed", "http://[", RequestVerdict::allowed, service + "/p"},
  };
  const std::string followed = service + "/p";
  for (const auto& c : cases) {
    // The Header views the string held in the cases array, which outlives the request built in
    // this iteration.
    const OutgoingRequest request{followed, "document", "text/html", std::string_view(from),
                                  c.location ? Header(*c.location) : none};
    const auto decision = decide_request(request, host);
    EXPECT_EQ(decision.verdict, c.verdict) << c.name;
    EXPECT_EQ(decision.address, c.reported) << c.name;
  }
}

// Requests that are not main-frame documents get the verdict other, never allowed or stopped. This
// holds even with credentials on the service host or a data: url.
TEST(NavigationRequest, FramesAndSubresourcesPassWhateverTheirAddress) {
  const std::string credentials_frame = "https://a@" + host + "/frame";
  const OutgoingRequest cases[] = {
      {"https://other.test/frame", "iframe", "text/html", none, none},
      {credentials_frame, "iframe", "text/html", none, none},
      {"http://other.test/i.png", none, "image/png", none, none},
      {"data:text/html,x", none, "text/html", none, none},
  };
  for (const auto& request : cases) {
    EXPECT_EQ(decide_request(request, host).verdict, RequestVerdict::other) << request.url;
  }
}

TEST(NavigationRequest, ForeignRequestersOfTheMainFrame) {
  struct Case {
    const char* name;
    std::string url;
    std::optional<std::string_view> site;
    std::optional<std::string> referrer;
    std::optional<std::string> requester;
  };
  const std::string other = "https://elsewhere.test";
  const Case cases[] = {
      {"the program's own load", service + "/dashboard", "none", std::nullopt, std::nullopt},
      {"a history step", service + "/a", "none", service + "/b", std::nullopt},
      {"a service page's link", service + "/a", "same-origin", service + "/b", std::nullopt},
      {"a service page withholding its referrer", service + "/a", "same-origin", std::nullopt, std::nullopt},
      {"a frame of another site to a service page", service + "/a", "cross-site", other + "/", other},
      {"the same, its referrer withheld", service + "/a", "cross-site", std::nullopt, std::string()},
      {"a same-site document to a service page", service + "/a", "same-site", "https://x." + host + "/",
       "https://x." + host},
      {"a service page to another host", other + "/x", "cross-site", service + "/a", std::nullopt},
      {"a service page to another host, referrer withheld", other + "/x", "cross-site", std::nullopt, std::nullopt},
      {"a frame of another site to its own host", other + "/x", "same-origin", other + "/frame", other},
      {"the same, referrer withheld", other + "/x", "same-origin", std::nullopt, std::string()},
      {"a frame of another site to a third host", "https://third.test/", "cross-site", other + "/", other},
      {"plain http: no fetch metadata", "http://elsewhere.test/", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Fields not set here keep their default values, so fetch-site and referrer are absent unless
    // the case supplies them.
    OutgoingRequest request;
    request.url = c.url;
    request.sec_fetch_dest = "document";
    request.sec_fetch_site = c.site;
    if (c.referrer) request.referrer = *c.referrer;
    EXPECT_EQ(foreign_requester(request, host), c.requester) << c.name;
  }
}

TEST(NavigationRequest, LoadsStoppedAsTheyStart) {
  struct Case {
    const char* name;
    std::string url;
    std::string shown;
    bool stopped;
  };
  const Case cases[] = {
      {"a web page going to about:blank", "about:blank", service + "/a", true},
      {"about:blank with a fragment", "about:blank#top", service + "/a", true},
      {"about:srcdoc", "about:srcdoc", service + "/a", true},
      {"an http page going to about:blank", "about:blank", "http://other.test/", true},
      {"data: is refused at its answer", "data:text/html,x", service + "/a", false},
      {"blob: is refused at its answer", "blob:" + service + "/1234", service + "/a", false},
      {"file: is refused at its answer", "file:///etc/hostname", service + "/a", false},
      {"the local pages are refused at their answer", "kelo://localhost/connection.html", service + "/a", false},
      {"mailto: fails as unshowable (the hook hands it out)", "mailto:a@example.com", service + "/a", false},
      {"the first empty document's load", "about:blank", "about:blank", false},
      {"a local page's own load", "about:blank", "kelo://localhost/connection.html", false},
      {"an https load goes to the request check", service + "/b", service + "/a", false},
      {"no address", "", service + "/a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(stop_as_it_starts(c.url, c.shown), c.stopped) << c.name;
}

}  // namespace
}  // namespace kelo::url
