#include "zelvaro/cam/server/serve.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <list>
#include <map>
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

// The operations' threads. run() hands one job over and waits for it.
class WorkPool {
 public:
  explicit WorkPool(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) threads_.emplace_back([this] { work(); });
  }
  ~WorkPool() {
    {
      std::lock_guard guard(mutex_);
      ending_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
  }
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  void run(const std::function<void()>& fn) {
    Job job;
    job.fn = &fn;
    std::unique_lock guard(mutex_);
    queue_.push_back(&job);
    wake_.notify_one();
    job.finished.wait(guard, [&] { return job.done; });
  }

 private:
  struct Job {
    const std::function<void()>* fn = nullptr;
    bool done = false;
    std::condition_variable finished;
  };

  void work() {
    zv::platform::set_current_thread_name("zelvaro-cam-work");
    std::unique_lock guard(mutex_);
    for (;;) {
      wake_.wait(guard, [&] { return ending_ || !queue_.empty(); });
      if (queue_.empty()) return;
      Job* job = queue_.front();
      queue_.pop_front();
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
  std::condition_variable wake_;
  std::deque<Job*> queue_;
  bool ending_ = false;
  std::vector<std::thread> threads_;
};

// The threads that serve connections. A thread that has finished with one connection waits a while for the
// next instead of ending, so a busy server does not start a thread for every request; a thread left idle for
// kIdleLinger ends, and so does one that would make more than kMaxIdle wait (after a burst of connections).
// Threads are started as connections need them, so every open connection has its own.
// A task is a movable callable that can be made empty.
template <class Task>
class ConnectionThreads {
 public:
  static constexpr auto kIdleLinger = std::chrono::seconds(10);
  static constexpr std::size_t kMaxIdle = 64;

  ConnectionThreads() = default;
  ~ConnectionThreads() { end(); }
  ConnectionThreads(const ConnectionThreads&) = delete;
  ConnectionThreads& operator=(const ConnectionThreads&) = delete;

  // Runs the task on an idle thread, or on a new one. Throws std::system_error when no thread can be started.
  void run(Task task) {
    std::unique_lock guard(mutex_);
    reap(guard);
    if (idle_ > pending_.size()) {
      pending_.push_back(std::move(task));
      guard.unlock();
      wake_.notify_one();  // after the unlock, so that the thread woken does not wait for the lock at once
      return;
    }
    threads_.emplace_back();
    Thread& entry = threads_.back();
    try {
      entry.thread = std::thread([this, &entry, first = std::move(task)]() mutable { serve(entry, std::move(first)); });
    } catch (...) {
      threads_.pop_back();
      throw;
    }
  }

  // Lets the idle threads end and waits for every thread. The tasks already handed over run first.
  void end() {
    std::list<Thread> all;
    {
      std::lock_guard guard(mutex_);
      ending_ = true;
      wake_.notify_all();
    }
    for (;;) {
      {
        std::lock_guard guard(mutex_);
        if (threads_.empty()) return;
        all.splice(all.end(), threads_);
      }
      for (auto& t : all) t.thread.join();
      all.clear();
    }
  }

 private:
  struct Thread {
    std::thread thread;
    bool finished = false;
  };

  void serve(Thread& self, Task task) {
    zv::platform::set_current_thread_name("zelvaro-cam-conn");
    for (;;) {
      task();
      task = Task();
      std::unique_lock guard(mutex_);
      if (idle_ >= kMaxIdle || ending_) {
        self.finished = true;
        return;
      }
      ++idle_;
      const bool woken =
          wake_.wait_for(guard, kIdleLinger, [&] { return ending_ || !pending_.empty(); }) && !pending_.empty();
      --idle_;
      if (!woken) {
        self.finished = true;
        return;
      }
      task = std::move(pending_.front());
      pending_.pop_front();
    }
  }

  // Joins the threads that have ended on their own.
  void reap(std::unique_lock<std::mutex>& guard) {
    std::list<Thread> done;
    for (auto it = threads_.begin(); it != threads_.end();) {
      auto next = std::next(it);
      if (it->finished) done.splice(done.end(), threads_, it);
      it = next;
    }
    if (done.empty()) return;
    guard.unlock();
    for (auto& t : done) t.thread.join();
    guard.lock();
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> pending_;
  std::size_t idle_ = 0;
  bool ending_ = false;
  std::list<Thread> threads_;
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

  // Open connections, oldest first. A connection that waits for its client (for the rest of its head or body, or
  // for its close after the reply) can be pushed out for a new one, and so can one whose reply the client has
  // not taken for kSendStall; one whose request is being carried out, or whose reply is going out, is kept.
  struct Connection {
    explicit Connection(std::intptr_t h) : handle(h) {}
    std::intptr_t handle;
    ExchangePhase phase = ExchangePhase::head;
    bool pushed_out = false;
    Clock::time_point last_sent{};
  };
  static constexpr auto kSendStall = std::chrono::seconds(5);
  // Replies go out in blocks of this size, each one counting as progress.
  static constexpr std::size_t kSendBlock = 65536;
  // Refused connections lingering until their client has read the refusal, at most.
  static constexpr std::size_t kMaxRefusedLingering = 256;

  std::mutex connections_mutex;
  std::condition_variable connections_ended;
  std::list<Connection> connections;
  std::size_t pushed_out = 0;  // connections in the list pushed out but not yet ended
  std::size_t bound = connection_bound();

  // Refused connections, their refusal sent, read and dropped until their client closes or their time is up.
  struct Refused {
    zv::platform::Socket socket;
    Clock::time_point end;
  };
  std::deque<Refused> refused;

  void serve_loop() {
    loop_entered = true;
    while (!stop_requested) {
      zv::platform::Accepted next = zv::platform::accept_connection(listener, std::chrono::milliseconds(50));
      linger_refused();
      if (next.out_of_descriptors) {
        // Nothing can be accepted until a connection ends; wait instead of asking again at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      if (!next.socket.valid()) continue;
      start_connection(std::move(next.socket));
    }
    listener.close();
    refused.clear();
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

  // A connection's bytes through its socket, its phases kept in its entry of the connection list.
  struct SocketTransport final : Transport {
    Impl& server;
    const zv::platform::Socket& socket;
    Connection& self;
    SocketTransport(Impl& s, const zv::platform::Socket& sock, Connection& c) : server(s), socket(sock), self(c) {}

    long receive(char* data, std::size_t size, Clock::time_point deadline) override {
      return zv::platform::receive(socket, data, size, deadline);
    }
    bool send(std::span<const std::string_view> parts, Clock::time_point deadline) override {
      std::vector<std::string_view> block;
      std::size_t in_block = 0;
      const auto flush = [&] {
        if (block.empty()) return true;
        const bool ok = zv::platform::send_all(socket, block, deadline);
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
    void end_sending() override { zv::platform::shutdown_send(socket); }
    bool enter(ExchangePhase phase) override {
      std::lock_guard guard(server.connections_mutex);
      if (self.pushed_out) return false;
      self.phase = phase;
      if (phase == ExchangePhase::send) self.last_sent = Clock::now();
      return true;
    }
  };

  // One connection's work on a connection thread: the request, the reply, then the connection's end.
  struct ConnectionTask {
    Impl* server = nullptr;
    zv::platform::Socket socket;
    std::list<Connection>::iterator entry;
    void operator()() {
      {
        SocketTransport transport(*server, socket, *entry);
        serve_exchange(transport,
                       [this](const Request& request, BodySource& body) { return server->answer(request, body); });
      }
      std::lock_guard guard(server->connections_mutex);
      socket.close();
      if (entry->pushed_out) --server->pushed_out;
      server->connections.erase(entry);
      server->connections_ended.notify_all();
    }
  };
  ConnectionThreads<ConnectionTask> connection_threads;

  static bool waits_for_client(const Connection& c, Clock::time_point now) {
    if (c.pushed_out) return false;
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

  void push_out(Connection& c) {
    zv::platform::shutdown_both(c.handle);
    c.pushed_out = true;
    ++pushed_out;
  }

  void start_connection(zv::platform::Socket socket) {
    std::list<Connection>::iterator entry;
    {
      std::lock_guard guard(connections_mutex);
      if (connections.size() - pushed_out >= bound) {
        // The oldest connection that waits for its client makes room. When every connection is being served,
        // the new one is refused with an answer rather than closed without one.
        const Clock::time_point now = Clock::now();
        auto oldest = std::find_if(connections.begin(), connections.end(),
                                   [&](const Connection& c) { return waits_for_client(c, now); });
        if (oldest == connections.end()) {
          refuse(std::move(socket));
          return;
        }
        push_out(*oldest);
      }
      entry = connections.emplace(connections.end(), socket.handle());
    }
    try {
      connection_threads.run(ConnectionTask{this, std::move(socket), entry});
    } catch (const std::system_error&) {
      // No thread to be had: the connection is refused.
      {
        std::lock_guard guard(connections_mutex);
        connections.erase(entry);
        connections_ended.notify_all();
      }
      refuse(std::move(socket));
    }
  }

  // The busy refusal, sent on the accepting thread: it fits the new socket's buffer at once.
  void refuse(zv::platform::Socket socket) {
    if (!socket.valid()) return;
    const Reply reply = refusal_reply(503);
    const std::string head = reply_head(reply);
    if (!zv::platform::send_all(socket, {head, reply.body}, Clock::now() + std::chrono::milliseconds(20))) return;
    zv::platform::shutdown_send(socket);
    if (refused.size() >= kMaxRefusedLingering) refused.pop_front();
    refused.push_back({std::move(socket), Clock::now() + kCloseTime});
  }

  // Reads what the refused clients sent, so that their connections end without a reset that could take the
  // refusal with it, and closes each once its client has closed or its time is up.
  void linger_refused() {
    const Clock::time_point now = Clock::now();
    char scratch[4096];
    for (auto it = refused.begin(); it != refused.end();) {
      long n = 0;
      while ((n = zv::platform::receive(it->socket, scratch, sizeof scratch, now)) > 0) {
      }
      if (n == 0 || now >= it->end)
        it = refused.erase(it);
      else
        ++it;
    }
  }

  // Ends the connections that wait for their clients and waits for every connection thread to finish.
  void end_connections() {
    std::unique_lock guard(connections_mutex);
    const Clock::time_point now = Clock::now();
    for (auto& c : connections)
      if (waits_for_client(c, now)) push_out(c);
    connections_ended.wait(guard, [&] { return connections.empty(); });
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
