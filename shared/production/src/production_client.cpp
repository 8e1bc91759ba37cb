/*
 * Talks to the Produkcja server over HTTP: keeps the address and key, sends JSON requests, caches
 * the manager session and uploads the files of an order. Address and key live in one Connection
 * object that is replaced as a whole, so a request works on a matching pair even while another is
 * being set. upload_files runs in a fixed order: describe and hash the files, ask the server for a
 * slot for each, PUT those marked for upload, then confirm what arrived. Hashing and PUTs go
 * through run_pool, while counters, error lists and progress calls stay on the calling thread.
 */
#include "zelvaro/production/production_client.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <map>
#include <system_error>
#include <thread>

#include <zelvaro/concurrency/concurrency.h>
#include <zelvaro/crypto/crypto.h>
#include <zelvaro/fs/fs.h>
#include <zelvaro/net/http_client.h>
#include <zelvaro/platform/files.h>
#include <zelvaro/platform/paths.h>
#include <zelvaro/production/build_settings.h>
#include <zelvaro/production/private_store.h>
#include <zelvaro/text/utf8.h>

namespace zv::production {
namespace fsys = std::filesystem;
using json::Value;

namespace {

// Seconds for which a manager session reply may be reused, on the scale of clock_: a reply stamped
// 100.0 is served while the clock reads below 580.0.
constexpr double SESSION_LIFETIME = 480.0;

// Request paths bring their own leading slash, so the base must not end in one: "host//" becomes
// "host". A text made only of slashes ends up empty, and configured() then returns false.
std::string strip_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// Monotonic time, so a change of the system clock neither lengthens nor shortens the life of a
// cached session. The origin is arbitrary: only the difference of two readings has a meaning.
double steady_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Text form of an error detail: strings as they are, anything else as one-line JSON.
std::string detail_text(const Value& v) {
  if (v.is_string()) return v.get<std::string>();
  return json::write(v, json::Layout::OneLine);
}

// Looks for the most specific text and falls back step by step: a truthy "message" inside an
// object "detail", then "detail" itself, then the whole body. {"detail": {"message": "x"}} gives
// x; a body that is not a JSON object comes back whole, with its invalid UTF-8 replaced.
std::string error_detail(const std::string& body) {
  const std::string text = text::decode_utf8_replace(body);
  auto parsed = json::try_parse(text);
  if (!parsed || !parsed->is_object()) return text;
  auto it = parsed->find("detail");
  if (it == parsed->end()) return text;
  Value detail = *it;
  if (detail.is_object()) {
    auto m = detail.find("message");
    if (m != detail.end() && json::truthy(*m)) return m->is_string() ? m->get<std::string>() : json::py_str(*m);
    return json::write(detail, json::Layout::OneLine);
  }
  return detail_text(detail);
}

// Thrown from inside an upload attempt when the file is not what was described: never retried.
struct FileChanged : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string file_changed_text(const std::string& name) {
  return "Plik " + name + " zmienił się podczas wysyłania (inny rozmiar lub suma kontrolna). Wyślij zlecenie ponownie.";
}

// Runs `count` tasks on up to `workers` named threads and hands each finished index to `on_done` on the
// calling thread, in the order of finishing. Every task has finished when this returns.
template <typename Task, typename Done>
void run_pool(const std::string& prefix, int workers, int count, Task task, Done on_done) {
  // Outcome of one task; `error` is null when the task returned normally.
  struct Finished {
    int index;
    std::exception_ptr error;
  };
  concurrency::Queue<Finished> finished;
  // Each fetch_add hands out an index once, so no task runs twice. With count 3 and two workers,
  // 0, 1 and 2 are run and the threads leave on drawing 3 and 4.
  std::atomic<int> next{0};
  std::vector<concurrency::NamedThread> threads;
  threads.reserve(static_cast<std::size_t>(workers));
  // With count above zero at least one worker is required, or nothing would ever reach the queue
  // that the loop below reads; the callers clamp the number to 1 or more. The workers share one
  // task object, so it must allow concurrent calls.
  for (int w = 0; w < workers; ++w) {
    threads.emplace_back(prefix + "-" + std::to_string(w), [&] {
      for (;;) {
        int i = next.fetch_add(1);
        if (i >= count) return;
        std::exception_ptr error;
        try {
          task(i);
        } catch (...) {
          error = std::current_exception();
        }
        // Pushed for a failed task too, since the calling thread waits for exactly `count`
        // results.
        finished.push({i, error});
      }
    });
  }
  std::exception_ptr callback_error;
  for (int n = 0; n < count; ++n) {
    Finished f = finished.pop();
    // Once a callback has thrown, the remaining results are still taken from the queue but no
    // longer handed on. The tasks themselves are not cancelled.
    if (callback_error) continue;
    try {
      on_done(f.index, f.error);
    } catch (...) {
      callback_error = std::current_exception();
    }
  }
  // The threads hold references to locals of this function, so they must end before it returns or
  // throws. That is why a callback's exception is kept until after the joins.
  for (auto& t : threads) t.join();
  if (callback_error) std::rethrow_exception(callback_error);
}

// The exception has to be rethrown to reach its what(). The pointer must not be null; the caller
// tests that first.
std::string error_text(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "nieznany błąd";
  }
}

}  // namespace

void default_sleep(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

Value UploadSummary::to_json() const {
  Value v = Value::object();
  v["total"] = total;
  v["uploaded"] = uploaded;
  v["skipped"] = skipped;
  v["resumed"] = resumed;
  return v;
}

std::string default_api_url() { return std::string(build_settings::DEFAULT_API_URL); }
fsys::path user_data_dir() { return platform::user_data_dir(); }
fsys::path config_path() { return user_data_dir() / "production.json"; }

// Goes by the last extension, in any letter case: "plan.v2.PDF" gives application/pdf. A name
// without a dot, with its only dot in front (".pdf") or with a dot at the end falls back to
// application/octet-stream. Hashing threads call this at the same time, which the constant table
// allows.
std::string media_type_for(const std::string& file_name) {
  static const std::map<std::string, std::string> table = {
      {"pdf", "application/pdf"},   {"dxf", "image/vnd.dxf"},
      {"json", "application/json"}, {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"xml", "application/xml"},   {"txt", "text/plain"},
      {"csv", "text/csv"},          {"png", "image/png"},
      {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
      {"svg", "image/svg+xml"},     {"zip", "application/zip"},
  };
  auto dot = file_name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == file_name.size()) return "application/octet-stream";
  auto it = table.find(text::lower(file_name.substr(dot + 1)));
  return it == table.end() ? "application/octet-stream" : it->second;
}

ProductionClient::ProductionClient(std::optional<std::string> api_url, std::optional<std::string> key)
    : clock_(steady_seconds) {
  // A missing address and an empty one both select the default. The Connection is filled before it
  // is stored, so no reader sees it half set.
  auto c = std::make_shared<Connection>();
  c->api_url = strip_trailing_slashes(api_url && !api_url->empty() ? *api_url : default_api_url());
  c->key = key ? *key : std::string();
  connection_.store(std::move(c));
}

// Does not fail on unreadable settings: whatever read_private_json throws leads to an empty
// object, and so to a client with the default address and no key, which configured() reports as
// false. A stored value that is not truthy counts as absent.
std::unique_ptr<ProductionClient> ProductionClient::load() {
  Value data = Value::object();
  try {
    data = read_private_json(config_path());
  } catch (...) {
    data = Value::object();
  }
  auto text_of = [&](const char* name) -> std::optional<std::string> {
    auto it = data.find(name);
    if (it == data.end() || !json::truthy(*it)) return std::nullopt;
    return json::py_str(*it);
  };
  return std::make_unique<ProductionClient>(text_of("api_url"), text_of("key"));
}

// The folder must exist before the file is written into it. Both values come from one connection()
// snapshot, so the saved address and key belong together.
void ProductionClient::save() const {
  platform::create_private_dirs(user_data_dir());
  auto c = connection();
  Value data = Value::object();
  data["api_url"] = c->api_url;
  data["key"] = c->key;
  write_private_json(config_path(), data);
}

// Calling api_url() and then key() takes two snapshots, which a set_connection between them can
// split. Code that needs both values together takes connection() once, as json_request does.
std::string ProductionClient::api_url() const { return connection()->api_url; }
std::string ProductionClient::key() const { return connection()->key; }

// Replaces the pair instead of editing it: a request already running keeps the Connection it
// started with, held by its own shared pointer.
void ProductionClient::set_connection(std::string api_url, std::string key) {
  auto c = std::make_shared<Connection>();
  c->api_url = strip_trailing_slashes(api_url.empty() ? default_api_url() : std::move(api_url));
  c->key = std::move(key);
  connection_.store(std::move(c));
}

bool ProductionClient::configured() const {
  auto c = connection();
  return !c->api_url.empty() && !c->key.empty();
}

// Common path of the JSON calls. A null `payload` sends neither body nor Content-Type. A failed
// connection, a status outside 200-299 and an unreadable reply all end as ProductionClientError,
// the type that the retry loop around complete-batch catches.
Value ProductionClient::json_request(const std::string& method, const std::string& path, const Value* payload) const {
  auto c = connection();
  net::Request req;
  req.method = method;
  req.url = c->api_url + path;
  req.headers = {{"Accept", "application/json"}, {"X-Zelvaro-License", c->key}};
  if (payload) {
    req.body = json::write(*payload, json::Layout::OneLine);
    req.headers.emplace_back("Content-Type", "application/json");
  }
  req.schemes = {"http", "https"};
  // Redirects are not followed, so the key header goes to the configured address alone.
  req.max_redirects = 0;
  req.timeout = std::chrono::seconds(45);
  net::Response resp;
  try {
    resp = net::HttpClient().perform(req);
  } catch (const net::HttpError& e) {
    throw ProductionClientError(std::string("Brak połączenia z modułem Produkcja: ") + e.what());
  }
  if (resp.status < 200 || resp.status > 299) {
    throw ProductionClientError("Serwer Produkcji: " + error_detail(resp.body));
  }
  // An empty success counts as {}. In upload_files this means "nothing failed" for complete-batch,
  // but an incomplete slot list for prepare-batch.
  if (resp.body.empty()) return Value::object();
  // Stricter than error_detail, which replaces bad bytes: there the text is only shown, here its
  // values are used.
  if (!text::is_valid_utf8(resp.body)) throw ProductionClientError(MSG_INVALID_REPLY);
  auto parsed = json::try_parse(resp.body);
  if (!parsed) throw ProductionClientError(MSG_INVALID_REPLY);
  return std::move(*parsed);
}

Value ProductionClient::send_package(const Value& package) const {
  if (!configured()) throw ProductionClientError(MSG_NO_KEY);
  return json_request("POST", "/api/integration/packages", &package);
}

// Serves the cached reply without a lock while it is fresh. Otherwise one thread fetches under the
// lock, and those that waited find its entry on the second look instead of sending requests of
// their own.
Value ProductionClient::manager_session() {
  if (!configured()) throw ProductionClientError(MSG_NO_KEY);
  auto fresh = [&](const std::shared_ptr<const SessionCache>& cache) {
    // The key is part of the test, so after a change of key the old session is no longer served,
    // whatever its age.
    return cache && cache->key == key() && clock_() - cache->stamp < SESSION_LIFETIME;
  };
  if (auto cache = manager_session_cache_.load(); fresh(cache)) return *cache->reply;
  std::lock_guard lock(manager_session_lock_);
  if (auto cache = manager_session_cache_.load(); fresh(cache)) return *cache->reply;
  // Read before the request: if the key changes while the reply is on its way, the entry carries
  // the older key and does not match the new one.
  const std::string used_key = key();
  Value reply = json_request("POST", "/api/integration/manager-session");
  auto entry = std::make_shared<SessionCache>(SessionCache{clock_(), used_key, json::Box(reply)});
  manager_session_cache_.store(std::move(entry));
  return reply;
}

// Runs on the hashing threads and touches no member data. Its result is used twice: upload_files
// copies chosen fields into the request, and put_prepared_file reads path, size and digest back
// from it.
Value ProductionClient::describe_transfer(int index, const TransferFile& transfer) {
  const fsys::path& p = transfer.path;
  std::error_code ec;
  if (!fsys::is_regular_file(p, ec)) {
    throw ProductionClientError("Nie znaleziono pliku: " + fs::to_utf8(p));
  }
  const std::string name = fs::to_utf8(p.filename());
  Value d = Value::object();
  // The position in the list as text, "0" for the first file. It ties the server's slot to this
  // descriptor, so two files with the same name stay apart.
  d["client_id"] = std::to_string(index);
  // For local use: upload_files leaves this field out of the request.
  d["path"] = fs::to_utf8(p);
  d["name"] = name;
  d["kind"] = transfer.kind;
  d["content_type"] = media_type_for(name);
  d["size_bytes"] = static_cast<std::uint64_t>(fsys::file_size(p));
  d["sha256"] = crypto::sha256_file_hex(p);
  d["element_code"] = transfer.element_code ? Value(*transfer.element_code) : Value();
  d["station"] = transfer.station ? Value(*transfer.station) : Value();
  return d;
}

// Sends one file to its slot, hashing the bytes as they leave so that content differing from the
// descriptor is noticed. Returning means a 2xx reply. Unreadable files, network failures and other
// statuses are retried; a changed file, a bad address and a missing content_type end the call at
// once.
void ProductionClient::put_prepared_file(const Value& descriptor, const Value& slot, int attempts,
                                         const Sleeper& sleep) {
  // Zero or negative `attempts` still gives one try.
  const int n = std::max(1, attempts);
  const std::string name = descriptor.at("name").get<std::string>();
  const fsys::path path = fs::from_utf8(descriptor.at("path").get<std::string>());
  const std::uint64_t size = descriptor.at("size_bytes").get<std::uint64_t>();
  const std::string expected_sha = descriptor.at("sha256").get<std::string>();
  std::string last_error;
  for (int k = 0; k < n; ++k) {
    auto it_url = slot.find("upload_url");
    auto it_type = slot.find("content_type");
    if (it_type == slot.end()) {
      throw ProductionClientError("Serwer nie podał typu pliku (content_type) dla pliku " + name + ".");
    }
    const std::string url = it_url != slot.end() ? json::py_str(*it_url) : std::string();
    const std::string content_type = json::py_str(*it_type);
    bool failed = false;
    // Opened through the platform layer: a path with Polish letters reaches the system whole.
    platform::FileHandle file;
    try {
      file = platform::open_for_reading(path);
    } catch (const std::system_error& e) {
      last_error = "Nie można otworzyć pliku " + fs::to_utf8(path) + ": " + e.code().message();
      failed = true;
    }
    if (file.valid()) {
      // Hash, counter and file handle are new in each attempt, because a retry sends the file
      // again from its first byte.
      crypto::Sha256 hash;
      std::uint64_t sent = 0;
      net::Request req;
      req.method = "PUT";
      req.url = url;
      req.headers = {{"Content-Type", content_type}};
      req.schemes = {"http", "https"};
      req.max_redirects = 0;
      req.timeout = std::chrono::seconds(180);
      req.body_size = size;
      req.body_source = [&](char* buf, std::size_t want) -> std::size_t {
        std::size_t got = 0;
        try {
          got = platform::read_some(file, buf, want);
        } catch (const std::system_error& e) {
          throw std::system_error(e.code(), "Błąd odczytu pliku " + fs::to_utf8(path));
        }
        if (got == 0) throw FileChanged(file_changed_text(name));  // ended before the described size
        hash.update(std::string_view(buf, got));
        sent += got;
        // Checked before the last block is handed over, so a body with the wrong digest is never
        // completed. For 10 bytes read as 4, 4 and 2, the test runs when `sent` reaches 10.
        if (sent == size && hash.hex_digest() != expected_sha) throw FileChanged(file_changed_text(name));
        return got;
      };
      // An empty file has no read step: check its digest here.
      if (size == 0 && hash.hex_digest() != expected_sha) {
        throw ProductionClientError(file_changed_text(name));
      }
      try {
        net::Response resp = net::HttpClient().perform(req);
        if (resp.status >= 200 && resp.status <= 299) return;
        last_error = "HTTP " + std::to_string(resp.status);
        // Up to 300 code points of the reply are kept, cut between characters and not inside one.
        if (!resp.body.empty()) {
          last_error += " " + text::cut_code_points(text::decode_utf8_replace(resp.body), 300);
        }
        failed = true;
      } catch (const FileChanged& e) {
        throw ProductionClientError(e.what());
      } catch (const net::HttpError& e) {
        if (e.kind() == net::HttpError::Kind::bad_address) {
          throw ProductionClientError("Nieprawidłowy adres wysyłki pliku " + name + ": " + e.what());
        }
        last_error = e.what();
        failed = true;
      } catch (const std::system_error& e) {
        last_error = e.what();
        failed = true;
      }
    }
    // The wait doubles: with attempts 3 it is 0.5 s, then 1 s, and none after the last failure.
    if (failed && k + 1 < attempts) sleep(0.5 * std::pow(2.0, k));
  }
  throw ProductionClientError("Nie udało się przesłać pliku " + name + " po " + std::to_string(n) +
                              " próbach: " + last_error);
}

// Either all files are in place on return, with uploaded + skipped equal to total, or an exception
// is thrown. A failed PUT does not stop the others, and those that arrived are still confirmed
// before the error is raised.
UploadSummary ProductionClient::upload_files(long long order_id, const std::vector<TransferFile>& transfers,
                                             int max_workers, int attempts, const ProgressFn& progress) {
  UploadSummary result;
  const int total = static_cast<int>(transfers.size());
  result.total = total;
  if (total == 0) return result;
  const int w = max_workers == 0 ? 1 : max_workers;
  // No more threads than files, and at least one even for a negative max_workers.
  const int workers = std::max(1, std::min({w, DEFAULT_PARALLEL_UPLOADS, total}));

  // Describe and hash.
  std::vector<Value> descriptors(static_cast<std::size_t>(total));
  std::exception_ptr describe_error;
  run_pool(
      "zelvaro-hash", workers, total,
      [&](int i) {
        descriptors[static_cast<std::size_t>(i)] = describe_transfer(i, transfers[static_cast<std::size_t>(i)]);
      },
      [&](int, const std::exception_ptr& error) {
        // Keeps the first error in order of finishing, which need not belong to the first file. It
        // is rethrown before anything has been sent.
        if (error && !describe_error) describe_error = error;
      });
  if (describe_error) std::rethrow_exception(describe_error);

  // Prepare.
  Value items = Value::array();
  for (const Value& d : descriptors) {
    Value item = Value::object();
    for (const char* k :
         {"client_id", "name", "kind", "content_type", "size_bytes", "sha256", "element_code", "station"})
      item[k] = d.at(k);
    items.push_back(std::move(item));
  }
  const std::string base = "/api/integration/orders/" + std::to_string(order_id) + "/files/";
  Value prepare_body = Value::object();
  prepare_body["files"] = std::move(items);
  const Value prepared = json_request("POST", base + "prepare-batch", &prepare_body);
  if (!prepared.is_object()) throw ProductionClientError(MSG_INVALID_REPLY);
  // Keyed by client_id as text, so slots may come in any order. A repeated id overwrites the
  // earlier slot and shows up in the count below: "0", "1", "1" for three files leaves two.
  std::map<std::string, Value> slots;
  if (auto it = prepared.find("files"); it != prepared.end() && !it->is_null()) {
    if (!it->is_array()) throw ProductionClientError(MSG_INVALID_REPLY);
    for (const Value& slot : *it) {
      if (!slot.is_object() || !slot.contains("client_id")) throw ProductionClientError(MSG_INVALID_REPLY);
      slots[json::py_str(slot["client_id"])] = slot;
    }
  }
  if (slots.size() != descriptors.size()) {
    throw ProductionClientError("Serwer nie przygotował kompletnej listy plików do wysłania.");
  }

  // Sort out.
  int done = 0;
  // The pointers lead into `descriptors` and `slots`, so neither container may change from here
  // on.
  std::vector<std::pair<const Value*, const Value*>> jobs;
  for (const Value& d : descriptors) {
    auto it = slots.find(d.at("client_id").get<std::string>());
    // Equal counts do not prove equal ids: "0", "1", "7" for three files passes the size test and
    // is caught here, at "2".
    if (it == slots.end()) throw ProductionClientError(MSG_INVALID_REPLY);
    const Value& slot = it->second;
    const std::string name = d.at("name").get<std::string>();
    const Value status = slot.contains("status") ? slot["status"] : Value();
    if (status == "unchanged") {
      ++result.skipped;
      ++done;
      if (progress) progress(done, total, name, "unchanged");
      continue;
    }
    const Value url = slot.contains("upload_url") ? slot["upload_url"] : Value();
    if (status != "upload" || !json::truthy(url)) {
      throw ProductionClientError("Serwer nie przygotował wysyłki pliku " + name + ".");
    }
    if (slot.contains("resumed") && json::truthy(slot["resumed"])) ++result.resumed;
    jobs.emplace_back(&d, &slot);
  }

  // Upload.
  std::vector<std::string> errors;
  std::vector<std::size_t> succeeded;
  if (!jobs.empty()) {
    const int upload_workers =
        std::max(1, std::min({w, DEFAULT_PARALLEL_UPLOADS, static_cast<int>(jobs.size()), total}));
    // Used by several upload threads at once, so the function behind it must allow concurrent
    // calls.
    const Sleeper sleeper = sleep_;
    run_pool(
        "zelvaro-upload", std::min(workers, upload_workers), static_cast<int>(jobs.size()),
        [&](int i) {
          put_prepared_file(*jobs[static_cast<std::size_t>(i)].first, *jobs[static_cast<std::size_t>(i)].second,
                            attempts, sleeper);
        },
        [&](int i, const std::exception_ptr& error) {
          const Value& d = *jobs[static_cast<std::size_t>(i)].first;
          std::string status = "uploaded";
          if (error) {
            errors.push_back(error_text(error));
            status = "failed";
          } else {
            succeeded.push_back(static_cast<std::size_t>(i));
          }
          // No lock is needed: run_pool makes these calls on the calling thread. Skipped files
          // were counted earlier, so `done` reaches `total` with the last upload.
          ++done;
          if (progress) progress(done, total, d.at("name").get<std::string>(), status);
        });
  }
  result.uploaded = static_cast<int>(succeeded.size());

  // Complete.
  if (!succeeded.empty()) {
    Value done_items = Value::array();
    for (std::size_t i : succeeded) {
      const Value& d = *jobs[i].first;
      const Value& slot = *jobs[i].second;
      if (!slot.contains("asset_id")) throw ProductionClientError(MSG_INVALID_REPLY);
      Value item = Value::object();
      item["client_id"] = d.at("client_id");
      item["asset_id"] = slot["asset_id"];
      item["sha256"] = d.at("sha256");
      item["size_bytes"] = d.at("size_bytes");
      done_items.push_back(std::move(item));
    }
    Value complete_body = Value::object();
    complete_body["files"] = std::move(done_items);
    std::optional<Value> reply;
    std::optional<std::string> last_error;
    const int n = std::max(1, attempts);
    // Only the confirmation is repeated, with the same body; the files are not sent again.
    for (int k = 0; k < n; ++k) {
      try {
        reply = json_request("POST", base + "complete-batch", &complete_body);
        break;
      } catch (const ProductionClientError& e) {
        last_error = e.what();
        if (k + 1 < attempts) sleep_(0.5 * std::pow(2.0, k));
      }
    }
    // A reply of JSON null counts as no reply. The message of an earlier failed attempt is
    // preferred to the general one.
    if (!reply || reply->is_null()) {
      errors.push_back(last_error ? *last_error : std::string("Nie udało się zatwierdzić wysłanych plików."));
    } else {
      if (!reply->is_object()) throw ProductionClientError(MSG_INVALID_REPLY);
      auto failed = reply->find("failed");
      if (failed != reply->end() && failed->is_array()) {
        // The server may refuse single files in a successful reply. An entry of an unexpected form
        // still counts as an error, shown with "?" and a general text.
        for (const Value& item : *failed) {
          std::string cid = "?";
          std::string err = "błąd zatwierdzenia";
          if (item.is_object()) {
            if (item.contains("client_id")) cid = json::py_str(item["client_id"]);
            if (item.contains("error") && json::truthy(item["error"])) err = json::py_str(item["error"]);
          }
          errors.push_back("Plik " + cid + ": " + err);
        }
      }
    }
  }

  // Report.
  if (!errors.empty()) {
    std::string text =
        "Nie wszystkie pliki zostały wysłane. Ponów przekazanie — ukończone pliki zostaną pominięte.\n\n";
    // Upload errors come first, then those of the confirmation. At most five are listed: seven
    // errors give five lines and "… i jeszcze 2".
    for (std::size_t i = 0; i < errors.size() && i < 5; ++i) {
      if (i) text += "\n";
      text += errors[i];
    }
    if (errors.size() > 5) text += "\n… i jeszcze " + std::to_string(errors.size() - 5);
    throw ProductionClientError(text);
  }
  return result;
}

}  // namespace zv::production
