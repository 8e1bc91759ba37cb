/*
 * Reads the update manifest, fetches the installer it names and starts it. check() turns the
 * manifest into an UpdateInfo, download() turns that into a file on disk and install() runs the
 * file; comparing versions with is_newer_version is left to the caller. The body collects in a
 * ".part" file that a later call continues with a Range request, and the file gets its final name
 * only after the SHA-256, and the size if declared, agree. The running hash must cover exactly the
 * bytes in that file, so both are reset together.
 */
#include "zelvaro/update/update_client.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "zelvaro/crypto/crypto.h"
#include "zelvaro/fs/fs.h"
#include "zelvaro/json/json.h"
#include "zelvaro/net/http_client.h"
#include "zelvaro/platform/files.h"
#include "zelvaro/platform/paths.h"
#include "zelvaro/platform/process.h"
#include "zelvaro/text/utf8.h"

namespace zv::update {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBlock = 1048576;
constexpr std::size_t kMaxManifest = 1048576;  // the manifest body, and an error body of its request
constexpr std::size_t kMaxErrorText = 65536;   // an error body of the download request
constexpr int kMaxRedirects = 10;

const char* const kNoSecureAddress = "Brak bezpiecznego adresu serwera aktualizacji.";
const char* const kNoConnection = "Nie udało się połączyć z serwerem aktualizacji.";
const char* const kIncomplete = "Serwer zwrócił niepełne informacje o aktualizacji.";
const char* const kBadChecksum = "Serwer zwrócił nieprawidłowy podpis pliku aktualizacji.";
const char* const kUnsafeDownload = "Serwer zwrócił niebezpieczny adres pobierania.";
const char* const kInterrupted =
    "Pobieranie aktualizacji zostało przerwane. Spróbuj ponownie — program wznowi je od ostatniego fragmentu.";
const char* const kNotFinished = "Pobieranie aktualizacji nie zostało ukończone. Spróbuj ponownie, aby je wznowić.";
const char* const kCorrupt = "Pobrany instalator jest uszkodzony albo nie pochodzi z ZELVARO.";
const char* const kCannotStart = "Nie można uruchomić instalatora aktualizacji.";
const char* const kStartFailed = "Nie udało się uruchomić instalatora aktualizacji.";
const char* const kBusy = "Pobieranie aktualizacji już trwa. Poczekaj, aż się zakończy.";
const char* const kTooLarge =
    "Plik aktualizacji jest większy niż największy instalator, jaki program przyjmuje. Pobieranie przerwano.";

// Quotes and backslashes inside the value are escaped, so the message shows where the value begins
// and ends.
std::string quote_literal(std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// An exact comparison: a scheme in capitals is refused, and a text shorter than eight characters
// simply does not match.
bool starts_with_https(std::string_view s) { return s.substr(0, 8) == "https://"; }

// Text of a manifest member; `null_empty` makes null count as the empty text.
std::string member_text(const json::Value& v, bool null_empty) {
  if (v.is_null() && null_empty) return {};
  if (v.is_string()) return v.get<std::string>();
  return json::py_str(v);
}

// Accepts the size as a number or as text. Missing, null, negative numbers and blank text give 0,
// which means unknown; 1024.7 gives 1024. Other types and text that is not all digits are refused
// as an incomplete manifest.
std::uint64_t size_of_member(const json::Value& obj) {
  auto it = obj.find("size_bytes");
  if (it == obj.end() || it->is_null()) return 0;
  const json::Value& v = *it;
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    return n < 0 ? 0 : static_cast<std::uint64_t>(n);
  }
  if (v.is_number_float()) {
    double d = std::trunc(v.get<double>());
    if (d <= 0) return 0;
    // Keeps the conversion inside the range of 64 bits. Larger values and NaN fail this test and
    // reach the throw at the end.
    if (d < 1.8e19) return static_cast<std::uint64_t>(d);
  } else if (v.is_string()) {
    std::string_view s = text::trim_ascii(v.get_ref<const std::string&>());
    if (s.empty()) return 0;
    // Nineteen digits always fit in 64 unsigned bits, so strtoull cannot overflow here.
    if (s.size() <= 19 && s.find_first_not_of("0123456789") == std::string_view::npos) {
      return std::strtoull(std::string(s).c_str(), nullptr, 10);
    }
  }
  throw UpdateError(kIncomplete);
}

net::Request base_request(const std::string& url, std::string accept, const std::string& version, int timeout) {
  net::Request req;
  req.url = url;
  req.headers = {{"Accept", std::move(accept)}, {"User-Agent", "Zelvaro/" + version}};
  req.schemes = {"https"};
  req.max_redirects = kMaxRedirects;
  req.timeout = std::chrono::seconds(timeout);
  return req;
}

// The partial file, opened on the first body byte (or at the end of an empty body). A failed write or close
// (a full disk) is noted in `write_failed`.
class PartialFile {
 public:
  PartialFile(fs::path path, bool append, bool& write_failed)
      : path_(std::move(path)), append_(append), write_failed_(write_failed) {}
  void open() {
    // Does nothing when already open, so write() and close() can call it freely. It stands outside
    // their try blocks: a failure to open does not set write_failed_, and an existing partial file
    // is kept.
    if (!file_.valid()) file_ = platform::open_for_writing_no_follow(path_, append_);
  }
  void write(std::string_view data) {
    open();
    try {
      platform::write_all(file_, data);
    } catch (const std::system_error& e) {
      write_failed_ = true;
      // In this file `fs` is std::filesystem, so the project's own helper needs the full zv::fs
      // name.
      throw std::system_error(e.code(), "write " + zv::fs::to_utf8(path_));
    }
  }
  void close() {
    open();
    try {
      // Closed explicitly because the last data may fail to reach the disk only now, and a
      // destructor could not report that.
      file_.close();
    } catch (const std::system_error& e) {
      write_failed_ = true;
      throw std::system_error(e.code(), "close " + zv::fs::to_utf8(path_));
    }
  }

 private:
  fs::path path_;
  bool append_;
  bool& write_failed_;
  platform::FileHandle file_;
};

// Ends a download body at the installer's declared size.
struct DeclaredSizeReached {};
// Ends a body without a declared size that grows past the largest installer accepted.
struct InstallerTooLarge {};

// Clears the flag on each way out of download(), exceptions included.
struct BusyGuard {
  std::atomic<bool>& flag;
  ~BusyGuard() { flag.store(false); }
};

}  // namespace

// Parts stay as text, so a number of any length is compared without overflow. "V01.10" gives "1",
// "10"; "1..2", "1." and an empty text are refused because a part is empty.
std::vector<std::string> version_tuple(std::string_view value) {
  std::string text = text::lower(text::trim_unicode(value));
  std::string_view rest = text;
  if (!rest.empty() && rest.front() == 'v') rest.remove_prefix(1);
  rest = rest.substr(0, rest.find('-'));
  rest = rest.substr(0, rest.find('+'));
  std::vector<std::string> parts;
  auto refuse = [&] { return UpdateError("Nieprawidłowy numer wersji: " + quote_literal(value)); };
  while (true) {
    const auto dot = rest.find('.');
    std::string_view part = rest.substr(0, dot);
    if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos) throw refuse();
    while (part.size() > 1 && part.front() == '0') part.remove_prefix(1);
    parts.emplace_back(part);
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return parts;
}

// "1.10" is newer than "1.9" because "10" has more digits than "9". "1.8" and "1.8.0" are equal
// after padding, so neither is newer. An invalid version on either side throws.
bool is_newer_version(std::string_view available, std::string_view current) {
  auto a = version_tuple(available);
  auto c = version_tuple(current);
  const std::size_t n = std::max(a.size(), c.size());
  a.resize(n, "0");
  c.resize(n, "0");
  // Parts are digit strings without leading zeros: a longer one is the larger number.
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i].size() != c[i].size()) return a[i].size() > c[i].size();
    // With equal lengths, the order of the text is the order of the numbers.
    if (a[i] != c[i]) return a[i] > c[i];
  }
  return false;
}

fs::path default_download_dir() { return platform::user_data_dir() / "updates"; }

UpdateClient::UpdateClient(std::string_view manifest_url, std::string_view current_version,
                           std::optional<fs::path> download_dir)
    : manifest_url_(text::trim_unicode(manifest_url)),
      current_version_(text::trim_unicode(current_version)),
      download_dir_(download_dir ? *download_dir : default_download_dir()) {}

std::string UpdateClient::installer_name(std::string_view version) {
  return "Zelvaro_Aktualizacja_" + std::string(version) + ".exe";
}

// Validates each field before the UpdateInfo is filled, so a caller gets a complete result or an
// UpdateError.
UpdateInfo UpdateClient::check(int timeout_seconds) const {
  if (!starts_with_https(manifest_url_)) throw UpdateError(kNoSecureAddress);
  json::Value body;
  try {
    net::HttpClient client;
    auto request = base_request(manifest_url_, "application/json", current_version_, timeout_seconds);
    request.max_body = kMaxManifest;
    auto reply = client.perform(request);
    // Thrown inside the try on purpose: a bad status, like a reply that is not JSON, becomes the
    // "no connection" error with this one as its cause.
    if (reply.status < 200 || reply.status >= 300) throw std::runtime_error("HTTP " + std::to_string(reply.status));
    body = json::parse(reply.body);
  } catch (const std::exception&) {
    throw UpdateError(kNoConnection, std::current_exception());
  }
  if (!body.is_object()) throw UpdateError(kIncomplete);
  for (const char* key : {"version", "published_at", "notes", "download_url", "sha256"})
    if (!body.contains(key)) throw UpdateError(kIncomplete);

  std::string sha = text::lower(text::trim_unicode(member_text(body["sha256"], false)));
  if (sha.size() != 64 || sha.find_first_not_of("0123456789abcdef") != std::string::npos)
    throw UpdateError(kBadChecksum);
  std::string url = text::trim_unicode(member_text(body["download_url"], false));
  if (!starts_with_https(url)) throw UpdateError(kUnsafeDownload);
  const std::string version_raw = member_text(body["version"], false);
  // Called only for its exception; the parts are not needed here.
  version_tuple(version_raw);

  UpdateInfo info;
  info.version = text::trim_unicode(version_raw);
  info.published_at = text::trim_unicode(member_text(body["published_at"], true));
  info.notes = text::trim_unicode(member_text(body["notes"], true));
  info.download_url = std::move(url);
  info.sha256 = std::move(sha);
  info.size_bytes = size_of_member(body);
  if (auto it = body.find("display_version"); it != body.end())
    info.display_version = text::trim_unicode(member_text(*it, true));
  return info;
}

// Continues or starts the ".part" file, checks it and renames it. After an interruption the
// partial file normally stays for the next call; it is removed when it is too large, has the wrong
// digest or could not be written.
fs::path UpdateClient::download(const UpdateInfo& info, int timeout_seconds) {
  // The version becomes part of a file name, so separators, colons and control characters are
  // refused before any path is built.
  for (unsigned char c : info.version)
    if (c == '/' || c == '\\' || c == ':' || c < 0x20)
      throw UpdateError("Numer wersji " + quote_literal(info.version) + " nie nadaje się na nazwę pliku.");
  if (downloading_.exchange(true)) throw UpdateError(kBusy);
  // Created only after the exchange has found the flag clear. A refused call must not reach it, or
  // it would clear the flag of the download still running.
  BusyGuard guard{downloading_};

  if (info.size_bytes > max_installer_bytes_) throw UpdateError(kTooLarge);
  fs::create_directories(download_dir_);
  const fs::path installer = download_dir_ / installer_name(info.version);
  fs::path partial = installer;
  partial += ".part";

  auto sha = std::make_unique<crypto::Sha256>();
  // A link at the partial name is replaced by a new partial file, never followed nor left to fail each attempt.
  const auto partial_type = fs::symlink_status(partial).type();
  if (partial_type == fs::file_type::symlink) fs::remove(partial);
  std::uint64_t downloaded = partial_type == fs::file_type::regular ? fs::file_size(partial) : 0;
  // Without a declared size, the body may fill the file up to the largest installer accepted.
  const std::uint64_t limit = info.size_bytes != 0 ? info.size_bytes : max_installer_bytes_;
  // More bytes than the limit cannot be the start of this installer. Afterwards `downloaded` is at
  // most `limit`, which the subtraction in the sink relies on.
  if (downloaded > limit) {
    fs::remove(partial);
    downloaded = 0;
  }
  // The digest covers the whole installer, so the bytes from earlier runs are hashed before new
  // ones are added.
  if (downloaded != 0) {
    std::ifstream in(partial, std::ios::binary);
    if (!in) throw std::system_error(errno, std::generic_category(), "open " + zv::fs::to_utf8(partial));
    std::string block(kBlock, '\0');
    while (in) {
      in.read(block.data(), static_cast<std::streamsize>(block.size()));
      if (in.gcount() > 0) sha->update(std::string_view(block.data(), static_cast<std::size_t>(in.gcount())));
    }
    if (in.bad()) throw std::system_error(EIO, std::generic_category(), "read " + zv::fs::to_utf8(partial));
  }

  bool write_failed = false;
  try {
    net::HttpClient client;
    // One request, with or without resuming. True means the body was taken to its end or to the
    // declared size; false means the server did not resume and the caller must start over.
    auto request = [&](bool ranged) {
      PartialFile file(partial, ranged, write_failed);
      auto req = base_request(info.download_url, "application/octet-stream", current_version_, timeout_seconds);
      // Offsets count from zero, so the size held is the first missing byte: 5000 bytes on disk
      // ask for "bytes=5000-".
      if (ranged) req.headers.emplace_back("Range", "bytes=" + std::to_string(downloaded) + "-");
      req.max_body = kMaxErrorText;
      req.accept_body = [&](long status) {
        // Any other status would bring bytes that do not continue the file, so the body is refused
        // before the file is opened for appending.
        if (ranged && status != 206) return false;
        file.open();
        return true;
      };
      // A body longer than the declared size is cut there: the bytes beyond it are never written.
      std::uint64_t have = downloaded;
      bool cut = false;
      req.sink = [&](std::string_view chunk) {
        // Without a declared size nothing is cut, since a shortened file could not be told from a
        // whole one. The exception type is not a std::exception, so it passes by the handler for
        // interrupted downloads.
        if (info.size_bytes == 0 && have + chunk.size() > limit) throw InstallerTooLarge{};
        // `have` never exceeds size_bytes, so the subtraction cannot wrap. With 100 declared, 90
        // held and a chunk of 16, ten bytes are written and the transfer ends.
        if (info.size_bytes != 0 && chunk.size() > info.size_bytes - have) {
          chunk = chunk.substr(0, static_cast<std::size_t>(info.size_bytes - have));
          cut = true;
        }
        file.write(chunk);
        // Hashed after the write has succeeded, and in the shortened form, so digest and file keep
        // the same content.
        sha->update(chunk);
        have += chunk.size();
        if (cut) throw DeclaredSizeReached{};
      };
      net::Response reply;
      try {
        reply = client.perform(req);
      } catch (const DeclaredSizeReached&) {
        // Ending the body early is a success here: the file holds exactly the declared size.
        file.close();
        return true;
      }
      // A server that does not resume (any other success, or 416 for a file that is already whole) makes
      // the download start over.
      if (ranged && reply.status != 206 && (reply.status == 416 || (reply.status >= 200 && reply.status < 300)))
        return false;
      if (reply.status < 200 || reply.status >= 300) throw std::runtime_error("HTTP " + std::to_string(reply.status));
      file.close();
      return true;
    };
    if (!request(downloaded != 0)) {
      // Counter, hash and file go back to the start together. The lambda refers to these
      // variables, so the second request sees the new values.
      downloaded = 0;
      sha = std::make_unique<crypto::Sha256>();
      fs::remove(partial);
      request(false);
    }
  } catch (const InstallerTooLarge&) {
    // No installer is this large: what arrived is dropped, and the next attempt starts over.
    fs::remove(partial);
    throw UpdateError(kTooLarge);
  } catch (const std::exception&) {
    // A partial file that could not be written (a full disk) is dropped, so that the download leaves the
    // room it took; the next attempt starts over.
    if (write_failed) {
      std::error_code ec;
      fs::remove(partial, ec);
    }
    throw UpdateError(kInterrupted, std::current_exception());
  }

  // A short file is kept, so the next call can resume it.
  if (info.size_bytes != 0 && fs::file_size(partial) != info.size_bytes) throw UpdateError(kNotFinished);
  // Unlike a short file, one with a wrong digest is removed: resuming would only add to bytes that
  // can never match.
  if (sha->hex_digest() != text::lower(info.sha256)) {
    fs::remove(partial);
    throw UpdateError(kCorrupt);
  }
  // The last step, so download() puts only a file that passed the checks under the installer's
  // name.
  fs::rename(partial, installer);
  return installer;
}

void UpdateClient::install(const fs::path& installer) {
  std::error_code ec;
  // The error code form makes a missing or unreadable path a plain "no", reported as kCannotStart.
  // The extension may be in any letter case.
  if (!fs::is_regular_file(installer, ec) || text::lower(zv::fs::to_utf8(installer.extension())) != ".exe")
    throw UpdateError(kCannotStart);
  platform::SpawnSpec spec;
  // Made absolute here, so the path handed on does not depend on the working directory of the new
  // process.
  spec.argv = {zv::fs::to_utf8(fs::absolute(installer)),
               "/SILENT",
               "/SUPPRESSMSGBOXES",
               "/NORESTART",
               "/CLOSEAPPLICATIONS",
               "/RESTARTAPPLICATIONS"};
  spec.new_process_group = true;
  try {
    // Detached: the process is not waited for and no handle of it is kept.
    platform::Process::spawn(spec);
  } catch (const std::exception&) {
    throw UpdateError(kStartFailed, std::current_exception());
  }
}

}  // namespace zv::update
