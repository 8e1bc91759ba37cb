#pragma once
// A production service with state, on a FakeServer: it takes order packages, hands out manager sessions,
// prepares upload slots, stores what is PUT, finalises batches and serves the manager page. It keeps the
// files of every order by name, station and element, so a second transfer of the same order is told which
// files it already holds. Faults are switched on by the tests.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zelvaro/testing/fake_server.h"

namespace zv::testing {

class FakeProductionService {
 public:
  explicit FakeProductionService(std::string key = "klucz-produkcji", bool tls = false);

  FakeServer& server() { return server_; }
  std::string url() const { return server_.url(); }
  std::string manager_page() const { return server_.url() + "/manager.html"; }
  const std::string& key() const { return key_; }

  struct StoredFile {
    std::string name;
    std::string station;
    std::string element_code;
    std::string sha256;
    std::string body;
  };

  // Packages in the order they arrived (the raw JSON bodies).
  std::vector<std::string> packages() const;
  // Finalised files of an order.
  std::vector<StoredFile> files(long long order_id) const;
  // PUT requests that reached the upload route (also refused ones), and those per file name.
  int put_requests() const;
  int put_requests(const std::string& name) const;
  int sessions_issued() const;
  // The most recent manager session token handed out.
  std::string last_session() const;

  // Faults and hooks.
  void set_in_production(const std::string& order_no);  // later packages answer update_mode "files_only"
  void fail_puts_of(const std::string& name);           // every PUT of that file answers 500
  void clear_faults();
  // Upload links handed out so far stop working after this many more accepted PUTs (an expired upload
  // session); they answer 403 from then on. A new prepare-batch hands out fresh links.
  void expire_upload_links_after(int accepted_puts);
  void set_put_delay_ms(int ms);
  // Called with the file name at the start of each PUT, before anything is stored.
  void on_put(std::function<void(const std::string& name)> hook);

 private:
  struct Slot {
    long long order_id = 0;
    std::string name, station, element_code, declared_sha;
    long long declared_size = 0;
    std::string link_token;
    std::optional<std::string> received;  // body of an accepted PUT, not finalised yet
  };
  struct Order {
    std::string order_no;
    std::map<std::string, StoredFile> files;  // by name|station|element
  };

  bool authorised(const httplib::Request& req, httplib::Response& res) const;
  void on_package(const httplib::Request& req, httplib::Response& res);
  void on_session(const httplib::Request& req, httplib::Response& res);
  void on_order_files(const httplib::Request& req, httplib::Response& res);
  void on_put_file(const httplib::Request& req, httplib::Response& res);
  void on_manager_orders(const httplib::Request& req, httplib::Response& res);

  std::string key_;
  FakeServer server_;
  mutable std::mutex mu_;
  std::vector<std::string> packages_;
  std::map<long long, Order> orders_;
  std::map<std::string, long long> order_ids_;  // order_no -> id
  std::map<std::string, Slot> slots_;           // asset id -> slot
  std::vector<std::string> sessions_;
  std::vector<std::string> put_names_;
  std::vector<std::string> in_production_;
  std::vector<std::string> failing_;
  std::string link_token_ = "l1";
  int link_generation_ = 1;
  std::optional<int> links_left_;
  int put_delay_ms_ = 0;
  long long next_order_ = 101;
  long long next_asset_ = 1;
  std::function<void(const std::string&)> on_put_;
};

}  // namespace zv::testing
