#pragma once
// QR codes of the labels: the text in mixed segments (numeric, alphanumeric, 8-bit; letter case kept),
// error-correction level M, smallest version that holds it.

#include <cstdint>
#include <string_view>
#include <vector>

#include "zelvaro/labels/canvas.h"

namespace zv::labels {

struct QrMatrix {
  int size = 0;                    // modules per side, quiet zone included
  std::vector<std::uint8_t> dark;  // size * size, row 0 at the top; 1 = dark module
  bool is_dark(int row, int col) const { return dark[static_cast<std::size_t>(row) * size + col] != 0; }
};

// Throws std::invalid_argument when the text does not fit the largest symbol.
QrMatrix encode_qr(std::string_view text, int quiet_zone);

// The matrix as a black-on-white image with a whole number of pixels per module.
GrayImage qr_image(const QrMatrix& m, int pixels_per_module);

}  // namespace zv::labels
