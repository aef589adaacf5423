// The update check from request to ending: the gate, the boxes, the answers
// and the flag, against a real feed server on loopback and packages signed by
// the real minisign tool.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "manifest/assets/connection_screen_bundle.h"
#include "manifest/config/app_manifest_builder.h"
#include "platform/core/fatal.h"
#include "platform/core/plugins.h"
#include "platform/core/updater_plugin.h"
#include "platform/runtime/async_runtime.h"
#include "platform/updater/settings.h"
#include "src/app/updates.h"
#include "tests/app_updates/update_program.h"

namespace kelo::app::test {
namespace {

namespace fs = std::filesystem;
using shell::MessageAnswer;
using shell::MessageButtons;
using shell::MessageKind;
using test_support::Route;
using test_support::TestServer;

// Custom answers carry the label of the button pressed; "Install update" and "Later" match the
// offer box's ok_label and cancel_label checked further down.
const MessageAnswer ok{MessageAnswer::Kind::ok, {}};
const MessageAnswer closed{MessageAnswer::Kind::closed, {}};
const MessageAnswer install{MessageAnswer::Kind::custom, "Install update"};
const MessageAnswer later{MessageAnswer::Kind::custom, "Later"};

// The error_code form of directory_iterator gives an empty list instead of throwing when the
// folder cannot be read.
std::vector<fs::path> entries(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path());
  return out;
}

// One feed server, two key pairs and the packages, shared by every test.
class UpdateFlow : public ::testing::Test {
 public:
  // Runs once for the whole suite; if minisign is missing it returns before anything else is made,
  // and SetUp then skips every test.
  static void SetUpTestSuite() {
    keys_ = new Minisign();
    if (!keys_->available()) return;
    // Installation writes under the temporary folder: a private one, watched.
    temp_root_ = new fs::path(keys_->dir() / "tmp");
    fs::create_directory(*temp_root_);
    ::setenv("TMPDIR", temp_root_->c_str(), 1);

    // Apart from the one zip tool call, the packages are made locally, once, and reused by every
    // test.
    const fs::path files = keys_->dir() / "files";
    fs::create_directory(files);
    // An "installer" that is no program: its start fails.
    write_file(files / "setup.exe", "not a program\n");
    // The -j flag stores setup.exe without its folder path, so the archive holds the bare file
    // name.
    ASSERT_EQ(test_support::run_command(
                  {"zip", "-q", "-j", (files / "package.zip").string(), (files / "setup.exe").string()}),
              0);
    packages_ = new std::map<std::string, std::string>();
    (*packages_)["zip"] = (files / "package.zip").string();
    // The tampered copy has the same size, with one middle byte changed by XOR 0x55; for a
    // 300-byte archive, byte 150 differs, so the signature over the real package no longer
    // matches.
    std::string tampered = read_text(files / "package.zip");
    // The empty check keeps the index size()/2 from pointing into an empty string.
    ASSERT_FALSE(tampered.empty());
    tampered[tampered.size() / 2] ^= 0x55;
    write_file(files / "tampered.zip", tampered);
    (*packages_)["tampered"] = (files / "tampered.zip").string();
  }
  // Deletes the suite's heap objects and resets the pointers to null.
  static void TearDownTestSuite() {
    delete keys_;
    keys_ = nullptr;
    delete temp_root_;
    temp_root_ = nullptr;
    delete packages_;
    packages_ = nullptr;
  }

  // Each test gets its own server, so routes and recorded requests never leak between tests;
  // inside a test they do carry across loop iterations.
  void SetUp() override {
    if (!keys_ || !keys_->available()) GTEST_SKIP() << "minisign is not installed (Debian package minisign)";
    server_ = std::make_unique<TestServer>();
  }

  std::string feed_url() const { return server_->url("/desktop/latest.json"); }

  // Without an argument the program asks only this test's feed; an explicit list, even an empty
  // one, replaces it. Every program trusts keys_->public_key().
  std::unique_ptr<UpdateProgram> make_program(std::optional<std::vector<std::string>> endpoints = std::nullopt) {
    return std::make_unique<UpdateProgram>(
        updater_settings(endpoints.value_or(std::vector<std::string>{feed_url()}), keys_->public_key()));
  }

  // A release record offering `version`, its package at /package signed by `key`.
  static std::string release(const std::string& version, const std::string& package_url, const std::string& signature) {
    nlohmann::json record = {{"version", version},
                             {"platforms", {{"linux-x86_64", {{"url", package_url}, {"signature", signature}}}}}};
    return record.dump();
  }

  // The feed offers `version` with the package `package` (by name) at
  // `package_status`, signed by `key` over the real package.
  void offer(const std::string& version, const std::string& package = "zip", const std::string& key = "trusted",
             int package_status = 200) {
    // The signature always covers the genuine "zip" package, whichever file is served; "tampered"
    // therefore serves bytes the signature does not match, and key "other" signs with a key the
    // program was not given.
    const std::string signature = keys_->sign((*packages_)["zip"], key);
    ASSERT_FALSE(signature.empty());
    Route feed("/desktop/latest.json", 200, {{"Content-Type", "application/json"}},
               release(version, server_->url("/package"), signature));
    // Only a 200 answer gets a body file; the 404 and 500 routes answer with no package.
    Route download("/package", package_status, {{"Content-Type", "application/octet-stream"}});
    if (package_status == 200) download.body_file = (*packages_)[package];
    server_->set_routes({feed, download});
  }

  // Replaces every route with the feed alone, so /package is no longer served.
  void feed_answers(int status, std::string body = {}) {
    server_->set_routes(
        {Route("/desktop/latest.json", status, {{"Content-Type", "application/json"}}, std::move(body))});
  }

  // Counts by prefix, so "/bytes" also matches "/bytes/1000000?chunk=1000&delay=0.5".
  std::size_t requests_of(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : server_->requests()) n += r.target.starts_with(path) ? 1 : 0;
    return n;
  }

  // Created in SetUpTestSuite and shared by every test in the suite; they stay null when minisign
  // is unavailable.
  static Minisign* keys_;
  static fs::path* temp_root_;
  static std::map<std::string, std::string>* packages_;
  std::unique_ptr<TestServer> server_;
};

Minisign* UpdateFlow::keys_ = nullptr;
fs::path* UpdateFlow::temp_root_ = nullptr;
std::map<std::string, std::string>* UpdateFlow::packages_ = nullptr;

// ASSERT_NE returns from this helper when there is no box, so the lines after it never dereference
// a null pointer.
void expect_failure_box(const testing::TestBackend::Box* box) {
  ASSERT_NE(box, nullptr) << "no failure box";
  EXPECT_EQ(box->box.title, "Could not check for updates");
  EXPECT_EQ(box->box.message,
            "The desktop update service could not be reached. Please try again later. You can keep using Kelo.");
  EXPECT_EQ(box->box.kind, MessageKind::error);
  EXPECT_EQ(box->box.buttons.kind, MessageButtons::Kind::ok);
}

TEST_F(UpdateFlow, MenuCheckWithNoNewerVersionShowsTheUpToDateBoxOnly) {
  // 204, and a record that offers exactly the running version, both mean no update.
  const struct {
    const char* name;
    int status;
    std::string body;
    MessageAnswer answer;
  } cases[] = {
      {"204, OK", 204, "", ok},
      {"same version, box closed", 200, release("0.1.1", "https://example.com/p", "c2ln"), closed},
      {"older version", 200, release("0.1.0", "https://example.com/p", "c2ln"), ok},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    feed_answers(c.status, c.body);
    auto program = make_program();
    start_update_check(program->handle(), UpdateCheckMode::interactive);
    const auto* box = program->wait_box();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->box.title, "Kelo is up to date");
    EXPECT_EQ(box->box.message,
              "You have the latest desktop version. Kelo's web features update separately when you reopen or "
              "refresh the app.");
    EXPECT_EQ(box->box.message.size(), 110u);
    EXPECT_EQ(box->box.kind, MessageKind::info);
    EXPECT_EQ(box->box.buttons.kind, MessageButtons::Kind::ok);
    // The check counts as running until the user answers the box, not only while the feed is being
    // fetched.
    EXPECT_TRUE(program->state().update_check_running.load()) << "the flag stays set while the box is open";
    program->answer(c.answer);
    ASSERT_TRUE(program->wait_check_ended());
    program->settle();
    // Settling after the check has ended gives a late second box the chance to appear before the
    // count is taken.
    EXPECT_EQ(program->boxes(), 1u) << "no box follows";
  }
}

// The cases cover "no update", an error status and a record that cannot be used; a silent check
// shows no box for any of them.
TEST_F(UpdateFlow, SilentCheckFailsOrFindsNothingWithoutAWord) {
  const struct {
    const char* name;
    int status;
    std::string body;
  } cases[] = {
      {"no update (204)", 204, ""},
      {"same version", 200, release("0.1.1", "https://example.com/p", "c2ln")},
      {"feed answers 500", 500, "broken"},
      {"feed answers 404", 404, ""},
      {"unusable record", 200, "{\"version\": \"not a version\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    feed_answers(c.status, c.body);
    auto program = make_program();
    start_update_check(program->handle(), UpdateCheckMode::silent);
    ASSERT_TRUE(program->wait_check_ended());
    program->settle();
    EXPECT_EQ(program->boxes(), 0u);
    // A later menu check runs normally.
    start_update_check(program->handle(), UpdateCheckMode::interactive);
    ASSERT_NE(program->wait_box(), nullptr) << "the menu check after it shows its box";
    program->answer(ok);
    ASSERT_TRUE(program->wait_check_ended());
  }
}

// The failures range from a bad feed answer to an address with no listener and an empty endpoint
// list, where the checker cannot be built at all; each one must produce the same single failure
// box.
TEST_F(UpdateFlow, MenuCheckFailureShowsTheOneFailureBox) {
  const struct {
    const char* name;
    std::function<void(UpdateFlow&)> arrange;
    std::optional<std::vector<std::string>> endpoints;
  } cases[] = {
      {"feed answers 500", [](UpdateFlow& t) { t.feed_answers(500, "broken"); }, std::nullopt},
      {"unusable record", [](UpdateFlow& t) { t.feed_answers(200, "[]"); }, std::nullopt},
      {"service unreachable", [](UpdateFlow&) {}, std::vector<std::string>{"http://127.0.0.1:9/desktop/latest.json"}},
      {"no endpoint: the checker cannot be built", [](UpdateFlow&) {}, std::vector<std::string>{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange(*this);
    auto program = make_program(c.endpoints);
    start_update_check(program->handle(), UpdateCheckMode::interactive);
    const auto* box = program->wait_box();
    expect_failure_box(box);
    // The flag stays set while the failure box is open, which is why the next request is dropped.
    EXPECT_TRUE(program->state().update_check_running.load());
    // The menu item chosen again while the box is open: nothing happens.
    start_update_check(program->handle(), UpdateCheckMode::interactive);
    program->settle();
    EXPECT_EQ(program->boxes(), 1u);
    program->answer(ok);
    ASSERT_TRUE(program->wait_check_ended());
    program->settle();
    EXPECT_EQ(program->boxes(), 1u) << "exactly one box";

    // The same failure on the automatic check shows nothing.
    auto silent = make_program(c.endpoints);
    start_update_check(silent->handle(), UpdateCheckMode::silent);
    ASSERT_TRUE(silent->wait_check_ended());
    silent->settle();
    EXPECT_EQ(silent->boxes(), 0u);
  }
}

// The version from the feed is shown exactly as written, including pre-release and build parts,
// for both silent and menu checks.
TEST_F(UpdateFlow, OfferBoxShowsTheCanonicalVersionForSilentAndMenuChecks) {
  const struct {
    const char* name;
    const char* feed_version;
    const char* shown;
    UpdateCheckMode mode;
  } cases[] = {
      {"pre-release, silent", "1.3.0-beta.2", "1.3.0-beta.2", UpdateCheckMode::silent},
      {"build identifiers, menu", "1.3.0-beta.2+exp.sha.5114f85", "1.3.0-beta.2+exp.sha.5114f85",
       UpdateCheckMode::interactive},
      {"plain, menu", "0.2.0", "0.2.0", UpdateCheckMode::interactive},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    offer(c.feed_version);
    auto program = make_program();
    start_update_check(program->handle(), c.mode);
    const auto* box = program->wait_box();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->box.title, "Desktop update");
    EXPECT_EQ(box->box.message, std::string("Kelo Desktop ") + c.shown +
                                    " is ready. Save your work before installing. The desktop app will close "
                                    "during installation.");
    EXPECT_EQ(box->box.kind, MessageKind::info);
    EXPECT_EQ(box->box.buttons.kind, MessageButtons::Kind::ok_cancel_custom);
    EXPECT_EQ(box->box.buttons.ok_label, "Install update");
    EXPECT_EQ(box->box.buttons.cancel_label, "Later");
    // Answering Later ends the check without a download; the next case's offer replaces this feed.
    program->answer(later);
    ASSERT_TRUE(program->wait_check_ended());
  }
}

TEST_F(UpdateFlow, DecliningTheOfferEndsWithoutABoxAndTheNextCheckOffersItAgain) {
  // Pressing Later and closing the box are both declines and must behave the same way.
  for (const auto& [name, answer] : {std::pair{"Later", later}, std::pair{"closed", closed}}) {
    SCOPED_TRACE(name);
    offer("0.2.0");
    auto program = make_program();
    start_update_check(program->handle(), UpdateCheckMode::silent);
    ASSERT_NE(program->wait_box(), nullptr);
    // A menu request while the offer box is open is dropped.
    start_update_check(program->handle(), UpdateCheckMode::interactive);
    program->settle();
    EXPECT_EQ(program->boxes(), 1u);
    program->answer(answer);
    ASSERT_TRUE(program->wait_check_ended());
    program->settle();
    EXPECT_EQ(program->boxes(), 1u) << "no failure box";
    EXPECT_EQ(requests_of("/package"), 0u) << "nothing was downloaded";

    // On the same program the same version is offered again, so a decline does not suppress the
    // next offer.
    start_update_check(program->handle(), UpdateCheckMode::interactive);
    const auto* again = program->wait_box();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->box.title, "Desktop update");
    program->answer(later);
    ASSERT_TRUE(program->wait_check_ended());
    // Clears the recorded requests so the next iteration's /package count starts from zero.
    server_->clear_requests();
  }
}

// Two modes times five cases give ten runs; the last case's package checks out, but setup.exe is
// plain text, so starting it fails.
TEST_F(UpdateFlow, FailureAfterInstallUpdateIsShownAlsoWhenTheCheckBeganSilently) {
  const struct {
    const char* name;
    const char* package;
    const char* key;
    int package_status;
  } cases[] = {
      {"download answered 404", "zip", "trusted", 404},
      {"download answered 500", "zip", "trusted", 500},
      {"tampered package", "tampered", "trusted", 200},
      {"signed by another key", "zip", "other", 200},
      {"verified, but the installer cannot start", "zip", "trusted", 200},
  };
  for (const auto mode : {UpdateCheckMode::silent, UpdateCheckMode::interactive}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (mode == UpdateCheckMode::silent ? ", silent" : ", menu"));
      offer("0.2.0", c.package, c.key, c.package_status);
      auto program = make_program();
      const auto before = entries(*temp_root_);
      start_update_check(program->handle(), mode);
      ASSERT_NE(program->wait_box(), nullptr);
      program->answer(install);
      expect_failure_box(program->wait_box());
      EXPECT_EQ(requests_of("/package"), 1u);
      // The menu item during the download's failure box does nothing.
      start_update_check(program->handle(), UpdateCheckMode::interactive);
      program->settle();
      // Two boxes: the offer and the failure. The dropped menu request adds none.
      EXPECT_EQ(program->boxes(), 2u);
      program->answer(ok);
      ASSERT_TRUE(program->wait_check_ended());
      EXPECT_EQ(entries(*temp_root_), before) << "nothing of the package is left on disk";
      server_->clear_requests();
    }
  }
}

// The feed answers 204 after one second, long enough for the menu requests to arrive while the
// silent check is still waiting.
TEST_F(UpdateFlow, RequestsWhileACheckRunsAreDroppedAndTheSilentCheckStaysSilent) {
  Route slow("/desktop/latest.json", 204);
  slow.delay_seconds = 1.0;
  server_->set_routes({slow});
  auto program = make_program();
  start_update_check(program->handle(), UpdateCheckMode::silent);
  // Waits until the feed request has arrived, so the menu requests below reach a check already in
  // flight.
  ASSERT_TRUE(program->backend().run_until([&] { return requests_of("/desktop/latest.json") == 1; }));
  // The menu twice while the silent check waits for the feed.
  start_update_check(program->handle(), UpdateCheckMode::interactive);
  start_update_check(program->handle(), UpdateCheckMode::interactive);
  ASSERT_TRUE(program->wait_check_ended());
  program->settle();
  EXPECT_EQ(requests_of("/desktop/latest.json"), 1u) << "one task";
  EXPECT_EQ(program->boxes(), 0u) << "no up-to-date box for a silent check, nothing for the refused ones";

  // After it ended, a new check runs with its own mode.
  start_update_check(program->handle(), UpdateCheckMode::interactive);
  const auto* box = program->wait_box();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->box.title, "Kelo is up to date");
  program->answer(ok);
  ASSERT_TRUE(program->wait_check_ended());
  // The second feed request belongs to the new interactive check, so the total goes from one to
  // two.
  EXPECT_EQ(requests_of("/desktop/latest.json"), 2u);
}

// Each silent check is awaited before the next one starts; otherwise the second would be dropped
// as the test above shows, and only one request would reach the server.
TEST_F(UpdateFlow, EachCheckAsksTheFeedWithJsonAcceptAndTheClientsAgent) {
  feed_answers(204);
  auto program = make_program();
  for (int i = 0; i < 2; ++i) {
    start_update_check(program->handle(), UpdateCheckMode::silent);
    ASSERT_TRUE(program->wait_check_ended());
  }
  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, "/desktop/latest.json");
    EXPECT_EQ(r.header_values("Accept"), std::vector<std::string>{"application/json"});
    // Exactly one User-Agent header is required; its value is not checked.
    EXPECT_EQ(r.header_values("User-Agent").size(), 1u);
  }
}

// A feed that accepts the connection but never answers.
TEST_F(UpdateFlow, AFeedThatNeverAnswersEndsInTheFailureBoxAfterTheCheckTimeOut) {
  Route hang("/desktop/latest.json");
  hang.hang = true;
  server_->set_routes({hang});
  auto program = make_program();
  start_update_check(program->handle(), UpdateCheckMode::interactive);
  // The check gives up after its 20 seconds; without a time-out it would wait for ever.
  expect_failure_box(program->wait_box(std::chrono::seconds(60)));
  program->answer(ok);
  ASSERT_TRUE(program->wait_check_ended());
}

// Exit while the check waits for the feed, or while the package comes: the
// task ends at once with the event loop, shows no box and leaves nothing.
TEST_F(UpdateFlow, TheProgramsEndStopsTheCheckAtOnce) {
  using namespace std::chrono;
  // Covers exit while the feed request hangs and exit in the middle of a slow download.
  for (const bool downloading : {false, true}) {
    SCOPED_TRACE(downloading ? "a package trickles in" : "the feed never answers");
    server_->clear_requests();
    if (downloading) {
      // A kilobyte each half second, of a megabyte.
      const std::string signature = keys_->sign((*packages_)["zip"]);
      server_->set_routes({Route("/desktop/latest.json", 200, {{"Content-Type", "application/json"}},
                                 release("0.2.0", server_->url("/bytes/1000000?chunk=1000&delay=0.5"), signature))});
    } else {
      Route hang("/desktop/latest.json");
      hang.hang = true;
      server_->set_routes({hang});
    }
    auto program = make_program();
    const auto before = entries(*temp_root_);
    start_update_check(program->handle(), UpdateCheckMode::interactive);
    if (downloading) {
      ASSERT_NE(program->wait_box(), nullptr);
      program->answer(install);
      // Waits until the download has begun, so the exit falls in the middle of it rather than at
      // the offer.
      ASSERT_TRUE(program->backend().run_until([&] { return requests_of("/bytes") == 1; }));
    } else {
      ASSERT_TRUE(program->backend().run_until([&] { return requests_of("/desktop/latest.json") == 1; }));
    }
    const std::size_t shown = program->boxes();
    const auto ended = steady_clock::now();
    EXPECT_EQ(program->end_event_loop(), 0);
    const auto deadline = ended + seconds(30);
    while (program->state().update_check_running.load() && steady_clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(10));
    }
    EXPECT_FALSE(program->state().update_check_running.load());
    EXPECT_LT(steady_clock::now() - ended, seconds(10)) << "stopped, not timed out or read to the end";
    EXPECT_EQ(program->boxes(), shown) << "no failure box";
    EXPECT_EQ(entries(*temp_root_), before) << "nothing of the package is left on disk";
  }
}

// A shell built without the updater plugin: the task meets the missing
// client state, stops on that programming error alone and leaves the flag set.
TEST_F(UpdateFlow, ATaskStoppedByAProgrammingErrorLeavesTheFlagSet) {
  // DialogPlugin and DesktopState are registered but not UpdaterPlugin, so the only thing the task
  // lacks is the updater's client state.
  feed_answers(204);
  shell::ShellBuilder builder;
  builder.plugin(std::make_unique<shell::DialogPlugin>());
  builder.state().register_state(std::make_unique<DesktopState>());
  auto backend = std::make_unique<testing::TestBackend>();
  testing::TestBackend& loop = *backend;
  auto built = shell::build_application(
      std::move(builder), manifest::build_app_manifest(manifest::connection_screen_bundle()), std::move(backend));
  ASSERT_TRUE(built.has_value()) << built.error().message;
  const shell::ShellHandle handle = built->handle();
  auto& state = desktop_state(handle);

  // The task as start_update_check spawns it, with its handle kept to read the stop.
  state.update_check_running.store(true);
  runtime::TaskHandle task =
      shell::spawn_task(handle, [handle] { run_update_check(handle, UpdateCheckMode::interactive); });
  ASSERT_TRUE(loop.run_until([&] { return task.is_done(); }));
  ASSERT_TRUE(task.stop_reason().has_value()) << "the task stopped";
  // The stop reason must name UpdateClientState, the missing piece, and the test shows the full
  // reason when it does not.
  EXPECT_NE(task.stop_reason()->find("UpdateClientState"), std::string::npos) << *task.stop_reason();
  // The flag is still set after the stop, so every later request is refused.
  EXPECT_TRUE(state.update_check_running.load());
  EXPECT_TRUE(loop.boxes().empty()) << "no box";

  // Every later request is refused: no task, no box, no feed request.
  start_update_check(handle, UpdateCheckMode::interactive);
  (void)loop.run_until([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_TRUE(loop.boxes().empty());
  EXPECT_EQ(requests_of("/desktop/latest.json"), 0u);
  // The flag is checked again because nothing that ran in the 300 ms above may have cleared it.
  EXPECT_TRUE(state.update_check_running.load());
}

// The updater plugin is registered and configured, so DesktopState is the only thing missing.
TEST_F(UpdateFlow, ARequestWithoutTheApplicationStateStopsAndSpawnsNothing) {
  feed_answers(204);
  shell::ShellBuilder builder;
  builder.plugin(std::make_unique<shell::DialogPlugin>());
  builder.plugin(std::make_unique<shell::UpdaterPlugin>());
  shell::AppManifest manifest = manifest::build_app_manifest(manifest::connection_screen_bundle());
  manifest.configuration.plugins["updater"] = updater_settings({feed_url()}, keys_->public_key());
  auto built =
      shell::build_application(std::move(builder), std::move(manifest), std::make_unique<testing::TestBackend>());
  ASSERT_TRUE(built.has_value()) << built.error().message;
  const shell::ShellHandle handle = built->handle();
  try {
    // The request must throw ProgrammingError right away; if it returns, the test records a
    // failure.
    start_update_check(handle, UpdateCheckMode::interactive);
    ADD_FAILURE() << "the request went on without DesktopState";
  } catch (const shell::ProgrammingError& e) {
    EXPECT_NE(std::string(e.what()).find("DesktopState"), std::string::npos) << e.what();
  }
  // Gives any task that was spawned 300 ms to reach the feed, so a zero count means none was
  // started.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(requests_of("/desktop/latest.json"), 0u) << "no task was spawned";
}

}  // namespace
}  // namespace kelo::app::test
