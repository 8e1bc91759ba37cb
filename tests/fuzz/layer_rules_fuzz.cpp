// Layer-name rules on arbitrary names: they never fail, give one of the six operations and only finite,
// non-negative depths and diameters.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "zelvaro/parts/dxf_parser.h"
#include "zelvaro/text/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Layer names reach the rules as decoded text.
  const std::string layer =
      zv::text::decode_utf8_or_cp1250(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string op = zv::parts::op_from_layer(layer);
  if (op != "auto" && op != "outside" && op != "inside" && op != "pocket" && op != "slot" && op != "ignore") {
    std::abort();
  }
  for (const auto& v : {zv::parts::depth_from_layer(layer), zv::parts::diameter_from_layer(layer)}) {
    if (v && !(std::isfinite(*v) && *v >= 0)) std::abort();
  }
  const auto params = zv::parts::palette_layer_params(layer);
  if (params.diameter && !params.depth) std::abort();
  if (params.depth != zv::parts::depth_from_layer(layer) && params.depth) std::abort();
  return 0;
}
