#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace zv::text {

struct UrlParts {
  std::string scheme;  // lower-cased
  std::string host;    // lower-cased, without IPv6 brackets
  std::optional<int> port;
  std::string path;
  std::string query;     // without "?"
  std::string fragment;  // without "#"
  bool has_userinfo = false;
};

// Generic-syntax split "scheme://[userinfo@]host[:port]/path?query#fragment". Control characters or
// spaces anywhere, a bad port or a missing "//" authority give nullopt.
std::optional<UrlParts> split_url(std::string_view url);

// Form encoding: A-Z a-z 0-9 "_.-~" kept, space -> "+", everything else %XX (upper-case hex).
std::string quote_plus(std::string_view text);
// Percent-encoding with no safe characters besides A-Z a-z 0-9 "_.-~" ("/" -> %2F).
std::string quote(std::string_view text);

}  // namespace zv::text
