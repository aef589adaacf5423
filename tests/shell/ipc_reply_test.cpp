// Page-call replies: one answer reaches the page, whoever answers and however
// often, and a call nobody answers is rejected instead of left pending.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/shell.h"
#include "platform/testing/test_backend.h"

namespace kelo::shell {
namespace {

using Answer = kelo::Result<std::string, std::string>;

// Flattens an Answer into a tagged string so lists of answers compare with EXPECT_EQ. The expected
// rows show values arriving as JSON text (a string resolves as "value:\"first\"", nullptr as
// "value:null") and errors arriving as plain text.
std::string show(const Answer& answer) { return answer ? "value:" + answer.value() : "error:" + answer.error(); }

// A shell whose only command is handled by `handler`, with one window "main".
class ReplyTest : public ::testing::Test {
 protected:
  // Each call makes a fresh application and "main" window, and emplace replaces any earlier app_.
  // The backend's ownership passes to build_application, so backend_ is a raw pointer into it.
  void build(std::function<bool(IpcRequest)> handler) {
    auto backend = std::make_unique<testing::TestBackend>();
    backend_ = backend.get();
    ShellBuilder builder;
    builder.invoke_handler(std::move(handler));
    auto app = build_application(std::move(builder), AppManifest{}, std::move(backend));
    ASSERT_TRUE(app) << app.error().message;
    app_.emplace(std::move(app).value());
    ShellWindowSettings settings;
    settings.label = "main";
    settings.start_page = StartPage::local("index.html");
    ASSERT_TRUE(build_shell_window(app_->handle(), std::move(settings)));
  }

  // Every answer the page got for one call, after the loop settled.
  std::vector<std::string> call() {
    auto answers = std::make_shared<std::vector<std::string>>();
    // The loop runs for the full 100 ms with a predicate that never holds. This gathers every
    // answer that arrives in that time, late duplicates included, not just the first.
    backend_->page_call("main", "act", "null", [answers](Answer answer) { answers->push_back(show(answer)); });
    (void)backend_->run_until([] { return false; }, std::chrono::milliseconds(100));
    return *answers;
  }

  testing::TestBackend* backend_ = nullptr;
  std::optional<ShellApp> app_;
};

// In each case the handler answers through its IpcReply in a different order, and answered() must
// be true after the first answer. The page must receive exactly one entry, and that entry is the
// first answer.
TEST_F(ReplyTest, OnlyTheFirstAnswerReachesThePage) {
  const struct {
    const char* name;
    std::function<void(const IpcReply&)> answer;
    std::string expected;
  } cases[] = {
      {"resolved twice",
       [](const IpcReply& r) {
         r.resolve("first");
         r.resolve("second");
       },
       "value:\"first\""},
      {"resolved, then rejected",
       [](const IpcReply& r) {
         r.resolve(1);
         r.reject("late");
       },
       "value:1"},
      {"rejected, then resolved",
       [](const IpcReply& r) {
         r.reject("no");
         r.resolve(true);
       },
       "error:no"},
      {"a copy answers after the original",
       [](const IpcReply& r) {
         // The copy shares the call with the original: once r has resolved, the copy's later
         // reject does not reach the page.
         IpcReply copy = r;
         r.resolve(nullptr);
         copy.reject("copy");
       },
       "value:null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // build runs once per case, so each case gets its own application, window and handler.
    build([&c](IpcRequest request) {
      c.answer(request.reply);
      EXPECT_TRUE(request.reply.answered());
      return true;
    });
    EXPECT_EQ(call(), std::vector<std::string>{c.expected});
  }
}

// The handler keeps the reply without answering it. The ASSERT right after page_call shows that
// the handler has already run by then. Four threads are released together through an atomic flag:
// odd ones resolve and even ones reject. After the first answer lands, the loop runs another 20 ms
// so any second answer would be counted.
TEST_F(ReplyTest, ThreadsRacingToAnswerGetOneAnswerThrough) {
  std::vector<IpcReply> kept;
  build([&kept](IpcRequest request) {
    kept.push_back(request.reply);
    return true;
  });
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    auto answers = std::make_shared<std::vector<std::string>>();
    backend_->page_call("main", "act", "null", [answers](Answer answer) { answers->push_back(show(answer)); });
    ASSERT_EQ(kept.size(), 1u);
    // Copying the reply before clearing kept holds the call open, and each racer then captures its
    // own copy by value.
    const IpcReply reply = kept.back();
    kept.clear();
    std::atomic<bool> go{false};
    std::vector<std::thread> racers;
    for (int i = 0; i < 4; ++i) {
      racers.emplace_back([&go, reply, i] {
        while (!go.load()) std::this_thread::yield();
        if (i % 2) {
          reply.resolve(i);
        } else {
          reply.reject(std::to_string(i));
        }
      });
    }
    go.store(true);
    for (auto& racer : racers) racer.join();
    // This waits until some answer has arrived. The extra 20 ms run that follows catches a second
    // answer that would break the one-answer rule.
    ASSERT_TRUE(backend_->run_until([&] { return !answers->empty(); }));
    (void)backend_->run_until([] { return false; }, std::chrono::milliseconds(20));
    EXPECT_EQ(answers->size(), 1u);
  }
}

// When every copy of a reply is gone without an answer, the page gets unanswered_call_error as a
// rejection. Here the handler drops its request, so the rejection comes at once.
TEST_F(ReplyTest, ACallDroppedUnansweredIsRejected) {
  const std::string rejected = "error:" + std::string(unanswered_call_error);
  // At once, by the handler that took it.
  build([](IpcRequest) { return true; });
  EXPECT_EQ(call(), std::vector<std::string>{rejected});

  // Later, by a worker thread that held the last copy: the rejection still
  // reaches the page through the loop.
  std::optional<IpcReply> kept;
  build([&kept](IpcRequest request) {
    kept = request.reply;
    return true;
  });
  auto answers = std::make_shared<std::vector<std::string>>();
  backend_->page_call("main", "act", "null", [answers](Answer answer) { answers->push_back(show(answer)); });
  // run_pending runs only the work already queued. The call stays open because kept still holds a
  // copy of the reply.
  backend_->run_pending();
  EXPECT_TRUE(answers->empty()) << "the call is still open while a reply is held";
  // The last copy moves into the thread's lambda and is destroyed when that thread ends, off the
  // loop thread. kept.reset then drops the moved-from value, and the rejection must come back
  // through the loop.
  std::thread([reply = std::move(*kept)] {}).join();
  kept.reset();
  ASSERT_TRUE(backend_->run_until([&] { return !answers->empty(); }));
  EXPECT_EQ(*answers, std::vector<std::string>{rejected});

  // A call that was answered is not rejected when its reply goes.
  build([](IpcRequest request) {
    request.reply.resolve("done");
    return true;
  });
  EXPECT_EQ(call(), std::vector<std::string>{"value:\"done\""});
}

}  // namespace
}  // namespace kelo::shell
