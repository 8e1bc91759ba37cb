// The three order documents of the sample kitchen job: parts read from its drawings, laid out on sheets
// by a plain shelf layout (long parts turned), small parts enlarged to blanks with a technology note.
// Set ZV_KEEP_DOCUMENTS to a folder to keep the files for viewing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "../pdf/pdf_checks.h"
#include "zelvaro/app/documents/cutting_plan.h"
#include "zelvaro/app/documents/preview.h"
#include "zelvaro/fs/fs.h"
#include "zelvaro/parts/dxf_parser.h"
#include "zelvaro/testing/testing.h"
#include "zelvaro/text/number_format.h"

namespace {

using zv::parts::PartPtr;
using zv::parts::PlacementPtr;

constexpr double kSheetW = 2070, kSheetH = 2800, kMargin = 15, kSpacing = 10;

// Shelf layout of one material's parts from sheet `first_sheet` on; returns the next free sheet number.
int lay_out(std::vector<PartPtr> parts, int first_sheet, std::vector<PlacementPtr>& out) {
  struct Item {
    PartPtr part;
    int rotation;
    double w, h;
  };
  std::vector<Item> items;
  for (auto& p : parts) {
    // Long parts lie across the sheet (turned when drawn upright).
    const bool turn = p->height > p->width && p->height <= kSheetW - 2 * kMargin;
    items.push_back({p, turn ? 90 : 0, turn ? p->height : p->width, turn ? p->width : p->height});
  }
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.h > b.h; });
  int sheet = first_sheet;
  double x = kMargin, y = kMargin, row_h = 0;
  bool used = false;
  for (const auto& it : items) {
    if (x + it.w > kSheetW - kMargin) {
      x = kMargin;
      y += row_h + kSpacing;
      row_h = 0;
    }
    if (y + it.h > kSheetH - kMargin) {
      ++sheet;
      x = kMargin;
      y = kMargin;
      row_h = 0;
    }
    out.push_back(std::make_shared<zv::parts::Placement>(it.part, sheet, x, y, it.rotation, it.w, it.h));
    used = true;
    x += it.w + kSpacing;
    row_h = std::max(row_h, it.h);
  }
  return used ? sheet + 1 : first_sheet;
}

TEST(SampleJob, DocumentsOfTheKitchen) {
  const auto job = zv::testing::sample_job_dir();
  ZV_REQUIRE_TOOL("qpdf");
  ZV_REQUIRE_TOOL("pdftotext");

  std::vector<std::filesystem::path> folders;
  for (const auto& e : std::filesystem::directory_iterator(job)) {
    if (e.is_directory()) folders.push_back(e.path());
  }
  std::sort(folders.begin(), folders.end());
  ASSERT_FALSE(folders.empty());

  std::vector<PlacementPtr> placements;
  int next_sheet = 1;
  for (const auto& folder : folders) {
    const std::string material = zv::fs::to_utf8(folder.filename());
    std::vector<PartPtr> parts;
    for (const auto& file : zv::fs::walk_files(folder)) {
      auto part = std::make_shared<zv::parts::Part>(zv::parts::parse_dxf(file));
      part->attrs.material = material;
      part->attrs.material_thickness = material.ends_with("_3") ? 3.0 : 18.0;
      part->attrs.material_grain = material.rfind("HDF", 0) != 0;
      // Parts below 100 x 80 mm become technological blanks, as the small-part treatment leaves them.
      if (std::max(part->width, part->height) < 100 || std::min(part->width, part->height) < 80) {
        part->attrs.technology_note =
            "Dociąć ręcznie do " + zv::text::general(part->width) + " × " + zv::text::general(part->height) + " mm";
        part->width = std::max(part->width, 100.0);
        part->height = std::max(part->height, 80.0);
      }
      parts.push_back(std::move(part));
    }
    next_sheet = lay_out(parts, next_sheet, placements);
  }
  const int sheets = next_sheet - 1;
  ASSERT_GE(sheets, 3);

  // Side codes for some fronts and sides, as the additional-machining drawings name them.
  const zv::app::AdditionalOperations ops = {{"08_Szafka1_Front", {"L", "P"}}, {"01_Szafka1_Bok_lewy", {"G"}}};

  zv::testing::TempDir tmp;
  std::filesystem::path out = tmp.path();
  if (const char* keep = std::getenv("ZV_KEEP_DOCUMENTS")) {
    out = keep;
    std::filesystem::create_directories(out);
  }
  const auto plan = out / "PLAN_ROZKROJU.pdf";
  const auto waste = out / "ETYKIETY_ODPADY_UZYTKOWE.pdf";
  const auto cards = out / "ETYKIETY_FORMATKI_TECHNOLOGICZNE.pdf";
  zv::app::export_operator_pdf(placements, plan, kSheetW, kSheetH, "Kuchnia Kowalskich — Łódź", ops);
  const int labels = zv::app::export_waste_labels_pdf(placements, waste, kSheetW, kSheetH, "Kuchnia Kowalskich — Łódź");
  std::vector<PlacementPtr> noted;
  for (const auto& p : placements) {
    if (p->part->attrs.technology_note) noted.push_back(p);
  }
  zv::app::export_labels_pdf(noted, cards);

  zv::pdftest::expect_qpdf_clean(plan);
  EXPECT_EQ(zv::pdftest::pdf_info(plan, "Pages"), std::to_string(sheets));
  const std::string text = zv::pdftest::pdf_text(plan);
  for (const char* want : {"BIAŁY_18 | 18 mm", "DĄB_SONOMA_18 | 18 mm", "HDF_3 | 3 mm", "Strony / krawędzie",
                           "08_Szafka1_Front", "L/P", "Kuchnia Kowalskich — Łódź"}) {
    EXPECT_NE(text.find(want), std::string::npos) << want;
  }
  ASSERT_GT(labels, 0);
  zv::pdftest::expect_qpdf_clean(waste);
  EXPECT_EQ(zv::pdftest::pdf_info(waste, "Pages"), std::to_string(labels));
  if (!noted.empty()) {
    zv::pdftest::expect_qpdf_clean(cards);
    EXPECT_EQ(zv::pdftest::pdf_info(cards, "Pages"), std::to_string(noted.size()));
  }
}

}  // namespace
