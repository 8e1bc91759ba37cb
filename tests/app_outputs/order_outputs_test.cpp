/*
 * Drives the order output generator end to end and checks the folders, file names, texts and part
 * attributes that a run leaves behind. The first tests call the layout checks and naming functions
 * on their own; the rest go through SmallOrder, which keeps a workspace state and a request
 * pointing at it, so a test must finish changing either one before it calls
 * generate_order_outputs. PackageRun builds on that with a postprocessor manager and small Python
 * packages written to disk. Each test works in its own temporary folder, and results are read back
 * from the file system as well as from the returned report.
 */
#include "zelvaro/app/outputs/order_outputs.h"

#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include "../parts/nest_builders.h"
#include "../post/package_builder.h"
#include "zelvaro/fs/fs.h"
#include "zelvaro/parts/dxf_parser.h"
#include "zelvaro/text/lines.h"
#include "zelvaro/post/postprocessor_manager.h"
#include "zelvaro/testing/testing.h"

namespace {

namespace stdfs = std::filesystem;
using zv::app::OrderOutputRequest;
using zv::app::WorkspaceState;
using zv::json::Value;
using zv::parts::testbuild::place;
using zv::parts::testbuild::rect_part;
using zv::testing::TempDir;
using zv::testing::write_text;

// Sorts the names because directory iteration has no fixed order. A missing folder gives an empty
// list, so an empty result does not prove that the folder exists.
std::vector<std::string> names_in(const stdfs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  if (!stdfs::is_directory(folder, ec)) return out;
  for (const auto& e : stdfs::directory_iterator(folder)) out.push_back(zv::fs::to_utf8(e.path().filename()));
  std::sort(out.begin(), out.end());
  return out;
}

TEST(OutputChecks, RefusalsInTheirOrder) {
  WorkspaceState ws;
  // A placement and a collision text are present while the parts list is still empty, so only a
  // parts check that runs first can give the expected title.
  ws.placements = {place(rect_part("A", 10, 10), 1, 0, 0)};
  auto refusal = zv::app::check_layout_for_outputs(ws, "Kolizja: A / B");
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->title, "Brak projektu");  // no parts: nothing else is checked

  ws.parts = {rect_part("A", 10, 10)};
  ws.placements.clear();
  EXPECT_EQ(zv::app::check_layout_for_outputs(ws, "")->title, "Brak nestingu");

  ws.placements = {place(ws.parts[0], 1, 0, 0)};
  // Fifteen parts are left over, but the message below names E1 to E12 and ends there, which pins
  // the limit of twelve names.
  for (int i = 1; i <= 15; ++i) ws.unplaced.push_back(rect_part("E" + std::to_string(i), 10, 10));
  refusal = zv::app::check_layout_for_outputs(ws, "");
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->icon, "warning");
  EXPECT_EQ(refusal->message,
            "Nie wygenerowano plików. Najpierw umieść wszystkie elementy.\n\nBrakujące: "
            "E1, E2, E3, E4, E5, E6, E7, E8, E9, E10, E11, E12");

  // The collision text counts only once nothing is unplaced. It is passed through unchanged as the
  // message, and an empty text means there is no collision.
  ws.unplaced.clear();
  EXPECT_EQ(zv::app::check_layout_for_outputs(ws, "Kolizja: A / B"),
            (zv::app::OutputRefusal{"error", "Błędny układ", "Kolizja: A / B"}));
  EXPECT_EQ(zv::app::check_layout_for_outputs(ws, ""), std::nullopt);
}

TEST(OutputChecks, AdditionalMachiningSidesFromTheDrawingNames) {
  TempDir dir;
  const auto ops = dir / "ws" / "OBROBKI_DODATKOWE";
  stdfs::create_directories(ops / "sub");
  // Four files cover the matching rules: the side letter and the extension match in either case,
  // subfolders are searched, X is not taken as a side, and a .txt file is ignored even with a
  // valid suffix. Both SZAFKA_1 drawings therefore end up under one key with sides W and Z.
  write_text(ops / "SZAFKA_1_w.dxf", "");
  write_text(ops / "sub" / "SZAFKA_1_Z.DXF", "");
  write_text(ops / "BLAT_X.dxf", "");
  write_text(ops / "NOTE_W.txt", "");
  const auto found = zv::app::additional_operations_for_pdf(dir / "ws");
  const zv::app::AdditionalOperations expected = {{"SZAFKA_1", {"W", "Z"}}};
  EXPECT_EQ(found, expected);
  EXPECT_TRUE(zv::app::additional_operations_for_pdf(std::nullopt).empty());
  EXPECT_TRUE(zv::app::additional_operations_for_pdf(dir / "none").empty());
}

TEST(OutputNames, SheetDrawingsAndSetIds) {
  // A whole thickness is written without decimals, 18.5 keeps its fraction, and the sheet number
  // is padded to two digits but grows when needed: 3 gives 03 and 100 stays 100.
  EXPECT_EQ(zv::app::sheet_drawing_name("MDF", 18.0, 3), "MDF_18mm_plyta_03.dxf");
  EXPECT_EQ(zv::app::sheet_drawing_name("MDF", 18.5, 3), "MDF_18.5mm_plyta_03.dxf");
  EXPECT_EQ(zv::app::sheet_drawing_name("MDF", 18.0, 100), "MDF_18mm_plyta_100.dxf");
  // The letter ą takes two bytes in UTF-8 but becomes a single underscore, so replacement works by
  // character and not by byte.
  EXPECT_EQ(zv::app::sheet_drawing_name("Dąb Sonoma", 18.0, 1), "D_b_Sonoma_18mm_plyta_01.dxf");
  EXPECT_EQ(zv::app::set_id_for_file_name("PGR-0123456789ab"), "PGR-0123456789ab");
  // Each slash becomes an underscore while the dots stay. The result has no separator left and can
  // only be one file name.
  EXPECT_EQ(zv::app::set_id_for_file_name("x/../../../Pulpit/a"), "x_.._.._.._Pulpit_a");
  EXPECT_EQ(zv::app::set_id_for_file_name(""), "");
}

// A small order: an MDF sheet, an unused sheet number, a material without settings, a laminated part.
class SmallOrder : public ::testing::Test {
 protected:
  SmallOrder() {
    stdfs::create_directories(workspace);
    auto mdf = rect_part("BOK", 600, 400);
    mdf->attrs.material = "MDF";
    auto other = rect_part("POLKA", 500, 300);
    other->attrs.material = "Nieznany";
    other->attrs.technology_note = "Dociąć ręcznie do 60 × 300 mm";
    ws.parts = {mdf, other};
    // Sheets 1 and 3 are occupied and sheet 2 is the gap. Drawings are expected for all three
    // numbers, so the count runs to the highest sheet in use.
    ws.placements = {place(mdf, 1, 15, 15), place(other, 3, 15, 15)};
    ws.material_settings = Value{{"MDF", {{"thickness", 18.5}, {"grain", false}}}};
    request.ws = &ws;
    request.project_name = "Kuchnia Nowak";
    request.workspace = workspace;
    request.orders_root = root;
  }

  // Adds a glued part that exists only in final_parts and marks the part on sheet 1 as one of its
  // layers. Call it before generating; the set id later becomes part of a drawing's file name.
  void laminate(const std::string& set_id) {
    auto top = rect_part("BLAT", 600, 400);
    top->attrs.material = "MDF";
    // The allowance is added on both sides: 600 + 2 × 5 = 610 and 400 + 2 × 5 = 410, which places
    // the part itself at (5, 5) on its sheet.
    top->attrs.lamination = Value{{"allowance", 5.0}, {"final_thickness", 36.0}, {"layers", Value::array()}};
    top->attrs.lamination_set_id = set_id;
    top->attrs.lamination_role = "final";
    ws.final_parts = {top};
    ws.placements[0]->part->attrs.lamination_role = "layer";
  }

  // Must stay above workspace and root, whose initialisers build on it; members are initialised in
  // declaration order.
  TempDir dir;
  stdfs::path workspace = dir / "Import" / "Kuchnia_Nowak";
  stdfs::path root = dir / "Zlecenia";
  WorkspaceState ws;
  OrderOutputRequest request;
};

TEST_F(SmallOrder, DrawingsDocumentsAndSummary) {
  const auto report = zv::app::generate_order_outputs(request);
  const auto order = root / "Kuchnia_Nowak";
  EXPECT_EQ(report.paths.project, order);
  EXPECT_EQ(names_in(order / "NESTINGI_GOTOWE"),
            (std::vector<std::string>{"BEZ_MATERIALU_18mm_plyta_02.dxf", "MDF_18.5mm_plyta_01.dxf",
                                      "Nieznany_18mm_plyta_03.dxf"}));
  EXPECT_EQ(names_in(order / "PDF"), (std::vector<std::string>{"ETYKIETY_FORMATKI_TECHNOLOGICZNE.pdf",
                                                               "ETYKIETY_ODPADY_UZYTKOWE.pdf", "PLAN_ROZKROJU.pdf"}));
  // No postprocessor is chosen in this request, so no programs are expected.
  EXPECT_TRUE(names_in(order / "PROGRAMY_CNC").empty());
  EXPECT_FALSE(stdfs::exists(order / "Elementy pogrubiane"));
  // The workspace of this fixture has no state file. PackageRun writes one, and there the order
  // folder is expected to have it too.
  EXPECT_FALSE(stdfs::exists(order / "stan_zlecenia.json"));

  // The sheet's material values are written on its parts; a material without settings takes the defaults.
  EXPECT_EQ(ws.parts[0]->attrs.material_thickness, 18.5);
  EXPECT_EQ(ws.parts[0]->attrs.material_grain, false);
  EXPECT_EQ(ws.parts[1]->attrs.material_thickness, 18.0);
  EXPECT_EQ(ws.parts[1]->attrs.material_grain, true);

  EXPECT_EQ(report.status_text(), "Gotowe: 3 płyt, PDF i DXF");
  EXPECT_EQ(report.summary(),
            "Gotowe nestingi: " + zv::fs::to_utf8(order / "NESTINGI_GOTOWE") +
                "\nDokumenty PDF: 3\nEtykiety regularnych odpadów: 2\n\nFolder zlecenia: " + zv::fs::to_utf8(order));
}

// The window shows each finished step in the status line: every step a run reports has its own words.
TEST_F(SmallOrder, EveryReportedStepHasAProgressText) {
  std::vector<std::string> steps;
  request.on_step = [&](std::string_view step, double seconds) {
    EXPECT_GE(seconds, 0.0);
    steps.emplace_back(step);
  };
  zv::app::generate_order_outputs(request);
  // Keeps the loop below from passing on an empty or nearly empty list of steps.
  ASSERT_GE(steps.size(), 5u);
  const std::string bare = zv::app::order_output_progress_text();
  EXPECT_EQ(bare, "Generowanie plików…");
  for (const auto& step : steps) {
    const std::string text = zv::app::order_output_progress_text(step);
    // The trailing space matters: a step that yields nothing beyond the bare text fails here.
    EXPECT_TRUE(text.starts_with(bare + " ")) << step << ": " << text;
  }
  EXPECT_EQ(zv::app::order_output_progress_text("cutting_plan"), "Generowanie plików… plan cięcia gotowy");
}

TEST_F(SmallOrder, LaminatedPartDrawnOnItsOwnSheetInsideThePackage) {
  laminate("x/../../../Pulpit/a");
  zv::app::generate_order_outputs(request);
  const auto package = root / "Kuchnia_Nowak" / "Elementy pogrubiane";
  const auto cam = package / "04 Projekty CAM - obrobka finalna";
  EXPECT_EQ(names_in(cam), std::vector<std::string>{"BLAT_x_.._.._.._Pulpit_a.dxf"});
  EXPECT_FALSE(stdfs::exists(dir / "Pulpit"));
  // The sheet that holds a layer blank is copied into the package.
  EXPECT_EQ(names_in(package / "01 Nestingi warstw"), std::vector<std::string>{"MDF_18.5mm_plyta_01.dxf"});

  // Line endings are unified first, since the pieces below are matched together with the newlines
  // around them.
  const std::string text = zv::text::normalize_newlines(zv::testing::read_text(cam / "BLAT_x_.._.._.._Pulpit_a.dxf"));
  // A 610 x 410 sheet outline, the part at (5, 5), the glued thickness.
  for (const char* piece : {"\n610.0000\n", "\n410.0000\n", "\n5.0000\n", "(MATERIAL 36"}) {
    EXPECT_NE(text.find(piece), std::string::npos) << piece;
  }
}

class PackageRun : public SmallOrder {
 protected:
  PackageRun() : manager(dir / "postprocessors") {
    // Stands in for the real label update. It counts the call before it may throw, so a failing
    // binding is counted as well.
    manager.set_label_binder([this](const stdfs::path&, const Value&, const std::string&) {
      ++bindings;
      if (!binder_error.empty()) throw std::runtime_error(binder_error);
    });
    request.manager = &manager;
    write_text(workspace / "SPECYFIKACJA_PRODUKCYJNA.pdf", "%PDF parts list");
    write_text(workspace / "stan_zlecenia.json", "{}");
  }
  // Packages are written after the manager was constructed, so the manager has to find them at a
  // later point than its construction.
  void add(const std::string& id, const std::string& source) {
    zv::testing::PackageSpec spec;
    spec.id = id;
    spec.source = source;
    zv::testing::write_package(dir / "postprocessors" / id, spec);
  }

  zv::post::PostprocessorManager manager;
  int bindings = 0;
  std::string binder_error;
};

TEST_F(PackageRun, ProgramsGoUnderThePackageIdAndAreCounted) {
  ZV_LINUX_ONLY("machine programs need the embedded Python, which the Windows build does not carry");
  add("maszyna-a", R"(
from pathlib import Path
def generate(project_directory, output_directory, config_path):
    files = []
    for name in ("BOK", "POLKA"):
        f = Path(output_directory) / (name + ".nc")
        f.write_text("G0\n", encoding="utf-8")
        files.append(f)
    return {"files": files, "generated": len(files)}
)");
  // The spaces and capitals are deliberate: the id must still select maszyna-a, and the output
  // folder carries the package's own spelling.
  request.postprocessor_id = " Maszyna-A ";
  const auto report = zv::app::generate_order_outputs(request);
  const auto order = root / "Kuchnia_Nowak";
  EXPECT_EQ(names_in(order / "PROGRAMY_CNC" / "maszyna-a"), (std::vector<std::string>{"BOK.nc", "POLKA.nc"}));
  EXPECT_EQ(report.programs, "2");
  EXPECT_EQ(bindings, 1);
  EXPECT_NE(report.summary().find("Etykiety regularnych odpadów: 2\nProgramy CNC: 2\n\n"), std::string::npos);
  // Three generated documents plus the specification that the workspace supplies, against three in
  // the plain order.
  EXPECT_EQ(report.pdf_documents(), 1 + 1 + 1 + 1);
  EXPECT_TRUE(stdfs::exists(order / "stan_zlecenia.json"));
}

// A package that fails in any way ends the run with its message; every document written before stays.
TEST_F(PackageRun, FailingPackageLeavesTheOtherOutputsAndSaysWhatFailed) {
  ZV_LINUX_ONLY("machine programs need the embedded Python, which the Windows build does not carry");
  // Writes one program before raising, so the run fails with partial output already on disk.
  add("raises",
      "from pathlib import Path\n"
      "def generate(project_directory, output_directory, config_path):\n"
      "    (Path(output_directory) / 'partial.nc').write_text('G0')\n"
      "    raise RuntimeError('Brak narzędzia T5')\n");
  // sys.exit raises SystemExit, which does not derive from Python's Exception, yet it must end as
  // an ordinary postprocessor error carrying the code 3.
  add("exits", "import sys\ndef generate(project_directory, output_directory, config_path):\n    sys.exit(3)\n");
  add("nonsense", "def generate(project_directory, output_directory, config_path):\n    return ['a.nc']\n");
  add("binds", "def generate(project_directory, output_directory, config_path):\n    return {'generated': 1}\n");
  struct Case {
    const char* id;
    std::string message;
  } cases[] = {
      {"raises", "Postprocesor zakończył pracę błędem: Brak narzędzia T5"},
      {"exits", "Postprocesor zakończył pracę błędem: 3"},
      {"nonsense", "Postprocesor zwrócił nieprawidłowy wynik."},
      {"binds", "Programy wygenerowano, ale aktualizacja etykiet nie powiodła się: Etykiety zablokowane"},
      {"not-installed", "Postprocesor „not-installed” nie jest zainstalowany."},
  };
  // Set for every case, but only "binds" gets far enough to show it; the others must report their
  // own earlier failure.
  binder_error = "Etykiety zablokowane";
  const auto order = root / "Kuchnia_Nowak";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // Starts each case from nothing, so the documents found afterwards come from that run and not
    // from the case before.
    stdfs::remove_all(order);
    request.postprocessor_id = c.id;
    EXPECT_EQ(zv::testing::error_text<zv::post::PostprocessorError>([&] { zv::app::generate_order_outputs(request); }),
              c.message);
    EXPECT_EQ(names_in(order / "NESTINGI_GOTOWE").size(), 3u);
    EXPECT_EQ(names_in(order / "PDF"),
              (std::vector<std::string>{"ETYKIETY_FORMATKI_TECHNOLOGICZNE.pdf", "ETYKIETY_ODPADY_UZYTKOWE.pdf",
                                        "PLAN_ROZKROJU.pdf", "SPECYFIKACJA_PRODUKCYJNA.pdf"}));
    EXPECT_TRUE(stdfs::exists(order / "stan_zlecenia.json"));
  }
  // The last case is the uninstalled package and the order folder was cleared before it, so this
  // looks at that run alone.
  EXPECT_FALSE(stdfs::exists(order / "PROGRAMY_CNC" / "not-installed"));
}

}  // namespace
