#pragma once
// Process-wide registry of the label font: the TrueType file loaded once through FreeType and kept as a
// cairo font face and as a font program for embedding, for the life of the process. Only a successful load is cached.

#include <cairo.h>

#include <filesystem>
#include <memory>
#include <string_view>

#include "zelvaro/pdf/truetype_font.h"

namespace zv::labels::detail {

// The label font face, loading it first when no load has succeeded yet. Throws std::runtime_error when
// the file cannot be read as a font. The face stays valid until the process ends.
cairo_font_face_t* label_font_face();
// The same font's program, for pages that embed it themselves; loads it like label_font_face().
std::shared_ptr<const pdf::TrueTypeFont> label_font_program();
// Registers the label font when no earlier call succeeded and returns its name "ZelvaroLabel". Throws
// std::runtime_error when the file is missing or unreadable; a failure is not remembered.
std::string_view label_font_name();

}  // namespace zv::labels::detail
