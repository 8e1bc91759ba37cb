// The sample kitchen generated into its order folder with an installed package, checked with outside
// readers: ezdxf and our own reader for the drawings, qpdf and pdftotext for the documents, zbarimg for the
// part labels at label-printer and office resolutions. Set ZV_KEEP_DOCUMENTS to a folder to keep the order
// folder for viewing.
#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include <map>

#include "../labels/pdf_tools.h"
#include "../post/package_builder.h"
#include "kitchen_job.h"
#include "zelvaro/app/outputs/order_outputs.h"
#include "zelvaro/labels/label_layout.h"
#include "zelvaro/post/postprocessor_manager.h"
#include "zelvaro/testing/testing.h"

namespace {

namespace stdfs = std::filesystem;
using zv::testing::TempDir;

// Relative path -> bytes of every regular file below a folder.
std::map<std::string, std::string> contents(const stdfs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& f : zv::fs::walk_files(root)) {
    out[zv::fs::to_utf8(f.lexically_relative(root))] = zv::testing::read_text(f);
  }
  return out;
}

bool has_extension(const std::string& name, std::string_view ext) {
  return name.size() >= ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0;
}

TEST(KitchenOrder, CompleteOrderFolderReadBackByOutsideTools) {
  const auto job = zv::testing::sample_job_dir();
  ZV_REQUIRE_PDF_TOOLS();
  if (zv::testing::run_command({"/usr/bin/python3", "-c", "import ezdxf"}).exit_code != 0) {
    if (std::getenv("CI")) FAIL() << "python3-ezdxf missing";
    GTEST_SKIP() << "python3-ezdxf not installed";
  }
  zv::labels::set_label_font_path(zv::labels::testing::label_font_file());

  TempDir dir;
  zv::app::WorkspaceState ws;
  zv::testing::load_kitchen(ws, job);
  ASSERT_TRUE(ws.unplaced.empty()) << ws.unplaced.front()->name;
  const stdfs::path workspace = dir / "Import" / "Kuchnia_Kowalskich";
  zv::testing::write_kitchen_workspace(ws, workspace);

  zv::post::PostprocessorManager manager(dir / "postprocessors");
  zv::testing::PackageSpec spec;
  spec.id = "frezarka-krawedzi";
  spec.fixture = "order_programs.py";
  const auto installed = manager.install_package(zv::testing::make_package_zip(dir / "pakiet.zip", spec));

  // Another order in the same root: never touched.
  const stdfs::path root = dir / "Zlecenia";
  zv::testing::write_text(root / "Szafa_B" / "PDF" / "PLAN_ROZKROJU.pdf", "B");
  zv::testing::write_text(root / "Szafa_B" / "stan_zlecenia.json", "{\"b\": 1}");
  const auto other_before = contents(root / "Szafa_B");

  zv::app::OrderOutputRequest request;
  request.ws = &ws;
  request.project_name = "Kuchnia Kowalskich — Łódź";
  request.workspace = workspace;
  request.orders_root = root;
  request.postprocessor_id = installed.postprocessor_id;
  request.manager = &manager;
  const auto report = zv::app::generate_order_outputs(request);
  const stdfs::path order = root / "Kuchnia_Kowalskich_—_Łódź";
  ASSERT_EQ(report.paths.project, order);
  EXPECT_EQ(contents(root / "Szafa_B"), other_before);

  // Sheet drawings: one per sheet, read by ezdxf (audited) and by our own reader.
  std::vector<std::string> drawings;
  for (const auto& f : zv::fs::walk_files(order)) {
    if (has_extension(zv::fs::to_utf8(f.filename()), ".dxf")) drawings.push_back(f.string());
  }
  EXPECT_EQ(zv::fs::walk_files(order / "NESTINGI_GOTOWE").size(), static_cast<std::size_t>(report.sheets));
  ASSERT_GT(drawings.size(), static_cast<std::size_t>(report.sheets));  // the package's drawings too
  std::vector<std::string> argv{"/usr/bin/python3",
                                (zv::testing::source_dir() / "tests/parts/check_sheet_dxf.py").string()};
  argv.insert(argv.end(), drawings.begin(), drawings.end());
  const auto audit = zv::testing::run_command(argv);
  EXPECT_EQ(audit.exit_code, 0) << audit.out << audit.err;
  for (const auto& d : drawings) EXPECT_NO_THROW(zv::parts::parse_dxf(d)) << d;

  // Documents: every PDF is clean; the plan and the labels carry the Polish names.
  const stdfs::path pdf = order / "PDF";
  for (const auto& f : zv::fs::walk_files(order)) {
    if (has_extension(zv::fs::to_utf8(f.filename()), ".pdf")) zv::labels::testing::expect_qpdf_ok(f);
  }
  for (const char* name : {"PLAN_ROZKROJU.pdf", "ETYKIETY_ODPADY_UZYTKOWE.pdf", "ETYKIETY_FORMATKI_TECHNOLOGICZNE.pdf",
                           "SPECYFIKACJA_PRODUKCYJNA.pdf", "ETYKIETY_80X80.pdf"}) {
    EXPECT_TRUE(stdfs::is_regular_file(pdf / name)) << name;
  }
  EXPECT_NE(zv::labels::testing::pdf_text(pdf / "PLAN_ROZKROJU.pdf").find("Kuchnia Kowalskich — Łódź"),
            std::string::npos);
  EXPECT_NE(zv::labels::testing::pdf_text(pdf / "ETYKIETY_80X80.pdf").find("Kuchnia Kowalskich — Łódź"),
            std::string::npos);
  EXPECT_TRUE(stdfs::is_directory(order / "Elementy pogrubiane" / "04 Projekty CAM - obrobka finalna"));
  EXPECT_EQ(zv::testing::read_text(order / "stan_zlecenia.json"),
            zv::testing::read_text(workspace / "stan_zlecenia.json"));

  // Programs under the package id, bound to the labels: every label page scans to its instance code and
  // its program, at 203 and at 300 dpi.
  const auto programs = zv::fs::walk_files(order / "PROGRAMY_CNC" / "frezarka-krawedzi");
  EXPECT_EQ(programs.size(), ws.final_parts.size());
  EXPECT_EQ(report.programs, std::to_string(ws.final_parts.size()));
  for (int dpi : {203, 300}) {
    SCOPED_TRACE(dpi);
    const auto pages =
        zv::labels::testing::qr_payloads(pdf / "ETYKIETY_80X80.pdf", dir / ("png" + std::to_string(dpi)), dpi);
    ASSERT_EQ(pages.size(), ws.final_parts.size());
    for (const auto& codes : pages) {
      ASSERT_EQ(codes.size(), 2u);
      EXPECT_TRUE(has_extension(codes[0], ".nc")) << codes[0];
      EXPECT_EQ(codes[1].rfind("ZV1|", 0), 0u) << codes[1];
    }
  }

  // Generating again gives the same files, and the same drawing and JSON bytes.
  const auto first = contents(order);
  zv::app::generate_order_outputs(request);
  const auto second = contents(order);
  ASSERT_EQ(first.size(), second.size());
  for (const auto& [name, bytes] : first) {
    ASSERT_TRUE(second.count(name)) << name;
    if (has_extension(name, ".dxf") || has_extension(name, ".json") || has_extension(name, ".nc")) {
      EXPECT_EQ(second.at(name), bytes) << name;
    }
  }
  EXPECT_EQ(contents(root / "Szafa_B"), other_before);
  if (const char* keep = std::getenv("ZV_KEEP_DOCUMENTS")) {
    stdfs::copy(order, stdfs::path(keep) / order.filename(),
                stdfs::copy_options::recursive | stdfs::copy_options::overwrite_existing);
  }
}

}  // namespace
