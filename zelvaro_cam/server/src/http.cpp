#include "zelvaro/cam/server/http.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <ctime>

#include "zelvaro/cam/errors.h"
#include "zelvaro/cam/server/application.h"
#include "zelvaro/fs/fs.h"
#include "zelvaro/json/json.h"
#include "zelvaro/text/number_format.h"
#include "zelvaro/text/number_parse.h"
#include "zelvaro/text/utf8.h"

namespace zv::cam::server {

namespace {

constexpr std::string_view kJson = "application/json; charset=utf-8";
constexpr std::string_view kInternal = "Wewnętrzny błąd CAM. Projekt nie został zmieniony.";
constexpr std::string_view kNotFound = "Nie znaleziono.";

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

std::string two(int v) {
  std::string s = zv::text::integer(v);
  return s.size() < 2 ? "0" + s : s;
}

// IMF-fixdate, e.g. "Sun, 06 Nov 1994 08:49:37 GMT".
std::string http_date() {
  static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&t, &tm);
  return std::string(days[tm.tm_wday]) + ", " + two(tm.tm_mday) + " " + months[tm.tm_mon] + " " +
         zv::text::integer(tm.tm_year + 1900) + " " + two(tm.tm_hour) + ":" + two(tm.tm_min) + ":" + two(tm.tm_sec) +
         " GMT";
}

Reply json_reply(const zv::json::Value& value) {
  Reply r;
  r.content_type = std::string(kJson);
  r.body = zv::json::write(value, zv::json::Layout::Compact);
  return r;
}

Reply ok_reply(zv::json::Value value) {
  value["ok"] = true;
  return json_reply(value);
}

// A state reply with "ok" after its members, its text made from the state's own.
Reply ok_reply(const StateReply& reply) {
  Reply r;
  r.content_type = std::string(kJson);
  r.body = reply.text(zv::json::Value{{"ok", true}});
  return r;
}

Reply zip_reply(Download download) {
  Reply r;
  r.content_type = "application/zip";
  r.body = std::move(download.bytes);
  r.extra.push_back({"Content-Disposition", "attachment; filename=\"" + download.filename + "\""});
  return r;
}

// A POST method's failure by kind.
Reply post_failure() {
  try {
    throw;
  } catch (const ConflictError& e) {
    return error_reply(409, e.what());
  } catch (const CamError& e) {
    return error_reply(400, e.what());
  } catch (const zv::json::ParseError& e) {
    return error_reply(400, e.what());
  } catch (...) {
    return error_reply(500, kInternal);
  }
}

}  // namespace

std::vector<std::string_view> Request::values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& h : headers)
    if (iequals(h.name, name)) out.push_back(h.value);
  return out;
}

std::string_view route_path(std::string_view target) {
  if (target.empty() || target.front() != '/') return {};
  const auto cut = target.find_first_of("?#");
  return cut == std::string_view::npos ? target : target.substr(0, cut);
}

std::optional<std::string_view> static_file_for(std::string_view path) {
  if (path == "/") return STATIC_FILES[0];
  if (path.size() < 2 || path.front() != '/') return std::nullopt;
  const std::string_view name = path.substr(1);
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
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned char>(x ^ y);
  }
  return diff == 0;
}

std::vector<Header> reply_headers(const Reply& reply) {
  std::vector<Header> h = {
      {"Server", std::string(SERVER_VERSION)},
      {"Date", http_date()},
      {"Cache-Control", "no-store"},
      {"X-Content-Type-Options", "nosniff"},
      {"X-Frame-Options", "DENY"},
      {"Referrer-Policy", "no-referrer"},
      {"Cross-Origin-Opener-Policy", "same-origin"},
      {"Content-Security-Policy",
       "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
       "connect-src 'self'; object-src 'none'; base-uri 'none'; frame-ancestors 'none'"},
  };
  for (const auto& e : reply.extra) h.push_back(e);
  return h;
}

Reply error_reply(int status, std::string_view text) {
  Reply r = json_reply(zv::json::Value{{"ok", false}, {"error", std::string(text)}});
  r.status = status;
  return r;
}

RequestHandler::RequestHandler(CamApplication& app, std::string token, int port, std::filesystem::path static_dir)
    : app_(app),
      token_(std::move(token)),
      host_("127.0.0.1:" + zv::text::integer(port)),
      origin_("http://127.0.0.1:" + zv::text::integer(port)),
      static_dir_(std::move(static_dir)) {}

bool RequestHandler::request_ok(const Request& request) const {
  const auto hosts = request.values("Host");
  if (hosts.size() != 1 || hosts[0] != host_) return false;
  const auto origins = request.values("Origin");
  if (origins.size() != 1 || origins[0] != origin_) return false;
  const auto tokens = request.values("X-Zelvaro-CSRF");
  const std::string_view sent = tokens.size() == 1 ? tokens[0] : std::string_view();
  return same_secret(sent, token_);
}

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
  if (hosts.size() != 1 || hosts[0] != host_) return error_reply(400, "Nieprawidłowy adres aplikacji.");
  try {
    if (path == "/api/state") {
      Reply r;
      r.content_type = std::string(kJson);
      r.body = app_.state_reply().text(zv::json::Value{{"ok", true}, {"csrf", token_}});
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
  const bool drainable = length && *length > 0 && static_cast<unsigned long long>(*length) <= MAX_BODY && !chunked;
  auto early = [&](Reply r) {
    if (drainable) body.drain(static_cast<std::size_t>(*length));
    return r;
  };
  if (!request_ok(request)) return early(error_reply(403, "Odrzucono żądanie spoza aplikacji CAM."));
  const std::string_view path = route_path(request.target);
  try {
    if (path == "/api/review-package") {
      if (drainable) body.drain(static_cast<std::size_t>(*length));
      return zip_reply(app_.review_zip());
    }
    if (!length || chunked) throw CamError("Nieprawidłowy rozmiar żądania.");
    if (*length <= 0 || static_cast<unsigned long long>(*length) > MAX_BODY)
      throw CamError("Nieprawidłowy rozmiar danych.");
    std::string bytes;
    if (!body.read(static_cast<std::size_t>(*length), bytes)) throw CamError("Nieprawidłowy rozmiar danych.");
    if (!zv::text::is_valid_utf8(bytes)) throw std::runtime_error("body is not UTF-8");
    const zv::json::Value data = zv::json::parse(bytes);
    if (!data.is_object()) throw CamError("Oczekiwano obiektu JSON.");

    if (path == "/api/machine-programs") {
      if (app_.output_project_directory()) return ok_reply(app_.machine_programs_to_project(data));
      return zip_reply(app_.machine_programs_zip(data));
    }
    if (path == "/api/analyse") {
      auto it = data.find("plate_id");
      return ok_reply(app_.analyse(it == data.end() ? std::string() : request_text(*it)));
    }
    using Method = StateReply (CamApplication::*)(const zv::json::Value&);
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
    return error_reply(404, kNotFound);
  } catch (...) {
    return post_failure();
  }
}

}  // namespace zv::cam::server
