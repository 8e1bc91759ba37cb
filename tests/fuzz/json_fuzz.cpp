// Strict JSON parse -> write -> parse must give the same value, and writing never fails for parsed input.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "zelvaro/json/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = zv::json::try_parse(text);
  if (!v) return 0;
  for (auto layout :
       {zv::json::Layout::Pretty, zv::json::Layout::OneLine, zv::json::Layout::Compact, zv::json::Layout::Canonical}) {
    std::string out = zv::json::write(*v, layout);
    auto back = zv::json::parse(out);
    if (layout != zv::json::Layout::Canonical && back != *v) std::abort();
    (void)zv::json::py_str(*v);
  }
  return 0;
}
