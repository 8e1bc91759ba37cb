// Names of the CAM's downloads and machine-program folders.
#include <gtest/gtest.h>

#include "zelvaro/cam/server/download_names.h"

namespace zv::cam::server {
namespace {

// Letters that break down into a base letter and a mark keep the base (Ó becomes O), and ½ becomes
// 12. Ł has no such breakdown and vanishes, so a name of Ł alone ends up empty and takes the
// fallback. A dropped dash between two spaces leaves two underscores.
TEST(DownloadNames, AsciiSafeNameFoldsAccentsAndDropsTheRest) {
  const std::pair<std::string, std::string> cases[] = {
      {"Płyty – kuchnia", "Pyty__kuchnia"},
      {"Szafa ŻÓŁTA 1.2", "Szafa_ZOTA_1_2"},
      {"Fronty ½ MDF", "Fronty_12_MDF"},
      {"Kuchnia Łódź 2024", "Kuchnia_odz_2024"},
      {"ŁŁŁ", "Zelvaro-CAM"},
      {"", "Zelvaro-CAM"},
      {"../../etc/passwd", "______etc_passwd"},
      {"a\"b;c\r\nd", "a_b_c__d"},
      {std::string(70, 'a'), std::string(60, 'a')},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(ascii_safe_project_name(name), expected) << name;
}

// The second argument stands in for an empty name. Each dot, slash, backslash, colon or space
// becomes one underscore.
TEST(DownloadNames, FolderSafeNameKeepsLettersOfAnyScript) {
  const std::pair<std::string, std::string> cases[] = {
      {"Kuchnia Łódź 2024", "Kuchnia_Łódź_2024"},
      {"../..", "_____"},
      {"a/b\\c:d", "a_b_c_d"},
      {"Szafa-1_A", "Szafa-1_A"},
      {"", "id-projektu"},
      {std::string(90, 'x'), std::string(80, 'x')},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(folder_safe_project_name(name, "id-projektu"), expected) << name;
  // The two-byte letter lies past the cut at 80 and leaves no trace.
  EXPECT_EQ(folder_safe_project_name(std::string(90, 'x') + "Ł", "id"), std::string(80, 'x'));
}

}  // namespace
}  // namespace zv::cam::server
