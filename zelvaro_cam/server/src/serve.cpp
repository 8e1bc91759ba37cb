#include "zelvaro/cam/server/serve.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "zelvaro/cam/server/http.h"
#include "zelvaro/crypto/crypto.h"
#include "zelvaro/fs/fs.h"
#include "zelvaro/platform/paths.h"
#include "zelvaro/text/number_format.h"
#include "zelvaro/text/utf8.h"

namespace zv::cam::server {

namespace stdfs = std::filesystem;

namespace {

// Request threads: enough for requests that wait on the application lock while others are served.
constexpr std::size_t kRequestThreads = 64;
constexpr int kReadTimeoutSeconds = 10;

Request request_of(const httplib::Request& req) {
  Request r;
  r.method = req.method;
  r.target = req.target;
  for (const auto& [name, value] : req.headers) r.headers.push_back({name, value});
  return r;
}

void send(const Reply& reply, httplib::Response& res) {
  res.status = reply.status;
  for (const auto& h : reply_headers(reply)) res.set_header(h.name.c_str(), h.value);
  res.set_content(reply.body, reply.content_type.c_str());
}

class ReaderBody final : public BodySource {
 public:
  explicit ReaderBody(const httplib::ContentReader& reader) : reader_(reader) {}
  bool read(std::size_t length, std::string& out) override {
    if (used_) return false;
    used_ = true;
    out.clear();
    out.reserve(length);
    const bool ok = reader_([&](const char* data, std::size_t n) {
      if (n > length - out.size()) return false;
      out.append(data, n);
      return true;
    });
    return ok && out.size() == length;
  }
  void drain(std::size_t limit) override {
    if (used_) return;
    used_ = true;
    std::size_t total = 0;
    reader_([&](const char*, std::size_t n) {
      total += n;
      return total <= limit;
    });
  }

 private:
  const httplib::ContentReader& reader_;
  bool used_ = false;
};

class NoBody final : public BodySource {
 public:
  bool read(std::size_t, std::string&) override { return false; }
  void drain(std::size_t) override {}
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

std::string library_error_text(int status) {
  switch (status) {
    case 404:
      return "Nie znaleziono.";
    case 413:
    case 414:
    case 431:
      return "Żądanie jest zbyt duże.";
    case 501:
      return "Nieobsługiwana metoda żądania.";
    default:
      return status >= 500 ? "Wewnętrzny błąd CAM. Projekt nie został zmieniony." : "Nieprawidłowe żądanie.";
  }
}

}  // namespace

struct CamServer::Impl {
  ServeOptions options;
  std::string key;
  std::unique_ptr<CamApplication> app;
  std::unique_ptr<RequestHandler> handler;
  httplib::Server http;
  int port = 0;
  std::string url;
  std::atomic<bool> stop_requested{false};
  std::atomic<bool> loop_entered{false};
  std::atomic<bool> loop_left{false};
  std::mutex run_mutex;

  // The serve loop. A loop asked to stop before it began still starts, and is stopped at once, because the
  // library closes the bound socket only when its loop ends.
  void listen() {
    loop_entered = true;
    std::thread stopper;
    if (stop_requested) {
      stopper = std::thread([this] {
        while (!http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        http.stop();
      });
    }
    http.listen_after_bind();
    loop_left = true;
    if (stopper.joinable()) stopper.join();
  }

  void stop() {
    stop_requested = true;
    if (!loop_entered) return;
    while (!loop_left) {
      http.stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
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
  Store store(dir);
  Value import_notes = Value::object();
  if (!s.options.initial_dxf_paths.empty())
    import_notes = load_initial_exports(store, s.options.initial_dxf_paths, s.options.project_name, s.options.engine);
  std::string token = zv::crypto::random_token_urlsafe(32);

  s.http.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  if (s.options.port == 0) {
    s.port = s.http.bind_to_any_port("127.0.0.1");
    if (s.port < 0) throw std::system_error(errno, std::generic_category(), "127.0.0.1");
  } else {
    if (!s.http.bind_to_port("127.0.0.1", s.options.port))
      throw std::system_error(errno ? errno : EADDRINUSE, std::generic_category(),
                              "127.0.0.1:" + zv::text::integer(s.options.port));
    s.port = s.options.port;
  }
  s.url = "http://127.0.0.1:" + zv::text::integer(s.port) + "/";

  s.app = std::make_unique<CamApplication>(std::move(store), s.options.postprocessor_manager,
                                           s.options.source_project_directory, s.options.output_project_directory,
                                           s.options.engine);
  if (s.options.folder_chooser) s.app->set_folder_chooser(s.options.folder_chooser);
  s.app->set_import_notes(std::move(import_notes));
  s.handler = std::make_unique<RequestHandler>(*s.app, std::move(token), s.port,
                                               s.options.static_dir ? *s.options.static_dir : static_dir());

  RequestHandler* handler = s.handler.get();
  s.http.new_task_queue = [] { return new httplib::ThreadPool(kRequestThreads); };
  s.http.set_keep_alive_max_count(1);
  s.http.set_read_timeout(kReadTimeoutSeconds, 0);
  s.http.set_write_timeout(kReadTimeoutSeconds, 0);
  // Every method but POST is answered here, before the library routes or reads anything. The library matches
  // its route patterns against the percent-decoded path; routing is ours, on the raw target, so a POST reaches
  // its one catch-all handler under the path "/".
  s.http.set_pre_routing_handler([handler](const httplib::Request& req, httplib::Response& res) {
    if (req.method == "POST") {
      const_cast<httplib::Request&>(req).path = "/";
      return httplib::Server::HandlerResponse::Unhandled;
    }
    NoBody none;
    send(handler->handle(request_of(req), none), res);
    return httplib::Server::HandlerResponse::Handled;
  });
  s.http.Post("/",
              [handler](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
                ReaderBody body(reader);
                send(handler->handle(request_of(req), body), res);
              });
  s.http.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    send(error_reply(res.status, library_error_text(res.status)), res);
    return httplib::Server::HandlerResponse::Handled;
  }));
  s.http.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    send(error_reply(500, "Wewnętrzny błąd CAM. Projekt nie został zmieniony."), res);
  });

  std::lock_guard guard(registry_mutex);
  registry[s.key] = impl_;
}

CamServer::~CamServer() {
  {
    std::lock_guard guard(registry_mutex);
    auto it = registry.find(impl_->key);
    if (it != registry.end() && it->second.lock() == impl_) registry.erase(it);
  }
  if (!impl_->loop_entered) {
    impl_->stop_requested = true;
    impl_->listen();
  } else {
    impl_->stop();
  }
}

int CamServer::port() const { return impl_->port; }
const std::string& CamServer::url() const { return impl_->url; }
CamApplication& CamServer::application() { return *impl_->app; }
void CamServer::run() { impl_->listen(); }
void CamServer::stop() { impl_->stop(); }
bool CamServer::stopped() const { return impl_->loop_left; }

void serve(ServeOptions options) {
  auto on_ready = options.on_ready;
  CamServer server(std::move(options));
  std::cout << "Zelvaro CAM: " << server.url() << std::endl;
  if (on_ready) on_ready(server.url());
  server.run();
}

}  // namespace zv::cam::server
