#include "zelvaro/concurrency/concurrency.h"

#include "zelvaro/platform/threads.h"

namespace zv::concurrency {

NamedThread::NamedThread(std::string name, std::function<void()> body) : name_(std::move(name)) {
  thread_ = std::thread([n = name_, b = std::move(body)] {
    platform::set_current_thread_name(n);
    b();
  });
}

NamedThread::~NamedThread() {
  if (thread_.joinable()) thread_.join();
}

void NamedThread::join() {
  if (thread_.joinable()) thread_.join();
}

void NamedThread::detach() {
  if (thread_.joinable()) thread_.detach();
}

void start_daemon(std::string name, std::function<void()> body) {
  NamedThread t(std::move(name), std::move(body));
  t.detach();
}

}  // namespace zv::concurrency
