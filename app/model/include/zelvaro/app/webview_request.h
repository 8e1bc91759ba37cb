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

}  // namespace zv::app
