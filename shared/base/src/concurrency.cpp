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

namespace {

// Helper threads kept parked between calls of parallel_for: waking a parked thread costs a small part of
// starting one. One call at a time uses them; a call made while they are busy starts threads of its own.
class Pool {
 public:
  static Pool& instance() {
    static Pool* pool = new Pool;  // never destroyed: its threads stay parked until the process ends
    return *pool;
  }

  std::unique_lock<std::mutex> try_claim() { return std::unique_lock(claim_, std::try_to_lock); }

  // With the pool claimed: `body` runs on the calling thread and on up to `helpers` parked threads that
  // wake before it ends; returns once every thread that joined has left it.
  void run(std::size_t helpers, const std::function<void()>& body, const std::string& name) {
    std::unique_lock lock(mu_);
    while (started_ < helpers) {
      NamedThread(name, [this] { serve(); }).detach();
      ++started_;
    }
    body_ = &body;
    name_ = &name;
    wanted_ = helpers;
    lock.unlock();
    wake_.notify_all();
    body();
    lock.lock();
    wanted_ = 0;  // helpers that have not woken yet stay parked
    left_.wait(lock, [this] { return busy_ == 0; });
    body_ = nullptr;
    name_ = nullptr;
  }

 private:
  void serve() {
    std::string current_name;
    std::unique_lock lock(mu_);
    for (;;) {
      wake_.wait(lock, [this] { return wanted_ > 0; });
      --wanted_;
      ++busy_;
      const std::function<void()>& body = *body_;
      if (*name_ != current_name) {
        current_name = *name_;
        platform::set_current_thread_name(current_name);
      }
      lock.unlock();
      body();
      lock.lock();
      if (--busy_ == 0) left_.notify_all();
    }
  }

  std::mutex claim_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable left_;
  const std::function<void()>* body_ = nullptr;
  const std::string* name_ = nullptr;
  std::size_t started_ = 0;
  std::size_t wanted_ = 0;
  std::size_t busy_ = 0;
};

}  // namespace

void parallel_for(std::size_t count, const std::function<void(std::size_t)>& task, unsigned threads,
                  const std::string& name) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t workers = std::min<std::size_t>(threads, count);
  std::atomic<std::size_t> next{0};
  std::mutex failure_mutex;
  std::exception_ptr failure;
  const std::function<void()> run = [&] {
    for (std::size_t i = next++; i < count; i = next++) {
      try {
        task(i);
      } catch (...) {
        std::lock_guard lock(failure_mutex);
        if (!failure) failure = std::current_exception();
      }
    }
  };
  if (workers <= 1) {
    run();
  } else if (auto claim = Pool::instance().try_claim()) {
    Pool::instance().run(workers - 1, run, name);
  } else {
    std::vector<NamedThread> helpers;
    for (std::size_t w = 1; w < workers; ++w) helpers.emplace_back(name, run);
    run();
  }  // joins the helpers
  if (failure) std::rethrow_exception(failure);
}

}  // namespace zv::concurrency
