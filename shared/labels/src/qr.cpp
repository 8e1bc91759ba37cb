#include "zelvaro/labels/qr.h"

#include <qrencode.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace zv::labels {

QrMatrix encode_qr(std::string_view text, int quiet_zone) {
  if (text.empty()) throw std::invalid_argument("Treść kodu QR jest pusta.");
  if (text.size() > 100000) throw std::invalid_argument("Treść kodu QR jest za długa.");
  // The encoder splits the text into segments of their most compact mode (digits, capitals with "%" and
  // the other alphanumeric signs, 8-bit for the rest), case kept: the percent-encoded payloads come out
  // one or two versions smaller, with larger modules on a printed label. The string encoder stops at a
  // NUL, so a text holding one is encoded whole as 8-bit data.
  const bool has_nul = text.find('\0') != std::string_view::npos;
  const std::string terminated(text);
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      has_nul ? QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0,
                                  QR_ECLEVEL_M)
              : QRcode_encodeString(terminated.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1),
      &QRcode_free);
  if (!code) {
    throw std::invalid_argument("Nie można zakodować kodu QR (treść ma " + std::to_string(text.size()) +
                                " bajtów, za dużo dla największego symbolu).");
  }
  QrMatrix m;
  const int w = code->width;
  m.size = w + 2 * quiet_zone;
  m.dark.assign(static_cast<std::size_t>(m.size) * m.size, 0);
  for (int r = 0; r < w; ++r) {
    for (int c = 0; c < w; ++c) {
      if (code->data[static_cast<std::size_t>(r) * w + c] & 1) {
        m.dark[static_cast<std::size_t>(r + quiet_zone) * m.size + (c + quiet_zone)] = 1;
      }
    }
  }
  return m;
}

GrayImage qr_image(const QrMatrix& m, int pixels_per_module) {
  GrayImage img;
  img.width = img.height = m.size * pixels_per_module;
  img.pixels.assign(static_cast<std::size_t>(img.width) * img.height, 255);
  for (int r = 0; r < m.size; ++r) {
    for (int c = 0; c < m.size; ++c) {
      if (!m.is_dark(r, c)) continue;
      for (int dy = 0; dy < pixels_per_module; ++dy) {
        auto* row = &img.pixels[static_cast<std::size_t>(r * pixels_per_module + dy) * img.width];
        for (int dx = 0; dx < pixels_per_module; ++dx) row[c * pixels_per_module + dx] = 0;
      }
    }
  }
  return img;
}

}  // namespace zv::labels
