#include "zelvaro/platform/threads.h"

#include <string>

#include "win_util.h"

namespace zv::platform {

// SetThreadDescription exists from Windows 10 1607 on; looked up at run time so older systems still start.
void set_current_thread_name(std::string_view name) {
  using Fn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const Fn fn = reinterpret_cast<Fn>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (fn) fn(::GetCurrentThread(), win::widen(name).c_str());
}

// Windows has no SIGPIPE: a write to a closed pipe or socket already returns an error.
void ignore_sigpipe() {}

}  // namespace zv::platform
