// Part drawing reader on arbitrary bytes: it either returns a sound part or refuses the drawing with
// std::invalid_argument; anything else (a crash, a hang, another exception) is a fault.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "zelvaro/parts/dxf_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  zv::parts::Part part;
  try {
    part = zv::parts::parse_dxf_bytes(bytes, "fuzz.dxf");
  } catch (const std::invalid_argument&) {
    return 0;
  }
  if (part.contours.empty() || part.contours.size() > zv::parts::MAX_DXF_CONTOURS) std::abort();
  std::size_t points = 0;
  for (const auto& c : part.contours) {
    if (c.points.size() < 2) std::abort();
    points += c.points.size();
    for (const auto& p : c.points) {
      if (!(std::fabs(p.x) <= zv::parts::MAX_COORDINATE && std::fabs(p.y) <= zv::parts::MAX_COORDINATE)) std::abort();
    }
    if (c.depth && !std::isfinite(*c.depth)) std::abort();
    if (c.requested_diameter && !std::isfinite(*c.requested_diameter)) std::abort();
  }
  if (points > zv::parts::MAX_DXF_POINTS) std::abort();
  if (!(part.width >= 0 && part.height >= 0 && std::isfinite(part.width) && std::isfinite(part.height))) std::abort();
  return 0;
}
