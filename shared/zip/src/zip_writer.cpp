/*
 * Builds ZIP archives with libzip, always in memory first. Entries are queued by the add methods,
 * and libzip produces the archive when close() runs; the result is then kept for bytes() or, when
 * a target path is set, written to that file. The required order is therefore adding, a single
 * close(), then reading the bytes. Data queued for an entry has to stay alive until close().
 */
#include "zelvaro/zip/zip_writer.h"

#include <zip.h>

#include <list>
#include <stdexcept>
#include <system_error>

#include "zelvaro/fs/file_set.h"
#include "zelvaro/fs/fs.h"

namespace zv::zip {

// Shared state of both kinds of writer; a non-empty `target` is what makes one a file writer.
// `buffers` is a list because its elements never move, so pointers given to libzip survive later
// additions.
struct Writer::Impl {
  std::filesystem::path target;  // empty for an archive kept in memory
  zip_t* archive = nullptr;
  zip_source_t* memory_source = nullptr;  // kept alive to read the bytes back after close
  std::list<std::string> buffers;         // data of add_bytes, alive until close
  std::string result;
  bool closed = false;

  // After a successful close `archive` is null, so just an unfinished archive is discarded. The
  // source reference is released separately.
  ~Impl() {
    if (archive) zip_discard(archive);
    if (memory_source) zip_source_free(memory_source);
  }

  void open_in_memory() {
    zip_error_t error;
    zip_error_init(&error);
    memory_source = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (memory_source) {
      // Opening hands one reference to the archive, which drops it on closing. This extra one
      // keeps the finished bytes readable afterwards.
      zip_source_keep(memory_source);
      archive = zip_open_from_source(memory_source, ZIP_TRUNCATE, &error);
    }
    if (!archive) {
      std::string text = zip_error_strerror(&error);
      zip_error_fini(&error);
      throw std::runtime_error("Nie można utworzyć archiwum ZIP: " + text);
    }
    zip_error_fini(&error);
  }

  // Adds libzip's last error for the archive to the message, so it must be called while `archive`
  // is still set.
  [[noreturn]] void fail(const std::string& what) const {
    const char* text = archive ? zip_error_strerror(zip_get_error(archive)) : nullptr;
    throw std::runtime_error(what + ": " + (text ? text : "?"));
  }
  // Using a closed writer is a programming error and throws logic_error, unlike the runtime_error
  // of a failed write.
  void require_open() const {
    if (!archive || closed) throw std::logic_error("zip writer is closed");
  }
};

Writer::Writer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Writer::Writer(Writer&&) noexcept = default;
Writer& Writer::operator=(Writer&&) noexcept = default;
Writer::~Writer() = default;

// The archive is built in memory and written at close through a temporary file of the platform layer, so no
// other code makes temporary files next to the target and none is ever opened through a link.
Writer Writer::to_file(const std::filesystem::path& path) {
  auto impl = std::make_unique<Impl>();
  impl->target = path;
  impl->open_in_memory();
  return Writer(std::move(impl));
}

Writer Writer::to_memory() {
  auto impl = std::make_unique<Impl>();
  impl->open_in_memory();
  return Writer(std::move(impl));
}

namespace {

// Replaces `target` with `bytes` in one step; an empty archive removes it, as the library does with a file.
void write_target(const std::filesystem::path& target, const std::string& bytes) {
  namespace fs = std::filesystem;
  if (bytes.empty()) {
    std::error_code ignored;
    fs::remove(target, ignored);
    return;
  }
  const zv::fs::FileOptions options = zv::fs::single_file_options(target);
  zv::fs::FileSet save;
  const zv::fs::FileSet::Id file = save.add(target, options);
  save.write(file, bytes);
  save.commit();
}

}  // namespace

void Writer::add_bytes(std::string_view name, std::string_view data) {
  impl_->require_open();
  // libzip keeps just a pointer and reads the data in zip_close, so the caller's view is copied
  // into storage that lasts until then.
  const std::string& kept = impl_->buffers.emplace_back(data);
  zip_source_t* source = zip_source_buffer(impl_->archive, kept.data(), kept.size(), 0);
  if (!source) impl_->fail("Nie można dodać wpisu ZIP");
  // A string_view need not end in a zero byte, which the C interface requires.
  std::string n(name);
  // Adding a name again replaces the earlier entry. On success the archive owns the source; on
  // failure it must be freed here.
  if (zip_file_add(impl_->archive, n.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
    zip_source_free(source);
    impl_->fail("Nie można dodać wpisu ZIP");
  }
}

// Start 0 and length -1 take the file from its beginning to its end.
void Writer::add_file(std::string_view name, const std::filesystem::path& path) {
  impl_->require_open();
  // libzip takes file names as UTF-8 on every system.
  zip_source_t* source = zip_source_file(impl_->archive, zv::fs::to_utf8(path).c_str(), 0, -1);
  if (!source) impl_->fail("Nie można dodać pliku do ZIP");
  std::string n(name);
  if (zip_file_add(impl_->archive, n.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
    zip_source_free(source);
    impl_->fail("Nie można dodać pliku do ZIP");
  }
}

// Without the overwrite flag used for files, adding a folder name that already exists fails.
void Writer::add_directory(std::string_view name) {
  impl_->require_open();
  std::string n(name);
  if (zip_dir_add(impl_->archive, n.c_str(), ZIP_FL_ENC_UTF_8) < 0) impl_->fail("Nie można dodać folderu do ZIP");
}

void Writer::close() {
  impl_->require_open();
  // When zip_close fails the handle remains valid, so `archive` stays set for the error text and
  // for the destructor.
  if (zip_close(impl_->archive) != 0) impl_->fail("Nie można zapisać archiwum ZIP");
  // zip_close has freed the handle. From here the writer counts as closed, even if reading back or
  // saving fails, and close() cannot be repeated.
  impl_->archive = nullptr;
  impl_->closed = true;
  if (impl_->memory_source) {
    zip_stat_t st;
    zip_stat_init(&st);
    // An archive without entries leaves no data in the source, so `result` stays empty and
    // write_target removes the target.
    if (zip_source_stat(impl_->memory_source, &st) == 0 && (st.valid & ZIP_STAT_SIZE) && st.size > 0) {
      impl_->result.resize(st.size);
      if (zip_source_open(impl_->memory_source) != 0) throw std::runtime_error("Nie można odczytać archiwum ZIP");
      zip_int64_t n = zip_source_read(impl_->memory_source, impl_->result.data(), st.size);
      zip_source_close(impl_->memory_source);
      if (n < 0 || static_cast<zip_uint64_t>(n) != st.size) throw std::runtime_error("Nie można odczytać archiwum ZIP");
    }
  }
  if (!impl_->target.empty()) {
    try {
      write_target(impl_->target, impl_->result);
    } catch (const std::system_error& e) {
      throw std::runtime_error(std::string("Nie można zapisać archiwum ZIP: ") + e.what());
    }
    // A file writer gives its memory back, so bytes() is empty for it even after close().
    impl_->result.clear();
  }
}

const std::string& Writer::bytes() const { return impl_->result; }

}  // namespace zv::zip
