/*
 * Runs HTTP exchanges through libcurl's easy interface, one round of a loop for each hop, with
 * redirects followed by the loop itself. Each hop gets a fresh handle, reply and transfer record;
 * the C callbacks reach that record through their user pointer to deliver the body, collect
 * headers, feed the upload and poll for cancellation. Exceptions must not cross libcurl's C
 * frames, so the body callbacks store them and return an abort code, and perform rethrows them
 * once libcurl has returned. Addresses and header values are checked before a connection is made,
 * and redirect targets pass the same address check.
 */
#include "zelvaro/net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>

namespace zv::net {
namespace {

// Guards g_test_ca, which may be set while other threads are inside perform().
std::mutex g_test_ca_mutex;
std::optional<std::filesystem::path> g_test_ca;

// Changes A to Z only, so the result does not depend on the locale.
std::string lower_ascii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Builds the comma-separated form libcurl expects for protocol lists: "http" and "https" become
// "http,https".
std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& s : items) {
    if (!out.empty()) out += ',';
    out += s;
  }
  return out;
}

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// State of one hop, shared by the callbacks. The pointers are borrowed from perform(), whose
// locals outlive the curl_easy_perform call.
struct Transfer {
  const Request* request = nullptr;
  const ClientOptions* options = nullptr;
  CURL* curl = nullptr;
  Response* response = nullptr;
  bool use_sink = false;
  bool status_checked = false;
  bool declined = false;
  std::exception_ptr callback_error;
  bool cancelled = false;
  // upload from memory
  std::string_view memory_body;
  std::size_t memory_pos = 0;
  // Bytes taken from body_source so far; memory uploads count in memory_pos instead.
  std::uint64_t sent = 0;
};

// Returning anything but n makes libcurl fail the transfer. The reason is left in callback_error
// or declined, which perform() looks at before the result code.
size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // Where the body goes is decided once, at the first chunk, when the status is already known.
  // Redirect and error bodies are gathered in memory even when the request has a sink.
  if (!t->status_checked) {
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    t->use_sink = t->request->sink && status >= 200 && status < 300;
    t->status_checked = true;
    if (t->use_sink && t->request->accept_body) {
      try {
        t->declined = !t->request->accept_body(status);
      } catch (...) {
        t->callback_error = std::current_exception();
        return CURL_WRITEFUNC_ERROR;
      }
      if (t->declined) return CURL_WRITEFUNC_ERROR;
    }
  }
  if (t->use_sink) {
    try {
      t->request->sink(std::string_view(data, n));
    } catch (...) {
      t->callback_error = std::current_exception();
      return CURL_WRITEFUNC_ERROR;
    }
  } else {
    const std::size_t limit = t->request->max_body;
    // Compares with the room left instead of adding sizes, which could overflow. With a limit of
    // 100 and 80 bytes held, a chunk of 30 exceeds the remaining 20 and none of it is stored. The
    // min keeps the subtraction from wrapping; a limit of 0 means no limit.
    if (limit != 0 && n > limit - std::min(limit, t->response->body.size())) {
      t->callback_error = std::make_exception_ptr(
          HttpError(HttpError::Kind::too_large, "odpowiedź serwera przekracza " + std::to_string(limit) + " bajtów"));
      return CURL_WRITEFUNC_ERROR;
    }
    t->response->body.append(data, n);
  }
  return n;
}

// libcurl passes one header line per call, including the status line and the closing blank line.
// Lines without a colon are dropped; repeated names stay as separate entries in the order
// received.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.rfind("HTTP/", 0) == 0) {
    t->response->headers.clear();  // a new reply (100 Continue, or another hop)
    return n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string_view name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    // The line still carries its CR LF, which must not end up in the value.
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
      value.remove_suffix(1);
    t->response->headers.emplace_back(std::string(name), std::string(value));
  }
  return n;
}

size_t on_read(char* buffer, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t cap = size * count;
  if (t->request->body_source) {
    // Asks the source for no more than the announced size leaves: with body_size 10 and 8 bytes
    // sent, it is asked for 2 however large the buffer is. Once nothing is left, the source is not
    // called again and the 0 tells libcurl that the body has ended.
    const std::uint64_t left = t->request->body_size - t->sent;
    const size_t want = static_cast<size_t>(std::min<std::uint64_t>(left, cap));
    if (want == 0) return 0;
    try {
      size_t got = t->request->body_source(buffer, want);
      t->sent += got;
      return got;
    } catch (...) {
      t->callback_error = std::current_exception();
      return CURL_READFUNC_ABORT;
    }
  }
  const size_t n = std::min(cap, t->memory_body.size() - t->memory_pos);
  std::copy_n(t->memory_body.data() + t->memory_pos, n, buffer);
  t->memory_pos += n;
  return n;
}

// libcurl calls this regularly, also while waiting for data, so a cancel request is noticed on a
// silent connection too. A non-zero result aborts the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->options->cancel && t->options->cancel()) {
    t->cancelled = true;
    return 1;
  }
  return 0;
}

// Accepts a letter followed by letters, digits, "+", "-" or "."; "1http:" gives nothing. Whether
// "//" follows is left to the caller.
std::optional<std::string> scheme_of(const std::string& url) {
  auto colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  for (size_t i = 0; i < colon; ++i) {
    char c = url[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return std::nullopt;
  }
  return lower_ascii(url.substr(0, colon));
}

void check_address(const std::string& url, const std::vector<std::string>& schemes) {
  for (unsigned char c : url) {
    // Rejects spaces and control characters. The unsigned type matters: bytes from 0x80 up would
    // be negative in a signed char and fail the comparison.
    if (c < 0x21 || c == 0x7f) {
      throw HttpError(HttpError::Kind::bad_address, "Nieprawidłowy adres: zawiera niedozwolone znaki.");
    }
  }
  auto scheme = scheme_of(url);
  // Addresses may carry signatures or tokens: messages never repeat them.
  if (!scheme || url.compare(scheme->size(), 3, "://") != 0) {
    throw HttpError(HttpError::Kind::bad_address, "Nieprawidłowy adres (brak protokołu lub hosta).");
  }
  if (std::find(schemes.begin(), schemes.end(), *scheme) == schemes.end()) {
    throw HttpError(HttpError::Kind::bad_address,
                    "Niedozwolony protokół adresu (" + *scheme + "): dozwolone " + join(schemes) + ".");
  }
  // A successful return therefore guarantees that origin_of() yields a value for this address,
  // which perform() relies on.
  if (!origin_of(url)) {
    throw HttpError(HttpError::Kind::bad_address, "Nieprawidłowy adres (brak protokołu lub hosta).");
  }
}

}  // namespace

void set_test_ca_file(std::optional<std::filesystem::path> file) {
  std::lock_guard lock(g_test_ca_mutex);
  g_test_ca = std::move(file);
}

bool header_value_ok(std::string_view value) noexcept {
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

// Uses libcurl's own address parser, so origins are compared on the same reading of the address
// that the transfer uses.
std::optional<Origin> origin_of(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::unique_ptr<CURLU, void (*)(CURLU*)> guard(u, curl_url_cleanup);
  // The flag lets schemes unknown to libcurl parse as well; the list of allowed schemes is what
  // turns them away.
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
  char* scheme = nullptr;
  char* host = nullptr;
  char* port = nullptr;
  Origin o;
  if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return std::nullopt;
  o.scheme = lower_ascii(scheme);
  // Strings from curl_url_get belong to the caller and need curl_free.
  curl_free(scheme);
  if (curl_url_get(u, CURLUPART_HOST, &host, 0) != CURLUE_OK) return std::nullopt;
  o.host = lower_ascii(host);
  curl_free(host);
  if (curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK && port) {
    o.port = std::strtol(port, nullptr, 10);
    curl_free(port);
  }
  if (o.host.empty()) return std::nullopt;
  return o;
}

HttpClient::HttpClient(ClientOptions options) : options_(std::move(options)) {}

void HttpClient::global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Response HttpClient::perform(const Request& request) const {
  global_init();
  // A line break in a name or value would start another header line. The message gives the name
  // but not the value, which may be secret.
  for (const auto& [name, value] : request.headers) {
    if (!header_value_ok(name) || !header_value_ok(value))
      throw HttpError(HttpError::Kind::bad_header,
                      "Nagłówek " + name + " zawiera niedozwolone znaki (np. znak nowej linii).");
  }
  for (const auto& [name, value] : request.origin_headers) {
    if (!header_value_ok(name) || !header_value_ok(value))
      throw HttpError(HttpError::Kind::bad_header,
                      "Nagłówek " + name + " zawiera niedozwolone znaki (np. znak nowej linii).");
  }
  check_address(request.url, request.schemes);
  const Origin first_origin = *origin_of(request.url);

  std::optional<std::filesystem::path> ca = options_.ca_file;
  // The client's own CA file wins over the test hook. The hook is copied once under the lock, so
  // all hops of this call use the same file.
  if (!ca) {
    std::lock_guard lock(g_test_ca_mutex);
    ca = g_test_ca;
  }

  std::string url = request.url;
  bool keep_origin_headers = true;
  std::string method = request.method;
  // hop counts the redirects followed so far. A new handle each time means that no option, such as
  // upload mode, carries over from the previous hop.
  for (int hop = 0;; ++hop) {
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl) throw HttpError(HttpError::Kind::transport, "Nie można przygotować połączenia HTTP.");
    CURL* c = curl.get();
    Response response;
    Transfer t;
    t.request = &request;
    t.options = &options_;
    t.curl = c;
    t.response = &response;
    char errbuf[CURL_ERROR_SIZE] = {0};

    // Once false, this stays false: after a redirect from A to B and back to A, the origin headers
    // are still held back.
    keep_origin_headers = keep_origin_headers && origin_of(url) == first_origin;
    curl_slist* list = nullptr;
    auto add_line = [&](const std::string& line) { list = curl_slist_append(list, line.c_str()); };
    bool has_content_type = false;
    for (const auto& [n, v] : request.headers) {
      // libcurl reads "Name:" as an order to leave the header out; "Name;" is its form for sending
      // a header with an empty value.
      add_line(v.empty() ? n + ";" : n + ": " + v);
      if (lower_ascii(n) == "content-type") has_content_type = true;
    }
    if (keep_origin_headers)
      for (const auto& [n, v] : request.origin_headers) add_line(v.empty() ? n + ";" : n + ": " + v);
    add_line("Expect:");  // no 100-continue round trip
    const bool has_body = method != "GET" && (request.body || request.body_source);
    if (!has_content_type) add_line("Content-Type:");  // no libcurl default type
    // Takes the list only when complete, as appending to an empty list changes its head. libcurl
    // does not copy the list, so it has to live until the transfer ends.
    std::unique_ptr<curl_slist, SlistFree> headers_guard(list);

    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for time-outs, which would disturb a program with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    const std::string protocols = join(request.schemes);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols.c_str());
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols.c_str());
    // Redirects must come back to this loop, which checks the target and decides about the origin
    // headers.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.timeout.count()));
    // Together with the next option this aborts a transfer that stays below one byte per second
    // for the whole time-out. A slow but moving transfer has no overall limit.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (ca) curl_easy_setopt(c, CURLOPT_CAINFO, ca->c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    // Without this libcurl never calls on_progress, and cancelling would have no effect.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    // Null means that no Accept-Encoding is sent and nothing is decoded, so the body arrives as
    // the server sent it.
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, nullptr);

    if (has_body) {
      if (request.body_source) {
        t.memory_body = {};
      } else {
        t.memory_body = *request.body;
      }
      // When both kinds of body are set, the streamed one wins, here and in on_read. Giving
      // libcurl the size lets it send a Content-Length.
      const curl_off_t size = request.body_source ? static_cast<curl_off_t>(request.body_size)
                                                  : static_cast<curl_off_t>(request.body->size());
      curl_easy_setopt(c, CURLOPT_READFUNCTION, on_read);
      curl_easy_setopt(c, CURLOPT_READDATA, &t);
      if (method == "PUT") {
        curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, size);
      } else {
        // No POSTFIELDS is set, which makes libcurl fetch the body through on_read. Other methods,
        // such as PATCH, reuse this mode under their own name.
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, size);
        if (method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
      }
    } else if (method == "GET") {
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else if (method == "POST") {
      curl_easy_setopt(c, CURLOPT_POST, 1L);
      // An explicit empty body; with no fields set, libcurl would try to read one through the read
      // callback.
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    } else if (method == "PUT") {
      t.memory_body = {};
      curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
      // libcurl's default reader would read from standard input; on_read with an empty memory_body
      // reports the end at once.
      curl_easy_setopt(c, CURLOPT_READFUNCTION, on_read);
      curl_easy_setopt(c, CURLOPT_READDATA, &t);
      curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(0));
    } else {
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    CURLcode rc = curl_easy_perform(c);
    // Comes first because the result code would only say that a callback failed, hiding the actual
    // exception.
    if (t.callback_error) std::rethrow_exception(t.callback_error);
    // A declined reply also ends with an error code from libcurl, yet it is a normal result and
    // must be returned before that code is judged.
    if (t.declined) {
      curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
      response.url = url;
      return response;
    }
    if (t.cancelled || rc == CURLE_ABORTED_BY_CALLBACK) {
      throw HttpError(HttpError::Kind::cancelled, "Przerwano przesyłanie.");
    }
    if (rc != CURLE_OK) {
      std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
      if (rc == CURLE_UNSUPPORTED_PROTOCOL) throw HttpError(HttpError::Kind::bad_address, text);
      throw HttpError(HttpError::Kind::transport, text);
    }
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    response.url = url;
    // With max_redirects 2, the replies of hops 0 and 1 may be followed, and a third redirect ends
    // in the error below.
    if (response.status >= 300 && response.status < 400 && hop < request.max_redirects) {
      char* next = nullptr;
      // libcurl gives the Location already resolved to an absolute address. The text belongs to
      // the handle, so it is copied before the handle goes away. A 3xx reply without a Location is
      // returned as it is.
      curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &next);
      if (next && *next) {
        std::string target = next;
        check_address(target, request.schemes);
        url = target;
        // 301/302/303 turn a POST into a GET, as browsers and libcurl's own loop do.
        if (response.status == 303 || ((response.status == 301 || response.status == 302) && method == "POST"))
          method = "GET";
        if (has_body && method == "GET") {
          // nothing more to send
        }
        continue;
      }
    }
    // With max_redirects 0 the caller wants to see the 3xx reply itself, so the error is only for
    // callers that asked for following.
    if (response.status >= 300 && response.status < 400 && request.max_redirects > 0 && hop >= request.max_redirects) {
      throw HttpError(HttpError::Kind::transport, "Zbyt wiele przekierowań.");
    }
    return response;
  }
}

}  // namespace zv::net
