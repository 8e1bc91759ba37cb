/*
 * Runs two name cleaners over tables of input and expected output: safe_filename turns Polish
 * letters into underscores, safe_project_name keeps them, and each has its own fallback for a name
 * with nothing usable in it.
 */
#include "zelvaro/app/file_names.h"

#include <gtest/gtest.h>

namespace {

TEST(FileNames, CleanedNames) {
  const std::pair<const char*, const char*> files[] = {
      {"Dąb Sonoma 18", "D_b_Sonoma_18"}, {"  _MDF_  ", "MDF"}, {"   ", "MATERIAL"},   {"___", "MATERIAL"},
      {"ąęł", "MATERIAL"},                {"...", "MATERIAL"},   {"a..b", "a..b"},     {"C:/Plyty/A", "C_Plyty_A"},
  };
  for (const auto& [in, out] : files) EXPECT_EQ(zv::app::safe_filename(in), out) << in;

  // A run of replaced characters and underscores gives one underscore, so "a:_:b" becomes "a_b".
  const std::pair<const char*, const char*> projects[] = {
      {"", "ZLECENIE_PALETTECAD"},        {" ._. ", "ZLECENIE_PALETTECAD"},
      {"Kuchnia Nowak", "Kuchnia_Nowak"}, {"Szafa / przedpokój  dół", "Szafa_przedpokój_dół"},
      {"a:_:b", "a_b"},                   {"Zlecenie 12. ", "Zlecenie_12"},
      {"x/../../y", "x_.._.._y"},         {"tab\there\u00a0nbsp", "tab_here_nbsp"},
  };
  for (const auto& [in, out] : projects) EXPECT_EQ(zv::app::safe_project_name(in), out) << in;
}

}  // namespace
