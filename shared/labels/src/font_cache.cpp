/*
 * Loads the label font on first demand and hands it out in two forms made from the same bytes: a
 * cairo face over a FreeType face, and a parsed program for embedding. One registry behind a
 * single mutex holds the path override, the FreeType library and both results. The program and
 * name getters go through the face getter first, so that one function does all the loading. A
 * failed step throws and leaves the face unset, and the next request starts again with the path
 * then in force.
 */
#include "font_cache.h"

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "zelvaro/fs/fs.h"
#include "zelvaro/pdf/truetype_font.h"
#include "zelvaro/labels/label_layout.h"
#include "zelvaro/platform/paths.h"

namespace zv::labels {
namespace {

// The mutex guards every other field, so code that reads or changes one must hold it first.
struct FontRegistry {
  std::mutex mutex;
  std::optional<std::filesystem::path> override_path;
  FT_Library library = nullptr;
  cairo_font_face_t* face = nullptr;  // set once, on success only, together with the program
  std::shared_ptr<const pdf::TrueTypeFont> program;
};

FontRegistry& registry() {
  // Never destroyed: cairo surfaces of other threads may still hold the face at exit.
  static FontRegistry* r = new FontRegistry;
  return *r;
}

// Only the address of this key counts: cairo uses it to tell one piece of attached user data from
// another.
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
  // The lock is held through the whole load, so threads that ask at the same time wait for one
  // load instead of building several faces.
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
  // The file is read once: cairo draws from the bytes in memory, and the label pages embed them.
  std::string bytes;
  try {
    bytes = fs::read_file(path);
  } catch (const std::exception&) {
    throw std::runtime_error("Nie można odczytać czcionki etykiet: " + shown);
  }
  std::shared_ptr<const pdf::TrueTypeFont> program;
  try {
    program = std::make_shared<const pdf::TrueTypeFont>(bytes);
  } catch (const std::invalid_argument&) {
    throw std::runtime_error("Plik czcionki etykiet nie jest czcionką TrueType: " + shown);
  }
  // cairo's face reads from memory that lives as long as the face.
  auto* held = new std::string(std::move(bytes));
  FT_Face ft = nullptr;
  if (FT_New_Memory_Face(r.library, reinterpret_cast<const FT_Byte*>(held->data()), static_cast<FT_Long>(held->size()),
                         0, &ft) != 0 ||
      !ft) {
    delete held;
    throw std::runtime_error("Nie można odczytać czcionki etykiet: " + shown);
  }
  // From here the FreeType face owns the bytes: FT_Done_Face runs the finalizer, which deletes
  // them.
  ft->generic.data = held;
  ft->generic.finalizer = [](void* object) {
    delete static_cast<std::string*>(static_cast<FT_Face>(object)->generic.data);
  };
  cairo_font_face_t* face = cairo_ft_font_face_create_for_ft_face(ft, 0);
  // The attached destructor ties the FreeType face to the cairo face. If attaching fails, no
  // destructor is registered, so the error branch has to release both itself, the cairo face first
  // because it uses the other.
  if (cairo_font_face_status(face) != CAIRO_STATUS_SUCCESS ||
      cairo_font_face_set_user_data(face, &kFaceKey, ft, [](void* p) { FT_Done_Face(static_cast<FT_Face>(p)); }) !=
          CAIRO_STATUS_SUCCESS) {
    cairo_font_face_destroy(face);
    FT_Done_Face(ft);
    throw std::runtime_error("Nie można zarejestrować czcionki etykiet: " + shown);
  }
  r.face = face;
  r.program = std::move(program);
  return r.face;
}

std::shared_ptr<const pdf::TrueTypeFont> label_font_program() {
  // This call takes and releases the mutex itself. It must stay ahead of the lock below, because
  // std::mutex cannot be locked twice by one thread.
  label_font_face();
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return r.program;
}

std::string_view label_font_name() {
  label_font_face();
  return LABEL_FONT_NAME;
}

}  // namespace detail

bool label_font_loaded() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return r.face != nullptr;
}

}  // namespace zv::labels
