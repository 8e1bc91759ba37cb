/*
 * Checks a typed symbol and thickness and, when both pass, registers an empty sheet after the last
 * one, stores the same thickness and grain as the symbol's material setting and makes the new
 * sheet current. A refusal returns before the workspace is touched.
 */
#include "zelvaro/app/intake/empty_sheets.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "zelvaro/app/model/layout_rules.h"
#include "zelvaro/text/number_format.h"
#include "zelvaro/text/number_parse.h"
#include "zelvaro/text/utf8.h"

namespace zv::app {

EmptySheetOutcome add_empty_sheet_to(WorkspaceState& ws, std::string_view symbol_text, std::string_view thickness_text,
                                     bool grain) {
  EmptySheetOutcome out;
  const std::string symbol = text::trim_unicode(symbol_text);
  if (symbol.empty()) {
    out.refusal = EmptySheetRefusal{"Brak symbolu", "Podaj symbol materiału lub dekoru."};
    return out;
  }
  std::string t(thickness_text);
  // A decimal comma is accepted: "18,5" is parsed as 18.5.
  std::replace(t.begin(), t.end(), ',', '.');
  text::NumberGrammar g;
  g.allow_inf_nan_words = true;
  const auto thickness = text::parse_double(t, g);
  // Only a finite thickness above 0: a non-finite one would reach file names and the project file.
  if (!thickness || !std::isfinite(*thickness) || *thickness <= 0.0) {
    out.refusal = EmptySheetRefusal{"Błędna grubość", "Grubość musi być liczbą większą od 0 mm."};
    return out;
  }
  // With three sheets in the workspace the new one becomes number 4.
  out.sheet = sheet_count(ws) + 1;
  ws.empty_sheets[out.sheet] = json::Value::object({{"symbol", symbol}, {"thickness", *thickness}, {"grain", grain}});
  // Settings that are not an object are replaced by an empty one first; an existing entry of the
  // same symbol is overwritten below.
  if (!ws.material_settings->is_object()) *ws.material_settings = json::Value::object();
  (*ws.material_settings)[symbol] = json::Value::object({{"thickness", *thickness}, {"grain", grain}});
  ws.current_sheet = out.sheet;
  out.status = "Dodano pustą płytę " + text::integer(out.sheet) + ": " + symbol + ", " + text::general(*thickness) +
               " mm, " + (grain ? "z usłojeniem" : "bez usłojenia");
  return out;
}

}  // namespace zv::app
