// A text read by many threads at once: each reader's text is made after it asked, a crowd of readers shares a
// few texts, and a failure reaches the readers of that text only.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "zelvaro/cam/server/shared_read.h"

namespace zv::cam::server {
namespace {

TEST(SharedRead, EveryReaderGetsATextBegunAfterItAskedAndACrowdSharesThem) {
  std::atomic<int> begun{0};
  SharedRead shared([&] {
    const int number = ++begun;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return std::to_string(number);
  });
  constexpr int kReaders = 16;
  constexpr int kReads = 20;
  std::atomic<int> stale{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&] {
      for (int i = 0; i < kReads; ++i) {
        const int asked = begun.load();
        if (std::stoi(shared.read()) <= asked) ++stale;
      }
    });
  }
  for (auto& t : readers) t.join();
  EXPECT_EQ(stale.load(), 0) << "a text begun before its reader asked may miss a change";
  EXPECT_LT(begun.load(), kReaders * kReads / 2) << "readers that came together did not share";
}

TEST(SharedRead, AFailureReachesItsReadersAndTheNextTextIsMadeAgain) {
  std::atomic<bool> failing{true};
  std::atomic<int> made{0};
  SharedRead shared([&]() -> std::string {
    ++made;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (failing) throw std::runtime_error("brak");
    return "stan";
  });
  std::atomic<int> failures{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      try {
        shared.read();
      } catch (const std::runtime_error&) {
        ++failures;
      }
    });
  }
  for (auto& t : readers) t.join();
  EXPECT_EQ(failures.load(), 4);
  failing = false;
  const int before = made.load();
  EXPECT_EQ(shared.read(), "stan");
  EXPECT_EQ(made.load(), before + 1);
}

}  // namespace
}  // namespace zv::cam::server
