// Child processes through the test child program, the same on every system: arguments reach the child as
// given, both streams and the exit status come back, input is fed, and the time limit ends the whole tree.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "zelvaro/fs/fs.h"
#include "zelvaro/platform/console.h"
#include "zelvaro/platform/process.h"
#include "zelvaro/testing/testing.h"

namespace fs = std::filesystem;
using namespace zv::platform;

namespace {

std::string child_program() { return fs::path(ZV_TEST_CHILD).make_preferred().string(); }

TEST(CommandLine, QuotesAsTheMicrosoftRuntimeReadsIt) {
  struct Case {
    std::vector<std::string> argv;
    std::string line;
  };
  const Case cases[] = {
      {{"prog", "a", "b"}, R"(prog a b)"},
      {{"prog", ""}, R"(prog "")"},
      {{"prog", "a b", "tab\there"}, "prog \"a b\" \"tab\there\""},
      {{"prog", R"(say "hi")"}, R"(prog "say \"hi\"")"},
      {{"prog", R"(x\"y)"}, R"(prog x\\\"y)"},
      {{"prog", R"(C:\dir\file)"}, R"(prog C:\dir\file)"},
      {{"prog", R"(C:\My Dir\)"}, R"(prog "C:\My Dir\\")"},
      {{"prog", R"(trailing\)"}, R"(prog trailing\)"},
      {{"prog", R"(\\server\share)"}, R"(prog \\server\share)"},
      // A program name written in quotes keeps them: they are escaped like any other quote.
      {{R"("C:\Program Files\VORNIK.exe")", "--cli"}, R"("\"C:\Program Files\VORNIK.exe\"" --cli)"},
      {{"prog", "zażółć gęślą"}, "prog \"zażółć gęślą\""},
  };
  for (const Case& c : cases) EXPECT_EQ(windows_command_line(c.argv), c.line) << c.line;
}

TEST(Process, ArgumentsReachTheChildUnchanged) {
  const std::vector<std::string> words = {
      "plain",          "",           "two words",         "tab\tinside", R"(say "hi")", R"(x\"y)", R"(C:\My Dir\)",
      R"(\\srv\share)", "$HOME; [x]", "zażółć gęślą jaźń", "%PATH%",      "a&b|c>d"};
  std::vector<std::string> argv = {child_program(), "args"};
  argv.insert(argv.end(), words.begin(), words.end());
  const auto r = zv::testing::run_command(argv);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string expected;
  for (const auto& w : words) expected += "[" + w + "]\n";
  EXPECT_EQ(r.out, expected);
}

TEST(Process, RunReturnsStatusBothStreamsAndTakesInput) {
  const std::string input = "wejście\nz dwiema liniami";
  auto cat = zv::testing::run_command({child_program(), "cat"}, &input);
  EXPECT_EQ(cat.exit_code, 0);
  EXPECT_EQ(cat.out, input);
  auto failed = zv::testing::run_command({child_program(), "exit", "3", "błąd"});
  EXPECT_EQ(failed.exit_code, 3);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, "błąd");
  // More input than a pipe holds, while the child's output is drained at the same time.
  const std::string big(1 << 20, 'x');
  EXPECT_EQ(zv::testing::run_command({child_program(), "cat"}, &big).out.size(), big.size());
  EXPECT_THROW(zv::testing::run_command({(fs::path(ZV_TEST_CHILD).parent_path() / "missing-program").string()}),
               std::system_error);
}

TEST(Process, SpawnedChildGetsItsInputNowAndLater) {
  zv::testing::TempDir dir;
  SpawnSpec spec;
  spec.argv = {child_program(), "cat"};
  spec.output_append = dir / "worker.log";
  spec.stdin_data = "first ";
  EXPECT_EQ(Process::spawn(spec).wait(), 0);
  spec.keep_stdin_open = true;
  Process later = Process::spawn(spec);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(later.poll());  // still waiting for the rest of its input
  Process moved = std::move(later);
  moved.finish_input("second");
  EXPECT_EQ(moved.wait(), 0);
  EXPECT_THROW(moved.finish_input("again"), std::system_error);
  EXPECT_EQ(zv::testing::read_text(dir / "worker.log"), "first first second");
}

TEST(Process, TimeLimitEndsTheWholeTree) {
  zv::testing::TempDir dir;
  const fs::path marker = dir / "grandchild-lived";
  SpawnSpec spec;
  // The child starts a grandchild that would write the marker after two seconds, then hangs.
  spec.argv = {child_program(), "tree", marker.string()};
  const auto start = std::chrono::steady_clock::now();
  const auto r = run(spec, std::chrono::milliseconds(1500), std::chrono::milliseconds(300));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.out, "started\n");
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_FALSE(fs::exists(marker)) << "the grandchild outlived the time limit";
}

TEST(Process, StopFromAnotherThreadEndsTheRunAndItsTree) {
  zv::testing::TempDir dir;
  const fs::path marker = dir / "grandchild-lived";
  SpawnSpec spec;
  spec.argv = {child_program(), "tree", zv::fs::to_utf8(marker)};
  spec.stop = std::make_shared<RunStop>();
  std::thread stopper([stop = spec.stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    stop->stop();
  });
  const auto start = std::chrono::steady_clock::now();
  const auto r = run(spec, std::chrono::minutes(2), std::chrono::milliseconds(300));
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(50)) << "the stop did not end the run";
  EXPECT_TRUE(r.stopped);
  EXPECT_FALSE(r.timed_out);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_FALSE(fs::exists(marker)) << "the grandchild outlived the stop";
  // A switch thrown before the run ends the child as soon as it has started.
  const auto again = run(spec, std::chrono::minutes(2), std::chrono::milliseconds(300));
  EXPECT_TRUE(again.stopped);
  EXPECT_FALSE(again.timed_out);
}

TEST(Process, ChildTiedToItsStarterEndsWithIt) {
  zv::testing::TempDir dir;
  const fs::path marker = dir / "heir-lived";
  SpawnSpec spec;
  // The child starts a grandchild tied to it, which would write the marker after two seconds, and exits.
  spec.argv = {child_program(), "orphan", zv::fs::to_utf8(marker)};
  const auto r = run(spec, std::chrono::minutes(1), std::chrono::milliseconds(300));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "started\n");
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_FALSE(fs::exists(marker)) << "the grandchild outlived the process that started it";
}

TEST(Console, LinesFromAPipeAndCtrlCEndsAWait) {
  const std::string input = "pierwsza\r\ndruga\n\nostatnia bez końca";
  EXPECT_EQ(zv::testing::run_command({child_program(), "lines"}, &input).out,
            "[pierwsza]\n[druga]\n[]\n[ostatnia bez końca]\n");

  console::install_interrupt_handler();
  std::thread presser([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    console::request_interrupt();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(console::sleep_interruptible(std::chrono::seconds(30)), console::Interrupted);
  presser.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(console::interrupted());
  console::clear_interrupt();
  EXPECT_FALSE(console::interrupted());
  console::sleep_interruptible(std::chrono::milliseconds(10));  // returns normally again
}

}  // namespace
