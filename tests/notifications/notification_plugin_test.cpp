// The notification plugin behind the shell's page calls, on the in-process
// test backend with the program's real manifest and permission set.
#include "platform/core/notification_plugin.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kelo/build_config.h"
#include "manifest/assets/connection_screen_bundle.h"
#include "manifest/config/app_manifest_builder.h"
#include "platform/acl/command_permit.h"
#include "platform/core/plugins.h"
#include "platform/testing/test_backend.h"

namespace kelo::shell {
namespace {

using Answer = kelo::Result<nlohmann::json, std::string>;
using Shown = std::vector<std::pair<std::string, std::string>>;

const std::string host(build_config::service_host);
const std::string dashboard = "https://" + host + "/dashboard";

// Each char goes through unsigned char before std::toupper, because passing a negative char value
// is undefined behaviour.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// This is the exact text expected when the permission set refuses a command.
std::string refusal(const std::string& command) { return "Command " + command + " not allowed by ACL"; }

// Each test builds a full shell app over the in-process TestBackend with the dialog, notification
// and opener plugins. backend_ points into the backend the app owns, so it is valid only while
// app_ holds that app.
class NotificationPluginTest : public ::testing::Test {
 protected:
  void SetUp() override { build(manifest::build_app_manifest(manifest::connection_screen_bundle())); }

  void build(AppManifest manifest) {
    auto backend = std::make_unique<testing::TestBackend>();
    // The raw pointer is taken before the unique_ptr is moved into build_application, which then
    // owns the backend.
    backend_ = backend.get();
    ShellBuilder builder;
    builder.plugin(std::make_unique<DialogPlugin>());
    builder.plugin(std::make_unique<NotificationPlugin>());
    builder.plugin(std::make_unique<OpenerPlugin>());
    auto app = build_application(std::move(builder), std::move(manifest), std::move(backend));
    ASSERT_TRUE(app) << app.error().message;
    app_.emplace(std::move(app).value());
  }

  // Opens window `label` when it is not open yet and makes `url` its top-level page.
  void open(const std::string& label, const std::string& url) {
    // An already open window is reused and only navigated. This lets a test open "workspace"
    // several times with different urls.
    if (backend_->window(label)) {
      ASSERT_TRUE(backend_->start_load(label, url));
      return;
    }
    ShellWindowSettings settings;
    settings.label = label;
    // A new window first starts on the local index.html and is then navigated with start_load, so
    // `url` ends up as the window's top-level page.
    settings.start_page = StartPage::local("index.html");
    ASSERT_TRUE(build_shell_window(app_->handle(), std::move(settings)));
    // Window creation is queued, so pending backend work must run before the window can be looked
    // up.
    backend_->run_pending();
    ASSERT_NE(backend_->window(label), nullptr);
    ASSERT_TRUE(backend_->start_load(label, url));
  }

  Answer call(const std::string& label, const std::string& command, const std::string& args, bool with_key = true) {
    // The answer lives in a shared_ptr captured by the callback. If the reply arrives after
    // run_until gives up and call has returned, the callback still writes into live storage.
    auto answer = std::make_shared<std::optional<Answer>>();
    backend_->page_call(
        label, command, args,
        [answer](kelo::Result<std::string, std::string> reply) {
          if (reply) {
            // A successful reply is JSON text and is parsed into the answer. Parsing throws if the
            // text is not JSON.
            answer->emplace(nlohmann::json::parse(reply.value()));
          } else {
            answer->emplace(unexpected(reply.error()));
          }
        },
        with_key);
    // run_until pumps the backend until the callback has stored an answer. If it never does, the
    // test fails and call returns the error "no answer".
    EXPECT_TRUE(backend_->run_until([&] { return answer->has_value(); })) << command << " got no answer";
    if (!answer->has_value()) return unexpected(std::string("no answer"));
    return std::move(**answer);
  }

  testing::TestBackend* backend_ = nullptr;
  std::optional<ShellApp> app_;
};

TEST_F(NotificationPluginTest, WorkspacePageGetsThePermissionAnswers) {
  open("workspace", dashboard);
  // Both permission commands answer at once, true and "granted", and neither shows a notification.
  auto granted = call("workspace", "notification.is_permission_granted", "null");
  ASSERT_TRUE(granted) << granted.error();
  EXPECT_EQ(granted.value(), true);
  auto requested = call("workspace", "notification.request_permission", "null");
  ASSERT_TRUE(requested) << requested.error();
  EXPECT_EQ(requested.value(), "granted");
  EXPECT_TRUE(backend_->notifications().empty());
}

TEST_F(NotificationPluginTest, NotifyShowsExactlyTheTitleAndBody) {
  struct Case {
    const char* name;
    const char* args;
    const char* title;
    const char* body;
  };
  // Lone UTF-16 halves in the JSON escapes each become U+FFFD, whether leading, trailing or in
  // reversed order. A valid high-low pair becomes one code point, here U+1F600.
  const Case cases[] = {
      {"plain", R"({"title":"Hello","body":"World"})", "Hello", "World"},
      {"no body", R"({"title":"Hello"})", "Hello", ""},
      {"null body", R"({"title":"Hello","body":null})", "Hello", ""},
      {"empty title", R"({"title":"","body":"x"})", "", "x"},
      {"unicode and markup", R"({"title":"Grüße \u2603 <b>","body":"a & b\nzweite Zeile"})", "Grüße \u2603 <b>",
       "a & b\nzweite Zeile"},
      {"other fields ignored", R"({"title":"T","body":"B","icon":"x.png","tag":"t"})", "T", "B"},
      // Lone surrogates as JSON.stringify writes them, an escape of their own,
      // show as replacement characters.
      {"lone high half in the title", R"({"title":"a\ud800b","body":"x"})", "a\uFFFDb", "x"},
      {"lone low half in the body", R"({"title":"T","body":"\udc00"})", "T", "\uFFFD"},
      {"halves in the wrong order", R"({"title":"\udc00\ud800","body":""})", "\uFFFD\uFFFD", ""},
      {"high half at the end", R"({"title":"end\uD83D","body":""})", "end\uFFFD", ""},
      {"a pair stays one character", R"({"title":"\ud83d\ude00","body":"\uD83D\uDE00!"})", "\U0001F600", "\U0001F600!"},
  };
  open("workspace", dashboard);
  // Notifications pile up in the backend across calls, so each case compares against the whole
  // list so far. A missing or extra notification from any earlier case also shows.
  Shown expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = call("workspace", "notification.notify", c.args);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer.value().is_null());
    expected.emplace_back(c.title, c.body);
    EXPECT_EQ(backend_->notifications(), expected);
  }
}

// Text that fits is returned whole. Otherwise the text is cut at a character boundary within limit
// minus the three bytes of the ellipsis, and the ellipsis is added. For example, "abcdefghijk" at
// limit 10 keeps 7 bytes and ends at exactly 10. Four snowmen (12 bytes) at limit 10 keep two (6
// bytes), ending at 9. "ab" plus a 4-byte character at limit 6 keeps "ab". A limit of 2 leaves no
// room for the ellipsis, so the result is empty.
TEST(TruncateUtf8, CutsOnACharacterBoundaryWithinTheLimit) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t limit;
    std::string expected;
  };
  const std::string snowmen = "\u2603\u2603\u2603\u2603";  // 3 bytes each
  const Case cases[] = {
      {"shorter", "abc", 10, "abc"},
      {"exactly the limit", "abcdefghij", 10, "abcdefghij"},
      {"one over", "abcdefghijk", 10, "abcdefg\u2026"},
      {"a character across the limit", snowmen, 10, "\u2603\u2603\u2026"},
      {"a four-byte character across the limit", "ab\U0001F600cd", 6, "ab\u2026"},
      {"limit smaller than the ellipsis", "abcdef", 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = truncate_utf8(c.text, c.limit);
    EXPECT_EQ(out, c.expected);
    EXPECT_LE(out.size(), c.limit);
  }
}

TEST_F(NotificationPluginTest, LongTitlesAndBodiesAreCut) {
  open("workspace", dashboard);
  const std::string title(100000, 't');
  const std::string body(100000, 'b');
  auto answer = call("workspace", "notification.notify", nlohmann::json{{"title", title}, {"body", body}}.dump());
  ASSERT_TRUE(answer) << answer.error();
  const Shown shown = backend_->notifications();
  ASSERT_EQ(shown.size(), 1u);
  const auto& [shown_title, shown_body] = shown[0];
  // For ASCII text the cut lands exactly on each limit: limit minus 3 letters plus the 3-byte
  // ellipsis.
  EXPECT_EQ(shown_title, std::string(max_notification_title_bytes - 3, 't') + "\u2026");
  EXPECT_EQ(shown_body, std::string(max_notification_body_bytes - 3, 'b') + "\u2026");
}

// The grant accepts any path, query and fragment, an explicit port 443 and the host in capitals.
// Each case navigates the same window and adds exactly one notification.
TEST_F(NotificationPluginTest, EveryServicePageOfTheWorkspaceMayNotify) {
  struct Case {
    const char* name;
    std::string url;
  };
  const Case cases[] = {
      {"root", "https://" + host + "/"},
      {"deep path, query and fragment", "https://" + host + "/a/b/c?x=1#top"},
      {"explicit default port", "https://" + host + ":443/dashboard"},
      {"host in capitals", "https://" + upper(host) + "/dashboard"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open("workspace", c.url);
    auto answer = call("workspace", "notification.notify", nlohmann::json({{"title", c.name}}).dump());
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(backend_->notifications().back(), (std::pair<std::string, std::string>(c.name, "")));
  }
  EXPECT_EQ(backend_->notifications().size(), std::size(cases));
}

TEST_F(NotificationPluginTest, NotificationsAreShownInTheOrderThePageMadeThem) {
  open("workspace", dashboard);
  constexpr int count = 24;
  auto answered = std::make_shared<int>(0);
  Shown expected;
  // All 24 calls are queued before the backend is pumped. The shown list must still follow call
  // order, whatever order the replies come back in.
  for (int i = 0; i < count; ++i) {
    const std::string title = "n" + std::to_string(i);
    expected.emplace_back(title, "");
    backend_->page_call("workspace", "notification.notify", nlohmann::json({{"title", title}}).dump(),
                        [answered](kelo::Result<std::string, std::string> reply) {
                          EXPECT_TRUE(reply) << reply.error();
                          ++*answered;
                        });
  }
  ASSERT_TRUE(backend_->run_until([&] { return *answered == count; }));
  EXPECT_EQ(backend_->notifications(), expected);
}

TEST_F(NotificationPluginTest, NotifyRefusesArgumentsItCannotShow) {
  struct Case {
    const char* name;
    const char* args;
  };
  // The refused arguments are a non-object, a missing or non-string title, and a body that is
  // neither a string nor null. Each gets an error naming notify, and nothing is shown.
  const Case cases[] = {
      {"no args", "null"},
      {"array", R"(["Hello"])"},
      {"no title", R"({"body":"World"})"},
      {"number title", R"({"title":5})"},
      {"object body", R"({"title":"T","body":{"a":1}})"},
      {"text instead of object", R"("Hello")"},
  };
  open("workspace", dashboard);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = call("workspace", "notification.notify", c.args);
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().find("invalid args for command notify"), std::string::npos) << answer.error();
  }
  EXPECT_TRUE(backend_->notifications().empty());
}

// The grant ties the window label "workspace" to the service's https origin. A wrong scheme, host,
// subdomain or port, a local page in that window, or the service page in another window all get
// the ACL refusal, for all three commands.
TEST_F(NotificationPluginTest, PagesOutsideTheGrantAreRefused) {
  struct Case {
    const char* name;
    std::string label;
    std::string url;
  };
  const Case cases[] = {
      {"http page", "workspace", "http://" + host + "/dashboard"},
      {"other host", "workspace", "https://example.org/dashboard"},
      {"subdomain", "workspace", "https://www." + host + "/dashboard"},
      {"port 444", "workspace", "https://" + host + ":444/dashboard"},
      {"other window", "connection", dashboard},
      {"unknown window", "popup", dashboard},
      {"local page in workspace", "workspace", "kelo://localhost/index.html"},
  };
  const char* commands[] = {"notification.notify", "notification.is_permission_granted",
                            "notification.request_permission"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open(c.label, c.url);
    for (const char* command : commands) {
      SCOPED_TRACE(command);
      auto answer = call(c.label, command, R"({"title":"Hello","body":"World"})");
      // The streamed value() is evaluated only when the assertion fails, which is exactly when the
      // answer holds a value.
      ASSERT_FALSE(answer) << answer.value().dump();
      EXPECT_EQ(answer.error(), refusal(command));
    }
  }
  EXPECT_TRUE(backend_->notifications().empty());
}

TEST_F(NotificationPluginTest, WorkspacePageMayCallNoOtherPluginCommand) {
  // Unknown names such as "notification.no_such_thing" get the same ACL refusal as real commands
  // of other plugins. So the permission check answers before any lookup of the command.
  const char* commands[] = {
      "notification.show",
      "notification.cancel",
      "notification.register_listener",
      "notification.check_permissions",
      "notification.permission_state",
      "dialog.message",
      "dialog.confirm",
      "opener.open_url",
      "updater.check",
      "window-state.save_window_state",
      "core:window.set_title",
      "core:app.exit",
      "notification.no_such_thing",
  };
  open("workspace", dashboard);
  for (const char* command : commands) {
    SCOPED_TRACE(command);
    auto answer = call("workspace", command, R"({"title":"Hello","body":"World","message":"m","url":"https://a/"})");
    ASSERT_FALSE(answer) << answer.value().dump();
    EXPECT_EQ(answer.error(), refusal(command));
  }
  EXPECT_TRUE(backend_->notifications().empty());
  // A refused dialog or opener call must leave no message box and no opened URI behind.
  EXPECT_TRUE(backend_->boxes().empty());
  EXPECT_TRUE(backend_->opened_uris().empty());
}

TEST_F(NotificationPluginTest, CallsWithoutThePageKeyAreRefused) {
  open("workspace", dashboard);
  const std::string args = R"({"title":"Hello","body":"World"})";
  // Without the page key the call is refused before the ACL, with its own message.
  auto keyless = call("workspace", "notification.notify", args, /*with_key=*/false);
  ASSERT_FALSE(keyless);
  EXPECT_EQ(keyless.error(), "page call refused: not made by the page API of this window");

  std::string wrong = backend_->page_key();
  // Changing the key's last character gives a key that differs by one character. That forged key
  // must be refused exactly like no key at all.
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  backend_->set_page_key(wrong);
  auto forged = call("workspace", "notification.notify", args);
  ASSERT_FALSE(forged);
  EXPECT_EQ(forged.error(), keyless.error());
  EXPECT_TRUE(backend_->notifications().empty());
}

// Were one of the namespace's other commands ever admitted, the plugin still
// serves only its three.
TEST_F(NotificationPluginTest, AdmittedCommandsItDoesNotServeAreUnknown) {
  auto manifest = manifest::build_app_manifest(manifest::connection_screen_bundle());
  // The set is copied, and the three extra commands receive notify's own permits, so the ACL
  // admits them for the same window and pages.
  auto permissions = std::make_shared<acl::PermissionSet>(*manifest.permissions);
  const auto notify = permissions->allowed_commands.find("notification.notify");
  ASSERT_NE(notify, permissions->allowed_commands.end());
  const auto permits = notify->second;
  for (const char* extra : {"notification.show", "notification.cancel", "notification.create_channel"}) {
    (void)acl::insert_command_permits(permissions->allowed_commands, extra, permits);
  }
  manifest.permissions = permissions;
  // The old app and the backend it owns are destroyed before rebuilding. build then points
  // backend_ at the new backend.
  app_.reset();
  build(std::move(manifest));
  open("workspace", dashboard);
  for (const char* command : {"notification.show", "notification.cancel", "notification.create_channel"}) {
    SCOPED_TRACE(command);
    auto answer = call("workspace", command, R"({"title":"Hello","body":"World"})");
    ASSERT_FALSE(answer);
    // Having passed the ACL, these commands reach the plugin, which answers that there is no such
    // command instead of a refusal.
    EXPECT_EQ(answer.error(), no_such_command_error(command));
  }
  EXPECT_TRUE(backend_->notifications().empty());
}

}  // namespace
}  // namespace kelo::shell
