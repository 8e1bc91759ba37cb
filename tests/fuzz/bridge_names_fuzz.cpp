// Names built from listed values must stay one plain component: no separator, no "." or "..", bounded length.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include <zelvaro/bridge/bridge.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string name = zv::bridge::safe_name(zv::json::Value(text));
  if (name.empty() || name == "." || name == ".." || name.size() > 200) std::abort();
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) std::abort();
  for (unsigned char c : name) {
    if (c < 0x20) std::abort();
  }
  return 0;
}
