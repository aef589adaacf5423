// The connection screen's commands: name matching, the window guard,
// connection_status, open_in_browser and retry_connection.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "kelo/build_config.h"
#include "src/app/connection.h"
#include "src/app/desktop_state.h"
#include "tests/app/program_fixture.h"

namespace kelo::app {
namespace {

using test::PageAnswer;
using test::TestProgram;

std::string service(std::string_view path) {
  return "https://" + std::string(build_config::service_host) + std::string(path);
}
std::string dashboard() { return service("/dashboard"); }

// "value:<json>" or "error:<text>", so one comparison shows both sides.
std::string show(const PageAnswer& answer) {
  return answer.has_value() ? "value:" + answer.value() : "error:" + answer.error();
}

url::Url parsed(const std::string& text) {
  auto url = url::parse(text);
  EXPECT_TRUE(url.has_value()) << text;
  return std::move(url).value();
}

// The webview label defaults to the window label; a different one lets a test occupy a webview
// label under another window.
void open_local_window(const TestProgram& program, const std::string& label, const std::string& webview_label = {}) {
  shell::ShellWindowSettings settings;
  settings.label = label;
  settings.webview_label = webview_label.empty() ? label : webview_label;
  settings.start_page = shell::StartPage::local("index.html");
  ASSERT_TRUE(shell::build_shell_window(program.handle(), std::move(settings)).has_value()) << label;
}

// Names must match exactly. Letter case, surrounding blanks, a changed last letter, a prefix and
// the empty name all get the shell's no-such-command error instead of a command's answer.
TEST(Dispatcher, AnswersExactlyItsThreeNames) {
  TestProgram program;
  struct Case {
    const char* name;
    std::string command;
    std::string expected;
  };
  const Case cases[] = {
      {"status", "connection_status", "value:\"opening\""},
      {"browser", "open_in_browser", "value:null"},
      {"retry", "retry_connection", "value:null"},
      {"capital first letter", "Connection_status", "error:" + shell::no_such_command_error("Connection_status")},
      {"all capitals", "OPEN_IN_BROWSER", "error:" + shell::no_such_command_error("OPEN_IN_BROWSER")},
      {"trailing blank", "retry_connection ", "error:" + shell::no_such_command_error("retry_connection ")},
      {"leading blank", " connection_status", "error:" + shell::no_such_command_error(" connection_status")},
      {"same length as open_in_browser", "open_in_browsex", "error:" + shell::no_such_command_error("open_in_browsex")},
      {"same length as retry_connection", "retry_connectiom",
       "error:" + shell::no_such_command_error("retry_connectiom")},
      {"same length as connection_status", "connection_statux",
       "error:" + shell::no_such_command_error("connection_statux")},
      {"prefix", "retry", "error:" + shell::no_such_command_error("retry")},
      {"empty", "", "error:" + shell::no_such_command_error("")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(show(program.call("connection", c.command)), c.expected) << c.name;
  }
}

// For a name it does not know, dispatch_command returns false and leaves the reply unanswered, and
// the shell's own error then applies.
TEST(Dispatcher, LeavesOtherNamesUnanswered) {
  TestProgram program;
  for (const char* name : {"Connection_status", "open_in_browser ", "retry_connectiom", "about", ""}) {
    shell::IpcRequest request;
    request.command = name;
    request.app = program.handle().weak();
    request.window_label = "connection";
    request.webview_label = "connection";
    request.reply = shell::IpcReply(program.handle(), [](kelo::Result<nlohmann::json, std::string>) {});
    // The answered flag is read through this copy after the request has been moved away.
    const shell::IpcReply reply = request.reply;
    EXPECT_FALSE(dispatch_command(std::move(request))) << '"' << name << '"';
    EXPECT_FALSE(reply.answered()) << '"' << name << '"';
  }
}

// retry_connection is accepted at once, but its answer comes later from a task.
TEST(Dispatcher, RetryReturnsBeforeTheWorkspaceWindowExists) {
  TestProgram program;
  auto answer = std::make_shared<std::optional<std::string>>();
  shell::IpcRequest request;
  request.command = "retry_connection";
  request.app = program.handle().weak();
  request.window_label = "connection";
  request.webview_label = "connection";
  request.reply = shell::IpcReply(program.handle(), [answer](kelo::Result<nlohmann::json, std::string> r) {
    *answer = r.has_value() ? r.value().dump() : "error:" + r.error();
  });
  // The task needs the loop for its guard, and the loop is not run here.
  EXPECT_TRUE(dispatch_command(std::move(request)));
  // Right after dispatch nothing has happened yet: the window does not exist and the reply is
  // still pending.
  EXPECT_EQ(program.window("workspace"), nullptr);
  EXPECT_FALSE(answer->has_value());

  // Once the loop runs, the reply arrives as null and the workspace window is created.
  ASSERT_TRUE(program.drain_until([&] { return answer->has_value(); }));
  EXPECT_EQ(**answer, "null");
  EXPECT_TRUE(program.drain_until([&] { return program.window("workspace") != nullptr; }));
}

// The guard accepts only the window labelled exactly "connection" on the local origin. That origin
// is the kelo scheme on localhost with any port, path or query, or http or https on
// kelo.localhost, with scheme and host compared without letter case. Other origins, labels and
// windows get error_unavailable. A URL that cannot be parsed, or a window that is not open, gets
// error_unable_to_verify.
TEST(WindowGuard, AcceptsOnlyTheConnectionWindowOnTheLocalOrigin) {
  TestProgram program;
  program.open_workspace();
  open_local_window(program, "other");
  open_local_window(program, "Connection");

  const std::string ok;
  const std::string unavailable(error_unavailable);
  const std::string unverified(error_unable_to_verify);
  struct Case {
    const char* name;
    const char* label;
    std::string url;  // empty: leave the window's URL as it is
    std::string expected;
  };
  const Case cases[] = {
      {"connection on its start page", "connection", "", ok},
      {"custom scheme, any port, path and query", "connection", "kelo://localhost:8080/a/b.html?x=1#y", ok},
      {"http on the local host name", "connection", "http://kelo.localhost/index.html", ok},
      {"https on the local host name, any port", "connection", "https://kelo.localhost:4443/deep/page", ok},
      {"local host name in capitals", "connection", "HTTP://KELO.LOCALHOST/", ok},
      {"connection navigated to the service", "connection", dashboard(), unavailable},
      {"connection navigated to another site", "connection", "https://example.com/", unavailable},
      {"custom scheme on another host", "connection", "kelo://example.com/index.html", unavailable},
      {"custom scheme on the local http host name", "connection", "kelo://kelo.localhost/index.html", unavailable},
      {"http on localhost", "connection", "http://localhost/index.html", unavailable},
      {"other scheme on the local host name", "connection", "ftp://kelo.localhost/index.html", unavailable},
      {"file URL", "connection", "file:///index.html", unavailable},
      {"workspace on a service page", "workspace", "", unavailable},
      {"workspace on the local page", "workspace", "kelo://localhost/index.html", unavailable},
      {"other label on the local page", "other", "", unavailable},
      {"label in other letter case", "Connection", "", unavailable},
      {"URL without a scheme", "connection", "//localhost/index.html", unverified},
      {"empty URL", "connection", "\x01", unverified},
      {"window that is not open", "closed", "", unverified},
  };
  for (const auto& c : cases) {
    // A url of "\x01" navigates to the empty string, because an empty url field leaves the window
    // where it is.
    if (!c.url.empty()) program.backend().navigate(c.label, c.url == "\x01" ? std::string() : c.url);
    // An empty optional means the window passed; otherwise it holds the refusal text, compared
    // here through value_or.
    auto refused = require_connection_window(shell::ShellWindow(program.handle(), c.label));
    EXPECT_EQ(refused.value_or(""), c.expected) << c.name;
  }
}

// Each command from the workspace window is refused before it acts: status, opened addresses and
// navigations stay as they were.
TEST(Commands, FromTheWorkspaceWindowAreRefused) {
  TestProgram program;
  program.open_workspace();
  ASSERT_TRUE(program.backend().start_load("workspace", service("/projects")));
  *program.state().status.lock() = status_connected;
  // Counted after the service load, so the check below sees only navigations the commands would
  // have caused.
  const std::size_t navigations = program.window("workspace")->navigations.size();

  for (const char* command : {"connection_status", "open_in_browser", "retry_connection"}) {
    EXPECT_EQ(show(program.call("workspace", command)), "error:" + std::string(error_unavailable)) << command;
  }
  EXPECT_EQ(program.status(), "connected");
  EXPECT_TRUE(program.backend().opened_uris().empty());
  EXPECT_EQ(program.window("workspace")->navigations.size(), navigations);
}

TEST(ConnectionStatus, AnswersTheCurrentStatus) {
  TestProgram program;
  // A new program reports "opening" before any status is written.
  EXPECT_EQ(show(program.call("connection", "connection_status")), "value:\"opening\"");
  // Every status string is reported as a JSON string right after it is written into the state.
  for (std::string_view status : {status_connected, status_unavailable, status_opening}) {
    *program.state().status.lock() = status;
    EXPECT_EQ(show(program.call("connection", "connection_status")), "value:\"" + std::string(status) + "\"");
  }
}

// Without DesktopState registered, the reply to connection_status carries the shell's
// missing-state error for the "state" argument.
TEST(ConnectionStatus, WithoutTheStateAnswersTheShellsMissingStateError) {
  shell::ShellBuilder builder;
  builder.invoke_handler(&dispatch_command);
  testing::TestBackend* backend = nullptr;
  auto made = test::test_backend_factory(&backend)();
  ASSERT_TRUE(made.has_value());
  auto app = shell::build_application(std::move(builder), shell::AppManifest{}, std::move(made).value());
  ASSERT_TRUE(app.has_value());
  const shell::ShellHandle handle = app.value().handle();
  shell::ShellWindowSettings settings;
  settings.label = "connection";
  settings.start_page = shell::StartPage::local("index.html");
  ASSERT_TRUE(shell::build_shell_window(handle, std::move(settings)).has_value());

  std::optional<std::string> error;
  // The call goes straight through the test backend, as a page would make it, and run_pending
  // delivers the reply.
  backend->page_call("connection", "connection_status", "null", [&error](kelo::Result<std::string, std::string> reply) {
    error = reply.has_value() ? "value:" + reply.value() : reply.error();
  });
  backend->run_pending();
  EXPECT_EQ(error, shell::missing_state_error("state", "connection_status"));
}

// A failed browser launch answers error_browser, records no address and leaves the status as it
// was.
TEST(OpenInBrowser, OpensTheDashboardOrReportsTheBrowser) {
  TestProgram program;
  EXPECT_EQ(show(program.call("connection", "open_in_browser")), "value:null");
  EXPECT_THAT(program.backend().opened_uris(), ::testing::ElementsAre(dashboard()));

  program.backend().fail_open_with_system(true);
  EXPECT_EQ(show(program.call("connection", "open_in_browser")), "error:" + std::string(error_browser));
  EXPECT_EQ(program.backend().opened_uris().size(), 1u);
  EXPECT_EQ(program.status(), "opening");
}

// A retry answers null at once, sets the status to "opening" and creates the workspace window
// hidden on the dashboard. The window's sizes, title, menu and start-up script are checked below.
TEST(RetryConnection, CreatesTheHiddenWorkspaceWindowOnTheDashboard) {
  TestProgram program;
  *program.state().status.lock() = status_unavailable;
  EXPECT_EQ(show(program.retry()), "value:null");
  EXPECT_EQ(program.status(), "opening");
  ASSERT_TRUE(program.drain_until([&] { return program.window("workspace") != nullptr; }));
  program.backend().run_pending();

  const auto* window = program.window("workspace");
  const auto& spec = window->spec;
  EXPECT_EQ(spec.start_url, dashboard());
  EXPECT_EQ(spec.title, "Kelo");
  ASSERT_TRUE(spec.inner_size && spec.min_inner_size);
  EXPECT_EQ(spec.inner_size->width, 1280);
  EXPECT_EQ(spec.inner_size->height, 850);
  EXPECT_EQ(spec.min_inner_size->width, 720);
  EXPECT_EQ(spec.min_inner_size->height, 560);
  // The window starts hidden and not centred, with no drag-and-drop handler; only a successful
  // load shows it.
  EXPECT_FALSE(spec.visible);
  EXPECT_FALSE(window->visible);
  EXPECT_FALSE(spec.centered);
  EXPECT_FALSE(spec.drag_drop_handler);
  EXPECT_NE(spec.menu, nullptr);
  ASSERT_EQ(spec.main_frame_scripts.size(), 1u);
  EXPECT_EQ(spec.main_frame_scripts[0],
            "Object.defineProperty(window, '__KELO_DESKTOP__', { value: true }); "
            "Object.defineProperty(window, '__KELO_DESKTOP_NOTIFICATIONS__', { value: 1 });");
  // The length pins the script text exactly, so any added character fails here too.
  EXPECT_EQ(spec.main_frame_scripts[0].size(), 146u);
  // The connection screen stays as it was until a load succeeds.
  EXPECT_TRUE(program.window("connection")->visible);
  // One thread sleeps once the first load has started; the second load below raises the count to
  // two.
  EXPECT_TRUE(program.backend().wait_for_sleepers(1));

  // The three hooks are in place: the navigation hook refuses other sites,
  // the page-load hook arms a watchdog, the new-window hook hands out.
  EXPECT_FALSE(program.backend().start_load("workspace", "https://example.com/"));
  EXPECT_TRUE(program.backend().start_load("workspace", service("/inbox")));
  EXPECT_TRUE(program.backend().wait_for_sleepers(2));
  // (Asked while the user's click is handled: the address handed out just
  // before used the window's share of unprompted ones.)
  program.backend().user_press("workspace", service(""));
  // With a gesture present, the new-window request opens its address through the system browser,
  // the second entry below.
  program.backend().request_new_window("workspace", "https://example.org/", shell::UserGesture::present);
  EXPECT_THAT(program.backend().opened_uris(), ::testing::ElementsAre("https://example.com/", "https://example.org/"));
  // And the navigation-completed observer.
  program.backend().finish_load("workspace");
  // Completing the load turns the status to "connected".
  EXPECT_EQ(program.status(), "connected");
}

TEST(RetryConnection, OpensTheLastServicePageTheWorkspaceReached) {
  // No window yet, but a remembered page: the window is created on it.
  {
    TestProgram program;
    *program.state().last_url.lock() = parsed(service("/projects/7?tab=files#top"));
    EXPECT_EQ(show(program.retry()), "value:null");
    ASSERT_TRUE(program.drain_until([&] { return program.window("workspace") != nullptr; }));
    // The remembered address, with its query and fragment, becomes the new window's start address.
    EXPECT_EQ(program.window("workspace")->spec.start_url, service("/projects/7?tab=files#top"));
  }
  // The window exists and navigated on: a retry sends it to the last page.
  {
    TestProgram program;
    program.open_workspace();
    for (const char* path : {"/projects", "/projects/7", "/projects/7/board?view=week"}) {
      ASSERT_TRUE(program.backend().start_load("workspace", service(path))) << path;
    }
    // The off-site load is refused and so is not remembered; the retry goes to the last service
    // page.
    EXPECT_FALSE(program.backend().start_load("workspace", "https://example.com/elsewhere"));
    EXPECT_EQ(show(program.retry()), "value:null");
    // Not asserted here, because the navigation list is checked right after.
    program.drain_until([&] { return !program.window("workspace")->navigations.empty(); });
    EXPECT_THAT(program.window("workspace")->navigations,
                ::testing::ElementsAre(service("/projects/7/board?view=week")));
  }
}

// After a failed load, a retry navigates the existing window to the dashboard and sets the status
// back to "opening".
TEST(RetryConnection, ASecondCallNavigatesTheWindowItHas) {
  TestProgram program;
  program.open_workspace();
  program.backend().fail_load("workspace", shell::LoadError::connection_closed);
  ASSERT_EQ(program.status(), "unavailable");
  // Counted before the retry, so the sleeper added by the new navigation can be seen.
  const std::size_t sleeping = program.backend().sleeping_threads();

  EXPECT_EQ(show(program.retry()), "value:null");
  EXPECT_EQ(program.status(), "opening");
  ASSERT_TRUE(program.drain_until([&] { return !program.window("workspace")->navigations.empty(); }));
  const auto* window = program.window("workspace");
  EXPECT_THAT(window->navigations, ::testing::ElementsAre(dashboard()));
  // Neither shown nor focused: only a successful load shows it.
  EXPECT_FALSE(window->visible);
  EXPECT_FALSE(window->focused);
  EXPECT_TRUE(program.backend().wait_for_sleepers(sleeping + 1));
}

// When the window cannot be created, the retry answers error_open_failed, marks the status
// unavailable, and shows and focuses the hidden connection window again.
TEST(RetryConnection, AWindowThatCannotBeCreatedBringsBackTheConnectionScreen) {
  TestProgram program;
  // A webview already holds the label, so the shell refuses the window.
  open_local_window(program, "intruder", "workspace");
  // Hidden first, so the test sees the failure path bring it back.
  program.backend().hide_window("connection");

  EXPECT_EQ(show(program.retry()), "error:" + std::string(error_open_failed));
  // The connection window's focus comes back through the loop, so the test drains until it is
  // focused.
  ASSERT_TRUE(program.drain_until([&] { return program.window("connection")->focused; }));
  EXPECT_EQ(program.status(), "unavailable");
  EXPECT_TRUE(program.window("connection")->visible);
  EXPECT_EQ(program.window("workspace"), nullptr);
}

}  // namespace
}  // namespace kelo::app
