#include "zelvaro/cam/server/serve.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <list>
#include <map>
#include <optional>
#include <mutex>
#include <system_error>
#include <thread>

#include "zelvaro/cam/server/exchange.h"
#include "zelvaro/cam/server/http.h"
#include "zelvaro/crypto/crypto.h"
#include "zelvaro/fs/fs.h"
#include "zelvaro/platform/memory.h"
#include "zelvaro/platform/paths.h"
#include "zelvaro/platform/sockets.h"
#include "zelvaro/platform/threads.h"
#include "zelvaro/text/number_format.h"
#include "zelvaro/text/utf8.h"

namespace zv::cam::server {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Open connections at most (each has a thread of its own that reads, writes and answers the cheap requests);
// fewer when the process may open few files. A connection beyond the bound pushes out the oldest one that waits
// for its client (see CamServer::Impl::start_connection), or is refused when none does.
constexpr std::size_t kMaxConnections = 1024;
// Threads that carry out the operations that change the project or plan a plate, and build their large replies.
// Most operations wait for the one application lock, so a few threads keep it busy; more would only hold more
// memory.
constexpr std::size_t kWorkers = 3;

std::size_t connection_bound() {
  const std::size_t files = zv::platform::open_files_limit();
  return std::max<std::size_t>(16, std::min(kMaxConnections, files / 2));
}

// The operations' threads. run() hands one job over and waits for it. A job goes to the thread that finished
// its last job most recently: the memory a large operation (a plate's planning) freed stays with the thread that
// freed it, ready for the next one, so jobs one after another keep reusing one thread's memory instead of each
// thread holding as much again.
class WorkPool {
 public:
  explicit WorkPool(std::size_t n) : workers_(n) {
    for (auto& w : workers_) w.thread = std::thread([this, &w] { work(w); });
  }
  ~WorkPool() {
    {
      std::lock_guard guard(mutex_);
      ending_ = true;
    }
    for (auto& w : workers_) w.wake.notify_one();
    for (auto& w : workers_) w.thread.join();
  }
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  void run(const std::function<void()>& fn) {
    Job job;
    job.fn = &fn;
    std::unique_lock guard(mutex_);
    if (idle_.empty()) {
      queue_.push_back(&job);
    } else {
      Worker* w = idle_.back();
      idle_.pop_back();
      w->job = &job;
      w->wake.notify_one();
    }
    job.finished.wait(guard, [&] { return job.done; });
  }

 private:
  struct Job {
    const std::function<void()>* fn = nullptr;
    bool done = false;
    std::condition_variable finished;
  };
  struct Worker {
    std::thread thread;
    Job* job = nullptr;
    std::condition_variable wake;
  };

  void work(Worker& self) {
    zv::platform::set_current_thread_name("zelvaro-cam-work");
    std::unique_lock guard(mutex_);
    for (;;) {
      if (!self.job && !queue_.empty()) {
        self.job = queue_.front();
        queue_.pop_front();
      }
      if (!self.job) {
        if (ending_) return;
        idle_.push_back(&self);
        self.wake.wait(guard, [&] { return ending_ || self.job != nullptr; });
        if (!self.job) {
          idle_.erase(std::find(idle_.begin(), idle_.end(), &self));
          return;
        }
      }
      Job* job = self.job;
      self.job = nullptr;
      guard.unlock();
      (*job->fn)();  // the handler never throws
      guard.lock();
      job->done = true;
      job->finished.notify_one();
      // The job's request and working values were freed on this thread, some after the project itself: their
      // memory is merged now, while the reply goes out, and not by this thread's next job.
      guard.unlock();
      zv::platform::merge_freed_memory();
      guard.lock();
    }
  }

  std::mutex mutex_;
  std::deque<Job*> queue_;
  std::vector<Worker*> idle_;  // the thread idle for the shortest time last
  bool ending_ = false;
  std::deque<Worker> workers_;
};

// The threads that carry connections from their complete head to their sent reply. Tasks wait in order for a
// free thread; a thread of their own is started for the tasks that find none, by a thread that does only that,
// so a burst of connections costs their taker no thread starts. A thread that has finished a task waits a
// while for the next instead of ending; one left idle for kIdleLinger ends, and so does one that would make more
// than kMaxIdle wait. A task is a movable callable that can be made empty.
template <class Task>
class ConnectionThreads {
 public:
  static constexpr auto kIdleLinger = std::chrono::seconds(10);
  static constexpr std::size_t kMaxIdle = 64;

  ConnectionThreads() : starter_([this] { start_threads(); }) {}
  ~ConnectionThreads() { end(); }
  ConnectionThreads(const ConnectionThreads&) = delete;
  ConnectionThreads& operator=(const ConnectionThreads&) = delete;

  void run(Task task) {
    std::unique_lock guard(mutex_);
    pending_.push_back(std::move(task));
    const bool idle = idle_ > 0;
    const bool short_of = short_of_threads();
    guard.unlock();
    // After the unlock, so that the thread woken does not wait for the lock at once.
    if (idle) wake_.notify_one();
    if (short_of) start_.notify_one();
  }

  // Lets the idle threads end and waits for every thread. Call once no task is waiting.
  void end() {
    {
      std::lock_guard guard(mutex_);
      if (ending_) return;
      ending_ = true;
    }
    wake_.notify_all();
    start_.notify_all();
    starter_.join();
    // Nothing adds to the list any more.
    for (auto& t : threads_) t.thread.join();
    threads_.clear();
  }

 private:
  struct Thread {
    std::thread thread;
  };
  using Entry = typename std::list<Thread>::iterator;

  bool short_of_threads() const { return pending_.size() > idle_ + starting_; }

  void start_threads() {
    zv::platform::set_current_thread_name("zelvaro-cam-new");
    std::unique_lock guard(mutex_);
    for (;;) {
      start_.wait(guard, [&] { return ending_ || !finished_.empty() || short_of_threads(); });
      if (ending_) return;
      reap(guard);
      while (short_of_threads() && !ending_) {
        ++starting_;
        threads_.emplace_back();
        const Entry entry = std::prev(threads_.end());
        guard.unlock();
        try {
          entry->thread = std::thread([this, entry] { serve(entry); });
          guard.lock();
        } catch (const std::system_error&) {
          // No thread to be had now: the tasks wait for a thread to come free, or for the next try.
          guard.lock();
          --starting_;
          threads_.erase(entry);
          start_.wait_for(guard, std::chrono::milliseconds(20), [&] { return ending_; });
        }
      }
    }
  }

  void serve(Entry self) {
    zv::platform::set_current_thread_name("zelvaro-cam-conn");
    std::unique_lock guard(mutex_);
    --starting_;
    for (;;) {
      if (!pending_.empty()) {
        Task task = std::move(pending_.front());
        pending_.pop_front();
        guard.unlock();
        task();
        task = Task();
        guard.lock();
        continue;
      }
      if (idle_ >= kMaxIdle || ending_) break;
      ++idle_;
      wake_.wait_for(guard, kIdleLinger, [&] { return ending_ || !pending_.empty(); });
      --idle_;
      if (pending_.empty()) break;
    }
    if (ending_) return;  // end() joins every thread
    finished_.push_back(self);
    start_.notify_one();
  }

  // Joins the threads that have ended on their own.
  void reap(std::unique_lock<std::mutex>& guard) {
    std::vector<Entry> done;
    done.swap(finished_);
    if (done.empty()) return;
    guard.unlock();
    for (Entry e : done) e->thread.join();
    guard.lock();
    for (Entry e : done) threads_.erase(e);
  }

  std::mutex mutex_;
  std::condition_variable wake_;   // idle threads wait here for tasks
  std::condition_variable start_;  // the starter waits here for tasks short of a thread
  std::deque<Task> pending_;
  std::size_t idle_ = 0;
  std::size_t starting_ = 0;
  bool ending_ = false;
  std::list<Thread> threads_;
  std::vector<Entry> finished_;
  std::thread starter_;  // last: it starts once the rest is made
};

// A body read in full before the request was handed to a worker.
class ReadBody final : public BodySource {
 public:
  ReadBody(std::string bytes, bool complete) : bytes_(std::move(bytes)), complete_(complete) {}
  bool read(std::size_t length, std::string& out) override {
    if (!complete_ || bytes_.size() != length) return false;
    complete_ = false;
    out = std::move(bytes_);
    return true;
  }
  void drain(std::size_t) override {}

 private:
  std::string bytes_;
  bool complete_;
};

// Running servers by data folder.
std::mutex registry_mutex;
std::map<std::string, std::weak_ptr<CamServer::Impl>> registry;

std::string registry_key(const stdfs::path& dir) {
  std::error_code ec;
  stdfs::path abs = stdfs::absolute(dir, ec);
  stdfs::path canon = stdfs::weakly_canonical(ec ? dir : abs, ec);
  return zv::fs::to_utf8(ec ? abs : canon);
}

}  // namespace

struct CamServer::Impl {
  // Ends last: no other process writes the data folder while anything below may.
  std::unique_ptr<DataFolderLock> folder_lock;
  ServeOptions options;
  std::string key;
  std::unique_ptr<CamApplication> app;
  std::unique_ptr<RequestHandler> handler;
  zv::platform::Socket listener;
  int port = 0;
  std::string url;
  std::atomic<bool> stop_requested{false};
  std::atomic<bool> loop_entered{false};
  std::atomic<bool> loop_left{false};
  std::unique_ptr<WorkPool> workers;

  // Open connections, oldest first. The serving loop follows a connection while it waits for its client: while
  // its head comes in, and after its reply while the client reads it and closes (the connection "lingers"). From
  // its complete head to its reply sent it is carried by a connection thread ("on a thread"). A connection that
  // waits for its client can be pushed out for a new one, and so can one whose reply the client has not taken
  // for kSendStall; one whose request is being carried out, or whose reply is going out, is kept.
  struct Connection {
    explicit Connection(zv::platform::Socket s) : socket(std::move(s)), handle(socket.handle()) {}
    zv::platform::Socket socket;
    std::intptr_t handle;
    std::list<Connection>::iterator self;
    // Under connections_mutex.
    bool on_thread = false;
    ExchangePhase phase = ExchangePhase::head;
    bool pushed_out = false;
    Clock::time_point last_sent{};
    std::size_t owed = 0;  // the bytes of a refused body to drop, given back with the connection
    // The loop's own, while the connection is not on a thread.
    std::string received;
    HeadScanner scanner;
    std::optional<Linger> linger;
    bool counted = true;  // false: a refused connection, lingering outside the bound
    bool timed = false;
    std::multimap<Clock::time_point, Connection*>::iterator timer;
  };
  static constexpr auto kSendStall = std::chrono::seconds(5);
  // Replies go out in blocks of this size, each one counting as progress.
  static constexpr std::size_t kSendBlock = 65536;
  // Refused connections lingering until their client has read the refusal, at most.
  static constexpr std::size_t kMaxRefusedLingering = 256;
  // Connections taken from the listen queue at one go before the others' bytes are looked at.
  static constexpr int kAcceptBatch = 256;

  std::mutex connections_mutex;
  std::condition_variable connections_ended;
  std::list<Connection> connections;
  std::size_t pushed_out = 0;  // connections in the list pushed out but not yet ended
  std::size_t bound = connection_bound();
  std::vector<Connection*> given_back;  // connections whose reply is sent, for the loop to linger
  bool ending = false;                  // the loop ends: connections are no longer given back

  // The loop's own.
  zv::platform::SocketPoller poller;
  std::list<Connection> refused;  // refused connections lingering, not counted in the bound
  std::multimap<Clock::time_point, Connection*> timers;
  Clock::time_point accept_again{};  // out of file descriptors: the listen queue waits until then
  bool accepting = false;

  void serve_loop() {
    loop_entered = true;
    std::vector<void*> ready(512);
    while (!stop_requested) {
      take_given_back();
      Clock::time_point now = Clock::now();
      if (!accepting && now >= accept_again) {
        poller.add(listener, nullptr);
        accepting = true;
      }
      auto wait = std::chrono::milliseconds(50);
      if (!timers.empty())
        wait = std::clamp(std::chrono::ceil<std::chrono::milliseconds>(timers.begin()->first - now),
                          std::chrono::milliseconds(0), wait);
      const std::size_t n = poller.wait(ready, wait);
      // The connections' bytes first: taking new connections may close connections of this round.
      bool listener_ready = false;
      for (std::size_t i = 0; i < n; ++i) {
        if (ready[i] == nullptr)
          listener_ready = true;
        else
          readable(*static_cast<Connection*>(ready[i]));
      }
      if (listener_ready) take_connections();
      now = Clock::now();
      while (!timers.empty() && timers.begin()->first <= now) close_waiting(*timers.begin()->second);
    }
    if (accepting) poller.remove(listener);
    listener.close();
    while (!refused.empty()) close_waiting(refused.front());
    end_connections();
    connection_threads.end();
    // The store's own thread has closed the old backups of the last saves before the server counts as stopped.
    app->store().wait_for_writes();
    leave();
  }

  // The server has stopped: nothing of it writes the data folder any more, so its hold on the folder is let
  // go now, not only when the server object goes, and another start (in this program or another) may open it.
  void leave() {
    folder_lock.reset();
    loop_left = true;
  }

  void set_timer(Connection& c, Clock::time_point when) {
    if (c.timed) timers.erase(c.timer);
    c.timer = timers.emplace(when, &c);
    c.timed = true;
  }

  // Takes the waiting connections from the listen queue, a batch at a time.
  void take_connections() {
    for (int i = 0; i < kAcceptBatch; ++i) {
      zv::platform::Accepted next = zv::platform::accept_connection(listener, std::chrono::milliseconds(0));
      if (next.out_of_descriptors) {
        // Nothing can be accepted until a connection ends; the queue waits instead of being asked again at once.
        poller.remove(listener);
        accepting = false;
        accept_again = Clock::now() + std::chrono::milliseconds(50);
        return;
      }
      if (!next.socket.valid()) return;
      start_connection(std::move(next.socket));
    }
  }

  void start_connection(zv::platform::Socket socket) {
    Connection* c = nullptr;
    {
      std::unique_lock guard(connections_mutex);
      if (connections.size() - pushed_out >= bound) {
        // The oldest connection that waits for its client makes room. When every connection is being served,
        // the new one is refused with an answer rather than closed without one.
        const Clock::time_point now = Clock::now();
        auto oldest = std::find_if(connections.begin(), connections.end(),
                                   [&](const Connection& o) { return waits_for_client(o, now); });
        if (oldest == connections.end()) {
          guard.unlock();
          refuse(std::move(socket));
          return;
        }
        if (oldest->on_thread) {
          push_out(*oldest);
        } else {
          guard.unlock();
          close_waiting(*oldest);
          guard.lock();
        }
      }
      c = &connections.emplace_back(std::move(socket));
      c->self = std::prev(connections.end());
    }
    poller.add(c->socket, c);
    set_timer(*c, Clock::now() + kHeadTime);
    // A client that sent its request with its connection has it looked at now, not after a round of the poller.
    readable(*c);
  }

  // The bytes that have come on a connection the loop follows.
  void readable(Connection& c) {
    char chunk[16384];
    if (c.linger) {
      // Dropped until the client closes; a few reads at a time, so that one client does not hold the loop.
      for (int i = 0; i < 4; ++i) {
        const long n = zv::platform::receive_now(c.socket, chunk, sizeof chunk);
        if (n == zv::platform::kNothingYet) break;
        if (n <= 0) return close_waiting(c);
        c.linger->dropped(static_cast<std::size_t>(n), Clock::now());
      }
      set_timer(c, c.linger->deadline());
      return;
    }
    const long n = zv::platform::receive_now(c.socket, chunk, sizeof chunk);
    if (n == zv::platform::kNothingYet) return;
    if (n <= 0) return close_waiting(c);  // closed or failed before its head was complete: nobody to answer
    c.received.append(chunk, static_cast<std::size_t>(n));
    c.scanner.scan(c.received);
    if (c.scanner.head_size() != 0 || c.scanner.refusal() != 0) to_thread(c);
  }

  // A complete (or refused) head: the connection goes to a connection thread. Until a thread takes it up it
  // still only waits, and can be pushed out like a connection whose head is coming in.
  void to_thread(Connection& c) {
    poller.remove(c.socket);
    timers.erase(c.timer);
    c.timed = false;
    {
      std::lock_guard guard(connections_mutex);
      c.on_thread = true;
      c.phase = ExchangePhase::head;
    }
    connection_threads.run(ConnectionTask{this, &c});
  }

  // Connections whose reply has been sent come back to the loop, which lingers until their clients close.
  void take_given_back() {
    std::vector<Connection*> back;
    {
      std::lock_guard guard(connections_mutex);
      if (given_back.empty()) return;
      back.swap(given_back);
      for (Connection* c : back) c->on_thread = false;
    }
    const Clock::time_point now = Clock::now();
    for (Connection* c : back) {
      if (c->pushed_out) {
        close_waiting(*c);
        continue;
      }
      c->linger.emplace(c->owed, now);
      poller.add(c->socket, c);
      set_timer(*c, c->linger->deadline());
    }
  }

  // Closes a connection the loop follows (not one on a thread).
  void close_waiting(Connection& c) {
    if (c.timed) timers.erase(c.timer);
    c.timed = false;
    if (!c.pushed_out) poller.remove(c.socket);  // a pushed-out connection came back from a thread unfollowed
    c.socket.close();
    if (!c.counted) {
      refused.erase(c.self);
      return;
    }
    std::lock_guard guard(connections_mutex);
    if (c.pushed_out) --pushed_out;
    connections.erase(c.self);
    connections_ended.notify_all();
  }

  // A connection's bytes through its socket, its phases kept in its entry of the connection list.
  struct SocketTransport final : Transport {
    Impl& server;
    Connection& self;
    SocketTransport(Impl& s, Connection& c) : server(s), self(c) {}

    long receive(char* data, std::size_t size, Clock::time_point deadline) override {
      return zv::platform::receive(self.socket, data, size, deadline);
    }
    bool send(std::span<const std::string_view> parts, Clock::time_point deadline) override {
      std::vector<std::string_view> block;
      std::size_t in_block = 0;
      const auto flush = [&] {
        if (block.empty()) return true;
        const bool ok = zv::platform::send_all(self.socket, block, deadline);
        block.clear();
        in_block = 0;
        std::lock_guard guard(server.connections_mutex);
        self.last_sent = Clock::now();
        return ok;
      };
      for (std::string_view part : parts) {
        while (!part.empty()) {
          const std::size_t take = std::min(part.size(), kSendBlock - in_block);
          block.push_back(part.substr(0, take));
          in_block += take;
          part.remove_prefix(take);
          if (in_block == kSendBlock && !flush()) return false;
        }
      }
      return flush();
    }
    void end_sending() override { zv::platform::shutdown_send(self.socket); }
    bool enter(ExchangePhase phase) override {
      std::lock_guard guard(server.connections_mutex);
      if (self.pushed_out) return false;
      self.phase = phase;
      if (phase == ExchangePhase::send) self.last_sent = Clock::now();
      return true;
    }
  };

  // One connection's work on a connection thread: the request and its reply. The connection then goes back to
  // the loop, or ends here when it has nothing more to wait for.
  struct ConnectionTask {
    Impl* server = nullptr;
    Connection* c = nullptr;
    void operator()() {
      std::optional<std::size_t> owed;
      {
        SocketTransport transport(*server, *c);
        owed =
            answer_exchange(transport, std::move(c->received), c->scanner,
                            [this](const Request& request, BodySource& body) { return server->answer(request, body); });
      }
      std::lock_guard guard(server->connections_mutex);
      if (owed && !c->pushed_out && !server->ending) {
        c->owed = *owed;
        server->given_back.push_back(c);
        return;
      }
      c->socket.close();
      if (c->pushed_out) --server->pushed_out;
      server->connections.erase(c->self);
      server->connections_ended.notify_all();
    }
  };
  ConnectionThreads<ConnectionTask> connection_threads;

  static bool waits_for_client(const Connection& c, Clock::time_point now) {
    if (c.pushed_out) return false;
    if (!c.on_thread) return true;
    switch (c.phase) {
      case ExchangePhase::head:
      case ExchangePhase::body:
      case ExchangePhase::close:
        return true;
      case ExchangePhase::send:
        return now - c.last_sent >= kSendStall;
      case ExchangePhase::work:
        return false;
    }
    return false;
  }

  // Ends a connection on a thread: the thread's wait on it ends at once.
  void push_out(Connection& c) {
    zv::platform::shutdown_both(c.handle);
    c.pushed_out = true;
    ++pushed_out;
  }

  // The busy refusal, sent on the loop's thread: it fits the new socket's buffer at once.
  void refuse(zv::platform::Socket socket) {
    if (!socket.valid()) return;
    const Reply reply = refusal_reply(503);
    const std::string head = reply_head(reply);
    if (!zv::platform::send_all(socket, {head, reply.body}, Clock::now() + std::chrono::milliseconds(20))) return;
    zv::platform::shutdown_send(socket);
    if (refused.size() >= kMaxRefusedLingering) close_waiting(refused.front());
    Connection& c = refused.emplace_back(std::move(socket));
    c.self = std::prev(refused.end());
    c.counted = false;
    const Clock::time_point now = Clock::now();
    c.linger.emplace(0, now);
    poller.add(c.socket, &c);
    set_timer(c, c.linger->deadline());
  }

  // Ends every connection: those the loop follows at once, those on threads once their threads let them go. A
  // request being carried out still gets its reply.
  void end_connections() {
    std::vector<Connection*> waiting;
    {
      std::lock_guard guard(connections_mutex);
      ending = true;
      const Clock::time_point now = Clock::now();
      for (auto& c : connections) {
        if (!c.on_thread)
          waiting.push_back(&c);
        else if (waits_for_client(c, now))
          push_out(c);
      }
    }
    for (Connection* c : waiting) close_waiting(*c);
    for (;;) {
      take_given_back();
      std::unique_lock guard(connections_mutex);
      if (connections.empty()) return;
      if (given_back.empty()) connections_ended.wait(guard, [&] { return connections.empty() || !given_back.empty(); });
    }
  }

  // The reply to one parsed request. The operations that change the project or plan a plate run on the work
  // threads, where their large replies are made; the state read (the text kept since the last change, or made
  // again under the lock after one), checks, health, front-end files and the folder choice (which waits for the
  // operator) stay on the connection's thread.
  Reply answer(const Request& request, BodySource& source) {
    const std::string_view path = route_path(request.target);
    const bool post = request.method == "POST";
    if (!post || path == "/api/select-output-directory" || !handler->request_ok(request))
      return handler->handle(request, source);
    // A POST from the page: its body is read here, so no worker waits for a slow client.
    const std::optional<long long> length = content_length(request);
    const bool readable = length && *length > 0 && static_cast<unsigned long long>(*length) <= MAX_BODY &&
                          request.values("Transfer-Encoding").empty();
    std::string bytes;
    bool complete = false;
    if (readable) complete = source.read(static_cast<std::size_t>(*length), bytes);
    ReadBody body(std::move(bytes), complete);
    return on_worker([&] { return handler->handle(request, body); });
  }

  template <class Fn>
  Reply on_worker(Fn&& fn) {
    Reply reply;
    workers->run([&] { reply = fn(); });
    return reply;
  }

  void stop() {
    stop_requested = true;
    // A request waiting for the operator's folder choice would keep the loop from ending: its window closes.
    if (app) app->end_folder_windows();
    if (!loop_entered) return;
    while (!loop_left) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
};

stdfs::path static_dir() { return zv::platform::executable_dir() / "zelvaro_cam" / "static"; }

stdfs::path data_folder(const std::optional<stdfs::path>& data_dir) {
  if (data_dir && !data_dir->empty()) return zv::platform::expand_home(*data_dir);
  return zv::platform::cam_default_data_dir();
}

Value load_initial_exports(Store& store, const std::vector<stdfs::path>& paths, const std::string& project_name,
                           const CamEngine& engine) {
  std::vector<stdfs::path> files;
  for (const auto& p : paths) {
    std::error_code ec;
    stdfs::path abs = stdfs::absolute(zv::platform::expand_home(p), ec);
    files.push_back(ec ? p : abs);
  }
  if (files.empty() || files.size() > 100) throw CamError("Przekaż 1–100 płyt DXF z Zelvaro.");
  const Value& machine = store.machine();
  Value project = blank_project(text_value(Value(project_name), "Nazwa projektu"), machine.value("id", std::string()));
  project["revision"] = store.project()["revision"].get<std::int64_t>() + 1;
  std::vector<std::pair<std::size_t, std::vector<std::string>>> noted;
  for (const auto& file : files) {
    const std::string name = zv::fs::to_utf8(file.filename());
    std::error_code ec;
    if (zv::text::lower(zv::fs::to_utf8(file.extension())) != ".dxf" || !stdfs::is_regular_file(file, ec))
      throw CamError("Brak pliku płyty DXF: " + name);
    std::string text = zv::fs::read_file(file);
    if (!zv::text::is_valid_utf8(text))
      throw std::runtime_error("Plik „" + name + "” nie jest zapisany w kodowaniu UTF-8.");
    if (!engine.import_sheet) throw CamError("Import arkuszy DXF jest niedostępny.");
    CamEngine::ImportedSheet imported = engine.import_sheet(text, name, machine);
    project["plates"].push_back(*imported.plate);
    noted.emplace_back(project["plates"].size() - 1, std::move(imported.warnings));
  }
  store.set_project(normalize_project(project));
  store.persist();
  // By the plate ids as the stored project has them.
  const Value& plates = store.project()["plates"];
  Value notes = Value::object();
  for (auto& [index, texts] : noted) {
    if (texts.empty() || index >= plates.size()) continue;
    Value list = Value::array();
    for (auto& t : texts) {
      if (std::find(list.begin(), list.end(), Value(t)) == list.end()) list.push_back(std::move(t));
    }
    notes[plates[index]["id"].get<std::string>()] = std::move(list);
  }
  return notes;
}

CamServer::CamServer(ServeOptions options) : impl_(std::make_shared<Impl>()) {
  Impl& s = *impl_;
  s.options = std::move(options);
  const stdfs::path dir = data_folder(s.options.data_dir);
  s.key = registry_key(dir);
  {
    // One server per data folder: the one started earlier over it ends first.
    std::shared_ptr<Impl> earlier;
    {
      std::lock_guard guard(registry_mutex);
      auto it = registry.find(s.key);
      if (it != registry.end()) earlier = it->second.lock();
    }
    if (earlier) earlier->stop();
  }
  s.folder_lock = std::make_unique<DataFolderLock>(dir);
  Store store(dir);
  Value import_notes = Value::object();
  if (!s.options.initial_dxf_paths.empty())
    import_notes = load_initial_exports(store, s.options.initial_dxf_paths, s.options.project_name, s.options.engine);
  std::string token = zv::crypto::random_token_urlsafe(32);

  s.listener = zv::platform::listen_loopback(s.options.port);
  s.port = zv::platform::local_port(s.listener);
  s.url = "http://127.0.0.1:" + zv::text::integer(s.port) + "/";

  s.app = std::make_unique<CamApplication>(std::move(store), s.options.postprocessor_manager,
                                           s.options.source_project_directory, s.options.output_project_directory,
                                           s.options.engine);
  if (s.options.folder_chooser) s.app->set_folder_chooser(s.options.folder_chooser);
  s.app->set_import_notes(std::move(import_notes));
  s.handler = std::make_unique<RequestHandler>(*s.app, std::move(token), s.port,
                                               s.options.static_dir ? *s.options.static_dir : static_dir());
  s.workers = std::make_unique<WorkPool>(kWorkers);
  if (s.options.max_connections != 0) s.bound = s.options.max_connections;

  std::lock_guard guard(registry_mutex);
  registry[s.key] = impl_;
}

CamServer::~CamServer() {
  {
    std::lock_guard guard(registry_mutex);
    auto it = registry.find(impl_->key);
    if (it != registry.end() && it->second.lock() == impl_) registry.erase(it);
  }
  impl_->stop();
}

int CamServer::port() const { return impl_->port; }
const std::string& CamServer::url() const { return impl_->url; }
CamApplication& CamServer::application() { return *impl_->app; }
void CamServer::run() {
  if (!impl_->stop_requested)
    impl_->serve_loop();
  else
    impl_->leave();
}
void CamServer::stop() { impl_->stop(); }
bool CamServer::stopped() const { return impl_->loop_left; }

void serve(ServeOptions options, const std::function<bool(CamServer*)>& hold) {
  auto on_ready = options.on_ready;
  CamServer server(std::move(options));
  // Whoever holds the server lets it go before it is destroyed, however serve ends.
  struct Release {
    const std::function<bool(CamServer*)>& hold;
    ~Release() {
      if (hold) hold(nullptr);
    }
  } release{hold};
  if (hold && !hold(&server)) return;
  std::cout << "Zelvaro CAM: " << server.url() << std::endl;
  if (on_ready) on_ready(server.url());
  server.run();
}

}  // namespace zv::cam::server
