// The Tcl/Tk wrapper: words are never substituted, exceptions stop at the command boundary, timers can be
// cancelled, traces see every write, and worker threads reach the Tk thread only through post.
#include "zelvaro/app/tk/tk_app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace zv::tk {
namespace {

class TkWrapper : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
    tk = std::make_unique<TkApp>();
    tk->set_background_error_handler([this](const std::string& m) { errors.push_back(m); });
  }
  std::unique_ptr<TkApp> tk;
  std::vector<std::string> errors;
};

TEST_F(TkWrapper, UserTextIsNeverSubstituted) {
  const std::string hostile = "[destroy .] $env(HOME) {unbalanced \\";
  tk->call({"ttk::label", ".l", "-text", hostile});
  EXPECT_EQ(tk->call({".l", "cget", "-text"}), hostile);
  EXPECT_TRUE(tk->window_exists("."));
  tk->set_var("::zv::t", hostile);
  EXPECT_EQ(tk->get_var("::zv::t"), hostile);
}

TEST_F(TkWrapper, CommandExceptionsBecomeTclErrors) {
  std::string cmd = tk->command([](const std::vector<std::string>& args) -> std::string {
    if (args.empty()) throw std::runtime_error("zły argument");
    return args[0] + "!";
  });
  EXPECT_EQ(tk->call({cmd, "ok"}), "ok!");
  std::string result;
  EXPECT_FALSE(tk->try_call({cmd}, &result));
  EXPECT_EQ(result, "zły argument");
  EXPECT_THROW(tk->call({cmd}), TkError);
  // From an event binding the error goes to the background handler.
  tk->call({"after", "idle", cmd});
  tk->update();
  EXPECT_EQ(errors, std::vector<std::string>{"zły argument"});
}

TEST_F(TkWrapper, TimersRunOnceAndCanBeCancelled) {
  int fired = 0;
  tk->after(0, [&] { ++fired; });
  auto cancelled = tk->after(0, [&] { fired += 100; });
  auto idle = tk->after_idle([&] { fired += 1000; });
  tk->cancel(cancelled);
  tk->cancel(idle);
  tk->after_idle([&] { ++fired; });
  for (int i = 0; i < 5; ++i) tk->update();
  EXPECT_EQ(fired, 2);
}

TEST_F(TkWrapper, TracesSeeEveryWrite) {
  std::vector<std::string> seen;
  tk->set_var("::zv::v", "a");
  tk->trace_write("::zv::v", [&](const std::string& v) { seen.push_back(v); });
  tk->set_var("::zv::v", "b");
  tk->set_var("::zv::v", "b");
  tk->call({"set", "::zv::v", "c"});
  EXPECT_EQ(seen, (std::vector<std::string>{"b", "b", "c"}));
}

TEST_F(TkWrapper, WorkersPostToTheTkThread) {
  std::atomic<int> ran{0};
  std::thread::id tk_thread = std::this_thread::get_id();
  std::thread::id ran_on;
  std::thread worker([&] {
    for (int i = 0; i < 10; ++i) {
      tk->post([&] {
        ran_on = std::this_thread::get_id();
        ++ran;
      });
    }
  });
  worker.join();
  for (int i = 0; i < 100 && ran < 10; ++i) {
    tk->update();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(ran, 10);
  EXPECT_EQ(ran_on, tk_thread);
}

// A long task on the Tk thread repaints its window between steps: redraws and idle tasks run, while timers
// and work posted by other threads wait for the event loop.
TEST_F(TkWrapper, RepaintRunsIdleTasksOnlyAndLeavesTimersAndPostedWork) {
  std::vector<std::string> ran;
  tk->after(0, [&] { ran.push_back("timer"); });
  tk->after_idle([&] { ran.push_back("idle"); });
  std::thread worker([&] { tk->post([&] { ran.push_back("posted"); }); });
  worker.join();
  tk->call({"label", ".repaint", "-text", "a"});
  tk->call({"pack", ".repaint"});
  tk->repaint();
  EXPECT_EQ(ran, (std::vector<std::string>{"idle"}));
  EXPECT_EQ(tk->call({"winfo", "ismapped", ".repaint"}), "1");
  for (int i = 0; i < 100 && ran.size() < 3; ++i) {
    tk->update();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::sort(ran.begin(), ran.end());
  EXPECT_EQ(ran, (std::vector<std::string>{"idle", "posted", "timer"}));
}

TEST_F(TkWrapper, WrapperOfATopLevelIsItsNativeParent) {
  tk->call({"toplevel", ".t"});
  tk->call({"frame", ".t.f"});
  tk->call({"pack", ".t.f"});
  tk->update();
  auto wrapper = tk->toplevel_wrapper_id(".t");
  ASSERT_TRUE(wrapper);
  // Not the toplevel's own window (nor, without a reparenting window manager, what "wm frame" names),
  // and each top-level has a wrapper of its own.
  EXPECT_NE(*wrapper, std::stoull(tk->call({"winfo", "id", ".t"}), nullptr, 16));
  EXPECT_NE(*wrapper, std::stoull(tk->call({"wm", "frame", ".t"}), nullptr, 16));
  auto main_wrapper = tk->toplevel_wrapper_id(".");
  ASSERT_TRUE(main_wrapper);
  EXPECT_NE(*main_wrapper, *wrapper);
  EXPECT_FALSE(tk->toplevel_wrapper_id(".t.f"));  // no top-level
  tk->call({"destroy", ".t"});
  EXPECT_FALSE(tk->toplevel_wrapper_id(".t"));
  EXPECT_FALSE(tk->toplevel_wrapper_id(".missing"));
}

}  // namespace
}  // namespace zv::tk
