/*
 * Reads ZIP archives through libzip and unpacks them beneath a chosen folder. Opening hands a file
 * or a private copy of the bytes to libzip, then turns the central directory into a vector of
 * entries whose positions equal libzip's indexes. Reading and extracting both pass through one
 * streaming routine, which checks the size of the data before handing it on. Extraction first
 * reduces the name to plain components, then walks the folders one at a time without following
 * links. Failures of the archive surface as ZipError, failures of the disk as filesystem_error.
 */
#include "zelvaro/zip/zip_reader.h"

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

#include "zelvaro/fs/fs.h"
#include "zelvaro/platform/files.h"

namespace zv::zip {

namespace fs = std::filesystem;

namespace {

// Size of the read buffer in stream, and so the upper bound of a single read request.
constexpr std::size_t kChunk = 64 * 1024;

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The text belongs to the error object, so it is copied here and stays usable after
// zip_error_fini.
std::string error_text(zip_error_t* error) {
  const char* text = zip_error_strerror(error);
  return text ? std::string(text) : std::string("błąd archiwum ZIP");
}

std::string archive_error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = error_text(&error);
  zip_error_fini(&error);
  return text;
}

struct FileCloser {
  void operator()(zip_file_t* f) const {
    if (f) zip_fclose(f);
  }
};
using ZipFilePtr = std::unique_ptr<zip_file_t, FileCloser>;

}  // namespace

// The empty check comes first because back() on an empty string is undefined.
bool Entry::is_directory() const { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }

bool is_drive_prefix(std::string_view component) {
  return component.size() == 2 && component[1] == ':' &&
         ((component[0] >= 'A' && component[0] <= 'Z') || (component[0] >= 'a' && component[0] <= 'z'));
}

// Splits at either slash but keeps ".." parts, which extraction_components removes. For example,
// "C:x\..\a//b/." gives "C:", "..", "a", "b".
std::vector<std::string> name_components(std::string_view name) {
  std::vector<std::string> parts;
  std::string current;
  auto flush = [&] {
    if (!current.empty() && current != ".") parts.push_back(current);
    current.clear();
  };
  for (char c : name) {
    if (c == '/' || c == '\\') {
      flush();
    } else {
      current.push_back(c);
    }
  }
  // The last part has no separator after it, so it needs a flush of its own.
  flush();
  // A drive prefix glued to the first name ("C:x") is split off as a component of its own.
  if (!parts.empty() && parts.front().size() > 2 && is_drive_prefix(std::string_view(parts.front()).substr(0, 2))) {
    // The remainder is copied before the front is shortened, or it would be lost. "C:x" becomes
    // "C:" and "x", while "C:." leaves just "C:".
    std::string rest = parts.front().substr(2);
    parts.front() = parts.front().substr(0, 2);
    if (rest != ".") parts.insert(parts.begin() + 1, rest);
  }
  return parts;
}

// Parent references are dropped, not resolved: "a/../b" unpacks to a/b, and "C:\..\x" to x. A name
// such as "../" leaves nothing.
std::vector<std::string> extraction_components(std::string_view name) {
  std::vector<std::string> parts = name_components(name);
  if (!parts.empty() && is_drive_prefix(parts.front())) parts.erase(parts.begin());
  std::erase(parts, std::string(".."));
  return parts;
}

// Owns the libzip handle and the bytes it may read from. Living on the heap, it keeps its address
// when a Reader is moved, so libzip's pointer into `memory` stays valid.
struct Reader::Impl {
  zip_t* archive = nullptr;
  std::string memory;  // backing bytes of an in-memory archive
  std::vector<Entry> entries;

  // The destructor body runs before the members are destroyed, so libzip lets go of the archive
  // while `memory` still exists.
  ~Impl() {
    if (archive) zip_discard(archive);
  }

  // Fills `entries` in libzip's order, one element per index. read and extract_entry rely on this
  // when they use an index for both the vector and libzip.
  void load_entries() {
    zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0) throw ZipError("Nie można odczytać katalogu archiwum ZIP.");
    entries.reserve(static_cast<std::size_t>(count));
    for (zip_int64_t i = 0; i < count; ++i) {
      auto index = static_cast<zip_uint64_t>(i);
      Entry e;
      e.index = static_cast<std::size_t>(i);
      // Strict decoding yields UTF-8 by the rules of the ZIP format, raw returns the stored bytes.
      // Where non-ASCII bytes come through decoding unchanged, they were already UTF-8; CP437
      // bytes would have been converted to different ones.
      const char* strict = zip_get_name(archive, index, ZIP_FL_ENC_STRICT);
      const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
      if (!strict || !raw) throw ZipError(error_text(zip_get_error(archive)));
      e.name = strict;
      e.name_is_utf8 = !is_ascii(raw) && e.name == raw;
      zip_stat_t st;
      zip_stat_init(&st);
      if (zip_stat_index(archive, index, 0, &st) != 0) throw ZipError(error_text(zip_get_error(archive)));
      // libzip marks which fields it could fill in; a field without its bit keeps the default from
      // Entry.
      if (st.valid & ZIP_STAT_SIZE) e.declared_size = st.size;
      if (st.valid & ZIP_STAT_COMP_SIZE) e.compressed_size = st.comp_size;
      if (st.valid & ZIP_STAT_COMP_METHOD) e.compression_method = st.comp_method;
      if (st.valid & ZIP_STAT_ENCRYPTION_METHOD) e.encrypted = st.encryption_method != ZIP_EM_NONE;
      zip_uint8_t opsys = 0;
      zip_uint32_t attributes = 0;
      if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0)
        throw ZipError(error_text(zip_get_error(archive)));
      e.external_attributes = attributes;
      e.made_by_system = opsys;
      entries.push_back(std::move(e));
    }
  }

  // Encrypted entries are refused before libzip is asked, so the message names the entry.
  ZipFilePtr open_entry(const Entry& e) const {
    if (e.encrypted) throw ZipError("Zaszyfrowany wpis archiwum ZIP: " + e.name);
    ZipFilePtr file(zip_fopen_index(archive, e.index, 0));
    if (!file) throw ZipError(error_text(zip_get_error(archive)));
    return file;
  }

  // Streams one entry's data to `sink` in chunks, refusing data longer or shorter than declared.
  template <class Sink>
  void stream(const Entry& e, std::uint64_t limit, Sink&& sink) const {
    // The sink receives chunks before the final length is known, so its output counts as complete
    // only once this method returns normally.
    ZipFilePtr file = open_entry(e);
    std::uint64_t total = 0;
    std::string buffer(kChunk, '\0');
    for (;;) {
      // Ask for one byte beyond the declared size so that a longer stream is noticed.
      std::uint64_t remaining = e.declared_size - std::min(total, e.declared_size);
      // The request always fits the buffer: below kChunk, remaining + 1 is at most kChunk. With
      // 100 bytes declared, the first read asks for 101; after 100 arrive, the next asks for 1 and
      // should get 0.
      std::uint64_t want = remaining >= kChunk ? kChunk : remaining + 1;
      zip_int64_t n = zip_fread(file.get(), buffer.data(), want);
      if (n < 0) throw ZipError(error_text(zip_file_get_error(file.get())) + ": " + e.name);
      // The loop goes on to a read of 0 even when the declared size is reached, because libzip
      // compares the CRC at the end of the data.
      if (n == 0) break;
      total += static_cast<std::uint64_t>(n);
      // Both limits are tested before the sink is called, so a chunk that crosses one is never
      // passed on.
      if (total > e.declared_size) throw ZipError("Wpis archiwum ZIP jest większy niż deklaruje: " + e.name);
      if (total > limit) throw ZipError("Archiwum ZIP przekracza dozwolony rozmiar.");
      sink(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    if (total != e.declared_size) throw ZipError("Wpis archiwum ZIP jest krótszy niż deklaruje: " + e.name);
  }
};

Reader::Reader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;
Reader::~Reader() = default;

Reader Reader::open(const fs::path& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  // A missing or inaccessible file is reported as a file-system error, before libzip sees the
  // path.
  if (ec) throw fs::filesystem_error("Nie można otworzyć archiwum ZIP", path, ec);
  // libzip takes an empty file for an empty archive; it holds no ZIP structure at all.
  if (size == 0) throw ZipError(archive_error_text(ZIP_ER_NOZIP));
  int code = 0;
  // libzip takes file names as UTF-8 on every system.
  zip_t* archive = zip_open(zv::fs::to_utf8(path).c_str(), ZIP_RDONLY, &code);
  if (!archive) {
    // Failing to open or read the file is a disk matter and keeps the system's error code, with
    // EIO when errno is unset. Other codes concern the archive itself and become ZipError.
    if (code == ZIP_ER_OPEN || code == ZIP_ER_READ) {
      throw fs::filesystem_error("Nie można otworzyć archiwum ZIP", path,
                                 std::error_code(errno ? errno : EIO, std::generic_category()));
    }
    throw ZipError(archive_error_text(code));
  }
  auto impl = std::make_unique<Impl>();
  // Impl takes the handle before the entries are loaded, so an exception in load_entries still
  // discards the archive.
  impl->archive = archive;
  impl->load_entries();
  return Reader(std::move(impl));
}

Reader Reader::open_memory(std::string_view bytes) {
  if (bytes.empty()) throw ZipError(archive_error_text(ZIP_ER_NOZIP));
  auto impl = std::make_unique<Impl>();
  // The copy must be in its final place before the source is created: the source merely points at
  // these bytes, and the 0 argument tells libzip not to free them.
  impl->memory.assign(bytes.begin(), bytes.end());
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(impl->memory.data(), impl->memory.size(), 0, &error);
  if (!source) {
    std::string text = error_text(&error);
    zip_error_fini(&error);
    throw ZipError(text);
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!archive) {
    // libzip takes over the source only when opening succeeds; after a failure it must be freed
    // here.
    zip_source_free(source);
    std::string text = error_text(&error);
    zip_error_fini(&error);
    throw ZipError(text);
  }
  zip_error_fini(&error);
  impl->archive = archive;
  impl->load_entries();
  return Reader(std::move(impl));
}

Reader Reader::open_memory(std::span<const std::byte> bytes) {
  return open_memory(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

const std::vector<Entry>& Reader::entries() const { return impl_->entries; }

// An index out of range is a caller's mistake and throws std::out_of_range, not ZipError. The
// string grows with the data that arrives, not with the declared size.
std::string Reader::read(std::size_t index, std::uint64_t max_bytes) const {
  if (index >= impl_->entries.size()) throw std::out_of_range("zip entry index");
  const Entry& e = impl_->entries[index];
  std::string out;
  impl_->stream(e, max_bytes, [&](std::string_view chunk) { out.append(chunk); });
  return out;
}

namespace {

[[noreturn]] void throw_fs(const std::string& what, const fs::path& p, std::errc code) {
  throw fs::filesystem_error(what, p, std::make_error_code(code));
}

// Makes (or enters) the folder `name` inside `dir`; a link or a file in its place is refused.
fs::path enter_folder(const fs::path& dir, const std::string& name) {
  fs::path next = dir / zv::fs::from_utf8(name);
  std::error_code ec;
  // symlink_status looks at the link itself, not at its target. A missing path may also be
  // reported through `ec`, so that one code is let through and the folder is created below.
  auto status = fs::symlink_status(next, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    throw fs::filesystem_error("Nie można utworzyć folderu", next, ec);
  if (!fs::exists(status)) {
    fs::create_directory(next);
  } else if (fs::is_symlink(status)) {
    throw_fs("Dowiązanie w miejscu folderu", next, std::errc::too_many_symbolic_link_levels);
  } else if (!fs::is_directory(status)) {
    throw_fs("Plik w miejscu folderu", next, std::errc::not_a_directory);
  }
  return next;
}

}  // namespace

void Reader::extract_all(const fs::path& destination, const ExtractOptions& options) const {
  if (!fs::is_directory(fs::symlink_status(destination)))
    throw_fs("Folder docelowy nie istnieje", destination, std::errc::not_a_directory);
  // The budget is shared by the whole archive. With a limit of 100, a first entry of 60 bytes
  // leaves 40, and a second of 50 fails. The subtraction cannot wrap, since extract_entry never
  // returns more than the limit it was given. Entries unpacked before a failure stay on disk.
  std::uint64_t budget = options.max_total_bytes;
  for (const Entry& e : impl_->entries) {
    std::vector<std::string> parts = extraction_components(e.name);
    if (parts.empty()) continue;
    budget -= extract_entry(e.index, destination, parts, budget);
  }
}

// Whether a folder or a file is made depends on the entry's own name, not on `components`.
// is_symlink is not consulted, which is why a link entry ends up as a plain file.
std::uint64_t Reader::extract_entry(std::size_t index, const fs::path& destination,
                                    const std::vector<std::string>& components, std::uint64_t max_bytes) const {
  if (index >= impl_->entries.size()) throw std::out_of_range("zip entry index");
  if (components.empty()) return 0;
  const Entry& e = impl_->entries[index];
  bool folder = e.is_directory();
  fs::path dir = destination;
  // For a file the last component is its name: "a/b.txt" enters one folder, "a/b/" enters two.
  std::size_t folders = folder ? components.size() : components.size() - 1;
  for (std::size_t i = 0; i < folders; ++i) dir = enter_folder(dir, components[i]);
  if (folder) return 0;

  fs::path target = dir / zv::fs::from_utf8(components.back());
  std::error_code ec;
  auto status = fs::symlink_status(target, ec);
  if (fs::is_directory(status)) throw_fs("Folder w miejscu pliku", target, std::errc::is_a_directory);
  // A later entry of the same name replaces the earlier file; a link is removed, never followed.
  if (fs::exists(status) || fs::is_symlink(status)) fs::remove(target);
  platform::FileHandle handle;
  try {
    handle = platform::create_exclusive(target, false);
  } catch (const std::system_error& err) {
    throw fs::filesystem_error(err.what(), target, err.code());
  }
  std::uint64_t written = 0;
  // Write errors are converted inside the sink, so they stay distinct from the ZipError that
  // stream throws for bad data.
  impl_->stream(e, max_bytes, [&](std::string_view chunk) {
    try {
      platform::write_all(handle, chunk);
    } catch (const std::system_error& err) {
      throw fs::filesystem_error(err.what(), target, err.code());
    }
    written += chunk.size();
  });
  // Closing explicitly lets an error reported at that moment reach the caller.
  try {
    handle.close();
  } catch (const std::system_error& err) {
    throw fs::filesystem_error(err.what(), target, err.code());
  }
  return written;
}

}  // namespace zv::zip
