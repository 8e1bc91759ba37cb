/*
 * Checks the JSON request that asks for an embedded web window and builds the texts that go with
 * such a window. read_worker_request takes raw input through a UTF-8 check, a length cut and JSON
 * parsing into validated_request; request_text writes the checked result back out as JSON.
 * page_origin reduces an address to scheme, host and port, and within_origin and origin_load_rules
 * expect the origin in exactly that form, because they work on its text. Refused requests throw
 * EmbeddedWindowError with a message in Polish, whereas within_origin answers false.
 */
#include "zelvaro/app/model/webview_request.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "zelvaro/app/model/constants.h"
#include "zelvaro/text/number_parse.h"
#include "zelvaro/text/url.h"
#include "zelvaro/text/utf8.h"

namespace zv::app {

namespace {

constexpr const char* kBadAddress = "Nieprawidłowy adres modułu Zelvaro.";
constexpr const char* kPlainHttp = "Nieszyfrowane okno może otwierać wyłącznie lokalny moduł CAM.";

// Missing, null or the number 0 give the default; other numbers lose their fraction toward zero; text
// must hold an integer; anything else is refused. The result is then held within [lo, hi].
long long dimension(const json::Value& req, const char* key, long long fallback, long long lo, long long hi) {
  long long value = fallback;
  auto it = req.find(key);
  if (it == req.end() || it->is_null()) {
    value = fallback;
  } else if (it->is_number_integer()) {
    value = it->get<long long>();
    if (value == 0) value = fallback;
  } else if (it->is_number_float()) {
    double raw = it->get<double>();
    // NaN and infinity have no integer value, so they are refused before the truncation.
    if (!std::isfinite(raw)) throw EmbeddedWindowError("Nieprawidłowy rozmiar okna modułu Zelvaro.");
    if (raw == 0.0) {
      value = fallback;
    } else {
      // The default applies only to an exact zero. A width of 0.4 truncates to 0 here and is then
      // raised to the lower bound, 960, not to the default 1560.
      double d = std::trunc(raw);
      // Casting a double outside the range of long long is undefined, so huge values are capped
      // first. The cap lies far beyond the bounds used below, so it does not change the result.
      value = d > 1e15 ? 1000000000000000LL : d < -1e15 ? -1000000000000000LL : static_cast<long long>(d);
    }
  } else if (it->is_string()) {
    auto parsed = text::parse_int(text::trim_unicode(it->get<std::string>()), true, false);
    if (!parsed) throw EmbeddedWindowError("Nieprawidłowy rozmiar okna modułu Zelvaro.");
    // A zero written as text is not replaced by the default: "0" as width ends at 960, while the
    // number 0 gives 1560.
    value = *parsed;
  } else {
    throw EmbeddedWindowError("Nieprawidłowy rozmiar okna modułu Zelvaro.");
  }
  return std::min(hi, std::max(lo, value));
}

// Works on code points, since the range 0x80 to 0x9F would also match continuation bytes of
// ordinary UTF-8 letters. The backslash is refused because browsers read it as a slash in http
// addresses and could see another host than split_url does.
bool has_space_or_control(std::string_view utf8) {
  for (char32_t cp : text::to_u32(utf8)) {
    if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0) || text::is_unicode_space(cp) || cp == '\\') {
      return true;
    }
  }
  return false;
}

}  // namespace

// The title is lenient and falls back to a default, but the address is strict. The checks run in
// order and the first failure throws, so a bad address is reported before a bad size.
WebViewRequest validated_request(const json::Value& request) {
  if (!request.is_object()) throw EmbeddedWindowError("Nieprawidłowe żądanie okna Zelvaro.");
  WebViewRequest out;
  std::string title;
  if (auto it = request.find("title"); it != request.end() && json::truthy(*it)) {
    title = it->is_string() ? it->get<std::string>() : json::py_str(*it);
  }
  // Trimming comes before the cut, so leading blanks do not use up the 120 code points, and a
  // title of blanks alone ends up empty and gets the default.
  title = text::cut_code_points(text::trim_unicode(title), 120);
  out.title = title.empty() ? "Zelvaro" : title;

  std::string url;
  // A missing or null address is not refused here; the empty text fails the scheme check below
  // with the same message.
  if (auto it = request.find("url"); it != request.end() && !it->is_null()) {
    if (!it->is_string()) throw EmbeddedWindowError(kBadAddress);
    url = it->get<std::string>();
  }
  url = text::trim_unicode(url);
  if (has_space_or_control(url)) throw EmbeddedWindowError(kBadAddress);
  auto parts = text::split_url(url);
  if (!parts || (parts->scheme != "https" && parts->scheme != "http") || parts->host.empty()) {
    throw EmbeddedWindowError(kBadAddress);
  }
  if (parts->scheme == "http" && parts->host != "localhost" && parts->host != "127.0.0.1") {
    throw EmbeddedWindowError(kPlainHttp);
  }
  out.url = url;
  out.width = dimension(request, "width", 1560, 960, 2400);
  out.height = dimension(request, "height", 940, 700, 1600);
  return out;
}

// Uses the same keys that validated_request looks up, so read_worker_request can take the text
// back as long as it fits within kMaxWorkerInput.
std::string request_text(const WebViewRequest& request) {
  json::Value obj = json::Value::object();
  obj["title"] = request.title;
  obj["url"] = request.url;
  obj["width"] = request.width;
  obj["height"] = request.height;
  return json::write(obj, json::Layout::OneLine);
}

WebViewRequest read_worker_request(std::string_view input) {
  if (!text::is_valid_utf8(input)) {
    throw EmbeddedWindowError("Żądanie okna Zelvaro nie jest poprawnym tekstem UTF-8.");
  }
  // Longer input is cut, not refused at this point. If the cut removes the closing brace, the
  // parse below fails and the request is refused there.
  std::string cut = text::cut_code_points(input, kMaxWorkerInput);
  auto doc = json::try_parse(cut);
  if (!doc) throw EmbeddedWindowError("Żądanie okna Zelvaro nie jest poprawnym dokumentem JSON.");
  return validated_request(*doc);
}

namespace {

std::string origin_of(const text::UrlParts& parts) {
  std::string out = parts.scheme + "://";
  out += parts.host.find(':') != std::string::npos ? "[" + parts.host + "]" : parts.host;
  const int default_port = parts.scheme == "https" ? 443 : parts.scheme == "http" ? 80 : -1;
  if (parts.port && *parts.port != default_port) {
    out += ':';
    out += std::to_string(*parts.port);
  }
  return out;
}

// The engine's filter patterns are regular expressions; an origin holds no other special characters.
std::string pattern_text(std::string_view literal) {
  std::string out;
  for (char c : literal) {
    // An unescaped dot matches any character, so the pattern for "a.b" would also let "axb"
    // through.
    if (c == '.' || c == '[' || c == ']') out += '\\';
    out += c;
  }
  return out;
}

// Builds one entry in WebKit's content blocker format: the trigger says which addresses match, the
// action what happens to them.
json::Value rule(const std::string& pattern, const char* action) {
  json::Value r = json::Value::object();
  r["trigger"] = json::Value::object();
  r["trigger"]["url-filter"] = pattern;
  r["action"] = json::Value::object();
  r["action"]["type"] = action;
  return r;
}

}  // namespace

// Throws only when the address cannot be split; the scheme is not checked here.
std::string page_origin(std::string_view url) {
  auto parts = text::split_url(url);
  if (!parts) throw EmbeddedWindowError(kBadAddress);
  return origin_of(*parts);
}

bool within_origin(std::string_view origin, std::string_view address) {
  if (address == "about:blank" || address == "about:srcdoc") return true;
  constexpr std::string_view kBlob = "blob:";
  if (address.substr(0, kBlob.size()) == kBlob) address.remove_prefix(kBlob.size());
  if (has_space_or_control(address)) return false;
  auto parts = text::split_url(address);
  return parts && (parts->scheme == "http" || parts->scheme == "https") && origin_of(*parts) == origin;
}

std::string origin_load_rules(std::string_view origin) {
  json::Value rules = json::Value::array();
  rules.push_back(rule(".*", "block"));
  // Later rules win: "ignore-previous-rules" lets through what the first one blocked.
  const std::string own = pattern_text(origin) + "/";
  // The anchor stops an address that merely carries the origin in its query, and the slash ending
  // the pattern stops longer host names and other ports.
  rules.push_back(rule("^" + own, "ignore-previous-rules"));
  rules.push_back(rule("^blob:" + own, "ignore-previous-rules"));
  rules.push_back(rule("^data:", "ignore-previous-rules"));
  rules.push_back(rule("^about:", "ignore-previous-rules"));
  return json::write(rules, json::Layout::OneLine);
}

namespace {

// One pass over the input, so the ampersand of an inserted entity is not escaped again. Going byte
// by byte is enough, as no byte of a multi-byte UTF-8 character equals an ASCII one.
std::string html_text(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

// The styles are inline and the page loads nothing else, so it can be shown while the server is
// out of reach. Title and origin go through html_text; the colour constants are inserted as they
// are and must be valid CSS colours.
std::string load_failure_page(std::string_view title, std::string_view origin) {
  std::string page = "<!DOCTYPE html>\n<html lang=\"pl\"><head><meta charset=\"utf-8\"><title>";
  page += html_text(title);
  page += "</title><style>html,body{margin:0;height:100%;background:";
  page += BG;
  page += ";color:";
  page += TEXT;
  page +=
      ";font-family:'Segoe UI',sans-serif}main{max-width:46em;margin:0 auto;padding:12vh 32px}"
      "h1{font-size:20px;font-weight:600;margin:0 0 14px}p{font-size:14px;line-height:1.5;margin:0 0 10px;color:";
  page += MUTED;
  page += "}b{color:";
  page += TEXT;
  page += ";font-weight:600}</style></head><body><main><h1>Nie udało się wczytać strony „";
  page += html_text(title);
  page += "”.</h1><p>Serwer <b>";
  page += html_text(origin);
  page +=
      "</b> nie odpowiada albo nie jest osiągalny z tego komputera.</p>"
      "<p>Sprawdź połączenie z siecią i adres serwera, a potem otwórz kartę ponownie.</p></main></body></html>\n";
  return page;
}

}  // namespace zv::app
