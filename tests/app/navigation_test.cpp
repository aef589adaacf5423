// The workspace's navigation and new-window policy, and the second start.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>

#include "kelo/build_config.h"
#include "src/app/connection.h"
#include "src/app/desktop_state.h"
#include "tests/app/program_fixture.h"

namespace kelo::app {
namespace {

using test::TestProgram;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string host() { return std::string(build_config::service_host); }
std::string service(std::string_view path) { return "https://" + host() + std::string(path); }
std::string upper(std::string text) {
  // The cast to unsigned char keeps toupper defined for bytes above 127.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string last_url(const TestProgram& program) {
  auto last = program.state().last_url.lock();
  return *last ? std::string((*last)->href()) : std::string("<none>");
}

TEST(WorkspaceNavigation, KeepsServicePagesAndHandsPlainLinksOut) {
  struct Case {
    const char* name;
    std::string url;
    bool followed;
    std::string opened;  // what the system handler receives; empty: nothing
  };
  // Only https on the service host, on the default port and with no user info, is followed. Other
  // http(s) and mailto addresses go to the system handler in normalized form (lowercased scheme
  // and host, default port dropped, spaces encoded as %20). Addresses with credentials and all
  // other schemes are neither followed nor handed out.
  const Case cases[] = {
      {"service page", service("/projects/7?tab=files#top"), true, ""},
      {"service host in capitals, port 443 given", "https://" + upper(host()) + ":443/Inbox", true, ""},
      {"another site", "https://example.com/a b?q=1", false, "https://example.com/a%20b?q=1"},
      {"another site in capitals", "HTTPS://Example.COM:443/x", false, "https://example.com/x"},
      {"plain http", "http://example.com:80/", false, "http://example.com/"},
      {"service host over http", "http://" + host() + "/dashboard", false, "http://" + host() + "/dashboard"},
      {"service host on another port", "https://" + host() + ":8443/dashboard", false,
       "https://" + host() + ":8443/dashboard"},
      {"subdomain of the service host", "https://www." + host() + "/", false, "https://www." + host() + "/"},
      {"mail link", "mailto:team@example.com?subject=Hello there", false,
       "mailto:team@example.com?subject=Hello%20there"},
      {"service host with a user name", "https://someone@" + host() + "/dashboard", false, ""},
      {"another site with a password", "https://:secret@example.com/", false, ""},
      {"another site with user and password", "http://me:pw@example.com/", false, ""},
      {"telephone link", "tel:+15551234567", false, ""},
      {"local file", "file:///etc/passwd", false, ""},
      {"blank page", "about:blank", false, ""},
      {"data URL", "data:text/html,<b>hi</b>", false, ""},
      {"script URL", "javascript:alert(1)", false, ""},
      {"ftp", "ftp://example.com/file", false, ""},
      {"the local pages", "kelo://localhost/index.html", false, ""},
  };
  for (const auto& c : cases) {
    TestProgram program;
    program.open_workspace();
    // The window's address is captured first, so a refused load can be shown to leave it
    // untouched.
    const std::string before = program.window("workspace")->url;
    // start_load returns whether the webview was allowed to follow the address.
    EXPECT_EQ(program.backend().start_load("workspace", c.url), c.followed) << c.name;
    if (c.opened.empty()) {
      EXPECT_THAT(program.backend().opened_uris(), IsEmpty()) << c.name;
    } else {
      EXPECT_THAT(program.backend().opened_uris(), ElementsAre(c.opened)) << c.name;
    }
    if (c.followed) {
      // The expected value is the parsed href, so for example ":443" and capital letters in the
      // host are normalized away before comparing.
      EXPECT_EQ(last_url(program), std::string(url::parse(c.url).value().href())) << c.name;
    } else {
      // The window stays on its page and the remembered page is unchanged.
      EXPECT_EQ(program.window("workspace")->url, before) << c.name;
      EXPECT_EQ(last_url(program), "<none>") << c.name;
    }
  }
}

TEST(WorkspaceNavigation, EveryAllowedServicePageReplacesTheLastOne) {
  TestProgram program;
  program.open_workspace();
  // An allowed load is remembered as soon as it starts.
  ASSERT_TRUE(program.backend().start_load("workspace", service("/a")));
  EXPECT_EQ(last_url(program), service("/a"));
  // Also when that load is then cancelled or fails.
  ASSERT_TRUE(program.backend().start_load("workspace", service("/b")));
  // A cancelled or failed load does not restore the previous page: /b and /c stay remembered.
  program.backend().fail_load("workspace", shell::LoadError::cancelled);
  EXPECT_EQ(last_url(program), service("/b"));
  ASSERT_TRUE(program.backend().start_load("workspace", service("/c")));
  program.backend().fail_load("workspace", shell::LoadError::connection_closed);
  EXPECT_EQ(last_url(program), service("/c"));
  // A refused address leaves the last allowed page in place.
  EXPECT_FALSE(program.backend().start_load("workspace", "https://example.com/"));
  EXPECT_EQ(last_url(program), service("/c"));
}

// Through the same main-frame inference the GTK backend uses: a redirect away
// from the service is handed out and ends the load cancelled. (Which requests
// are a frame's is the web process's rule, tested in tests/navigation.)
TEST(WorkspaceNavigation, RedirectsAwayAreHandedOut) {
  TestProgram program;
  program.open_workspace();
  // Finishing the first load moves the status to connected, which the redirect steps below must
  // not disturb.
  program.backend().finish_load("workspace");
  program.backend().run_pending();
  ASSERT_EQ(program.status(), "connected");

  ASSERT_TRUE(program.backend().start_load("workspace", service("/a")));
  EXPECT_THAT(program.backend().opened_uris(), IsEmpty());
  EXPECT_EQ(last_url(program), service("/a"));

  // A redirect off the service is refused, handed out once the pending work runs, and leaves both
  // the remembered page and the status alone.
  EXPECT_FALSE(program.backend().redirect_load("workspace", "https://example.com/away"));
  program.backend().run_pending();
  EXPECT_THAT(program.backend().opened_uris(), ElementsAre("https://example.com/away"));
  EXPECT_EQ(last_url(program), service("/a"));
  EXPECT_EQ(program.status(), "connected");

  ASSERT_TRUE(program.backend().start_load("workspace", service("/b")));
  // A redirect within the service is followed, and its target replaces the remembered page.
  EXPECT_TRUE(program.backend().redirect_load("workspace", service("/c")));
  program.backend().finish_load("workspace");
  program.backend().run_pending();
  EXPECT_EQ(last_url(program), service("/c"));
  EXPECT_EQ(program.status(), "connected");
}

TEST(WorkspaceNewWindow, AlwaysDeniesAndHandsTheAddressOut) {
  struct Case {
    const char* name;
    std::string url;
    std::string opened;
  };
  // A new window is denied even for service pages. The address is handed out under the same rules
  // as navigation, so credentials and about:blank go nowhere.
  const Case cases[] = {
      {"service page", service("/projects/7"), service("/projects/7")},
      {"another site", "https://example.com/", "https://example.com/"},
      {"mail link", "mailto:team@example.com", "mailto:team@example.com"},
      {"credentials", "https://me@example.com/", ""},
      {"blank page", "about:blank", ""},
  };
  for (const auto& c : cases) {
    TestProgram program;
    program.open_workspace();
    auto answer =
        on_workspace_new_window(program.handle(), url::parse(c.url).value(), shell::NewWindowFeatures{"workspace"});
    EXPECT_EQ(answer, shell::NewWindowAnswer::deny) << c.name;
    // The same through the webview's request.
    program.backend().request_new_window("workspace", c.url);
    if (c.opened.empty()) {
      EXPECT_THAT(program.backend().opened_uris(), IsEmpty()) << c.name;
    } else {
      EXPECT_THAT(program.backend().opened_uris(), ElementsAre(c.opened, c.opened)) << c.name;
    }
    // A new-window request never changes the remembered page.
    EXPECT_EQ(last_url(program), "<none>") << c.name;
  }
}

TEST(WorkspaceNavigation, AFailingSystemHandlerIsIgnored) {
  TestProgram program;
  program.open_workspace();
  program.backend().fail_open_with_system(true);
  EXPECT_FALSE(program.backend().start_load("workspace", "https://example.com/"));
  program.backend().request_new_window("workspace", "https://example.com/");
  EXPECT_THAT(program.backend().opened_uris(), IsEmpty());
  // A failure to hand out an address raises nothing and leaves the status at "opening".
  EXPECT_EQ(program.status(), "opening");
}

TEST(SecondStart, BringsTheWindowOfTheStatusToTheFront) {
  struct Case {
    const char* name;
    std::string_view status;
    const char* front;
    const char* other;
  };
  // "connected" brings the workspace forward; any other status brings the connection screen
  // forward.
  const Case cases[] = {
      {"connected", status_connected, "workspace", "connection"},
      {"opening", status_opening, "connection", "workspace"},
      {"unavailable", status_unavailable, "connection", "workspace"},
  };
  for (const auto& c : cases) {
    TestProgram program;
    program.open_workspace();
    program.backend().minimize("workspace");
    program.backend().minimize("connection");
    program.backend().hide_window("connection");
    *program.state().status.lock() = c.status;

    // The second start carries a service address, but it is neither loaded nor remembered.
    program.backend().second_start({"kelo-desktop", service("/elsewhere")}, "/tmp");
    program.backend().run_pending();
    const auto* front = program.window(c.front);
    EXPECT_FALSE(front->minimized) << c.name;
    EXPECT_TRUE(front->visible) << c.name;
    EXPECT_TRUE(front->focused) << c.name;
    const auto* other = program.window(c.other);
    // The window not chosen keeps its minimized, hidden state.
    EXPECT_TRUE(other->minimized) << c.name;
    EXPECT_FALSE(other->visible) << c.name;
    // The arguments are not used.
    EXPECT_TRUE(program.window("workspace")->navigations.empty()) << c.name;
    EXPECT_EQ(last_url(program), "<none>") << c.name;
  }
}

TEST(SecondStart, SkipsAWindowThatIsNotOpen) {
  TestProgram program;
  program.backend().hide_window("connection");
  *program.state().status.lock() = status_connected;
  // With status connected the workspace would be chosen. It was never opened, so nothing is shown,
  // and the hidden connection screen stays hidden and unfocused.
  program.backend().second_start({}, "");
  program.backend().run_pending();
  EXPECT_EQ(program.window("workspace"), nullptr);
  EXPECT_FALSE(program.window("connection")->visible);
  EXPECT_FALSE(program.window("connection")->focused);
}

}  // namespace
}  // namespace kelo::app
