#include "zelvaro/app/model/sheet_queries.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "zelvaro/text/utf8.h"

namespace zv::app {

// sheet_count and sheet_material are defined with the layout rules (layout_rules.cpp) and safe_filename with
// the file names (file_names.cpp): one definition each for the whole program.

}  // namespace zv::app
