#pragma once
// Makes the test program's own rename() fail for chosen sources, so that a test can break one
// step of an installation without any hook in the installer itself.

#include <string>
#include <vector>

namespace zv::testing {

// While alive, every rename() whose source path ends with one of the suffixes fails with EACCES.
class RenameFault {
 public:
  explicit RenameFault(std::vector<std::string> source_suffixes);
  ~RenameFault();
  RenameFault(const RenameFault&) = delete;
  RenameFault& operator=(const RenameFault&) = delete;
};

}  // namespace zv::testing
