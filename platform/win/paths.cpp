/*
 * Finds the program's own location and the user's folders, and creates folders restricted to their
 * owner. The user folders come from environment variables read at each call, with the home folder
 * as the fallback when LOCALAPPDATA is missing. Nothing is cached, and looking up a folder does
 * not create it; that is left to create_private_dirs.
 */
#include "zelvaro/platform/paths.h"

#include <cstdlib>
#include <system_error>

#include "win_util.h"

namespace zv::platform {

namespace fs = std::filesystem;

namespace {
// A variable set to an empty string counts as unset, so callers go on to their fallback.
std::optional<fs::path> env_path(const wchar_t* name) {
  const wchar_t* v = ::_wgetenv(name);
  if (v && *v) return fs::path(v);
  return std::nullopt;
}
}  // namespace

std::optional<fs::path> executable_path() {
  std::wstring buf(32768, L'\0');
  const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  // A result equal to the buffer size means the path was cut short, so it is refused too.
  if (n == 0 || n >= buf.size()) return std::nullopt;
  buf.resize(n);
  return fs::path(buf);
}

fs::path executable_dir() {
  auto p = executable_path();
  if (!p) return fs::current_path();
  return p->parent_path();
}

fs::path home_dir() {
  if (auto p = env_path(L"USERPROFILE")) return *p;
  const wchar_t* drive = ::_wgetenv(L"HOMEDRIVE");
  const wchar_t* path = ::_wgetenv(L"HOMEPATH");
  // The two parts are joined as plain text: "C:" and "\Users\x" give "C:\Users\x".
  if (drive && *drive && path && *path) return fs::path(std::wstring(drive) + path);
  return fs::path(L"C:\\");
}

fs::path user_data_dir() {
  if (auto base = env_path(L"LOCALAPPDATA")) return *base / "ZELVARO";
  return home_dir() / "ZELVARO";
}

fs::path cam_default_data_dir() {
  if (auto base = env_path(L"LOCALAPPDATA")) return *base / "ZELVARO_CAM";
  return home_dir() / ".local" / "share" / "ZELVARO_CAM";
}

bool is_program_file(const fs::path& file, std::string_view program) {
  return ::_wcsicmp(file.filename().c_str(), (win::widen(program) + L".exe").c_str()) == 0;
}

fs::path offered_home_folder(std::string_view name) { return home_dir() / win::widen(name); }

fs::path expand_home(const fs::path& p) {
  const std::wstring& s = p.native();
  if (s == L"~") return home_dir();
  // substr(2) drops the separator as well, since joining a rooted "\docs" would discard the home
  // folder. "~\docs" is expanded, while "~docs" comes back unchanged.
  if (s.size() >= 2 && s[0] == L'~' && (s[1] == L'/' || s[1] == L'\\')) return home_dir() / s.substr(2);
  return p;
}

void create_private_dirs(const fs::path& dir) {
  if (dir.empty()) return;
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return;
  // Parents are made first; the comparison stops the recursion at a root, which is its own parent.
  if (dir.has_parent_path() && dir.parent_path() != dir) create_private_dirs(dir.parent_path());
  win::OwnerOnlySecurity security;
  if (!::CreateDirectoryW(dir.c_str(), security.attributes()) && ::GetLastError() != ERROR_ALREADY_EXISTS)
    win::fail_last(win::path_text(dir));
}

}  // namespace zv::platform
