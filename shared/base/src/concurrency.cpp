#include "zelvaro/concurrency/concurrency.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <vector>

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

void parallel_for(std::size_t count, const std::function<void(std::size_t)>& task, unsigned threads,
                  const std::string& name) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t workers = std::min<std::size_t>(threads, count);
  std::atomic<std::size_t> next{0};
  std::mutex failure_mutex;
  std::exception_ptr failure;
  auto run = [&] {
    for (std::size_t i = next++; i < count; i = next++) {
      try {
        task(i);
      } catch (...) {
        std::lock_guard lock(failure_mutex);
        if (!failure) failure = std::current_exception();
      }
    }
  };
  {
    std::vector<NamedThread> helpers;
    for (std::size_t w = 1; w < workers; ++w) helpers.emplace_back(name, run);
    run();
  }  // joins the helpers
  if (failure) std::rethrow_exception(failure);
}

}  // namespace zv::concurrency
