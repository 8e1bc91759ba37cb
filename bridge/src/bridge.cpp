#include "zelvaro/bridge/bridge.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <ostream>
#include <set>
#include <system_error>

#include <zelvaro/crypto/crypto.h>
#include <zelvaro/fs/fs.h>
#include <zelvaro/platform/console.h>
#include <zelvaro/platform/files.h>
#include <zelvaro/platform/paths.h>
#include <zelvaro/production/build_settings.h>
#include <zelvaro/text/lines.h>
#include <zelvaro/text/number_parse.h>
#include <zelvaro/text/utf8.h>

namespace zv::bridge {
namespace fsys = std::filesystem;
using json::Value;

namespace {

constexpr std::size_t MAX_NAME_BYTES = 200;
// The file list is read into memory whole: 64 MiB is some thirty times a list of 10 000 programs.
constexpr std::size_t MAX_LIST_BYTES = 64u * 1048576u;

bool forbidden_char(unsigned char c) {
  return c < 0x20 || c == '<' || c == '>' || c == ':' || c == '"' || c == '/' || c == '\\' || c == '|' || c == '?' ||
         c == '*';
}

bool strip_char(char c) { return c == ' ' || c == '.' || c == '_'; }

// Cuts a UTF-8 text to at most `limit` bytes at a character boundary.
std::string cut_bytes(const std::string& s, std::size_t limit) {
  if (s.size() <= limit) return s;
  std::size_t end = limit;
  // Step back over at most three continuation bytes (a longer run is not UTF-8: cut where asked).
  for (int i = 0; i < 3 && end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80; ++i) --end;
  if ((static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) end = limit;
  return s.substr(0, end);
}

// A member of an entry, null when missing.
Value member(const Value& entry, const char* name) {
  auto it = entry.find(name);
  return it == entry.end() ? Value() : *it;
}

// The first number out of range inside a value, as the service wrote it.
std::string first_out_of_range(const Value& v) {
  if (auto text = json::out_of_range_number(v)) return *text;
  if (v.is_array() || v.is_object()) {
    for (const auto& item : v) {
      std::string found = first_out_of_range(item);
      if (!found.empty()) return found;
    }
  }
  return {};
}

// Text of a listed value, with the empty rule first.
std::string text_or_empty(const Value& v) { return json::truthy(v) ? json::py_str(v) : std::string(); }

fsys::path resolved(const fsys::path& p) {
  std::error_code ec;
  fsys::path abs = fsys::absolute(p, ec);
  if (ec) abs = p;
  fsys::path r = fsys::weakly_canonical(abs, ec);
  if (ec) r = abs.lexically_normal();
  return r;
}

std::vector<fsys::path> components(const fsys::path& p) {
  std::vector<fsys::path> parts;
  for (const auto& c : p) {
    if (!c.empty()) parts.push_back(c);
  }
  return parts;
}

// `root` is a proper ancestor of `p` (both resolved). Identity is exact on this system.
bool strictly_inside(const fsys::path& p, const fsys::path& root) {
  auto a = components(p);
  auto b = components(root);
  if (a.size() <= b.size()) return false;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// Names and error texts carry text from the service: shown on the console with control characters escaped.
std::string shown(std::string_view text) { return text::visible_controls(text); }

std::string link_error_text(const fsys::path& path, bool folder) {
  return std::string(folder ? "Folder zlecenia " : "Program ") + fs::to_utf8(path) +
         " jest dowiązaniem (linkiem); pominięto go.";
}

std::string status_error_text(long status, const std::string& name) {
  return "Serwer odpowiedział HTTP " + std::to_string(status) + " przy pobieraniu pliku " + name + ".";
}

}  // namespace

std::string default_api() { return std::string(production::build_settings::DEFAULT_API_URL); }

fsys::path config_path() { return platform::user_data_dir() / "bridge.json"; }

std::string default_output_directory() { return fs::to_utf8(platform::offered_home_folder("ZELVARO_CNC")); }

std::string safe_name(const Value& value) {
  std::string text = text_or_empty(value);
  std::string out;
  bool in_run = false;
  for (char ch : text) {
    if (forbidden_char(static_cast<unsigned char>(ch))) {
      if (!in_run) out += '_';
      in_run = true;
    } else {
      out += ch;
      in_run = false;
    }
  }
  std::size_t b = 0, e = out.size();
  while (b < e && strip_char(out[b])) ++b;
  while (e > b && strip_char(out[e - 1])) --e;
  out = out.substr(b, e - b);
  if (out.empty()) return "bez_nazwy";
  if (out.size() > MAX_NAME_BYTES) {
    // Keep the last extension and shorten the stem.
    auto dot = out.rfind('.');
    std::string ext = (dot != std::string::npos && dot > 0) ? out.substr(dot) : std::string();
    if (ext.size() >= MAX_NAME_BYTES / 2) ext.clear();
    out = cut_bytes(out.substr(0, out.size() - ext.size()), MAX_NAME_BYTES - ext.size()) + ext;
    if (out.empty()) out = "bez_nazwy";
  }
  // "CON.nc" names a device on Windows: it is saved under the name the labels give such files.
  return fs::device_safe_name(out);
}

long long to_integer(const Value& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_integer()) return value.get<long long>();
  if (value.is_number_unsigned()) return static_cast<long long>(value.get<unsigned long long>());
  if (value.is_number_float()) {
    double d = value.get<double>();
    if (d >= 9.2e18 || d <= -9.2e18) throw std::invalid_argument("Wartość poza zakresem liczby całkowitej.");
    return static_cast<long long>(d);
  }
  if (value.is_string()) {
    const std::string s = value.get<std::string>();
    if (auto v = text::parse_int(text::trim_unicode(s), true, false)) return *v;
    throw std::invalid_argument("Nieprawidłowa liczba całkowita: '" + s + "'");
  }
  throw std::invalid_argument("Nieprawidłowa wartość poll_seconds: " + json::py_str(value));
}

long long poll_interval(const Value& raw) {
  if (!json::truthy(raw)) return 30;
  long long v = to_integer(raw);
  return v < 10 ? 10 : v;
}

std::string sha256(const fsys::path& file) { return crypto::sha256_file_hex(file); }

Bridge::Bridge(const Value& config, std::ostream& out, std::ostream& err, net::ClientOptions http)
    : out_(out), err_(err), http_([&] {
        if (!http.cancel) http.cancel = [] { return platform::console::interrupted(); };
        return std::move(http);
      }()) {
  auto get = [&](const char* name) { return config.is_object() ? member(config, name) : Value(); };
  const Value api_raw = get("api_url");
  api = json::truthy(api_raw) ? json::py_str(api_raw) : default_api();
  while (!api.empty() && api.back() == '/') api.pop_back();
  key = text_or_empty(get("bridge_key"));
  const Value out_raw = get("output_directory");
  interval = poll_interval(get("poll_seconds"));
  if (key.empty()) throw BridgeError("Brak bridge_key w konfiguracji.");
  if (!json::truthy(out_raw)) throw BridgeError("Brak output_directory w konfiguracji.");
  output = platform::expand_home(fs::from_utf8(json::py_str(out_raw)));
  fsys::create_directories(output);
  manifest_path = output / MANIFEST_NAME;
  manifest = load_manifest();
}

Value Bridge::load_manifest() {
  auto bytes = fs::try_read_file(manifest_path);
  if (!bytes) return Value{{"files", Value::object()}};
  if (!text::is_valid_utf8(*bytes)) {
    throw std::runtime_error("Manifest " + fs::to_utf8(manifest_path) + " nie jest poprawnym tekstem UTF-8.");
  }
  auto parsed = json::try_parse(*bytes);
  if (!parsed) return Value{{"files", Value::object()}};
  return *parsed;
}

void Bridge::save_manifest() {
  // Text-mode line ends of the platform (CR LF on Windows), none after the closing brace.
  const std::string text = text::platform_line_ends(json::write(*manifest, json::Layout::Pretty));
  fs::AtomicWriteOptions opt;
  std::string tmp_name = fs::to_utf8(manifest_path.filename());
  if (tmp_name.size() >= 5 && tmp_name.compare(tmp_name.size() - 5, 5, ".json") == 0)
    tmp_name = tmp_name.substr(0, tmp_name.size() - 5);
  opt.temp_name = tmp_name + ".tmp";
  fs::atomic_write(manifest_path, text, opt);
}

Value Bridge::get_json(const std::string& path) {
  net::Request req;
  req.method = "GET";
  req.url = api + path;
  req.headers = {{"Accept", "application/json"}};
  req.origin_headers = {{"X-Bridge-Key", key}};
  req.schemes = {"http", "https"};
  req.max_redirects = 10;
  req.timeout = list_timeout;
  req.max_body = MAX_LIST_BYTES;
  net::Response resp;
  try {
    resp = http_.perform(req);
  } catch (const net::HttpError& e) {
    if (e.kind() == net::HttpError::Kind::cancelled) throw platform::console::Interrupted();
    if (e.kind() == net::HttpError::Kind::too_large) {
      throw BridgeError("Błąd połączenia Bridge: odpowiedź serwera jest większa niż " +
                        std::to_string(MAX_LIST_BYTES / 1048576) + " MiB.");
    }
    throw BridgeError(std::string("Błąd połączenia Bridge: ") + e.what());
  }
  if (resp.status < 200 || resp.status > 299) {
    throw BridgeError("Serwer Bridge: HTTP " + std::to_string(resp.status) + " " +
                      text::decode_utf8_replace(resp.body));
  }
  if (!text::is_valid_utf8(resp.body)) {
    throw BridgeError("Błąd połączenia Bridge: odpowiedź serwera nie jest poprawnym tekstem UTF-8.");
  }
  try {
    // A number beyond the range of a double fails only the entry that holds it (see sync_once).
    return json::parse_keeping_out_of_range(resp.body);
  } catch (const std::exception& e) {
    throw BridgeError(std::string("Błąd połączenia Bridge: ") + e.what());
  }
}

void Bridge::download_file(const std::string& url, const fsys::path& target, const std::string& expected_sha) {
  // The order folder and the program are reached through a held folder and never through a link, so a link
  // planted in the output folder cannot send a download elsewhere.
  fsys::path folder_path = target.parent_path();
  if (folder_path.empty()) folder_path = ".";
  fsys::path base_path = folder_path.parent_path();
  if (base_path.empty()) base_path = ".";
  const std::string folder_name = fs::to_utf8(folder_path.filename());
  const std::string name = fs::to_utf8(target.filename());
  const std::string tmp_name = name + ".download";
  const fsys::path tmp = folder_path / fs::from_utf8(tmp_name);

  fsys::create_directories(base_path);
  const platform::Folder base = platform::Folder::open(base_path);
  if (base.kind(folder_name) == platform::Folder::Kind::link)
    throw std::runtime_error(link_error_text(folder_path, true));
  const platform::Folder folder = base.child(folder_name, true);
  if (folder.kind(name) == platform::Folder::Kind::link) throw std::runtime_error(link_error_text(target, false));

  net::Request req;
  req.method = "GET";
  req.url = url;
  req.schemes = {"http", "https"};
  req.max_redirects = 10;
  req.timeout = download_timeout;

  platform::FileHandle file;
  auto write_error = [&](const std::system_error& e) {
    return std::system_error(e.code(), "Nie można zapisać pliku " + fs::to_utf8(tmp));
  };
  auto open_file = [&] {
    // A leftover of an earlier run (or anything planted under that name) is removed, then the file is
    // created anew: it is never opened through a link.
    try {
      folder.remove_file(tmp_name);
      file = folder.create_exclusive(tmp_name);
    } catch (const std::system_error& e) {
      throw write_error(e);
    }
  };
  req.sink = [&](std::string_view chunk) {
    if (!file.valid()) open_file();
    try {
      platform::write_all(file, chunk);
    } catch (const std::system_error& e) {
      throw write_error(e);
    }
  };
  auto discard = [&] {
    file = platform::FileHandle();
    try {
      folder.remove_file(tmp_name);
    } catch (const std::system_error&) {
      // a temporary file that cannot be removed is overwritten by the next download
    }
  };
  try {
    // An unusable address fails before anything is written.
    net::Response resp = http_.perform(req);
    if (resp.status < 200 || resp.status > 299) throw std::runtime_error(status_error_text(resp.status, name));
    if (!file.valid()) open_file();  // empty body
    try {
      platform::flush_to_device(file);  // on the device before it takes the program's name
      file.close();
    } catch (const std::system_error& e) {
      throw write_error(e);
    }
  } catch (const net::HttpError& e) {
    discard();
    if (e.kind() == net::HttpError::Kind::cancelled) throw platform::console::Interrupted();
    throw std::runtime_error("Nie udało się pobrać pliku " + name + ": " + e.what());
  } catch (...) {
    discard();
    throw;
  }
  if (!expected_sha.empty()) {
    const std::string actual = sha256(tmp);
    if (text::lower(actual) != text::lower(expected_sha)) {
      discard();
      throw BridgeError("Błędna suma kontrolna pliku " + name + ".");
    }
  }
  folder.rename(tmp_name, name);
  platform::flush_folder(folder.path());
}

int Bridge::sync_once() {
  last_round_failures = 0;
  const Value reply = get_json("/api/bridge/files");
  // A reply without a usable list must never withdraw programs.
  if (!reply.is_object()) throw BridgeError("Błąd połączenia Bridge: odpowiedź serwera nie jest obiektem JSON.");
  auto files_it = reply.find("files");
  if (files_it == reply.end() || files_it->is_null()) {
    throw BridgeError("Błąd połączenia Bridge: odpowiedź serwera nie zawiera listy plików (\"files\").");
  }
  if (!files_it->is_array()) {
    throw BridgeError("Błąd połączenia Bridge: lista plików (\"files\") w odpowiedzi serwera nie jest tablicą.");
  }
  const Value& entries = *files_it;
  if (!manifest->is_object() || !manifest->contains("files") || !(*manifest)["files"].is_object()) {
    throw std::runtime_error("Manifest " + fs::to_utf8(manifest_path) + " ma nieprawidłową postać.");
  }

  auto& recorded = (*manifest)["files"];
  int downloaded = 0;
  std::set<std::string> active_manifest_keys;
  std::set<std::string> active_targets;
  bool manifest_changed = false;

  for (const Value& entry : entries) {
    if (!entry.is_object()) {
      throw std::runtime_error("Nieprawidłowa pozycja listy plików: " + json::py_str(entry));
    }
    if (json::holds_out_of_range_number(entry)) {
      // Only this entry is refused; a program recorded under its key stays as it is.
      auto id = entry.find("asset_id");
      if (id != entry.end() && !json::holds_out_of_range_number(*id)) active_manifest_keys.insert(json::py_str(*id));
      err_ << "[BŁĄD] "
           << shown("Nieprawidłowa pozycja listy plików: liczba poza zakresem (" + first_out_of_range(entry) +
                    "), asset_id " + json::py_str(member(entry, "asset_id")) + ".")
           << '\n'
           << std::flush;
      ++last_round_failures;
      continue;
    }
    const Value order_no = member(entry, "order_no");
    const Value name = member(entry, "name");
    const Value version = member(entry, "version");
    const Value sha = member(entry, "sha256");
    const std::string folder = json::truthy(order_no)
                                   ? safe_name(order_no)
                                   : safe_name(Value("ZLECENIE_" + json::py_str(member(entry, "order_id"))));
    const std::string file_name =
        json::truthy(name) ? safe_name(name) : safe_name(Value("plik_" + json::py_str(member(entry, "asset_id"))));
    const fsys::path target = output / fs::from_utf8(folder) / fs::from_utf8(file_name);
    const std::string manifest_key = json::py_str(member(entry, "asset_id"));
    active_manifest_keys.insert(manifest_key);
    active_targets.insert(fs::to_utf8(resolved(target)));

    auto pos = recorded.find(manifest_key);
    const Value previous = pos != recorded.end() ? *pos : Value::object();
    if (!previous.is_object()) {
      throw std::runtime_error("Manifest ma nieprawidłową pozycję " + manifest_key + ".");
    }
    const Value listed_sha = json::truthy(sha) ? sha : Value("");
    std::error_code ec;
    // An order folder or a program that is a link is reported and left alone.
    const fsys::path order_folder = output / fs::from_utf8(folder);
    const bool folder_link = fsys::is_symlink(fsys::symlink_status(order_folder, ec));
    if (folder_link || fsys::is_symlink(fsys::symlink_status(target, ec))) {
      err_ << "[BŁĄD] " << shown(link_error_text(folder_link ? order_folder : target, folder_link)) << '\n'
           << std::flush;
      ++last_round_failures;
      continue;
    }
    if (member(previous, "version") == version && member(previous, "sha256") == listed_sha &&
        fsys::is_regular_file(target, ec)) {
      continue;
    }
    auto url_it = entry.find("download_url");
    if (url_it == entry.end() || !url_it->is_string()) {
      throw std::runtime_error("Brak adresu pobierania (download_url) dla pliku " + file_name + ".");
    }
    const std::string expected = listed_sha.is_string() ? listed_sha.get<std::string>() : json::py_str(listed_sha);
    try {
      download_file(url_it->get<std::string>(), target, expected);
    } catch (const BridgeError&) {
      throw;
    } catch (const platform::console::Interrupted&) {
      throw;
    } catch (const std::exception& e) {
      // A failed transfer or write: report it, keep the previous state of this file and go on.
      err_ << "[BŁĄD] " << shown(e.what()) << '\n' << std::flush;
      ++last_round_failures;
      continue;
    }
    Value record = Value::object();
    record["order_no"] = order_no;
    record["name"] = name;
    record["version"] = version;
    record["sha256"] = listed_sha;
    record["path"] = fs::to_utf8(target);
    record["synced_at"] = static_cast<long long>(std::time(nullptr));
    recorded[manifest_key] = std::move(record);
    manifest_changed = true;
    manifest_unsaved_ = true;
    ++downloaded;
    out_ << "[OK] " << shown(json::py_str(order_no)) << " -> " << shown(fs::to_utf8(target)) << '\n' << std::flush;
  }

  const fsys::path base = resolved(output);
  const Value snapshot = (*manifest)["files"];
  for (const auto& [k, entry] : snapshot.items()) {
    if (active_manifest_keys.count(k)) continue;
    const Value path_value = entry.is_object() ? member(entry, "path") : Value();
    if (json::truthy(path_value)) {
      const fsys::path candidate = resolved(fs::from_utf8(json::py_str(path_value)));
      const std::string candidate_key = fs::to_utf8(candidate);
      std::error_code ec;
      if (strictly_inside(candidate, base) && !active_targets.count(candidate_key) &&
          fsys::is_regular_file(fsys::symlink_status(candidate, ec))) {
        if (fsys::remove(candidate, ec)) {
          out_ << "[USUNIĘTO] Nieaktualny program CNC: " << shown(candidate_key) << '\n' << std::flush;
          fsys::path parent = candidate.parent_path();
          while (parent != base && strictly_inside(parent, base)) {
            std::error_code rm;
            if (!fsys::remove(parent, rm) || rm) break;
            parent = parent.parent_path();
          }
        } else {
          err_ << "[BŁĄD] Nie udało się usunąć " << shown(candidate_key) << ": "
               << (ec ? ec.message() : std::string("plik nie istnieje")) << '\n'
               << std::flush;
        }
      }
    }
    (*manifest)["files"].erase(k);
    manifest_changed = true;
    manifest_unsaved_ = true;
  }

  // A manifest that an earlier round changed but could not write (a full disk, a round that ended early)
  // is written now, so the file catches up with what lies in the folder.
  if (manifest_changed || manifest_unsaved_) {
    save_manifest();
    manifest_unsaved_ = false;
  }
  return downloaded;
}

void Bridge::run() {
  out_ << "Zelvaro Bridge uruchomiony. Folder: " << fs::to_utf8(output) << '\n'
       << "Odświeżanie co " << std::to_string(interval) << " s. Ctrl+C kończy pracę." << '\n'
       << std::flush;
  for (;;) {
    try {
      int count = sync_once();
      if (count != 0) out_ << "Pobrano nowych/zaktualizowanych plików: " << std::to_string(count) << '\n' << std::flush;
    } catch (const BridgeError& e) {
      err_ << "[BŁĄD] " << shown(e.what()) << '\n' << std::flush;
    } catch (const std::system_error& e) {
      // A full or read-only disk: report and try again after the pause.
      err_ << "[BŁĄD] " << shown(e.what()) << '\n' << std::flush;
    }
    // The configured pause has no upper bound; the wait stops at a century so the clock never overflows.
    constexpr long long MAX_PAUSE = 100LL * 365 * 24 * 3600;
    platform::console::sleep_interruptible(std::chrono::seconds(interval < MAX_PAUSE ? interval : MAX_PAUSE));
  }
}

}  // namespace zv::bridge
