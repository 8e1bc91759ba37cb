#include "font_cache.h"

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "zelvaro/fs/fs.h"
#include "zelvaro/labels/label_layout.h"
#include "zelvaro/platform/paths.h"

namespace zv::labels {
namespace {

struct FontRegistry {
  std::mutex mutex;
  std::optional<std::filesystem::path> override_path;
  FT_Library library = nullptr;
  cairo_font_face_t* face = nullptr;  // set once, on success only
};

FontRegistry& registry() {
  // Never destroyed: cairo surfaces of other threads may still hold the face at exit.
  static FontRegistry* r = new FontRegistry;
  return *r;
}

const cairo_user_data_key_t kFaceKey{};

std::filesystem::path path_locked(const FontRegistry& r) {
  if (r.override_path) return *r.override_path;
  return label_font_in(platform::executable_dir());
}

}  // namespace

std::filesystem::path label_font_in(const std::filesystem::path& program_dir) {
  const std::filesystem::path beside = program_dir / std::string(LABEL_FONT_FILE);
  std::error_code ec;
  if (std::filesystem::is_regular_file(beside, ec)) return beside;
  return program_dir / "assets" / std::string(LABEL_FONT_FILE);
}

std::filesystem::path label_font_path() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return path_locked(r);
}

void set_label_font_path(std::optional<std::filesystem::path> path) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.override_path = std::move(path);
}

namespace detail {

cairo_font_face_t* label_font_face() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (r.face) return r.face;
  const auto path = path_locked(r);
  const std::string shown = fs::to_utf8(path);
  if (!r.library && FT_Init_FreeType(&r.library) != 0) {
    r.library = nullptr;
    throw std::runtime_error("Nie można uruchomić biblioteki czcionek dla etykiet.");
  }
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    throw std::runtime_error("Brak pliku czcionki etykiet: " + shown);
  }
  FT_Face ft = nullptr;
  if (FT_New_Face(r.library, path.c_str(), 0, &ft) != 0 || !ft) {
    throw std::runtime_error("Nie można odczytać czcionki etykiet: " + shown);
  }
  if (!FT_IS_SFNT(ft) || !FT_IS_SCALABLE(ft)) {
    FT_Done_Face(ft);
    throw std::runtime_error("Plik czcionki etykiet nie jest czcionką TrueType: " + shown);
  }
  cairo_font_face_t* face = cairo_ft_font_face_create_for_ft_face(ft, 0);
  if (cairo_font_face_status(face) != CAIRO_STATUS_SUCCESS ||
      cairo_font_face_set_user_data(face, &kFaceKey, ft, [](void* p) { FT_Done_Face(static_cast<FT_Face>(p)); }) !=
          CAIRO_STATUS_SUCCESS) {
    cairo_font_face_destroy(face);
    FT_Done_Face(ft);
    throw std::runtime_error("Nie można zarejestrować czcionki etykiet: " + shown);
  }
  r.face = face;
  return r.face;
}

}  // namespace detail

bool label_font_loaded() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return r.face != nullptr;
}

std::string_view _font() {
  detail::label_font_face();
  return LABEL_FONT_NAME;
}

}  // namespace zv::labels
