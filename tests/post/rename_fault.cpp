#include "rename_fault.h"

#include <dlfcn.h>

#include <cerrno>
#include <mutex>
#include <string_view>

namespace {

std::mutex g_mutex;
std::vector<std::string> g_suffixes;

bool should_fail(const char* from) {
  std::lock_guard lock(g_mutex);
  std::string_view source(from ? from : "");
  for (const auto& suffix : g_suffixes)
    if (source.ends_with(suffix)) return true;
  return false;
}

}  // namespace

namespace zv::testing {

RenameFault::RenameFault(std::vector<std::string> source_suffixes) {
  std::lock_guard lock(g_mutex);
  g_suffixes = std::move(source_suffixes);
}

RenameFault::~RenameFault() {
  std::lock_guard lock(g_mutex);
  g_suffixes.clear();
}

}  // namespace zv::testing

// Takes the place of the C library's rename() for the whole test program (std::filesystem::rename
// calls it); everything not chosen goes on to the real one.
extern "C" int rename(const char* from, const char* to) noexcept {
  using Real = int (*)(const char*, const char*);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "rename"));
  if (should_fail(from)) {
    errno = EACCES;
    return -1;
  }
  return real(from, to);
}
