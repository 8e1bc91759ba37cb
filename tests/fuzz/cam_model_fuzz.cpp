// CAM documents from outside: normalising never fails other than with CamError, a second pass changes
// nothing, and every normalised plate has a fingerprint, operation groups and placeable geometry; the capped
// printed form of a list or map agrees with its full compact text.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "zelvaro/cam/fingerprint.h"
#include "zelvaro/cam/geometry.h"
#include "zelvaro/cam/machine.h"
#include "zelvaro/cam/model.h"
#include "zelvaro/json/json.h"
#include "zelvaro/text/utf8.h"

namespace {

void check_project(const zv::json::Value& raw) {
  zv::json::Value project;
  try {
    project = zv::cam::normalize_project(raw);
  } catch (const zv::cam::CamError&) {
    return;
  }
  const auto once = zv::json::write(project, zv::json::Layout::Compact);
  if (zv::json::write(zv::cam::normalize_project(project), zv::json::Layout::Compact) != once) std::abort();
  const auto machine = zv::cam::default_machine();
  for (const auto& plate : project["plates"]) {
    if (zv::cam::plate_fingerprint(plate, machine).size() != 64) std::abort();
    (void)zv::cam::operation_groups(plate);
    for (const auto& element : plate["elements"]) {
      (void)zv::cam::element_polygon(element);
      for (const auto& op : element["operations"]) {
        try {
          (void)zv::cam::operation_geometry(op, element);
        } catch (const zv::cam::CamError&) {
        }
      }
    }
  }
}

void check_machine(const zv::json::Value& raw) {
  zv::json::Value machine;
  try {
    machine = zv::cam::normalize_machine(raw);
  } catch (const zv::cam::CamError&) {
    return;
  }
  if (zv::cam::normalize_machine(machine) != machine) std::abort();
}

// The capped printed form of a list or map is the start of its full compact text.
void check_printed_form(const zv::json::Value& raw) {
  if (!raw.is_array() && !raw.is_object()) return;
  const std::string full = zv::json::write(raw, zv::json::Layout::Compact);
  for (const std::size_t cut : {std::size_t{1}, std::size_t{64}, std::size_t{180}}) {
    if (zv::cam::printed_form(raw, cut) != zv::text::cut_code_points(full, cut)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto value = zv::json::try_parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  check_project(*value);
  check_machine(*value);
  check_printed_form(*value);
  return 0;
}
