// Strict Base64: whatever decodes encodes back to exactly the same text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zelvaro/crypto/crypto.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto d = zv::crypto::base64_decode_strict(text);
  if (d && zv::crypto::base64_encode(*d) != text) std::abort();
  auto again = zv::crypto::base64_decode_strict(zv::crypto::base64_encode(text));
  if (!again || *again != text) std::abort();
  return 0;
}
