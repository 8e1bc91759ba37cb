/*
 * Answers the file list and the program downloads from state that tests change between requests.
 * The constructor registers the list route; add() registers one download route per asset and puts
 * the entry in the list. Handlers look up the state when a request arrives, so a changed status,
 * body or content shows in the next answer without new routes. The state is shared between the
 * test and the handlers, and mu guards it inside the methods and handlers.
 */
#pragma once
// The bridge side of the production service, on top of FakeServer: a file list for one bridge key and the
// programs to download, with switches for the faults the bridge must survive.

#include <nlohmann/json.hpp>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include <zelvaro/crypto/crypto.h>
#include <zelvaro/json/json.h>
#include <zelvaro/testing/fake_server.h>

namespace zv::testing {

inline constexpr const char* BRIDGE_KEY = "tajny-klucz-Bridge-7f3a";

class BridgeService {
 public:
  explicit BridgeService(bool tls = false) : server(tls) {
    server.route("GET", "/api/bridge/files", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu);
      // The order of the checks decides which switch wins: a wrong key gives 401 whatever else is
      // set, then list_status, then raw_list, and last the entries.
      if (req.get_header_value("X-Bridge-Key") != BRIDGE_KEY) {
        res.status = 401;
        res.set_content("{\"detail\": \"Nieprawidłowy klucz Bridge\"}", "application/json");
        return;
      }
      if (list_status != 200) {
        res.status = list_status;
        res.set_content(list_body, "text/plain");
        return;
      }
      if (!raw_list.empty()) {
        res.set_content(raw_list, "application/json");
        return;
      }
      json::Value reply = json::Value::object();
      reply["files"] = entries;
      res.set_content(json::write(reply, json::Layout::Compact), "application/json");
    });
  }

  // Adds (or replaces) a program; its download address serves `content`.
  json::Value& add(const std::string& asset_id, const std::string& order_no, const std::string& name,
                   const std::string& content, json::Value version = 1) {
    std::lock_guard lock(mu);
    contents[asset_id] = content;
    const std::string path = "/download/" + asset_id;
    // A route is registered once per path. Calling add() again for the same asset only changes the
    // contents, which the existing handler reads at request time. The handler captures asset_id by
    // value because it outlives this call.
    if (!server_has_route(path)) {
      server.route("GET", path, [this, asset_id](const httplib::Request&, httplib::Response& res) {
        std::string body;
        int status = 200;
        bool cut = false;
        {
          // Everything needed is copied under the lock, so the response is built without holding
          // it.
          std::lock_guard lock(mu);
          body = contents[asset_id];
          status = download_status.count(asset_id) ? download_status[asset_id] : 200;
          cut = cut_downloads.count(asset_id) > 0;
        }
        if (status != 200) {
          res.status = status;
          res.set_content("błąd serwera", "text/plain");
          return;
        }
        if (cut) {
          // Announce the whole file, send half of it, then drop the connection.
          const std::size_t half = body.size() / 2;
          // The provider runs after the handler has returned, so it owns its copy of the body. For
          // "program A", 9 bytes are announced and 4 sent; the next call comes with offset 4 and
          // returns false, which aborts the transfer.
          res.set_content_provider(body.size(), "application/octet-stream",
                                   [body, half](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     if (offset < half) {
                                       sink.write(body.data() + offset, half - offset);
                                       return true;
                                     }
                                     return false;
                                   });
          return;
        }
        res.set_content(body, "application/octet-stream");
      });
      routed.insert(path);
    }
    json::Value entry = json::Value::object();
    entry["asset_id"] = asset_id;
    entry["order_no"] = order_no;
    entry["order_id"] = 7;
    entry["name"] = name;
    entry["version"] = version;
    // The hash covers the whole content, also for an asset listed in cut_downloads.
    entry["sha256"] = crypto::sha256_hex(content);
    entry["download_url"] = server.url() + path;
    // Replacing in place keeps the asset's position in the list. The returned reference lets a
    // test alter the entry, but holds only until the next add() or remove().
    for (auto& e : entries) {
      if (e["asset_id"] == asset_id) {
        e = entry;
        return e;
      }
    }
    entries.push_back(entry);
    return entries.back();
  }

  // Only the list entry goes; the route and the content stay, so the old download address still
  // answers.
  void remove(const std::string& asset_id) {
    std::lock_guard lock(mu);
    json::Value kept = json::Value::array();
    for (auto& e : entries)
      if (e["asset_id"] != asset_id) kept.push_back(e);
    entries = kept;
  }

  std::string url() const { return server.url(); }

  FakeServer server;
  std::mutex mu;
  json::Value entries = json::Value::array();
  std::map<std::string, std::string> contents;
  // An asset missing from this map is served with 200.
  std::map<std::string, int> download_status;
  std::set<std::string> cut_downloads;
  std::set<std::string> routed;
  int list_status = 200;
  std::string list_body;
  // Empty means not set, so an empty list body cannot be served through this switch.
  std::string raw_list;  // when set, served as the list body as it is

 private:
  bool server_has_route(const std::string& path) const { return routed.count(path) > 0; }
};

}  // namespace zv::testing
