#include "zelvaro/cam/server/shared_read.h"

namespace zv::cam::server {

std::string SharedRead::read() {
  std::unique_lock guard(mutex_);
  // The text begun after this one arrived: the next one, whether or not one is being made now.
  const std::uint64_t wanted = started_ + 1;
  for (;;) {
    if (finished_ >= wanted) {
      if (failure_) std::rethrow_exception(failure_);
      const std::shared_ptr<const std::string> text = last_;
      guard.unlock();
      return *text;  // copied without the lock
    }
    if (making_) {
      made_.wait(guard);
      continue;
    }
    making_ = true;
    const std::uint64_t number = ++started_;
    guard.unlock();
    std::shared_ptr<const std::string> text;
    std::exception_ptr failure;
    try {
      text = std::make_shared<const std::string>(make_());
    } catch (...) {
      failure = std::current_exception();
    }
    guard.lock();
    last_ = std::move(text);
    failure_ = failure;
    finished_ = number;
    making_ = false;
    made_.notify_all();
  }
}

}  // namespace zv::cam::server
