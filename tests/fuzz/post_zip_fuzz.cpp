// Package archives from anywhere: the entry checks and the extraction never crash, never write more
// than an entry declares and never place anything outside the target folder.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <unistd.h>

#include "zelvaro/post/postprocessor_manager.h"
#include "zelvaro/zip/zip_reader.h"

namespace stdfs = std::filesystem;

namespace {

const stdfs::path& work_folder() {
  // The folder is made once, on first use, and then shared by every input of the run. The process
  // id in its name keeps fuzz processes running side by side out of each other's files.
  static const stdfs::path dir = [] {
    stdfs::path d = stdfs::temp_directory_path() / ("zv-post-zip-fuzz-" + std::to_string(::getpid()));
    stdfs::create_directories(d);
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    zv::zip::Reader archive = zv::zip::Reader::open_memory(bytes);
    for (const auto& e : archive.entries()) {
      // The components are checked for every entry name, before validate_archive has its say, so
      // names in archives that are later refused are covered too.
      for (const auto& part : zv::zip::extraction_components(e.name)) {
        if (part.empty() || part == "." || part == ".." || part.find('/') != std::string::npos ||
            part.find('\\') != std::string::npos)
          std::abort();
      }
    }
    bool accepted = true;
    try {
      zv::post::validate_archive(archive);
    } catch (const zv::post::PostprocessorError&) {
      accepted = false;
    }
    // Entries are read even when validation refused the archive. A read may throw ZipError, but
    // one that returns must give exactly the declared size, so short content fails as well as
    // overlong content.
    for (const auto& e : archive.entries()) {
      try {
        std::string content = archive.read(e.index, 1u << 20);
        if (content.size() != e.declared_size) std::abort();
      } catch (const zv::zip::ZipError&) {
      }
    }
    if (accepted) {
      // The target sits one level down in its own box, so an entry such as "../x" would land in
      // box and show up in the scan after extraction. That scan also runs when extract_all throws,
      // because a partial extraction must keep to the target too.
      stdfs::path box = work_folder() / "box";
      stdfs::path target = box / "target";
      stdfs::remove_all(box);
      stdfs::create_directories(target);
      try {
        archive.extract_all(target, {std::uint64_t{4} << 20});
      } catch (const zv::zip::ZipError&) {
      } catch (const stdfs::filesystem_error&) {
      }
      // Nothing may appear beside the target folder.
      for (const auto& entry : stdfs::directory_iterator(box))
        if (entry.path() != target) std::abort();
      stdfs::remove_all(box);
    }
  } catch (const zv::zip::ZipError&) {
  }
  return 0;
}
