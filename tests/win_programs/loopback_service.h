#pragma once
// A small HTTP service on 127.0.0.1 for the programs run whole under test: one connection at a time, one
// request per connection (no keep-alive), a reply from the handler for each request, and a log of the requests.

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zelvaro/platform/sockets.h"

namespace zv::testing {

class LoopbackService {
 public:
  struct Request {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string header(const std::string& lower_name) const;
  };
  struct Reply {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
  };
  using Handler = std::function<Reply(const Request&)>;

  explicit LoopbackService(Handler handler);
  ~LoopbackService();
  LoopbackService(const LoopbackService&) = delete;
  LoopbackService& operator=(const LoopbackService&) = delete;

  int port() const { return port_; }
  std::string url() const;  // "http://127.0.0.1:<port>", no final "/"
  std::vector<Request> requests() const;
  void clear_requests();

 private:
  void serve();
  void answer(platform::Socket socket);

  Handler handler_;
  platform::Socket listener_;
  int port_ = 0;
  std::atomic<bool> ending_{false};
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  std::thread thread_;
};

}  // namespace zv::testing
