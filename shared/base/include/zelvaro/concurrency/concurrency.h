#pragma once
#include <chrono>
#include <cstddef>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace zv::concurrency {

// A thread with a logical name (kept in full; the OS name may be shorter). Detached threads are daemon
// threads: they end with the process.
class NamedThread {
 public:
  NamedThread() = default;
  NamedThread(std::string name, std::function<void()> body);
  NamedThread(NamedThread&&) noexcept = default;
  NamedThread& operator=(NamedThread&&) noexcept = default;
  ~NamedThread();  // joins when still joinable

  const std::string& name() const { return name_; }
  void join();
  void detach();
  bool joinable() const { return thread_.joinable(); }

 private:
  std::string name_;
  std::thread thread_;
};

// Starts a detached daemon thread.
void start_daemon(std::string name, std::function<void()> body);

// Runs task(0) .. task(count - 1), each once, on up to `threads` threads (0: one per core), the calling
// thread among them, and returns when every task has ended. Workers carry `name`; they are kept parked
// between calls rather than started for each. The first exception a task throws is rethrown once all have
// ended.
void parallel_for(std::size_t count, const std::function<void(std::size_t)>& task, unsigned threads = 0,
                  const std::string& name = "Zelvaro-worker");

// Multi-producer FIFO queue. pop_for waits up to the timeout; try_pop never waits.
template <typename T>
class Queue {
 public:
  void push(T value) {
    {
      std::lock_guard lock(mu_);
      items_.push_back(std::move(value));
    }
    cv_.notify_one();
  }
  std::optional<T> try_pop() {
    std::lock_guard lock(mu_);
    if (items_.empty()) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    return v;
  }
  template <typename Rep, typename Period>
  std::optional<T> pop_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, timeout, [&] { return !items_.empty(); })) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    return v;
  }
  T pop() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !items_.empty(); });
    T v = std::move(items_.front());
    items_.pop_front();
    return v;
  }
  bool empty() const {
    std::lock_guard lock(mu_);
    return items_.empty();
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> items_;
};

}  // namespace zv::concurrency
