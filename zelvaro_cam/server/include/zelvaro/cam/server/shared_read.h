#pragma once
// One text read by many threads at once, made once for all the readers waiting together.

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace zv::cam::server {

// A reader gets a text that was made after it asked: a text being made when it arrives may miss a change
// finished just before, so it waits for the next one. Readers that arrive while one text is being made all share
// the next, so a crowd of readers makes the text about twice instead of once each, and holds whatever lock
// `make` takes that much less. A failure of `make` goes to every reader of that text.
class SharedRead {
 public:
  explicit SharedRead(std::function<std::string()> make) : make_(std::move(make)) {}

  std::string read();

 private:
  std::function<std::string()> make_;
  std::mutex mutex_;
  std::condition_variable made_;
  bool making_ = false;
  std::uint64_t started_ = 0;   // texts begun
  std::uint64_t finished_ = 0;  // the number of the last text finished
  std::shared_ptr<const std::string> last_;
  std::exception_ptr failure_;  // of the last text, instead of it
};

}  // namespace zv::cam::server
