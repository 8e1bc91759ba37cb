// Project documents: any bytes load or give a ProjectError; a loaded job saves and loads again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "zelvaro/app/model/project_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  zv::app::DrawingReader no_drawings = [](const std::filesystem::path&) -> zv::parts::PartPtr {
    throw zv::app::ProjectError("no drawings while fuzzing");
  };
  try {
    zv::app::ProjectData d = zv::app::parse_project(input, no_drawings);
    std::string once = zv::app::project_file_text(d);
    std::string twice = zv::app::project_file_text(zv::app::parse_project(once, no_drawings));
    std::string thrice = zv::app::project_file_text(zv::app::parse_project(twice, no_drawings));
    if (twice != thrice) std::abort();
  } catch (const std::invalid_argument&) {
    // A refused document (ProjectError), or a value without a JSON form refused before writing.
  }
  return 0;
}
