// Sheet drawings from outside: reading and importing never fails other than with CamError, and an imported
// plate passes the project gate again unchanged.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "zelvaro/cam/dxf_import.h"
#include "zelvaro/cam/dxf_reader.h"
#include "zelvaro/cam/machine.h"
#include "zelvaro/cam/model.h"
#include "zelvaro/json/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view source(reinterpret_cast<const char*>(data), size);
  try {
    // An entity counts as one pair plus those it holds, so one with three pairs adds 4; the sum
    // over the drawing must stay within the reader's cap.
    std::size_t pairs = 0;
    for (const auto& e : zv::cam::detail::read_entities(source)) pairs += 1 + e.pairs.size();
    if (pairs > zv::cam::MAX_DXF_PAIRS) std::abort();
  } catch (const zv::cam::CamError&) {
  }
  static const zv::json::Value machine = zv::cam::default_machine();
  // A separate try, so a drawing refused above is still given to the importer.
  try {
    const auto result = zv::cam::import_sheet(source, "fuzz.dxf", machine);
    zv::json::Value project = zv::cam::blank_project("F", "machine-default");
    // The imported plate goes into an otherwise blank project, and the compact text before and
    // after normalising must be the same.
    project["plates"].push_back(*result.plate);
    const auto once = zv::json::write(project, zv::json::Layout::Compact);
    if (zv::json::write(zv::cam::normalize_project(project), zv::json::Layout::Compact) != once) std::abort();
  } catch (const zv::cam::CamError&) {
  }
  return 0;
}
