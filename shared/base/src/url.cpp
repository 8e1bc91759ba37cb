/*
 * Splits absolute URLs into their parts and percent-encodes text for use in them. split_url cuts
 * the fragment, query, path and user info off in turn, so that each search sees only what the
 * earlier cuts left, and parses the port with parse_int. quote and quote_plus share one encoder
 * and differ only in how they write a space.
 */
#include "zelvaro/text/url.h"

#include "zelvaro/text/number_parse.h"

namespace zv::text {

namespace {
char lower_url_char(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
std::string lowered(std::string_view s) {
  std::string o(s);
  for (char& c : o) c = lower_url_char(c);
  return o;
}
bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '-' || c == '~';
}
std::string percent(std::string_view text, bool plus_for_space) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Encodes byte by byte, so the two UTF-8 bytes C5 BC become "%C5%BC". A literal plus becomes
  // "%2B" and cannot be confused with a space written as "+".
  for (unsigned char c : text) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ' && plus_for_space) {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}
}  // namespace

std::optional<UrlParts> split_url(std::string_view url) {
  // Bytes from 0x80 up pass, so unescaped UTF-8 is accepted.
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7F) return std::nullopt;
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view scheme = url.substr(0, colon);
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    char c = scheme[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return std::nullopt;
  }
  std::string_view rest = url.substr(colon + 1);
  // This also refuses a host and port without a scheme: "host:80/x" reads "host" as the scheme,
  // and "80/x" has no slashes in front.
  if (rest.substr(0, 2) != "//") return std::nullopt;
  rest.remove_prefix(2);
  UrlParts p;
  p.scheme = lowered(scheme);
  // The fragment goes first because it may hold a question mark: "b?c#d?e" gives query "c" and
  // fragment "d?e".
  auto hash = rest.find('#');
  if (hash != std::string_view::npos) {
    p.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  auto q = rest.find('?');
  if (q != std::string_view::npos) {
    p.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  // Searched after the query is gone, so "h?x=/y" has an empty path.
  auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  p.path = slash == std::string_view::npos ? "" : std::string(rest.substr(slash));
  // The last at sign ends the user info, whose content is dropped; only has_userinfo records it.
  auto at = authority.rfind('@');
  if (at != std::string_view::npos) {
    p.has_userinfo = true;
    authority = authority.substr(at + 1);
  }
  std::string_view hostport = authority;
  std::string_view port_text;
  // Brackets keep the colons of an IPv6 address apart from the port: "[::1]:80" gives host "::1"
  // and port text "80".
  if (!hostport.empty() && hostport.front() == '[') {
    auto close = hostport.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    p.host = lowered(hostport.substr(1, close - 1));
    std::string_view after = hostport.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port_text = after.substr(1);
    }
  } else {
    auto pc = hostport.rfind(':');
    if (pc != std::string_view::npos) {
      port_text = hostport.substr(pc + 1);
      hostport = hostport.substr(0, pc);
    }
    p.host = lowered(hostport);
  }
  // "host:" leaves port at its default, just like "host".
  if (!port_text.empty()) {
    auto v = parse_int(port_text, false, false);
    // parse_int saturates, so a port of any length fails this comparison instead of wrapping into
    // range. Port 0 is accepted.
    if (!v || *v > 65535) return std::nullopt;
    p.port = static_cast<int>(*v);
  }
  return p;
}

std::string quote_plus(std::string_view text) { return percent(text, true); }
std::string quote(std::string_view text) { return percent(text, false); }

}  // namespace zv::text
