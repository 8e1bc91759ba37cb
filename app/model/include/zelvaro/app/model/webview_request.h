#pragma once
// The request that the main window hands to a web-view worker on its standard input, and its checks.
#include <stdexcept>
#include <string>
#include <string_view>

#include "zelvaro/json/json.h"

namespace zv::app {

// Failure to launch, find or fit an embedded web-view window; the text is shown to the operator.
class EmbeddedWindowError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct WebViewRequest {
  std::string title;
  std::string url;
  long long width = 1560;
  long long height = 940;
};

inline constexpr std::size_t kMaxWorkerInput = 16384;  // code points read from standard input

// Normalises and checks a request object. Throws EmbeddedWindowError with the operator's message.
WebViewRequest validated_request(const json::Value& request);

// The request as the worker receives it: one line of JSON, ", " and ": ", non-ASCII written as is.
std::string request_text(const WebViewRequest& request);

// What the worker does with its standard input: cut to kMaxWorkerInput code points, refuse invalid UTF-8,
// parse and validate. Throws EmbeddedWindowError whose text is a fixed line that quotes none of the input.
WebViewRequest read_worker_request(std::string_view input);

// A worker's page keeps to the origin of the address it was opened with: nothing it does (links, redirects,
// refreshes, forms, images, scripted requests) reaches another host, port or scheme.
//
// The origin of a checked address as the browser engine writes addresses: "scheme://host", then ":port"
// unless it is the scheme's default; an IPv6 host in brackets.
std::string page_origin(std::string_view url);

// Whether the page may go to `address` (written as the engine writes it): an address of `origin`, a "blob:"
// address that `origin` made, or "about:blank" / "about:srcdoc".
bool within_origin(std::string_view origin, std::string_view address);

// The page a worker shows in place of one that failed to load (no connection, no such host, a refused
// certificate): the program's own Polish message in the window's colours, naming the view's title and the
// page's origin, never the address itself (a fragment may carry a session token) nor the engine's text.
std::string load_failure_page(std::string_view title, std::string_view origin);

// The rule list of the engine's content blocker that lets it load nothing but addresses of `origin` ("blob:"
// ones included) and "data:" / "about:" addresses.
std::string origin_load_rules(std::string_view origin);

}  // namespace zv::app
