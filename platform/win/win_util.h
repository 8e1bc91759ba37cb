#pragma once
// Helpers shared by the Windows implementation: UTF-8 <-> UTF-16, handles that close themselves, and
// std::system_error from the calling thread's last error.
#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace zv::platform::win {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The system's text for a Windows error code, in UTF-8, without the trailing line end.
std::string error_text(DWORD code);

// A std::system_error in the system category whose text names `what` and the system's message.
[[noreturn]] void fail(DWORD code, const std::string& what);
[[noreturn]] inline void fail_last(const std::string& what) { fail(::GetLastError(), what); }
std::string path_text(const std::filesystem::path& p);

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& o) noexcept : h_(o.release()) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = o.release();
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset() {
    if (h_) ::CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

// A security descriptor whose protected DACL grants the current user alone full access (0600's equivalent).
class OwnerOnlySecurity {
 public:
  OwnerOnlySecurity();
  ~OwnerOnlySecurity();
  OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
  OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;
  SECURITY_ATTRIBUTES* attributes() { return &sa_; }
  PSECURITY_DESCRIPTOR descriptor() const { return sd_; }

 private:
  PSECURITY_DESCRIPTOR sd_ = nullptr;
  SECURITY_ATTRIBUTES sa_{};
};

}  // namespace zv::platform::win
