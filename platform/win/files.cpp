// Files on Windows: C runtime descriptors over handles from CreateFileW, wide-character paths throughout,
// reparse points (symbolic links, junctions) never followed where names are created or opened for writing.
#include "zelvaro/platform/files.h"

#include <windows.h>
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <chrono>

#include "win_util.h"
#include "zelvaro/platform/crypto.h"

namespace zv::platform {

namespace fs = std::filesystem;
using win::fail;
using win::fail_last;
using win::path_text;

namespace {

HANDLE os_handle(const FileHandle& f) { return reinterpret_cast<HANDLE>(::_get_osfhandle(f.get())); }

// Wraps a system handle in a C runtime descriptor, which then owns it.
FileHandle adopt(HANDLE h, int flags, const fs::path& p) {
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), flags);
  if (fd < 0) {
    ::CloseHandle(h);
    throw std::system_error(EMFILE, std::generic_category(), path_text(p));
  }
  return FileHandle(fd);
}

std::string random_suffix() {
  unsigned char b[8];
  random_fill(b, sizeof b);
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (unsigned char c : b) {
    s += hex[c >> 4];
    s += hex[c & 15];
  }
  return s;
}

bool is_reparse_point(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  return ::GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// CREATE_NEW fails on any existing name, a link included, so nothing is ever created through a link.
HANDLE create_new(const fs::path& p, bool owner_only) {
  std::optional<win::OwnerOnlySecurity> security;
  if (owner_only) security.emplace();
  return ::CreateFileW(p.c_str(), GENERIC_WRITE | GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       security ? security->attributes() : nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

}  // namespace

FileHandle& FileHandle::operator=(FileHandle&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::_close(fd_);
    fd_ = o.release();
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::_close(fd_);
}

void FileHandle::close() {
  if (fd_ < 0) return;
  int f = release();
  if (::_close(f) != 0) throw std::system_error(errno, std::generic_category(), "close");
}

FileHandle create_exclusive(const fs::path& path, bool owner_only) {
  HANDLE h = create_new(path, owner_only);
  if (h == INVALID_HANDLE_VALUE) fail_last(path_text(path));
  return adopt(h, _O_WRONLY | _O_BINARY, path);
}

TempFile create_exclusive_temp(const fs::path& dir, std::string_view prefix, std::string_view suffix, bool owner_only) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path p = dir / win::widen(std::string(prefix) + random_suffix() + std::string(suffix));
    HANDLE h = create_new(p, owner_only);
    if (h != INVALID_HANDLE_VALUE) return TempFile{p, adopt(h, _O_WRONLY | _O_BINARY, p)};
    const DWORD err = ::GetLastError();
    if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) fail(err, path_text(p));
  }
  throw std::system_error(EEXIST, std::generic_category(), path_text(dir));
}

fs::path link_exclusive_temp(const fs::path& target, const fs::path& dir, std::string_view prefix,
                             std::string_view suffix) {
  const DWORD attrs = ::GetFileAttributesW(target.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) fail_last(path_text(target));
  if (attrs & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))
    throw std::system_error(EINVAL, std::generic_category(), path_text(target));
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path p = dir / win::widen(std::string(prefix) + random_suffix() + std::string(suffix));
    if (::CreateHardLinkW(p.c_str(), target.c_str(), nullptr)) return p;
    const DWORD err = ::GetLastError();
    if (err != ERROR_ALREADY_EXISTS && err != ERROR_FILE_EXISTS) fail(err, path_text(p));
  }
  throw std::system_error(EEXIST, std::generic_category(), path_text(dir));
}

// A folder is held by a handle that does not share deletion, so while it is open nobody can rename or remove
// it: its path keeps naming the folder that was checked.
Folder Folder::open(const fs::path& path) {
  HANDLE h = ::CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) fail_last(path_text(path));
  return Folder(adopt(h, _O_RDONLY, path), path);
}

Folder Folder::child(const std::string& name, bool create) const {
  const fs::path p = path_ / win::widen(name);
  if (create && !::CreateDirectoryW(p.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
    fail_last(path_text(p));
  HANDLE h = ::CreateFileW(p.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) fail_last(path_text(p));
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = ::GetFileInformationByHandle(h, &info);
  if (!ok || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    ::CloseHandle(h);
    throw std::system_error(ok && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? ELOOP : ENOTDIR,
                            std::generic_category(), path_text(p));
  }
  return Folder(adopt(h, _O_RDONLY, p), p);
}

Folder::Kind Folder::kind(const std::string& name) const {
  const DWORD attrs = ::GetFileAttributesW((path_ / win::widen(name)).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return Kind::missing;
  if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) return Kind::link;
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) return Kind::folder;
  if (attrs & FILE_ATTRIBUTE_DEVICE) return Kind::other;
  return Kind::file;
}

FileHandle Folder::create_exclusive(const std::string& name, bool owner_only) const {
  return platform::create_exclusive(path_ / win::widen(name), owner_only);
}

void Folder::remove_file(const std::string& name) const { platform::remove_file(path_ / win::widen(name)); }

void Folder::rename(const std::string& from, const std::string& to) const {
  const fs::path a = path_ / win::widen(from);
  const fs::path b = path_ / win::widen(to);
  if (!::MoveFileExW(a.c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING)) fail_last(path_text(b));
}

// A folder cannot carry a byte-range lock on Windows, so the lock is held on a hidden file inside it,
// "zelvaro.lock": another handle of it, in this process or another, is refused the lock while it is held, and
// the lock ends with the handle (also when the process dies).
FileHandle try_lock_folder(const fs::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) fail_last(path_text(path));
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
    throw std::system_error(ENOTDIR, std::generic_category(), path_text(path));
  const fs::path lock = path / L"zelvaro.lock";
  HANDLE h =
      ::CreateFileW(lock.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) fail_last(path_text(lock));
  OVERLAPPED at{};
  if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    const DWORD err = ::GetLastError();
    ::CloseHandle(h);
    if (err == ERROR_LOCK_VIOLATION || err == ERROR_SHARING_VIOLATION) return FileHandle();
    fail(err, path_text(lock));
  }
  return adopt(h, _O_RDWR | _O_BINARY, lock);
}

FileHandle open_for_reading(const fs::path& path) {
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) fail_last(path_text(path));
  return adopt(h, _O_RDONLY | _O_BINARY, path);
}

std::size_t read_some(const FileHandle& f, char* buf, std::size_t n) {
  DWORD got = 0;
  const DWORD want = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
  if (!::ReadFile(os_handle(f), buf, want, &got, nullptr)) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) return 0;
    fail(err, "read");
  }
  return got;
}

std::optional<std::uint64_t> regular_file_size(const FileHandle& f) {
  HANDLE h = os_handle(f);
  LARGE_INTEGER size{};
  if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileSizeEx(h, &size)) return std::nullopt;
  return static_cast<std::uint64_t>(size.QuadPart);
}

std::optional<FileHandle> open_regular_for_rewrite(const fs::path& path) {
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_PIPE_BUSY) return std::nullopt;
    fail(err, path_text(path));
  }
  FileHandle fh = adopt(h, _O_WRONLY | _O_BINARY, path);
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return std::nullopt;
  return fh;
}

void truncate_file(const FileHandle& f, std::uint64_t size) {
  HANDLE h = os_handle(f);
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(size);
  if (!::SetFilePointerEx(h, at, nullptr, FILE_BEGIN) || !::SetEndOfFile(h)) fail_last("truncate");
}

FileHandle open_for_writing_no_follow(const fs::path& path, bool append) {
  // Appending handles carry only FILE_APPEND_DATA, so every write lands at the end, as O_APPEND does.
  const DWORD access =
      append ? (FILE_APPEND_DATA | SYNCHRONIZE | FILE_READ_ATTRIBUTES) : (GENERIC_WRITE | FILE_READ_ATTRIBUTES);
  HANDLE h = ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) fail_last("open " + path_text(path));
  if (is_reparse_point(h)) {
    ::CloseHandle(h);
    throw std::system_error(ELOOP, std::generic_category(), "open " + path_text(path));
  }
  FileHandle fh = adopt(h, _O_WRONLY | _O_BINARY, path);
  if (!append) truncate_file(fh, 0);
  return fh;
}

void remove_file(const fs::path& path) {
  const DWORD attrs = ::GetFileAttributesW(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return;
    fail(err, path_text(path));
  }
  // A link to a folder (or a junction) is removed as a folder entry; its target stays untouched.
  const bool folder_link = (attrs & FILE_ATTRIBUTE_REPARSE_POINT) && (attrs & FILE_ATTRIBUTE_DIRECTORY);
  if (folder_link ? !::RemoveDirectoryW(path.c_str()) : !::DeleteFileW(path.c_str())) {
    const DWORD err = ::GetLastError();
    if (err != ERROR_FILE_NOT_FOUND) fail(err, path_text(path));
  }
}

void write_all(const FileHandle& f, std::string_view bytes) {
  HANDLE h = os_handle(f);
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
    DWORD done = 0;
    if (!::WriteFile(h, bytes.data(), chunk, &done, nullptr)) fail_last("write");
    bytes.remove_prefix(done);
  }
}

void write_all(const FileHandle& f, std::span<const std::string_view> pieces) {
  // WriteFileGather needs unbuffered, page-aligned writes: the pieces go one call each.
  for (const std::string_view piece : pieces) write_all(f, piece);
}

void set_modified(const FileHandle& f, fs::file_time_type when) {
  // 100 ns units since 1601-01-01, which is 11644473600 s before the Unix epoch. Set through the handle, the
  // time stays when the handle is closed.
  const auto since_unix =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::file_clock::to_sys(when).time_since_epoch());
  const unsigned long long units = static_cast<unsigned long long>(since_unix.count() / 100 + 116444736000000000LL);
  FILETIME written{};
  written.dwLowDateTime = static_cast<DWORD>(units & 0xFFFFFFFFu);
  written.dwHighDateTime = static_cast<DWORD>(units >> 32);
  if (!::SetFileTime(os_handle(f), nullptr, nullptr, &written)) fail_last("SetFileTime");
}

void flush_to_device(const FileHandle& f) {
  if (!::FlushFileBuffers(os_handle(f))) fail_last("FlushFileBuffers");
}

// Renames are made with MOVEFILE_WRITE_THROUGH: they return once the new name is on the device.
void flush_folder(const fs::path&) noexcept {}

// Windows has no call that starts writing a file's data without waiting for it; flush_to_device does both.
void start_writeback(const FileHandle&) noexcept {}
void start_writeback(const FileHandle&, std::uint64_t, std::uint64_t) noexcept {}

// A file open here keeps MoveFileExW from replacing its name, so nothing is held: the storage is freed when
// the name goes, as always.
FileHandle hold_content(const fs::path&) noexcept { return FileHandle(); }

void replace_file(const fs::path& tmp, const fs::path& target) {
  if (!::MoveFileExW(tmp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    fail_last(path_text(target));
}

bool open_files_can_be_replaced() noexcept { return false; }

fs::file_time_type process_start_time() {
  static const fs::file_time_type start = [] {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user)) {
      return std::chrono::file_clock::from_sys(std::chrono::system_clock::now());
    }
    // 100 ns units since 1601-01-01, which is 11644473600 s before the Unix epoch.
    const unsigned long long units =
        (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    const std::chrono::nanoseconds since_unix((static_cast<long long>(units) - 116444736000000000LL) * 100);
    // File times read back through the C runtime count whole seconds: a file made in the second this process
    // started must not look older than it, so the start counts from the second before.
    const auto second = std::chrono::floor<std::chrono::seconds>(since_unix) - std::chrono::seconds(1);
    return std::chrono::file_clock::from_sys(std::chrono::sys_time<std::chrono::nanoseconds>(second));
  }();
  return start;
}

void set_owner_only(const fs::path& p) {
  win::OwnerOnlySecurity security;
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ::GetSecurityDescriptorDacl(security.descriptor(), &present, &dacl, &defaulted);
  std::wstring name = p.native();
  const DWORD rc = ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                           DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                           nullptr, dacl, nullptr);
  if (rc != ERROR_SUCCESS) fail(rc, path_text(p));
}

}  // namespace zv::platform
