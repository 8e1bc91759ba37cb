// Recipe texts, millimetre values and element names as the operator or the sorter's files give them:
// nothing may crash, and element codes and working names keep to ASCII letters, digits, "_" and "-".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "zelvaro/labels/laminated_elements.h"

namespace {

bool plain_code(const std::string& s) {
  if (s.empty()) return false;
  for (char ch : s) {
    const bool ok = (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  using zv::json::Value;
  try {
    zv::labels::parse_layer_recipe(Value(text), "Dąb");
  } catch (const zv::labels::LaminationError&) {
  }
  try {
    zv::labels::lamination_millimetres(Value(text), "X");
  } catch (const zv::labels::LaminationError&) {
  }
  try {
    Value raw = Value::object({{"enabled", true}, {"recipe", text}, {"allowance", text}});
    zv::labels::normalize_lamination(raw, 36.0, text, true);
  } catch (const zv::labels::LaminationError&) {
  }
  const std::string code = zv::labels::element_code_from_name(text);
  // A leading element number is kept whole; other codes are cut to 32 characters.
  if (!plain_code(code) || (code.size() > 32 && (code[0] < '0' || code[0] > '9'))) std::abort();
  if (!plain_code(zv::labels::working_layer_name(text, 3))) std::abort();
  return 0;
}
