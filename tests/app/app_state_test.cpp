// The state registry, the poisoning lock and the application state lookup.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "platform/core/fatal.h"
#include "platform/core/poison_lock.h"
#include "platform/core/state_registry.h"
#include "src/app/desktop_state.h"
#include "tests/app/program_fixture.h"

namespace kelo::app {
namespace {

using shell::ProgrammingError;
using shell::StateRegistry;
using ::testing::HasSubstr;

// The message of the programming error `fn` stops with; fails the test when
// it stops with nothing or with something else.
template <typename Fn>
std::string programming_error_of(Fn&& fn) {
  // Only ProgrammingError counts as the expected stop. Any other exception, or a normal return, is
  // recorded as a test failure and yields an empty message.
  try {
    fn();
  } catch (const ProgrammingError& e) {
    return e.what();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "stopped with another error: " << e.what();
    return {};
  }
  ADD_FAILURE() << "did not stop";
  return {};
}

// Builds "file:line" the way the diagnostics name the place of a failing call, so messages can be
// checked for the caller's location.
std::string here(int line) { return std::string(__FILE__) + ":" + std::to_string(line); }

// The registry holds at most one object per type, found by type alone.
TEST(StateRegistry, FindsTheOneObjectOfEachTypeAndRefusesASecond) {
  StateRegistry registry;
  EXPECT_EQ(registry.find_state<DesktopState>(), nullptr);

  auto state = std::make_unique<DesktopState>();
  DesktopState* registered = state.get();
  registry.register_state(std::move(state));
  // An int registers beside DesktopState: the limit is one object per type, not one object
  // overall.
  registry.register_state(std::make_unique<int>(7));
  EXPECT_EQ(registry.find_state<DesktopState>(), registered);
  EXPECT_EQ(&registry.require_state<DesktopState>(), registered);
  ASSERT_NE(registry.find_state<int>(), nullptr);
  EXPECT_EQ(*registry.find_state<int>(), 7);

  // Registering a second DesktopState stops with a programming error naming the fully qualified
  // type.
  const std::string second = programming_error_of([&] { registry.register_state(std::make_unique<DesktopState>()); });
  EXPECT_THAT(second, HasSubstr("kelo::app::DesktopState"));
  EXPECT_THAT(second, HasSubstr("already registered"));
  // The first object stays.
  EXPECT_EQ(registry.find_state<DesktopState>(), registered);
}

TEST(StateRegistry, MissingStateNamesTheFullTypeAndThePlaceOfTheLookup) {
  StateRegistry registry;
  // The expected place is the next line, where the lambda makes the lookup; moving the call to
  // another line breaks the match.
  const int line = __LINE__ + 1;
  const std::string message = programming_error_of([&] { (void)registry.require_state<DesktopState>(); });
  EXPECT_THAT(message, HasSubstr("kelo::app::DesktopState"));
  EXPECT_THAT(message, HasSubstr("looked up before it was registered"));
  EXPECT_THAT(message, HasSubstr(here(line)));
}

TEST(DesktopStateLookup, MissingStateStopsWithTheDiagnosticAtTheCaller) {
  const int line = __LINE__ + 1;
  // The diagnostic must name this test line, not a place inside the lookup code.
  const std::string missing = programming_error_of([] { desktop_state_missing(); });
  EXPECT_THAT(missing, HasSubstr("state not managed for type kelo::app::DesktopState"));
  EXPECT_THAT(missing, HasSubstr(here(line)));

  // A shell without the program's registration: every lookup stops.
  shell::ShellBuilder builder;
  testing::TestBackend* backend = nullptr;
  // The factory writes the backend it made into `backend`; the application built below registers
  // no DesktopState.
  auto made = test::test_backend_factory(&backend)();
  ASSERT_TRUE(made.has_value());
  auto app = shell::build_application(std::move(builder), shell::AppManifest{}, std::move(made).value());
  ASSERT_TRUE(app.has_value());
  const shell::ShellHandle handle = app.value().handle();
  const int lookup_line = __LINE__ + 1;
  const std::string lookup = programming_error_of([&] { (void)desktop_state(handle); });
  EXPECT_THAT(lookup, HasSubstr("kelo::app::DesktopState"));
  EXPECT_THAT(lookup, HasSubstr(here(lookup_line)));
}

TEST(DesktopStateLookup, StartUpRegistersItWithItsInitialValues) {
  // With run_setup false the setup step is left out, so the state shows only the values start-up
  // gives it.
  test::TestProgram program(test::TestProgram::Options{.hooks = {}, .run_setup = false, .prepare = {}});
  DesktopState& state = program.state();
  EXPECT_FALSE(state.last_url.lock()->has_value());
  EXPECT_EQ(state.load_generation.load(), 0u);
  EXPECT_EQ(*state.status.lock(), "opening");
  EXPECT_FALSE(state.update_check_running.load());
  EXPECT_FALSE(state.startup_check_done.load());
}

// Two attempts show that the poisoning stays and that each access reports its own line.
TEST(PoisonLock, AHolderThatUnwindsPoisonsEveryLaterAccess) {
  shell::PoisonLock<std::string> lock("whole");
  // The guard is still held when the exception leaves the block, which poisons the lock.
  try {
    auto guard = lock.lock();
    *guard = "half-writ";
    throw std::runtime_error("the holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(lock.is_poisoned());

  // Each access stops at its own place and never reaches the value.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // "never" proves that no attempt read the half-written value.
    std::string seen = "never";
    const int line = __LINE__ + 1;
    const std::string message = programming_error_of([&] { seen = *lock.lock(); });
    EXPECT_THAT(message, HasSubstr("poisoned")) << "attempt " << attempt;
    EXPECT_THAT(message, HasSubstr(here(line))) << "attempt " << attempt;
    EXPECT_EQ(seen, "never") << "attempt " << attempt;
  }
}

// Takes the lock while an exception is already in flight and leaves normally.
struct LocksDuringUnwinding {
  shell::PoisonLock<int>& lock;
  // The lock is taken and released inside a destructor run by unwinding; the guard itself does not
  // unwind, so nothing is poisoned.
  ~LocksDuringUnwinding() { *lock.lock() += 1; }
};

TEST(PoisonLock, OnlyAHolderThatUnwindsPoisons) {
  shell::PoisonLock<int> lock(1);
  { *lock.lock() = 2; }
  EXPECT_FALSE(lock.is_poisoned());

  // A holder inside a destructor that runs during unwinding finishes its
  // work normally: that is no failure of the holder.
  try {
    // Destroyed while the exception unwinds the try block, which adds 1 to the value 2 set above.
    LocksDuringUnwinding locker{lock};
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(lock.is_poisoned());
  // 2 from the plain write plus 1 from the destructor gives 3.
  EXPECT_EQ(*lock.lock(), 3);
}

}  // namespace
}  // namespace kelo::app
