/*
 * Drives a browser by writing WebDriver commands as plain HTTP to a chromedriver child process.
 * The constructor picks a port, starts the driver, polls its status until it answers and then
 * opens a session, whose id is part of the path of later commands. Those commands go through call,
 * which uses exchange to open a fresh connection for each one and turns a failed reply into
 * std::runtime_error. Methods that take a selector look the element up again on each command, so
 * no element id is kept between them.
 */
#include "webdriver.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "zelvaro/crypto/crypto.h"
#include "zelvaro/text/number_parse.h"

namespace zv::cam::testing {

namespace {

using Value = zv::json::Value;
// The fixed key under which the WebDriver standard returns an element's id; find reads the id from
// it.
constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

// The port in the address is left at 0, so bind lets the system choose one and getsockname reads
// it back. The socket is closed before returning because chromedriver has to bind the same number
// itself.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    port = ntohs(address.sin_port);
  if (fd >= 0) ::close(fd);
  if (!port) throw std::runtime_error("no free port for chromedriver");
  return port;
}

int connect_driver(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    // A refused connection is an ordinary result while chromedriver is still starting. On success
    // the caller owns the descriptor and must close it.
    return -1;
  }
  return fd;
}

// One request to chromedriver, which keeps the connection open after its reply: the reply ends with the
// length its header announces. Returns the status and the body.
std::pair<int, std::string> exchange(int port, const std::string& request, std::chrono::milliseconds timeout) {
  const int fd = connect_driver(port);
  // Status 0 stands for "no HTTP reply": the constructor's start loop then tries again, while call
  // throws.
  if (fd < 0) return {0, {}};
  std::size_t sent = 0;
  // send may take only part of the request, so the rest is offered again from where it stopped.
  // After a failure the code still goes on to read, in case a reply is waiting.
  while (sent < request.size()) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string raw;
  std::size_t head_end = std::string::npos, length = 0;
  char buf[65536];
  for (;;) {
    // Looks for the end of the head until it is found once; from then on head_end and length stay
    // fixed while the body arrives.
    if (head_end == std::string::npos) {
      head_end = raw.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        // Lower-cases a copy, since header names may come in any case, and leaves the body in
        // `raw` untouched.
        std::string head = raw.substr(0, head_end);
        for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const auto at = head.find("content-length:");
        if (at != std::string::npos) {
          // The name with its colon is 15 characters long. When it is the last header, find
          // returns npos and the count becomes huge, which substr cuts to the end of the head.
          std::string digits = head.substr(at + 15, head.find("\r\n", at) - at - 15);
          while (!digits.empty() && digits.front() == ' ') digits.erase(0, 1);
          length = static_cast<std::size_t>(zv::text::parse_int(digits).value_or(0));
        }
      }
    }
    // With the head ending at 90 and a length of 14, the reply is whole at 90 + 4 + 14 = 108
    // bytes. Without a length header it ends with the blank line.
    if (head_end != std::string::npos && raw.size() >= head_end + 4 + length) break;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    // The remaining time is checked first, because a negative time-out would make poll wait
    // without end.
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    raw.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // A body cut short by the time-out is still returned with its status; it is left to the JSON
  // parse in call to reject it.
  if (head_end == std::string::npos || raw.size() < 12) return {0, {}};
  return {static_cast<int>(zv::text::parse_int(raw.substr(9, 3)).value_or(0)), raw.substr(head_end + 4)};
}

}  // namespace

bool WebDriver::available(Browser browser) {
  return std::filesystem::exists(browser == Browser::HeadlessShell ? kHeadlessShell : kChromium) &&
         std::filesystem::exists(kDriver);
}

WebDriver::WebDriver(const std::filesystem::path& work, const std::filesystem::path& downloads, int width, int height,
                     Browser browser) {
  std::filesystem::create_directories(work);
  std::filesystem::create_directories(downloads);
  port_ = free_port();
  zv::platform::SpawnSpec spec;
  spec.argv = {kDriver, "--port=" + std::to_string(port_)};
  spec.output_append = work / "chromedriver.log";
  spec.new_process_group = true;
  driver_ = zv::platform::Process::spawn(spec);
  bool ready = false;
  // Refused connections fail at once, so 100 tries with 100 ms pauses give the driver about 10 s.
  // A driver that accepts but does not answer can take up to 2 s more per try.
  for (int i = 0; i < 100 && !ready; ++i) {
    ready = exchange(port_, "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", std::chrono::seconds(2)).first == 200;
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!ready) throw std::runtime_error("chromedriver did not start");

  // WebGL runs on SwiftShader; the page itself is composited in software, which costs far less CPU than
  // compositing on SwiftShader.
  Value args =
      Value::array({"--headless", "--no-sandbox", "--use-angle=swiftshader", "--enable-unsafe-swiftshader",
                    "--disable-gpu-compositing", "--disable-background-networking", "--disable-component-update",
                    "--no-first-run", "--window-size=" + std::to_string(width) + "," + std::to_string(height),
                    "--user-data-dir=" + (work / "profile").string()});
  // With the prompt off, a download lands in the folder without a dialog that a headless run could
  // not answer.
  Value prefs = Value::object();
  prefs["download.default_directory"] = downloads.string();
  prefs["download.prompt_for_download"] = false;
  const bool shell = browser == Browser::HeadlessShell;
  Value chrome = Value::object();
  chrome["binary"] = shell ? kHeadlessShell : kChromium;
  chrome["args"] = args;
  chrome["prefs"] = prefs;
  Value match = Value::object();
  // Under its own name chromedriver opens the shell's first page itself.
  match["browserName"] = shell ? "chrome-headless-shell" : "chrome";
  match["goog:chromeOptions"] = chrome;
  // Asks the driver to keep the browser's console log, which severe_log reads and filters by level
  // itself.
  match["goog:loggingPrefs"] = Value{{"browser", "ALL"}};
  Value body = Value::object();
  // What stands under alwaysMatch must be met, so the session fails to open rather than starting
  // with other settings.
  body["capabilities"] = Value{{"alwaysMatch", match}};
  const Value reply = call("POST", "/session", &body);
  // A filled session_ also tells the destructor that there is a session to delete.
  session_ = reply["sessionId"].get<std::string>();
  // An element the page has yet to draw is waited for (up to 20 s) before a click or a typed text fails.
  const Value timeouts{{"implicit", 20000}};
  call("POST", "/session/" + session_ + "/timeouts", &timeouts);
  if (shell) {
    // The shell keeps no download preferences: it is told where downloads go.
    const Value behaviour{{"cmd", "Browser.setDownloadBehavior"},
                          {"params", {{"behavior", "allow"}, {"downloadPath", downloads.string()}}}};
    call("POST", "/session/" + session_ + "/goog/cdp/execute", &behaviour);
  }
}

// The session is deleted while the driver can still answer, so that it closes the browser; only
// then is the driver stopped and waited for. Errors are swallowed because an exception leaving a
// destructor would end the process.
WebDriver::~WebDriver() {
  try {
    if (!session_.empty()) call("DELETE", "/session/" + session_, nullptr);
  } catch (...) {
  }
  driver_.terminate();
  driver_.wait();
}

// A null body, as for GET and DELETE, is sent as Content-Length: 0 without a content type. The
// result is the reply's "value", already unwrapped.
Value WebDriver::call(const std::string& method, const std::string& path, const Value* body) {
  const std::string text = body ? zv::json::write(*body, zv::json::Layout::Compact) : std::string();
  std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  if (body) request += "Content-Type: application/json\r\n";
  request += "Content-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
  const auto [status, reply] = exchange(port_, request, std::chrono::seconds(120));
  // ZV_WEBDRIVER_TRACE=1 prints every exchange with the driver, for a test that hangs or fails unclearly.
  if (std::getenv("ZV_WEBDRIVER_TRACE"))
    std::fprintf(stderr, "%s %s -> %d %s\n", method.c_str(), path.c_str(), status, reply.substr(0, 300).c_str());
  const auto parsed = zv::json::try_parse(reply);
  // Also catches the case of no reply at all: the empty text does not parse, and the message ends
  // in status 0.
  if (!parsed || !parsed->is_object())
    throw std::runtime_error("WebDriver " + method + " " + path + ": " + std::to_string(status));
  const Value& value = (*parsed)["value"];
  // For a failed command the standard puts an object with a "message" into "value"; without one
  // the whole reply becomes the error text.
  if (status != 200) {
    throw std::runtime_error(
        "WebDriver " + method + " " + path + ": " +
        (value.is_object() && value.contains("message") ? value["message"].get<std::string>() : reply));
  }
  return value;
}

void WebDriver::open(const std::string& url) {
  const Value body{{"url", url}};
  call("POST", "/session/" + session_ + "/url", &body);
}

// The body needs its own `return` to give a value, and `args` must be an array, read in the page
// as `arguments`: "return arguments[0] + 1;" with [2] gives 3.
Value WebDriver::script(const std::string& body, const Value& args) {
  const Value request{{"script", body}, {"args", args}};
  return call("POST", "/session/" + session_ + "/execute/sync", &request);
}

// Checks at least once, even with a time-out of zero. The text is placed inside "!!( ... )", so it
// must be a single expression without `return` or a semicolon; the page then sends back a plain
// boolean, not an object. An expression that throws in the page is not retried but ends the wait
// with an exception, so guard names that may not exist yet.
bool WebDriver::wait_for(const std::string& expression, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    if (zv::json::truthy(script("return !!(" + expression + ");"))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

// The waiting is done by the driver, through the implicit time-out set in the constructor. The id
// belongs to one node and goes stale when the page replaces it.
std::string WebDriver::find(const std::string& css) {
  const Value body{{"using", "css selector"}, {"value", css}};
  return call("POST", "/session/" + session_ + "/element", &body)[kElementKey].get<std::string>();
}

Value WebDriver::element_call(const std::string& css, const std::string& what, const Value& body) {
  // Two round trips: find runs first, and its id completes a path such as /element/<id>/click.
  return call("POST", "/session/" + session_ + "/element/" + find(css) + "/" + what, &body);
}

void WebDriver::click(const std::string& css) { element_call(css, "click", Value::object()); }

void WebDriver::type(const std::string& css, const std::string& text) {
  // Typed keys are added to what the input holds, so it is emptied first. The second command finds
  // the input anew, which still works if the page redraws it after the clearing.
  element_call(css, "clear", Value::object());
  element_call(css, "value", Value{{"text", text}});
}

// Several files go as one text with a newline between the paths and none at the end, the form
// chromedriver expects. The paths should be absolute, and more than one needs an input that
// accepts multiple files.
void WebDriver::upload(const std::string& css, const std::vector<std::filesystem::path>& files) {
  std::string paths;
  for (const auto& f : files) {
    if (!paths.empty()) paths += '\n';
    paths += f.string();
  }
  element_call(css, "value", Value{{"text", paths}});
}

// WebDriver returns the text as rendered, so a hidden element gives an empty string even when its
// markup holds text.
std::string WebDriver::text(const std::string& css) {
  return call("GET", "/session/" + session_ + "/element/" + find(css) + "/text", nullptr).get<std::string>();
}

std::string WebDriver::png() {
  const Value value = call("GET", "/session/" + session_ + "/screenshot", nullptr);
  // The screenshot comes as base64. Text that does not decode gives an empty string instead of an
  // exception, so check for that before using the bytes.
  return zv::crypto::base64_decode_strict(value.get<std::string>()).value_or(std::string());
}

std::vector<std::string> WebDriver::severe_log() {
  const Value body{{"type", "browser"}};
  std::vector<std::string> out;
  for (const Value& entry : call("POST", "/session/" + session_ + "/se/log", &body)) {
    // Refused requests are logged by the network layer; the page answers them itself.
    if (entry.value("level", "") == "SEVERE" && entry.value("source", "") != "network")
      out.push_back(entry.value("message", ""));
  }
  return out;
}

}  // namespace zv::cam::testing
