/*
 * Wraps Linux descriptors in owning handles and builds file creation, folder access, locking,
 * writing and flushing on them. Functions that create or open a file hand back a FileHandle, which
 * the reading, writing and flushing functions borrow without closing. Failures are mostly thrown
 * as std::system_error with errno, while the noexcept functions drop the error or return an empty
 * handle. To replace a file durably, a caller writes a temporary file in the same file system,
 * calls flush_to_device, then replace_file, then flush_folder on the directory. Nothing here
 * enforces that order.
 */
#include "zelvaro/platform/files.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <cerrno>
#include <cstdio>
#include <system_error>

namespace zv::platform {

namespace fs = std::filesystem;

FileHandle& FileHandle::operator=(FileHandle&& o) noexcept {
  // Without this check a self-move would close the descriptor and then keep its number.
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

void FileHandle::close() {
  if (fd_ < 0) return;
  // Released before closing, so the destructor does not close it again even when this throws.
  // EINTR is not an error here, because Linux has already freed the descriptor by then.
  int f = release();
  if (::close(f) != 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "close");
}

namespace {
// 16 lower-case hexadecimal digits from the library's strong random source.
std::string random_suffix() {
  unsigned char b[8];
  if (RAND_bytes(b, sizeof b) != 1) throw std::system_error(EIO, std::generic_category(), "RAND_bytes");
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (unsigned char c : b) {
    s += hex[c >> 4];
    s += hex[c & 15];
  }
  return s;
}
}  // namespace

FileHandle create_exclusive(const fs::path& path, bool owner_only) {
  // O_EXCL makes an existing name, even a dangling symbolic link, an error instead of opening it.
  // The umask still narrows the mode, so 0666 usually ends up as 0644.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, owner_only ? 0600 : 0666);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), path.string());
  return FileHandle(fd);
}

TempFile create_exclusive_temp(const fs::path& dir, std::string_view prefix, std::string_view suffix, bool owner_only) {
  // Only a name collision is worth a new random suffix; any other error, such as a missing folder,
  // would repeat and is thrown at once. After 100 collisions the function gives up with EEXIST.
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path p = dir / (std::string(prefix) + random_suffix() + std::string(suffix));
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, owner_only ? 0600 : 0666);
    if (fd >= 0) return TempFile{p, FileHandle(fd)};
    if (errno != EEXIST) throw std::system_error(errno, std::generic_category(), p.string());
  }
  throw std::system_error(EEXIST, std::generic_category(), dir.string());
}

// Gives the existing file a second, random name in dir without copying it. Both names share one
// inode, so a write in place through either shows in both, while replacing the target by rename
// leaves the old content under the new name. dir must be on the target's file system.
fs::path link_exclusive_temp(const fs::path& target, const fs::path& dir, std::string_view prefix,
                             std::string_view suffix) {
  struct stat st {};
  // lstat looks at the link itself, so a symbolic link is refused below with EINVAL rather than
  // followed.
  if (::lstat(target.c_str(), &st) != 0) throw std::system_error(errno, std::generic_category(), target.string());
  if (!S_ISREG(st.st_mode)) throw std::system_error(EINVAL, std::generic_category(), target.string());
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path p = dir / (std::string(prefix) + random_suffix() + std::string(suffix));
    if (::link(target.c_str(), p.c_str()) == 0) return p;
    if (errno != EEXIST) throw std::system_error(errno, std::generic_category(), p.string());
  }
  throw std::system_error(EEXIST, std::generic_category(), dir.string());
}

Folder Folder::open(const fs::path& path) {
  // A symbolic link is followed here, at the starting folder; child() refuses one below it.
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), path.string());
  return Folder(FileHandle(fd), path);
}

// Works relative to the open descriptor, so it stays in the same folder even if that folder is
// renamed meanwhile. path_ serves for messages and may then be out of date.
Folder Folder::child(const std::string& name, bool create) const {
  const fs::path p = path_ / name;
  // An existing entry is accepted at this point; the open below fails if it is a file or a
  // symbolic link instead of a folder.
  if (create && ::mkdirat(fd_.get(), name.c_str(), 0777) != 0 && errno != EEXIST)
    throw std::system_error(errno, std::generic_category(), p.string());
  int fd = ::openat(fd_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), p.string());
  return Folder(FileHandle(fd), p);
}

Folder::Kind Folder::kind(const std::string& name) const {
  struct stat st {};
  // Any failure reads as missing, including a lack of permission, so this answer does not prove
  // that the name is free.
  if (::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Kind::missing;
  if (S_ISLNK(st.st_mode)) return Kind::link;
  if (S_ISREG(st.st_mode)) return Kind::file;
  if (S_ISDIR(st.st_mode)) return Kind::folder;
  return Kind::other;
}

FileHandle Folder::create_exclusive(const std::string& name, bool owner_only) const {
  int fd =
      ::openat(fd_.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, owner_only ? 0600 : 0666);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), (path_ / name).string());
  return FileHandle(fd);
}

void Folder::remove_file(const std::string& name) const {
  // With flags 0 this removes files and links but not folders. A name that is already gone counts
  // as success.
  if (::unlinkat(fd_.get(), name.c_str(), 0) != 0 && errno != ENOENT)
    throw std::system_error(errno, std::generic_category(), (path_ / name).string());
}

void Folder::rename(const std::string& from, const std::string& to) const {
  // Replaces an existing file called `to` in one step; an error names that target.
  if (::renameat(fd_.get(), from.c_str(), fd_.get(), to.c_str()) != 0)
    throw std::system_error(errno, std::generic_category(), (path_ / to).string());
}

FileHandle try_lock_folder(const fs::path& path) {
  FileHandle folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) throw std::system_error(errno, std::generic_category(), path.string());
  // flock belongs to this open folder: a second open of the same folder, in this process or another, is
  // refused while it is held, and the lock ends with the descriptor (also when the process dies).
  while (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    // An empty handle means that someone else holds the lock; every other failure throws. The
    // caller must keep the returned handle for as long as it needs the lock.
    if (errno == EWOULDBLOCK) return FileHandle();
    throw std::system_error(errno, std::generic_category(), path.string());
  }
  return folder;
}

void write_all(const FileHandle& f, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(f.get(), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "write");
    }
    // write may take only part of the bytes, so the loop goes on from where it stopped.
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// Gathers many pieces into few system calls. vec holds a window of at most 1024 pieces, refilled
// from `pieces` as earlier ones are finished; the texts themselves are not copied and must stay
// alive during the call.
void write_all(const FileHandle& f, std::span<const std::string_view> pieces) {
  constexpr std::size_t kMaxPieces = 1024;  // IOV_MAX on Linux
  iovec vec[kMaxPieces];
  std::size_t next = 0;        // the first piece not yet handed to writev
  std::size_t count = 0;       // pieces in vec
  std::size_t first_done = 0;  // bytes of vec[0] already written
  while (next < pieces.size() || count > 0) {
    while (count < kMaxPieces && next < pieces.size()) {
      const std::string_view piece = pieces[next++];
      // Empty pieces are left out, so every entry in vec has bytes to write.
      if (piece.empty()) continue;
      vec[count++] = iovec{const_cast<char*>(piece.data()), piece.size()};
    }
    // Happens when the remaining pieces were all empty.
    if (count == 0) break;
    // Skips what the last call wrote of this piece. With pieces of 10 and 20 bytes and 15 written,
    // the first is dropped and first_done is 5, so the second resumes at its byte 5 with 15 to go.
    vec[0].iov_base = static_cast<char*>(vec[0].iov_base) + first_done;
    vec[0].iov_len -= first_done;
    // Reset because vec[0] now includes the shift; a retry after EINTR must not apply it twice.
    first_done = 0;
    ssize_t n = ::writev(f.get(), vec, static_cast<int>(count));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "write");
    }
    // Drop the pieces written in full; a piece written in part stays first with the rest to go.
    std::size_t done = 0;
    auto left = static_cast<std::size_t>(n);
    while (done < count && left >= vec[done].iov_len) left -= vec[done++].iov_len;
    // Moves the unfinished entries to the front. The ranges may overlap, which std::copy allows
    // when copying towards the start.
    std::copy(vec + done, vec + count, vec);
    count -= done;
    first_done = left;
  }
}

void set_modified(const FileHandle& f, fs::file_time_type when) {
  const auto since_epoch = std::chrono::file_clock::to_sys(when).time_since_epoch();
  // Rounds down rather than towards zero, because tv_nsec must not be negative: 0.25 s before 1970
  // becomes -1 s and 750000000 ns.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
  timespec times[2];
  times[0].tv_sec = 0;
  // Leaves the access time as it is.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(seconds.count());
  times[1].tv_nsec = static_cast<long>(nanoseconds.count());
  if (::futimens(f.get(), times) != 0) throw std::system_error(errno, std::generic_category(), "futimens");
}

void flush_to_device(const FileHandle& f) {
  if (::fsync(f.get()) != 0) throw std::system_error(errno, std::generic_category(), "fsync");
}

// Brings the folder's entries to the device, such as a name just created or renamed, which syncing
// the file alone need not do. Best effort: a failure is not reported.
void flush_folder(const fs::path& dir) noexcept {
  const FileHandle folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.valid()) static_cast<void>(::fsync(folder.get()));
}

void start_writeback(const FileHandle& f) noexcept {
  // Errors do not matter here: flush_to_device reports whatever keeps the data from the device.
  static_cast<void>(::sync_file_range(f.get(), 0, 0, SYNC_FILE_RANGE_WRITE));
}

void start_writeback(const FileHandle& f, std::uint64_t offset, std::uint64_t length) noexcept {
  if (length == 0) return;  // a length of 0 would mean up to the end of the file
  static_cast<void>(
      ::sync_file_range(f.get(), static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE));
}

FileHandle hold_content(const fs::path& path) noexcept {
  // O_NONBLOCK keeps the open from waiting when the path is a pipe without a writer; the check
  // below then refuses anything but a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return FileHandle();
  FileHandle held(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return FileHandle();
  // The open descriptor keeps this content readable even after the path is removed or replaced by
  // rename.
  return held;
}

void replace_file(const fs::path& tmp, const fs::path& target) {
  // The rename is atomic: whoever opens target gets the old file or the new one, never a mixture.
  // Both paths must be on one file system, or it fails with EXDEV.
  if (::rename(tmp.c_str(), target.c_str()) != 0)
    throw std::system_error(errno, std::generic_category(), target.string());
}

// On Linux a rename over a file succeeds while others have it open; they go on using the old
// content.
bool open_files_can_be_replaced() noexcept { return true; }

fs::file_time_type process_start_time() {
  // The start in clock ticks after boot (field 22 of /proc/self/stat, after the parenthesised name), set
  // against the time since boot now; one tick less for the rounding.
  static const fs::file_time_type start = [] {
    const auto now = std::chrono::system_clock::now();
    timespec boot{};
    ::clock_gettime(CLOCK_BOOTTIME, &boot);
    std::string stat;
    if (FILE* f = std::fopen("/proc/self/stat", "re")) {
      char buf[1024];
      const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
      std::fclose(f);
      stat.assign(buf, n);
    }
    // The last parenthesis is searched for, because the process name may itself contain spaces and
    // parentheses.
    const std::size_t close = stat.rfind(')');
    unsigned long long ticks = 0;
    bool found = false;
    if (close != std::string::npos) {
      // Fields from the third (state) on; the start time is the 20th of them.
      std::size_t pos = close + 2;
      // Starts at field 3 and skips one space per round; 19 rounds lead to field 22.
      for (int field = 3; field < 22 && pos < stat.size(); ++field) {
        pos = stat.find(' ', pos);
        if (pos == std::string::npos) break;
        ++pos;
      }
      if (pos != std::string::npos && pos < stat.size()) {
        ticks = std::strtoull(stat.c_str() + pos, nullptr, 10);
        found = true;
      }
    }
    const long hz = ::sysconf(_SC_CLK_TCK);
    const auto since_boot = std::chrono::seconds(boot.tv_sec) + std::chrono::nanoseconds(boot.tv_nsec);
    // If the start time cannot be read, the process's age comes out as zero and the result is the
    // current time.
    std::chrono::nanoseconds started_after_boot = since_boot;  // unknown: as if started now
    if (found && hz > 0) {
      // With 100 ticks a second, 12345 ticks give 123.45 s, less one tick is 123.44 s after boot.
      // Erring early keeps files written just after the start from seeming older than the process.
      started_after_boot = std::chrono::nanoseconds(static_cast<long long>(ticks) * 1000000000LL / hz) -
                           std::chrono::nanoseconds(1000000000LL / hz);
    }
    // Subtracts the process's age from the wall clock: 500 s since boot and a start at 123.44 s
    // put it 376.56 s ago.
    const auto sys = std::chrono::time_point_cast<std::chrono::nanoseconds>(now) - (since_boot - started_after_boot);
    return std::chrono::file_clock::from_sys(sys);
  }();
  return start;
}

void set_owner_only(const fs::path& p) {
  // chmod follows symbolic links, so the mode of the file behind a link is what changes.
  if (::chmod(p.c_str(), 0600) != 0) throw std::system_error(errno, std::generic_category(), p.string());
}

}  // namespace zv::platform

namespace zv::platform {

FileHandle open_for_reading(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), path.string());
  return FileHandle(fd);
}

// One successful read, which may return fewer bytes than asked for; for n above 0, a result of 0
// is the end of the file.
std::size_t read_some(const FileHandle& f, char* buf, std::size_t n) {
  for (;;) {
    ssize_t got = ::read(f.get(), buf, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "read");
  }
}

// Pipes, devices and folders have no meaningful size here and give nullopt, as does a failed
// fstat.
std::optional<std::uint64_t> regular_file_size(const FileHandle& f) {
  struct stat st {};
  if (::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

std::optional<FileHandle> open_regular_for_rewrite(const fs::path& path) {
  // Opened without blocking and without truncating, so a pipe made after any earlier check neither waits for a
  // reader nor loses anything before it is refused.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    // ENXIO is what a non-blocking open for writing gives for a pipe that nobody reads; it is
    // refused like any other file that is not regular.
    if (errno == ENXIO) return std::nullopt;
    throw std::system_error(errno, std::generic_category(), path.string());
  }
  FileHandle h(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw std::system_error(errno, std::generic_category(), path.string());
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  // Non-blocking mode was wanted only for the open, so the other flags are kept and this one is
  // cleared.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  // The old content is still there, and writing starts at offset 0; the caller must use
  // truncate_file, or a shorter new text leaves the old tail behind.
  return h;
}

void truncate_file(const FileHandle& f, std::uint64_t size) {
  // A size beyond the current end extends the file with zero bytes. The write position does not
  // move.
  if (::ftruncate(f.get(), static_cast<off_t>(size)) != 0)
    throw std::system_error(errno, std::generic_category(), "ftruncate");
}

FileHandle open_for_writing_no_follow(const fs::path& path, bool append) {
  // Either every write goes to the current end of the file or the old content is dropped at once.
  // Only the last component of the path is kept from being a symbolic link.
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (append ? O_APPEND : O_TRUNC);
  int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + path.string());
  return FileHandle(fd);
}

void remove_file(const fs::path& path) {
  // The goal is that the name is gone, so a file already missing is no error.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    throw std::system_error(errno, std::generic_category(), path.string());
}

}  // namespace zv::platform
