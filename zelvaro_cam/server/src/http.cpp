/*
 * Turns the text of an HTTP request into a reply for a page served from 127.0.0.1. HeadScanner
 * finds the end of the head as data arrives, parse_head splits it into a Request, and
 * RequestHandler checks its Host, and for a POST also its Origin and token, before it picks a
 * route and calls the application. The result is a Reply, whose body is either one string or a
 * list of shared pieces, and reply_head writes the lines that go before it. Failures on the way
 * become JSON error replies.
 */
#include "zelvaro/cam/server/http.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <iterator>
#include <mutex>

#include "zelvaro/cam/errors.h"
#include "zelvaro/cam/server/application.h"
#include "zelvaro/fs/fs.h"
#include "zelvaro/json/json.h"
#include "zelvaro/text/number_format.h"
#include "zelvaro/text/number_parse.h"
#include "zelvaro/text/utf8.h"
#include "zelvaro/platform/calendar.h"

namespace zv::cam::server {

namespace {

constexpr std::string_view kJson = "application/json; charset=utf-8";
constexpr std::string_view kInternal = "Wewnętrzny błąd CAM. Projekt nie został zmieniony.";
constexpr std::string_view kNotFound = "Nie znaleziono.";

// Compares with only ASCII letters folded, independent of the locale, as header names need.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string two_digits(int v) {
  std::string s = zv::text::integer(v);
  return s.size() < 2 ? "0" + s : s;
}

// IMF-fixdate, e.g. "Sun, 06 Nov 1994 08:49:37 GMT". Each thread keeps the text of the last second it wrote.
const std::string& http_date() {
  static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  thread_local std::time_t written = -1;
  thread_local std::string text;
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  // The text is rebuilt only when the second changes. The returned reference is to this thread's
  // own copy, which a later call on the same thread may overwrite.
  if (t == written) return text;
  const std::tm tm = zv::platform::utc_calendar(t);
  text = std::string(days[tm.tm_wday]) + ", " + two_digits(tm.tm_mday) + " " + months[tm.tm_mon] + " " +
         zv::text::integer(tm.tm_year + 1900) + " " + two_digits(tm.tm_hour) + ":" + two_digits(tm.tm_min) + ":" +
         two_digits(tm.tm_sec) + " GMT";
  written = t;
  return text;
}

Reply json_reply(const zv::json::Value& value) {
  Reply r;
  r.content_type = std::string(kJson);
  r.body = zv::json::write(value, zv::json::Layout::Compact);
  return r;
}

Reply ok_reply(zv::json::Value value) {
  // The value must be an object. An "ok" it already has is overwritten.
  value["ok"] = true;
  return json_reply(value);
}

// A state reply with "ok" after its members, its text made from the state's own.
Reply ok_reply(StateReply reply) {
  Reply r;
  r.content_type = std::string(kJson);
  // The pieces are shared, not joined into body, so a large state is not copied for each reply.
  r.shared_body = std::move(reply).pieces(zv::json::Value{{"ok", true}});
  return r;
}

Reply zip_reply(Download download) {
  Reply r;
  r.content_type = "application/zip";
  r.body = std::move(download.bytes);
  // The name goes between the quotes unescaped, so it must contain no quote and no line break.
  r.extra.push_back({"Content-Disposition", "attachment; filename=\"" + download.filename + "\""});
  return r;
}

// A POST method's failure by kind.
Reply post_failure() {
  try {
    // Rethrows the exception being handled in order to sort it by type, so this may be called only
    // from inside a catch block.
    throw;
  } catch (const ConflictError& e) {
    return error_reply(409, e.what());
  } catch (const CamError& e) {
    return error_reply(400, e.what());
  } catch (const zv::json::ParseError& e) {
    return error_reply(400, e.what());
  } catch (...) {
    // The text of an unexpected exception is not passed on; the client gets the general message.
    return error_reply(500, kInternal);
  }
}

// The value of a POST body. The reader takes blanks a character at a time, so those around the value are passed
// over first; a body that does not read is read again as it came, so that its error is the one of the whole body.
zv::json::Value body_value(const std::string& bytes) {
  constexpr std::string_view kBlanks = " \t\n\r";
  const std::size_t first = bytes.find_first_not_of(kBlanks);
  const std::size_t last = bytes.find_last_not_of(kBlanks);
  // An empty or all-blank body, and one with no blanks around it, goes straight to the parser. For
  // "  {}" and a line feed, first is 2 and last is 3, so two characters are parsed.
  if (first == std::string::npos || (first == 0 && last + 1 == bytes.size())) return zv::json::parse(bytes);
  try {
    return zv::json::parse(std::string_view(bytes).substr(first, last + 1 - first));
  } catch (const zv::json::ParseError&) {
    return zv::json::parse(bytes);
  }
}

}  // namespace

// Gives every header of that name in order, so callers can refuse repeats. The views point into
// this request and are valid only as long as it is.
std::vector<std::string_view> Request::values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& h : headers)
    if (iequals(h.name, name)) out.push_back(h.value);
  return out;
}

// Cuts off the query and fragment: "/api/state?x=1" gives "/api/state". A target that does not
// start with a slash gives an empty path, which matches no route. Percent escapes are left as they
// are.
std::string_view route_path(std::string_view target) {
  if (target.empty() || target.front() != '/') return {};
  const auto cut = target.find_first_of("?#");
  return cut == std::string_view::npos ? target : target.substr(0, cut);
}

std::optional<std::string_view> static_file_for(std::string_view path) {
  if (path == "/") return STATIC_FILES[0];
  if (path.size() < 2 || path.front() != '/') return std::nullopt;
  const std::string_view name = path.substr(1);
  // The result is the entry of the fixed list, never text from the request, so the request cannot
  // name a file outside that list.
  for (auto f : STATIC_FILES)
    if (f == name) return f;
  return std::nullopt;
}

std::string_view static_content_type(std::string_view name) {
  const auto dot = name.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (ext == "html") return "text/html; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "js") return "text/javascript; charset=utf-8";
  return "application/octet-stream";
}

// A missing header counts as 0, while an unreadable value or two that differ give nothing. Repeats
// of the same number are accepted. The range is left for the caller to check.
std::optional<long long> content_length(const Request& request) {
  const auto values = request.values("Content-Length");
  if (values.empty()) return 0;
  std::optional<long long> result;
  for (auto v : values) {
    auto n = zv::text::parse_int(v, true, true);
    if (!n || (result && *result != *n)) return std::nullopt;
    result = n;
  }
  return result;
}

bool same_secret(std::string_view a, std::string_view b) {
  // Every byte of the longer text is looked at whatever the contents; only the lengths leak.
  const std::size_t n = std::max(a.size(), b.size());
  // Unequal lengths have to be recorded at the start: missing bytes are compared as 0, so a text
  // and the same text with a zero byte added would otherwise pass as equal.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned char>(x ^ y);
  }
  return diff == 0;
}

namespace {

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 409:
      return "Conflict";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 431:
      return "Request Header Fields Too Large";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    // A status without its own case gets the phrase of 500, so a new status needs a case here.
    default:
      return "Internal Server Error";
  }
}

bool is_token_char(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!is_token_char(c)) return false;
  return true;
}

// Control characters other than a tab are not allowed in a header value.
bool is_field_value(std::string_view s) {
  for (char c : s) {
    // As a signed char, a byte above 0x7F would be negative and count as a control character;
    // unsigned, it is allowed.
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && u != '\t') || u == 0x7f) return false;
  }
  return true;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::vector<std::string_view> Reply::parts() const {
  // A non-empty shared_body wins and body is ignored. size and bytes make the same choice, and
  // must, because size gives the Content-Length for what parts sends. The views are valid only
  // while this reply is unchanged.
  if (shared_body.empty()) return {body};
  std::vector<std::string_view> out;
  out.reserve(shared_body.size());
  for (const auto& piece : shared_body) out.emplace_back(*piece);
  return out;
}

std::size_t Reply::size() const {
  if (shared_body.empty()) return body.size();
  std::size_t n = 0;
  for (const auto& piece : shared_body) n += piece->size();
  return n;
}

std::string Reply::bytes() const {
  if (shared_body.empty()) return body;
  std::string out;
  out.reserve(size());
  for (const auto& piece : shared_body) out += *piece;
  return out;
}

std::string reply_head(const Reply& reply) {
  static constexpr std::string_view security =
      "Cache-Control: no-store\r\n"
      "X-Content-Type-Options: nosniff\r\n"
      "X-Frame-Options: DENY\r\n"
      "Referrer-Policy: no-referrer\r\n"
      "Cross-Origin-Opener-Policy: same-origin\r\n"
      "Content-Security-Policy: default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
      "img-src 'self' data:; connect-src 'self'; object-src 'none'; base-uri 'none'; frame-ancestors 'none'\r\n";
  std::string out;
  out.reserve(640);
  out += "HTTP/1.1 ";
  out += zv::text::integer(reply.status);
  out += ' ';
  out += reason_phrase(reply.status);
  out += "\r\nServer: ";
  out += SERVER_VERSION;
  out += "\r\nDate: ";
  out += http_date();
  out += "\r\nConnection: close\r\nContent-Type: ";
  out += reply.content_type;
  out += "\r\nContent-Length: ";
  // This counts the body even when the caller then sends the head alone, as for a HEAD request.
  out += zv::text::integer(static_cast<long long>(reply.size()));
  out += "\r\n";
  out += security;
  // Names and values are written as they are, so a line break in one would end the header early.
  for (const auto& e : reply.extra) {
    out += e.name;
    out += ": ";
    out += e.value;
    out += "\r\n";
  }
  out += "\r\n";
  return out;
}

Reply error_reply(int status, std::string_view text) {
  // Exception texts may hold bytes that are not UTF-8, and those are replaced because the reply is
  // declared as UTF-8 JSON.
  const std::string message = zv::text::is_valid_utf8(text) ? std::string(text) : zv::text::decode_utf8_replace(text);
  Reply r = json_reply(zv::json::Value{{"ok", false}, {"error", message}});
  r.status = status;
  return r;
}

Reply refusal_reply(int status) {
  switch (status) {
    case 413:
    case 414:
    case 431:
      return error_reply(status, "Żądanie jest zbyt duże.");
    case 501:
      return error_reply(status, "Nieobsługiwana metoda żądania.");
    case 503:
      return error_reply(status, "Serwer CAM jest zajęty. Spróbuj ponownie.");
    default:
      // Any other status is narrowed to 400 or 500, so 405 would go out as 400 and 502 as 500.
      return error_reply(status >= 500 ? 500 : 400,
                         status >= 500 ? kInternal : std::string_view("Nieprawidłowe żądanie."));
  }
}

// Takes everything received so far, not just the new part, and continues where the last call
// stopped. The text may only grow at its end between calls, since pos_ and line_start_ are offsets
// into it. Once the end or a refusal is found, further calls change nothing.
void HeadScanner::scan(std::string_view received) {
  if (end_ != 0 || refusal_ != 0) return;
  while (pos_ < received.size()) {
    const std::size_t nl = received.find('\n', pos_);
    const std::size_t line_end = nl == std::string_view::npos ? received.size() : nl;
    // Measured from the line's start, not from pos_. After "GET / HTT" pos_ is 9 and line_start_
    // is still 0, so the next call searches only the new text but counts the whole line.
    std::size_t length = line_end - line_start_;
    // A line is measured without its CRLF, also while its LF has not arrived yet: a CR that ends what has
    // arrived so far may be the first half of the line's end.
    if (length > 0 && received[line_end - 1] == '\r') --length;
    const std::size_t bound = first_line_ ? MAX_REQUEST_LINE : MAX_HEADER_LINE;
    if (length > bound) {
      refusal_ = first_line_ ? 414 : 431;
      return;
    }
    if (nl == std::string_view::npos) {
      pos_ = received.size();
      break;
    }
    // nl + 1 is the size of the head up to and including this line, so a head of exactly MAX_HEAD
    // bytes still passes.
    if (nl + 1 > MAX_HEAD) {
      refusal_ = 431;
      return;
    }
    pos_ = nl + 1;
    line_start_ = pos_;
    // A blank first line does not end the head. Two blank lines alone do, and parse_head then
    // refuses them because no request line is left.
    if (length == 0 && !first_line_) {
      end_ = pos_;
      return;
    }
    first_line_ = false;
  }
  // Reached only while the head is incomplete, so body bytes that arrive together with a finished
  // head do not count towards the limit.
  if (received.size() > MAX_HEAD) refusal_ = 431;
}

ParsedHead parse_head(std::string_view head) {
  ParsedHead out;
  // Set in advance so that each early return below is a refusal; only the last step clears it. The
  // request may be partly filled when refused.
  out.refusal = 400;
  std::vector<std::string_view> lines;
  while (!head.empty()) {
    const std::size_t nl = head.find('\n');
    std::string_view line = head.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    head.remove_prefix(nl + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.empty()) return out;

  // METHOD SP TARGET SP HTTP/1.x
  const std::string_view line = lines[0];
  const std::size_t a = line.find(' ');
  const std::size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
  // Exactly two spaces are allowed. "GET / HTTP/1.1" has them at 3 and 5, while a doubled space
  // after the method leaves a third one and is refused.
  if (b == std::string_view::npos || line.find(' ', b + 1) != std::string_view::npos) return out;
  const std::string_view method = line.substr(0, a);
  const std::string_view target = line.substr(a + 1, b - a - 1);
  const std::string_view version = line.substr(b + 1);
  // Any method token parses; the handler serves GET and POST and answers every other method (a lower-case
  // "get" too, since methods are case-sensitive) with 501.
  if (!is_token(method)) return out;
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return out;
  if (target.empty()) return out;
  for (char c : target) {
    const auto u = static_cast<unsigned char>(c);
    // The spaces are already used up by the split, so this catches tabs and other control
    // characters. Bytes above 0x7F pass.
    if (u <= 0x20 || u == 0x7f) return out;
  }
  out.request.method = std::string(method);
  out.request.target = std::string(target);

  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view h = lines[i];
    // Only the first colon divides, so the port in a Host value stays part of the value.
    const std::size_t colon = h.find(':');
    if (colon == std::string_view::npos) return out;
    const std::string_view name = h.substr(0, colon);
    const std::string_view value = trim_blanks(h.substr(colon + 1));
    // A blank is not a token character, so a line that starts with one, or has one before the
    // colon, is refused. An empty value is accepted.
    if (!is_token(name) || !is_field_value(value)) return out;
    out.request.headers.push_back({std::string(name), std::string(value)});
  }
  out.refusal = 0;
  return out;
}

// Text buffers of large replies. A buffer comes back when the last holder of its reply lets it go, and one is kept
// for the next reply: a reply of tens of megabytes written into memory already touched takes a fraction of the
// time it takes in new pages, and the server holds one such buffer, not one per worker.
class ReplyBuffers : public std::enable_shared_from_this<ReplyBuffers> {
 public:
  std::shared_ptr<std::string> take() {
    std::unique_ptr<std::string> buffer;
    {
      std::lock_guard guard(mutex_);
      // Moving the spare out under the lock gives it to one taker only; a second one at the same
      // moment finds none and makes its own.
      buffer = std::move(spare_);
    }
    if (!buffer) buffer = std::make_unique<std::string>();
    buffer->clear();
    // The object must itself be held by a shared_ptr, otherwise weak_from_this is empty and no
    // buffer comes back. The weak link also lets a reply outlive this object, in which case its
    // buffer is simply freed.
    return std::shared_ptr<std::string>(buffer.release(), [home = weak_from_this()](std::string* text) {
      std::unique_ptr<std::string> owned(text);
      if (auto buffers = home.lock()) buffers->give_back(std::move(owned));
    });
  }

 private:
  void give_back(std::unique_ptr<std::string> buffer) {
    std::lock_guard guard(mutex_);
    if (!spare_) spare_ = std::move(buffer);
  }

  std::mutex mutex_;
  std::unique_ptr<std::string> spare_;
};

RequestHandler::~RequestHandler() = default;

RequestHandler::RequestHandler(CamApplication& app, std::string token, int port, std::filesystem::path static_dir)
    : app_(app),
      buffers_(std::make_shared<ReplyBuffers>()),
      token_(std::move(token)),
      host_("127.0.0.1:" + zv::text::integer(port)),
      origin_("http://127.0.0.1:" + zv::text::integer(port)),
      static_dir_(std::move(static_dir)) {}

bool RequestHandler::request_ok(const Request& request) const {
  const auto hosts = request.values("Host");
  // Compared as exact text with the address and port built in the constructor, so "localhost" with
  // the same port is refused. A missing or repeated header is refused too.
  if (hosts.size() != 1 || hosts[0] != host_) return false;
  const auto origins = request.values("Origin");
  if (origins.size() != 1 || origins[0] != origin_) return false;
  const auto tokens = request.values("X-Zelvaro-CSRF");
  // A missing or repeated token header is compared as an empty text.
  const std::string_view sent = tokens.size() == 1 ? tokens[0] : std::string_view();
  return same_secret(sent, token_);
}

// get and post turn most failures into replies themselves; this catch takes what is thrown outside
// their own try blocks, so that the client still gets an answer.
Reply RequestHandler::handle(const Request& request, BodySource& body) const {
  try {
    if (request.method == "GET") return get(request);
    if (request.method == "POST") return post(request, body);
    return error_reply(501, "Nieobsługiwana metoda żądania.");
  } catch (...) {
    return error_reply(500, kInternal);
  }
}

Reply RequestHandler::get(const Request& request) const {
  const std::string_view path = route_path(request.target);
  const auto hosts = request.values("Host");
  // Unlike a POST, a GET needs no Origin and no token, only the right Host.
  if (hosts.size() != 1 || hosts[0] != host_) return error_reply(400, "Nieprawidłowy adres aplikacji.");
  try {
    if (path == "/api/state") {
      Reply r;
      r.content_type = std::string(kJson);
      // This is where the page learns the token, which it has to send back as X-Zelvaro-CSRF with
      // each POST.
      r.shared_body = {app_.state_text(zv::json::Value{{"ok", true}, {"csrf", token_}})};
      return r;
    }
    if (path == "/api/health") return json_reply(zv::json::Value{{"ok", true}});
    const auto name = static_file_for(path);
    if (!name) return error_reply(404, kNotFound);
    Reply r;
    r.content_type = std::string(static_content_type(*name));
    r.body = zv::fs::read_file(static_dir_ / std::string(*name));
    return r;
  } catch (const std::exception& e) {
    return error_reply(500, e.what());
  }
}

Reply RequestHandler::post(const Request& request, BodySource& body) const {
  const std::optional<long long> length = content_length(request);
  const bool chunked = !request.values("Transfer-Encoding").empty();
  // True for a stated length from 1 to MAX_BODY without a transfer coding. Other bodies are not
  // waited for, since their size is unknown or too large.
  const bool drainable = length && *length > 0 && static_cast<unsigned long long>(*length) <= MAX_BODY && !chunked;
  auto early = [&](Reply r) {
    // Closing a TCP connection while input is unread can reset it and lose the reply. Noting the
    // body here lets the connection take in and drop the rest once the reply is sent.
    if (drainable) body.drain(static_cast<std::size_t>(*length));
    return r;
  };
  if (!request_ok(request)) return early(error_reply(403, "Odrzucono żądanie spoza aplikacji CAM."));
  const std::string_view path = route_path(request.target);
  try {
    // Handled before the length checks because this route uses no body: it also works without a
    // Content-Length, and any body is only dropped.
    if (path == "/api/review-package") {
      if (drainable) body.drain(static_cast<std::size_t>(*length));
      return zip_reply(app_.review_zip());
    }
    if (!length || chunked) throw CamError("Nieprawidłowy rozmiar żądania.");
    // The sign is tested before the cast, since a negative length would turn into a huge unsigned
    // one. A length of 0 is refused as well, because the routes below need a JSON object.
    if (*length <= 0 || static_cast<unsigned long long>(*length) > MAX_BODY)
      throw CamError("Nieprawidłowy rozmiar danych.");
    std::string bytes;
    if (!body.read(static_cast<std::size_t>(*length), bytes)) throw CamError("Nieprawidłowy rozmiar danych.");
    if (!zv::text::is_valid_utf8(bytes)) throw std::runtime_error("body is not UTF-8");
    const zv::json::Value data = body_value(bytes);
    if (!data.is_object()) throw CamError("Oczekiwano obiektu JSON.");

    if (path == "/api/machine-programs") {
      // With a project output directory set, the answer is JSON; otherwise the programs come back
      // as a zip to download.
      if (app_.output_project_directory()) return ok_reply(app_.machine_programs_to_project(data));
      return zip_reply(app_.machine_programs_zip(data));
    }
    if (path == "/api/analyse") {
      auto it = data.find("plate_id");
      Reply r;
      r.content_type = std::string(kJson);
      // The analysis is written straight into a reused buffer. It goes back when the reply lets go
      // of it, and also when analyse_text throws.
      std::shared_ptr<std::string> text = buffers_->take();
      app_.analyse_text(it == data.end() ? std::string() : request_text(*it), zv::json::Value{{"ok", true}}, *text);
      r.shared_body = {std::move(text)};
      return r;
    }
    using Method = StateReply (CamApplication::*)(const zv::json::Value&);
    // Each method here takes the parsed object and returns a StateReply. A route with another
    // signature does not fit the table and needs its own branch.
    static const std::pair<std::string_view, Method> routes[] = {
        {"/api/project", &CamApplication::update_project},
        {"/api/new-project", &CamApplication::new_project},
        {"/api/import-project", &CamApplication::import_project},
        {"/api/import-dxf", &CamApplication::import_dxf},
        {"/api/export-project", &CamApplication::export_project},
        {"/api/add-plate", &CamApplication::add_plate},
        {"/api/add-element", &CamApplication::add_element},
        {"/api/resize-element", &CamApplication::resize_element},
        {"/api/edit-geometry", &CamApplication::edit_geometry},
        {"/api/save-plate", &CamApplication::save_plate},
        {"/api/machine", &CamApplication::save_machine},
        {"/api/apply-templates", &CamApplication::apply_templates},
    };
    for (const auto& [route, method] : routes)
      if (path == route) return ok_reply((app_.*method)(data));
    if (path == "/api/select-output-directory") return ok_reply(app_.select_output_directory(data));
    // An unknown path is noticed only after the body has been read and parsed, so a malformed body
    // sent to one gets 400, not 404.
    return error_reply(404, kNotFound);
  } catch (...) {
    return post_failure();
  }
}

}  // namespace zv::cam::server
