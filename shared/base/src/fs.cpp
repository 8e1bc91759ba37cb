#include "zelvaro/fs/fs.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <cstdint>
#include <optional>
#include <system_error>

#include "zelvaro/fs/file_set.h"
#include "zelvaro/platform/files.h"

namespace zv::fs {

namespace stdfs = std::filesystem;

stdfs::path from_utf8(std::string_view utf8) {
  return stdfs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string to_utf8(const stdfs::path& p) {
  std::u8string s = p.u8string();
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

namespace {
// The stem of a file name as Windows matches it against device names: up to the first ".", blanks at its
// end dropped.
std::string_view device_stem(std::string_view name) {
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  return stem;
}

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
}  // namespace

bool is_reserved_device_name(std::string_view name) {
  const std::string_view stem = device_stem(name);
  std::string upper;
  for (char c : stem) upper += ascii_upper(c);
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
         upper[3] <= '9';
}

std::string device_safe_name(std::string_view name) {
  if (!is_reserved_device_name(name)) return std::string(name);
  const std::size_t stem = device_stem(name).size();
  return std::string(name.substr(0, stem)) + "_" + std::string(name.substr(stem));
}

namespace {
[[noreturn]] void fail(const stdfs::path& p, int err) {
  throw std::system_error(err, std::generic_category(), to_utf8(p));
}

std::string read_handle(const platform::FileHandle& h, const stdfs::path& p, std::size_t limit) {
  std::string out;
  if (auto size = platform::regular_file_size(h); size && *size > 0)
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*size, limit)) + 1);
  char buf[65536];
  for (;;) {
    std::size_t n = 0;
    try {
      n = platform::read_some(h, buf, sizeof buf);
    } catch (const std::system_error& e) {
      throw std::system_error(e.code(), to_utf8(p));
    }
    if (n == 0) break;
    if (out.size() + n > limit) throw std::length_error(to_utf8(p) + ": file too large");
    out.append(buf, n);
  }
  return out;
}
}  // namespace

std::string read_file_limited(const stdfs::path& p, std::size_t limit) {
  platform::FileHandle h = platform::open_for_reading(p);
  return read_handle(h, p, limit);
}

std::string read_file(const stdfs::path& p) { return read_file_limited(p, static_cast<std::size_t>(-1) / 2); }

std::optional<std::string> try_read_file(const stdfs::path& p) {
  try {
    return read_file(p);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void write_file(const stdfs::path& p, std::string_view bytes) {
  // Written beside the target and renamed over it: a link or a second name planted at the target in a shared
  // folder is replaced, never written through.
  atomic_write(p, bytes);
}

namespace {
[[noreturn]] void refuse_special(const stdfs::path& p) {
  throw std::invalid_argument("Plik " + to_utf8(p.filename()) + " nie jest zwykłym plikiem.");
}
}  // namespace

void require_regular_target(const stdfs::path& p) {
  std::error_code ec;
  const auto type = stdfs::status(p, ec).type();
  if (type == stdfs::file_type::fifo || type == stdfs::file_type::socket || type == stdfs::file_type::character ||
      type == stdfs::file_type::block) {
    refuse_special(p);
  }
}

void write_regular_file(const stdfs::path& p, std::string_view bytes) {
  require_regular_target(p);
  // Opened without blocking and without truncating, so a pipe made after the check neither waits for a
  // reader nor loses anything before it is refused.
  std::optional<platform::FileHandle> h = platform::open_regular_for_rewrite(p);
  if (!h) refuse_special(p);
  try {
    platform::truncate_file(*h, 0);
  } catch (const std::system_error& e) {
    fail(p, e.code().value());
  }
  platform::write_all(*h, bytes);
  h->close();
}

void atomic_write(const stdfs::path& target, std::string_view bytes, const AtomicWriteOptions& o) {
  FileOptions options = single_file_options(target);
  options.fixed_temp_name = o.temp_name;
  options.owner_only = o.owner_only;
  options.backup_suffix = o.backup_suffix;
  FileSet save;
  const FileSet::Id file = save.add(target, options);
  save.write(file, bytes);
  save.commit();
}

void remove_atomic_write_leftovers(const stdfs::path& target) {
  stdfs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  const FileOptions o = single_file_options(target);
  remove_leftovers(dir, o.temp_prefix, o.temp_suffix);
  remove_leftovers(dir, o.backup_temp_prefix, "");
}

void write_document(const stdfs::path& p, std::string_view bytes) {
  require_regular_target(p);
  atomic_write(p, bytes);
}

void copy_file_keep_mtime(const stdfs::path& from, const stdfs::path& to) {
  // Copied to a new file beside the target and renamed over it: a link at the target is replaced, never
  // written through, and a copy that fails (a full disk, an unreadable source) leaves the previous file whole
  // and no temporary file.
  platform::FileHandle in;
  try {
    in = platform::open_for_reading(from);
  } catch (const std::system_error& e) {
    throw stdfs::filesystem_error("Nie można otworzyć pliku", from, e.code());
  }
  FileOptions options = single_file_options(to);
  options.modified = stdfs::last_write_time(from);
  FileSet save;
  const FileSet::Id file = save.add(to, options);
  std::string block(1 << 20, '\0');
  for (;;) {
    std::size_t n = 0;
    try {
      n = platform::read_some(in, block.data(), block.size());
    } catch (const std::system_error& e) {
      throw stdfs::filesystem_error("Nie można odczytać pliku", from, e.code());
    }
    if (n == 0) break;
    save.write(file, std::string_view(block.data(), n));
  }
  save.commit();
}

std::vector<stdfs::path> walk_files(const stdfs::path& root) {
  std::vector<stdfs::path> out;
  std::error_code ec;
  if (!stdfs::is_directory(stdfs::symlink_status(root, ec))) return out;
  for (auto it = stdfs::recursive_directory_iterator(root, stdfs::directory_options::skip_permission_denied, ec);
       !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
    auto st = it->symlink_status(ec);
    if (ec) break;
    if (stdfs::is_regular_file(st)) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end(), [](const stdfs::path& a, const stdfs::path& b) { return a.native() < b.native(); });
  return out;
}

}  // namespace zv::fs
