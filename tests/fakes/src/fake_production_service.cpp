/*
 * Plays the service side of a file transfer and keeps its state in memory. A package gives the
 * order an id, prepare-batch opens an upload slot for each file not yet held, a PUT puts the body
 * into its slot, and complete-batch checks the hashes and moves the body into the order's files.
 * The steps need that order, because each looks up what the one before stored. Handlers and the
 * tests' calls share the maps, lists and fault settings under mu_, which is not recursive, so code
 * holding it must not call the public methods that lock.
 */
#include "zelvaro/testing/fake_production_service.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <thread>

#include "zelvaro/crypto/crypto.h"

namespace zv::testing {
namespace {

using nlohmann::json;

// Brings a JSON value to plain text: strings without quotes, null as empty, anything else as its
// JSON form. A station sent as 3 and one sent as "3" thus give the same file key.
std::string text_of(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "";
  return v.dump();
}

// Returns nothing, which lets handlers answer and leave in one statement with return reply(...).
void reply(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

// The manager page: it takes its session from the address fragment (never from the query, so the token
// stays out of request lines) and lists the orders of the service.
// clang-format off
constexpr const char* kManagerPage = R"HTML(<!doctype html>
<html lang="pl"><head><meta charset="utf-8"><title>Panel kierownika</title>
<style>
body{margin:0;font-family:"DejaVu Sans",sans-serif;background:#10151c;color:#e6edf3}
header{padding:18px 28px;background:#1a222d;border-bottom:2px solid #f28c28}
h1{margin:0;font-size:22px;letter-spacing:1px}
#company{color:#9fb0c3;margin-top:4px}
main{padding:22px 28px}
table{border-collapse:collapse;width:100%;margin-top:14px}
th,td{text-align:left;padding:8px 10px;border-bottom:1px solid #2a3442}
th{color:#9fb0c3;font-weight:normal}
.state{color:#21c45a}
.error{color:#ff6b6b}
</style></head>
<body><header><h1>ZELVARO PRODUKCJA &mdash; panel kierownika</h1><div id="company"></div></header>
<main><div id="session"></div><table><thead><tr><th>Zlecenie</th><th>Klient</th><th>Termin</th>
<th>Elementy</th><th>Pliki</th><th>Stan</th></tr></thead><tbody id="orders"></tbody></table></main>
<script>
const fields = new URLSearchParams(location.hash.slice(1));
const session = fields.get("session") || "";
document.getElementById("company").textContent = fields.get("company") || "-";
const state = document.getElementById("session");
if (!session) {
  state.textContent = "Brak sesji kierownika.";
  state.className = "error";
} else {
  state.textContent = "Sesja kierownika aktywna.";
  state.className = "state";
  fetch("/api/manager/orders", {headers: {"X-Manager-Session": session}})
    .then(function (r) { return r.ok ? r.json() : Promise.reject(r.status); })
    .then(function (list) {
      const body = document.getElementById("orders");
      for (const o of list.orders) {
        const row = document.createElement("tr");
        for (const v of [o.order_no, o.client_name, o.due_date, o.elements, o.files, o.state]) {
          const cell = document.createElement("td");
          cell.textContent = v;
          row.appendChild(cell);
        }
        body.appendChild(row);
      }
      document.title = "Panel kierownika (" + list.orders.length + ")";
    })
    .catch(function (e) {
      state.textContent = "Sesja odrzucona (" + e + ").";
      state.className = "error";
    });
}
</script></body></html>
)HTML";
// clang-format on

}  // namespace

// The handlers capture this, so the object must stay where it was built for as long as the server
// may call them. The two prefix routes carry an order id or asset id in the rest of the path,
// which their handlers cut out.
FakeProductionService::FakeProductionService(std::string key, bool tls) : key_(std::move(key)), server_(tls) {
  server_.route("POST", "/api/integration/packages",
                [this](const httplib::Request& q, httplib::Response& r) { on_package(q, r); });
  server_.route("POST", "/api/integration/manager-session",
                [this](const httplib::Request& q, httplib::Response& r) { on_session(q, r); });
  server_.route_prefix("POST", "/api/integration/orders/",
                       [this](const httplib::Request& q, httplib::Response& r) { on_order_files(q, r); });
  server_.route_prefix("PUT", "/upload/",
                       [this](const httplib::Request& q, httplib::Response& r) { on_put_file(q, r); });
  server_.route("GET", "/api/manager/orders",
                [this](const httplib::Request& q, httplib::Response& r) { on_manager_orders(q, r); });
  // Served without key or session; the page's script asks /api/manager/orders, where the session
  // is checked.
  server_.route("GET", "/manager.html", [](const httplib::Request&, httplib::Response& r) {
    r.set_content(kManagerPage, "text/html; charset=utf-8");
  });
}

// Writes the 401 answer itself, so a caller just returns on false. It reads key_, which does not
// change after construction, and can therefore run before mu_ is taken.
bool FakeProductionService::authorised(const httplib::Request& req, httplib::Response& res) const {
  if (req.get_header_value("X-Zelvaro-License") == key_) return true;
  reply(res, 401, {{"detail", "Nieprawidłowy klucz licencji."}});
  return false;
}

void FakeProductionService::on_package(const httplib::Request& req, httplib::Response& res) {
  if (!authorised(req, res)) return;
  // Parsing without exceptions gives a discarded value on bad JSON, which is no object and so gets
  // the 400 below.
  json package = json::parse(req.body, nullptr, false);
  if (!package.is_object()) return reply(res, 400, {{"detail", "Nieprawidłowa paczka."}});
  std::lock_guard lock(mu_);
  // Every accepted package is kept, also a repeat for a known order.
  packages_.push_back(req.body);
  const std::string order_no = text_of(package.value("order_no", json()));
  // An order number keeps its id: the first order gets 101 and answers "created", the same number
  // sent again gets 101 and "updated", and the next new number gets 102.
  auto it = order_ids_.find(order_no);
  std::string mode = "updated";
  if (it == order_ids_.end()) {
    it = order_ids_.emplace(order_no, next_order_++).first;
    orders_[it->second].order_no = order_no;
    mode = "created";
  }
  // Being in production outranks both other modes, even for an order seen for the first time.
  if (std::find(in_production_.begin(), in_production_.end(), order_no) != in_production_.end()) mode = "files_only";
  // A package without "elements" reports 0, because the lookup then adds a null, whose size is 0.
  reply(res, 200, {{"order_id", it->second}, {"update_mode", mode}, {"elements", package["elements"].size()}});
}

void FakeProductionService::on_session(const httplib::Request& req, httplib::Response& res) {
  if (!authorised(req, res)) return;
  std::lock_guard lock(mu_);
  // The running number keeps tokens distinct; the tail is the first 12 hex digits of the key's
  // hash. Sessions are added and not removed, so earlier tokens stay valid.
  sessions_.push_back("sesja-" + std::to_string(sessions_.size() + 1) + "-" +
                      zv::crypto::sha256_hex(key_).substr(0, 12));
  reply(res, 200, {{"token", sessions_.back()}, {"company", "Stolarnia Testowa & Syn"}});
}

void FakeProductionService::on_order_files(const httplib::Request& req, httplib::Response& res) {
  if (!authorised(req, res)) return;
  // /api/integration/orders/<id>/files/<action>
  const std::string rest = req.path.substr(std::string("/api/integration/orders/").size());
  // For "101/files/prepare-batch" the id is the text before the first slash, 101, and the action
  // the text after the last one.
  const auto slash = rest.find('/');
  const long long order_id = std::stoll(rest.substr(0, slash));
  const std::string action = rest.substr(rest.rfind('/') + 1);
  json request = json::parse(req.body, nullptr, false);
  std::lock_guard lock(mu_);
  auto order = orders_.find(order_id);
  // An unknown order and a body that is no JSON object get the same 404.
  if (order == orders_.end() || !request.is_object()) return reply(res, 404, {{"detail", "Nie ma takiego zlecenia."}});
  json out = json::array();
  if (action == "prepare-batch") {
    // The entries are read as const, where the JSON library needs a key to exist, so each must
    // have the fields read with [] here; size_bytes alone may be missing and counts as 0.
    for (const json& f : request["files"]) {
      const std::string name = text_of(f["name"]);
      const std::string station = text_of(f["station"]);
      const std::string element = text_of(f["element_code"]);
      const std::string sha = text_of(f["sha256"]);
      const std::string file_key = name + "|" + station + "|" + element;
      json slot = {{"client_id", f["client_id"]}};
      auto held = order->second.files.find(file_key);
      // A file received whole before (its batch was never finalised, say the program ended) counts as held.
      if (held == order->second.files.end() || held->second.sha256 != sha) {
        for (auto& [asset, s] : slots_) {
          if (s.order_id == order_id && s.name == name && s.station == station && s.element_code == element &&
              s.received && zv::crypto::sha256_hex(*s.received) == sha) {
            // Moves the body into the order's files at once, so the client is told "unchanged" and
            // need not send or complete it again.
            order->second.files[file_key] = {name, station, element, sha, *s.received};
            held = order->second.files.find(file_key);
            break;
          }
        }
      }
      if (held != order->second.files.end() && held->second.sha256 == sha) {
        slot["status"] = "unchanged";
      } else {
        const std::string asset = "a" + std::to_string(next_asset_++);
        // Each request to upload opens a new slot under a new id (a1, a2 and so on), even for a
        // file that already has one. The slot remembers the link token of this moment, which a PUT
        // must match later.
        slots_[asset] = {order_id, name, station, element, sha, f.value("size_bytes", 0LL), link_token_, std::nullopt};
        slot["status"] = "upload";
        slot["asset_id"] = asset;
        slot["upload_url"] = server_.url() + "/upload/" + asset + "?link=" + link_token_;
        slot["content_type"] = text_of(f["content_type"]);
      }
      out.push_back(slot);
    }
    return reply(res, 200, {{"files", out}});
  }
  // Files succeed or fail one by one: a bad one goes to "failed" with its reason, the others are
  // stored, and the answer is 200 either way.
  if (action == "complete-batch") {
    int completed = 0;
    for (const json& f : request["files"]) {
      auto slot = slots_.find(text_of(f["asset_id"]));
      std::string error;
      // Covers an id that was not handed out as well as a slot whose PUT did not come or was
      // refused.
      if (slot == slots_.end() || !slot->second.received) {
        error = "Brak przesłanych danych pliku.";
      } else if (zv::crypto::sha256_hex(*slot->second.received) != text_of(f["sha256"]) ||
                 slot->second.declared_sha != text_of(f["sha256"])) {
        error = "Suma kontrolna pliku się nie zgadza.";
      }
      if (!error.empty()) {
        out.push_back({{"client_id", f["client_id"]}, {"error", error}});
        continue;
      }
      const Slot& s = slot->second;
      // Replaces an older version under the same name, station and element. The slot keeps its
      // body, so completing the same asset twice gives the same result.
      order->second.files[s.name + "|" + s.station + "|" + s.element_code] = {s.name, s.station, s.element_code,
                                                                              s.declared_sha, *s.received};
      ++completed;
    }
    return reply(res, 200, {{"completed", completed}, {"failed", out}});
  }
  reply(res, 404, {{"detail", "not found"}});
}

// Works in two locked parts with the hook and the delay between them, so that other requests and
// the test's own calls can go on while a PUT is held up.
void FakeProductionService::on_put_file(const httplib::Request& req, httplib::Response& res) {
  const std::string asset = req.path.substr(std::string("/upload/").size());
  std::function<void(const std::string&)> hook;
  std::string name;
  int delay = 0;
  {
    std::lock_guard lock(mu_);
    auto slot = slots_.find(asset);
    if (slot == slots_.end()) return reply(res, 404, {{"detail", "Nieznany plik."}});
    name = slot->second.name;
    // Noted before any check, so refused PUTs count too; one for an unknown asset has already left
    // with 404.
    put_names_.push_back(name);
    // Copied under the lock, so a test may replace or clear the hook while this PUT still runs it.
    hook = on_put_;
    delay = put_delay_ms_;
  }
  // Called without mu_, so the hook may itself use the methods of this service, for example to
  // switch on a fault.
  if (hook) hook(name);
  if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  std::lock_guard lock(mu_);
  // Looked up afresh after the lock was released; slots are not erased, so the entry is still
  // there.
  Slot& slot = slots_[asset];
  // Checked after hook and delay, so a fault switched on meanwhile hits this very PUT. The body is
  // not stored.
  if (std::find(failing_.begin(), failing_.end(), name) != failing_.end()) {
    return reply(res, 500, {{"detail", "Błąd zapisu w magazynie plików."}});
  }
  // Both the link in the address and the one noted in the slot must be the current token. Once it
  // has moved from l1 to l2, a slot from before is refused even if the address is given l2.
  if (req.get_param_value("link") != link_token_ || slot.link_token != link_token_) {
    return reply(res, 403, {{"detail", "Sesja wysyłki wygasła."}});
  }
  slot.received = req.body;
  // With a count of 2 the first accepted PUT leaves 1; the second reaches 0 and changes the token
  // from l1 to l2, so older links answer 403. That second file itself is kept. The count is then
  // cleared, so links from a new prepare-batch do not run out in turn.
  if (links_left_ && --*links_left_ <= 0) {
    links_left_.reset();
    link_token_ = "l" + std::to_string(++link_generation_);
  }
  res.status = 200;
}

// Asks for a session token instead of the licence key, as the manager page knows no key.
void FakeProductionService::on_manager_orders(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mu_);
  const std::string session = req.get_header_value("X-Manager-Session");
  if (session.empty() || std::find(sessions_.begin(), sessions_.end(), session) == sessions_.end()) {
    return reply(res, 401, {{"detail", "Nieważna sesja kierownika."}});
  }
  json list = json::array();
  for (const std::string& body : packages_) {
    json p = json::parse(body, nullptr, false);
    const std::string order_no = text_of(p.value("order_no", json()));
    // The id must exist: on_package stores a package and its order id under one lock.
    const long long id = order_ids_.at(order_no);
    bool seen = false;
    for (auto& o : list) seen = seen || o["order_no"] == order_no;
    // One row per order: its client, date and element count come from the first package sent,
    // while the file count and state are current.
    if (seen) continue;
    const bool running = std::find(in_production_.begin(), in_production_.end(), order_no) != in_production_.end();
    list.push_back({{"order_no", order_no},
                    {"client_name", text_of(p.value("client_name", json()))},
                    {"due_date", text_of(p.value("due_date", json()))},
                    {"elements", p["elements"].size()},
                    {"files", orders_.at(id).files.size()},
                    {"state", running ? "W PRODUKCJI" : "PRZYGOTOWANE"}});
  }
  reply(res, 200, {{"orders", list}});
}

std::vector<std::string> FakeProductionService::packages() const {
  std::lock_guard lock(mu_);
  return packages_;
}

// Files come in the order of their name|station|element key, not of arrival; an unknown order
// gives an empty list.
std::vector<FakeProductionService::StoredFile> FakeProductionService::files(long long order_id) const {
  std::lock_guard lock(mu_);
  std::vector<StoredFile> out;
  auto it = orders_.find(order_id);
  if (it == orders_.end()) return out;
  for (const auto& [k, f] : it->second.files) out.push_back(f);
  return out;
}

int FakeProductionService::put_requests() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(put_names_.size());
}

// Counts by name alone, so files of the same name at different stations or in different orders are
// added together.
int FakeProductionService::put_requests(const std::string& name) const {
  std::lock_guard lock(mu_);
  return static_cast<int>(std::count(put_names_.begin(), put_names_.end(), name));
}

int FakeProductionService::sessions_issued() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(sessions_.size());
}

// Empty while no session has been handed out.
std::string FakeProductionService::last_session() const {
  std::lock_guard lock(mu_);
  return sessions_.empty() ? std::string() : sessions_.back();
}

void FakeProductionService::set_in_production(const std::string& order_no) {
  std::lock_guard lock(mu_);
  in_production_.push_back(order_no);
}

// Goes by name alone, in every order and at every station, until clear_faults.
void FakeProductionService::fail_puts_of(const std::string& name) {
  std::lock_guard lock(mu_);
  failing_.push_back(name);
}

// Leaves the orders in production, the PUT delay and the current link token as they are; links
// that have expired stay expired.
void FakeProductionService::clear_faults() {
  std::lock_guard lock(mu_);
  failing_.clear();
  links_left_.reset();
  on_put_ = nullptr;
}

// Counts from this call on and replaces a count still running.
void FakeProductionService::expire_upload_links_after(int accepted_puts) {
  std::lock_guard lock(mu_);
  links_left_ = accepted_puts;
}

// Takes effect from the next PUT; one already past its first locked part keeps the delay it read.
void FakeProductionService::set_put_delay_ms(int ms) {
  std::lock_guard lock(mu_);
  put_delay_ms_ = ms;
}

// Replaces the hook before it, and an empty function turns it off.
void FakeProductionService::on_put(std::function<void(const std::string&)> hook) {
  std::lock_guard lock(mu_);
  on_put_ = std::move(hook);
}

}  // namespace zv::testing
