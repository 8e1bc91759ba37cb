// The sheet DXF writer on arbitrary part names and contours: the text is printable ASCII in whole
// code/value pairs, and the layer-name cleaner keeps only its own character set.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "zelvaro/parts/dxf_export.h"

namespace {

// Takes the next two bytes as a signed number and moves p past them. With fewer than two bytes
// left it gives 0 and leaves p where it is. memcpy is used because p may be at an odd address.
std::int16_t take16(const uint8_t*& p, const uint8_t* end) {
  if (end - p < 2) return 0;
  std::int16_t v;
  std::memcpy(&v, p, 2);
  p += 2;
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zv::parts;
  if (size < 3) return 0;
  const uint8_t* p = data;
  const uint8_t* end = data + size;
  // The first byte asks for a name length, cut to what is left: three bytes starting with 200 give
  // a name of two bytes.
  const std::size_t wanted = *p++;
  const std::size_t name_len = std::min<std::size_t>(wanted, static_cast<std::size_t>(end - p));
  const std::string name(reinterpret_cast<const char*>(p), name_len);
  p += name_len;

  const std::string layer = detail::safe_layer(name);
  if (layer.empty() || layer.size() > 120) std::abort();
  for (char c : layer)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-')) std::abort();

  static const char* const kOps[] = {"auto", "outside", "inside", "pocket", "slot", "ignore", "SLOT", "OUTSIDE"};
  std::vector<Contour> contours;
  // A contour starts with two bytes, flags and point count, so every round uses up input and the
  // loop ends.
  while (end - p >= 4) {
    const uint8_t flags = *p++;
    const std::size_t count = *p++ % 12;
    Contour c;
    c.closed = flags & 1;
    // Bits 1 to 3 of the flags choose the operation. Flags of 13 give a closed contour, 13 >> 1 =
    // 6 and so "SLOT", with no depth because bit 16 is clear.
    c.operation = kOps[(flags >> 1) % 8];
    if (flags & 16) c.depth = take16(p, end) / 8.0;
    if (flags & 32) {
      c.kind = "circle";
      c.diameter = take16(p, end) / 4.0;
      if (flags & 64) c.center = Point{take16(p, end) / 8.0, take16(p, end) / 8.0};
    }
    // A point needs four bytes, so a contour near the end of the input may get fewer points than
    // it asked for, or none. The braces fix the reading order: x first, then y.
    for (std::size_t i = 0; i < count && end - p >= 4; ++i)
      c.points.push_back({take16(p, end) / 8.0, take16(p, end) / 8.0});
    contours.push_back(std::move(c));
  }
  // The box starts at the origin and so always contains it: points from (10, 10) to (20, 30) give
  // a part 20 wide and 30 high, not 10 by 20.
  double lo_x = 0, lo_y = 0, hi_x = 0, hi_y = 0;
  for (const auto& c : contours)
    for (const auto& pt : c.points) {
      lo_x = std::min(lo_x, pt.x);
      lo_y = std::min(lo_y, pt.y);
      hi_x = std::max(hi_x, pt.x);
      hi_y = std::max(hi_y, pt.y);
    }
  auto part = std::make_shared<Part>(name, "", contours, hi_x - lo_x, hi_y - lo_y, lo_x, lo_y);
  // An odd input size turns the part by 90 degrees, and the placed width and height are then
  // swapped to match.
  const int rotation = (size % 2) ? 90 : 0;
  auto placement = std::make_shared<Placement>(part, 1, 15, 15, rotation, rotation ? part->height : part->width,
                                               rotation ? part->width : part->height);
  std::string text;
  try {
    text = sheet_dxf_text({placement}, 1, 2070, 2800, 6, 18, 16);
  } catch (const std::invalid_argument&) {
    return 0;  // a part without a closed outline
  }
  // A DXF pair is a code line followed by a value line, so the number of line breaks must be even.
  // One line break let through from the part name would upset the count.
  std::size_t lines = 0;
  for (unsigned char c : text) {
    if (c == '\n')
      ++lines;
    else if (c < 0x20 || c >= 0x7F)
      std::abort();
  }
  if (lines % 2 != 0 || text.empty() || text.back() != '\n') std::abort();
  return 0;
}
