/*
 * Converts text between UTF-8 and UTF-16, turns Windows error codes into exceptions, and builds
 * security attributes that admit only the current user. The conversions measure first and then
 * fill a buffer of exactly that size. Error messages pass through narrow, so exception texts are
 * UTF-8. The security constructor reports each failed step through fail_last, which must run
 * before another system call changes the last error.
 */
#include "win_util.h"

#include <sddl.h>

namespace zv::platform::win {

std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  // Without MB_ERR_INVALID_CHARS, malformed UTF-8 becomes U+FFFD instead of failing. The explicit
  // length keeps a terminator out of the count.
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int n =
      ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string error_text(DWORD code) {
  // FormatMessageW allocates this buffer itself, so it is copied into text and then released with
  // LocalFree.
  wchar_t* buf = nullptr;
  const DWORD n =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring text = n && buf ? std::wstring(buf, n) : std::wstring();
  if (buf) ::LocalFree(buf);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  if (text.empty()) return "Windows error " + std::to_string(code);
  return narrow(text);
}

void fail(DWORD code, const std::string& what) {
  throw std::system_error(std::error_code(static_cast<int>(code), std::system_category()),
                          what + ": " + error_text(code));
}

std::string path_text(const std::filesystem::path& p) { return narrow(p.native()); }

OwnerOnlySecurity::OwnerOnlySecurity() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) fail_last("OpenProcessToken");
  // Closes the token on every way out, including the throws below.
  Handle t(token);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  // The SID that TOKEN_USER points to lies inside this same buffer, so buf must live until the SID
  // has been converted to text.
  std::string buf(size, '\0');
  if (!::GetTokenInformation(token, TokenUser, buf.data(), size, &size)) fail_last("GetTokenInformation");
  wchar_t* sid = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &sid))
    fail_last("ConvertSidToStringSid");
  // P blocks entries inherited from a parent folder, OICI passes this entry on to files and
  // subfolders, and FA grants full file access.
  const std::wstring sddl = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")";
  ::LocalFree(sid);
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd_, nullptr))
    fail_last("ConvertStringSecurityDescriptorToSecurityDescriptor");
  sa_.nLength = sizeof sa_;
  // sa_ only points to the descriptor, so this object must outlive each use of attributes().
  sa_.lpSecurityDescriptor = sd_;
  sa_.bInheritHandle = FALSE;
}

OwnerOnlySecurity::~OwnerOnlySecurity() {
  if (sd_) ::LocalFree(sd_);
}

}  // namespace zv::platform::win
