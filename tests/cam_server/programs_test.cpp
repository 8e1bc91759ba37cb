// Postprocessor roles, the review package and the machine-program export through real packages.
#include <gtest/gtest.h>

#include "../post/package_builder.h"
#include "server_support.h"
#include "zelvaro/fs/fs.h"
#include "zelvaro/fs/scratch.h"
#include "zelvaro/post/postprocessor_manager.h"
#include "zelvaro/zip/zip_reader.h"

namespace zv::cam::testing {
namespace {

using server::CamApplication;
using zv::testing::error_text;
namespace stdfs = std::filesystem;

// Writes one program per analysis, numbered from 1, so a first plate "Bok" gives 01_Bok.nc. The
// extra sub/Zzz.txt is left out of the returned "files", which lets a test tell whether an export
// takes the tree on disk or only the returned list.
const char* const kNestingSource = R"(
from pathlib import Path

def generate_cam(project, machine, analyses, output_directory, config_path):
    files = []
    for index, analysis in enumerate(analyses, 1):
        program = Path(output_directory) / f"{index:02d}_{analysis['plate_name']}.nc"
        program.write_text("G0 X0 Y0\nM30\n", encoding="utf-8")
        files.append(str(program))
    (Path(output_directory) / "sub").mkdir(exist_ok=True)
    (Path(output_directory) / "sub" / "Zzz.txt").write_text("z", encoding="utf-8")
    return {"generated": len(files), "files": files, "output_directory": output_directory,
            "segments": sum(len(a["segments"]) for a in analyses)}
)";

// The project name steers both functions: "AWARIA" makes generation raise, and "ZERO" makes the
// import report a count of 0. "generated" is returned as text and the warnings mix a string with a
// number, so callers have to convert both. The import edits a copy of the project and marks it
// through its name.
const char* const kEdgeSource = R"(
from pathlib import Path

def generate_cam_edge(project, machine, analyses, output_directory, config_path):
    if "AWARIA" in project["name"]:
        raise RuntimeError("brak narzędzia")
    (Path(output_directory) / "edge.nc").write_text("G0\n", encoding="utf-8")
    return {"generated": "1", "output_directory": output_directory}

def import_cam_edge_operations(project, machine, source_project_directory, config_path):
    project = dict(project)
    project["name"] = project["name"] + " + krawędzie"
    count = 0 if "ZERO" in project["name"] else 2
    return {"project": project, "imported": count, "warnings": ["uwaga", 5]}
)";

// The app receives a raw pointer to the manager, so the manager must outlive it. Members are
// destroyed in reverse order of declaration: app first, then manager, the fake engine and last the
// temporary folder. Keep app declared last.
class CamPrograms : public ::testing::Test {
 protected:
  zv::testing::TempDir temp;
  FakeEngine fake;
  std::unique_ptr<post::PostprocessorManager> manager;
  std::unique_ptr<CamApplication> app;

  // Installs six packages that differ mainly in how they declare their capabilities, then builds
  // the manager over that folder and an app with an order folder.
  void SetUp() override {
    auto write = [&](const std::string& id, const char* source, Value caps) {
      zv::testing::PackageSpec spec;
      spec.id = id;
      spec.source = source;
      spec.capabilities = std::move(caps);
      zv::testing::write_package(temp / "packages" / id, spec);
    };
    write("nest-pp", kNestingSource, Value::array({"cam_nesting"}));
    write("edge-pp", kEdgeSource, Value::array({"edge_machining"}));
    // Padded and mixed-case capability names: " NESTING " still gives the nesting role, and
    // "Drilling" gives the edge role.
    write("both-pp", kNestingSource, Value::array({" NESTING ", "Drilling"}));
    // A capability that maps to no role, so this package is installed but not offered.
    write("labels-pp", kNestingSource, Value::array({"labels"}));
    zv::testing::PackageSpec nocaps;
    nocaps.id = "nocaps-pp";
    nocaps.source = kNestingSource;
    // Removes the key from the manifest altogether, which is a different case from an empty or
    // unknown capability list.
    nocaps.remove_keys = {"capabilities"};
    zv::testing::write_package(temp / "packages" / "nocaps-pp", nocaps);
    zv::testing::PackageSpec textcaps;
    textcaps.id = "text-pp";
    textcaps.source = kNestingSource;
    // Plain text where the other packages have an array. Although the word itself is a valid
    // capability, the package gets no role.
    textcaps.capabilities = "nesting";
    zv::testing::write_package(temp / "packages" / "text-pp", textcaps);
    manager = std::make_unique<post::PostprocessorManager>(temp / "packages", std::vector<stdfs::path>{});
    stdfs::create_directories(temp / "workspace");
    make_app(temp / "zlecenie");
  }
  // Replaces the app with one opened on the same data folder. The new app is constructed before
  // the old one is released, because the assignment happens last. An output of nullopt stands for
  // a CAM started without an order folder.
  void make_app(std::optional<stdfs::path> output) {
    app = std::make_unique<CamApplication>(Store(temp / "data"), manager.get(), temp / "workspace", output,
                                           fake.engine());
  }
  // Read afresh for each request, since the request before it may have raised the revision.
  long long rev() const { return app->store().project()["revision"].get<long long>(); }
  const Value& project() const { return app->store().project(); }
  // Adds a plate with one 600 x 400 element at the origin and returns the plate's id. With
  // approved false the final save_plate is left out, and that missing save is what the exports
  // refuse.
  std::string plate(const std::string& name, bool approved = true) {
    app->add_plate(Value{{"base_revision", rev()},
                         {"width", 2800},
                         {"height", 2070},
                         {"name", name},
                         {"thickness", 18},
                         {"material", "Biały"}});
    // A new plate is appended, so the last entry is the one just added.
    const std::string id = project()["plates"].back()["id"];
    app->add_element(Value{{"base_revision", rev()},
                           {"plate_id", id},
                           {"name", "Bok"},
                           {"width", 600},
                           {"height", 400},
                           {"x", 0},
                           {"y", 0}});
    if (approved) app->save_plate(Value{{"base_revision", rev()}, {"plate_id", id}});
    return id;
  }
  void rename_project(const std::string& name) {
    // project() is a const reference into the store, so the edit is made on a copy and sent back
    // whole. Plates saved earlier stay approved after a rename, which the export tests rely on.
    Value p = project();
    p["name"] = name;
    app->update_project(Value{{"project", p}, {"base_revision", rev()}});
  }
  static Value ids(const std::string& nesting = "nest-pp", const std::string& edge = "edge-pp") {
    return Value{{"nesting_postprocessor_id", nesting}, {"edge_postprocessor_id", edge}};
  }
  template <class F>
  std::string cam_error(F&& f) {
    return error_text<CamError>(std::forward<F>(f));
  }
};

TEST_F(CamPrograms, RolesComeFromTheManifestCapabilities) {
  const Value offered = app->state()["postprocessors"];
  Value roles = Value::object();
  for (const auto& p : offered) roles[p["id"].get<std::string>()] = p["roles"];
  // labels-pp, nocaps-pp and text-pp must be absent, not present with an empty role list. The
  // comparison covers the whole map, so an extra package would fail it too.
  EXPECT_EQ(roles, (Value{{"both-pp", {"nesting", "edge"}}, {"edge-pp", {"edge"}}, {"nest-pp", {"nesting"}}}));
  EXPECT_EQ(offered[0]["name"], "Pakiet testowy");
  EXPECT_EQ(app->state()["capabilities"]["machine_export"], true);
  // weakly_canonical is used because the order folder need not exist yet; it resolves the part
  // that does and keeps the rest.
  EXPECT_EQ(app->state()["capabilities"]["output_project_directory"],
            zv::fs::to_utf8(stdfs::weakly_canonical(temp / "zlecenie") / "PROGRAMY_CNC" / "CAM"));
}

// Packages are looked for at every state read: one installed or removed while the CAM runs shows in the next
// read's text although no operation changed the project.
TEST_F(CamPrograms, StateTextFollowsThePackagesInstalled) {
  const Value trailing{{"ok", true}};
  // Parses the text anew on each call, so the three checks below compare separate reads of one
  // running app and manager.
  const auto offered = [&] {
    std::vector<std::string> ids;
    const Value state = Value::parse(*app->state_text(trailing));
    for (const auto& p : state["postprocessors"]) ids.push_back(p["id"]);
    return ids;
  };
  EXPECT_EQ(offered(), (std::vector<std::string>{"both-pp", "edge-pp", "nest-pp"}));
  zv::testing::PackageSpec late;
  late.id = "late-pp";
  late.source = kNestingSource;
  late.capabilities = Value::array({"nesting"});
  zv::testing::write_package(temp / "packages" / "late-pp", late);
  // The new package appears in its place by id, between edge-pp and nest-pp, not at the end.
  EXPECT_EQ(offered(), (std::vector<std::string>{"both-pp", "edge-pp", "late-pp", "nest-pp"}));
  stdfs::remove_all(temp / "packages" / "edge-pp");
  EXPECT_EQ(offered(), (std::vector<std::string>{"both-pp", "late-pp", "nest-pp"}));
}

TEST_F(CamPrograms, ReviewPackageNeedsEveryPlateApprovedAndClean) {
  EXPECT_EQ(cam_error([&] { app->review_zip(); }), "Projekt nie zawiera płyt.");
  plate("Pierwsza");
  plate("Druga", false);
  EXPECT_EQ(cam_error([&] { app->review_zip(); }), "Najpierw zapisz sprawdzoną płytę: Druga.");
  *fake.forced_errors = {"E1", "E2", "E3", "E4", "E5"};
  // Five errors are forced, but the message carries the first three. Druga is still unsaved here,
  // so an error on the first plate is reported ahead of the missing approval of the second.
  EXPECT_EQ(cam_error([&] { app->review_zip(); }), "Pierwsza: E1 | E2 | E3");
  fake.forced_errors->clear();
}

TEST_F(CamPrograms, ReviewPackageHoldsTheProjectProfileReportAndPaths) {
  plate("Pierwsza");
  plate("Druga");
  rename_project("Szafa ŻÓŁTA 1.2");
  const long long r = rev();
  const server::Download d = app->review_zip();
  // The download name is reduced to ASCII: Ż and Ó lose their marks, Ł has no base letter to fall
  // back on and disappears, and the space and the dot become underscores. "ŻÓŁTA 1.2" therefore
  // gives "ZOTA_1_2".
  EXPECT_EQ(d.filename, "Szafa_ZOTA_1_2-PODGLAD.zip");
  // Building the review package is a read and must not raise the revision.
  EXPECT_EQ(rev(), r);
  auto zip = zv::zip::Reader::open_memory(d.bytes);
  std::vector<std::string> names;
  for (const auto& e : zip.entries()) {
    names.push_back(e.name);
    // Method 8 is deflate in the ZIP format.
    EXPECT_EQ(e.compression_method, 8) << e.name;
  }
  // Path files are numbered by plate position and do not carry the plate names, so Pierwsza is
  // płyta-01 and Druga is płyta-02.
  EXPECT_EQ(names, (std::vector<std::string>{"UWAGA.txt", "projekt.zvcam.json", "profil-maszyny.json", "raport.json",
                                             "sciezki/płyta-01.review.json", "sciezki/płyta-02.review.json"}));
  // The ł in the entry name needs the UTF-8 flag; without it a reader may decode the name in
  // another code page.
  EXPECT_TRUE(zip.entries()[4].name_is_utf8);
  EXPECT_EQ(zip.read(0), "Pakiet do weryfikacji. Nie jest programem do uruchomienia na maszynie CNC.\n");
  EXPECT_EQ(zip.read(1), zv::json::write(project()));
  const Value report = zv::json::parse(zip.read(3));
  EXPECT_EQ(report["format"], "Zelvaro CAM review package");
  EXPECT_EQ(report["project_revision"], r);
  EXPECT_EQ(report["plates"][1]["name"], "Druga");
  EXPECT_EQ(report["plates"][1]["timing_estimated_seconds"]["total"], 2.5);
  EXPECT_EQ(report["plates"][1]["timing_estimated_seconds"].size(), 5u);
  const Value review = zv::json::parse(zip.read(4));
  EXPECT_EQ(review["machine_ready"], false);
  EXPECT_EQ(review["segments"].size(), 2u);
  std::vector<std::string> keys;
  for (auto it = review.begin(); it != review.end(); ++it) keys.push_back(it.key());
  // This order is not alphabetical, so the check also depends on Value keeping its keys in the
  // order they were written.
  EXPECT_EQ(keys, (std::vector<std::string>{"machine_ready", "scope", "timing", "warnings", "segments"}));
}

// The checks run from cheap to specific: an empty project, then the text of the ids, then the
// packages' roles, then the plates' approval.
TEST_F(CamPrograms, GenerationContextRefusesInItsOrder) {
  EXPECT_EQ(cam_error([&] { app->machine_programs_zip(ids()); }), "Projekt nie zawiera płyt.");
  plate("A");
  plate("B", false);
  // Plate B stays unapproved throughout, yet only the last case reports it, which shows that the
  // id and role checks come first. In that case " nest-pp " is trimmed and accepted, so the
  // request gets as far as the plates.
  const std::pair<Value, std::string> cases[] = {
      {ids(" ", "edge-pp"), "Postprocesor nestingu: wymagany tekst (maks. 180 znaków)."},
      {ids("nest-pp", "a\tb"), "Postprocesor krawędzi: niedozwolone znaki sterujące."},
      {ids("edge-pp", "edge-pp"), "Wybierz zainstalowany i przypisany postprocesor maszyny nestingowej."},
      {ids("nest-pp", "nest-pp"), "Wybierz zainstalowany i przypisany postprocesor obróbki krawędzi."},
      {ids("nocaps-pp", "edge-pp"), "Wybierz zainstalowany i przypisany postprocesor maszyny nestingowej."},
      {ids(" nest-pp ", "edge-pp"), "Najpierw zapisz sprawdzoną płytę: B."},
  };
  // The init-capture gives the lambda its own name for request, because structured bindings could
  // not be captured before C++20.
  for (const auto& [request, message] : cases)
    EXPECT_EQ(cam_error([&, &request = request] { app->machine_programs_zip(request); }), message);
  // The same stored project, now without a manager: the ids are valid, but there is nothing to
  // look them up in.
  app = std::make_unique<CamApplication>(Store(temp / "data"), nullptr, std::nullopt, std::nullopt, fake.engine());
  EXPECT_EQ(cam_error([&] { app->machine_programs_zip(ids()); }),
            "Menedżer postprocesorów jest niedostępny. Uruchom CAM z głównej aplikacji Zelvaro.");
  // None of the refusals may leave a folder behind in the order.
  EXPECT_FALSE(stdfs::exists(temp / "zlecenie" / "PROGRAMY_CNC"));
}

// both-pp serves as the nesting package here, which shows that a package with two roles can be
// chosen for one of them.
TEST_F(CamPrograms, ZipDownloadHoldsTheReportThenTheProgramTree) {
  plate("Bok");
  rename_project("Kuchnia Łódź 2024");
  const server::Download d = app->machine_programs_zip(ids("both-pp", "edge-pp"));
  EXPECT_EQ(d.filename, "Kuchnia_odz_2024-PROGRAMY-CNC.zip");
  auto zip = zv::zip::Reader::open_memory(d.bytes);
  std::vector<std::string> names;
  for (const auto& e : zip.entries()) names.push_back(e.name);
  // The report comes first and the tree follows in path order, so KRAWEDZIE precedes NESTING.
  // sub/Zzz.txt is included although the package did not list it, so the archive is filled from
  // the folder.
  EXPECT_EQ(names, (std::vector<std::string>{"RAPORT_GENEROWANIA.json", "KRAWEDZIE/edge-pp/edge.nc",
                                             "NESTING/both-pp/01_Bok.nc", "NESTING/both-pp/sub/Zzz.txt"}));
  const Value report = zv::json::parse(zip.read(0));
  EXPECT_EQ(report["format"], "Zelvaro CAM machine package");
  EXPECT_EQ(report["nesting_postprocessor"], "both-pp");
  EXPECT_EQ(report["nesting_result"]["segments"], 2);
  // The report keeps the paths the packages returned; their temporary folder is gone.
  const stdfs::path temp_out = zv::fs::from_utf8(report["edge_result"]["output_directory"].get<std::string>());
  // The edge output lies in <temporary>/KRAWEDZIE/edge-pp, so two steps up reach the temporary
  // folder itself.
  const stdfs::path temp_folder = temp_out.parent_path().parent_path();
  EXPECT_TRUE(zv::fs::to_utf8(temp_folder.filename()).starts_with("cam-export-")) << temp_out;
  EXPECT_EQ(temp_folder.parent_path(), zv::fs::process_scratch().folder()) << "in the program's own temporary folder";
  EXPECT_FALSE(stdfs::exists(temp_folder));
}

TEST_F(CamPrograms, OrderFolderExportInstallsReplacesAndCopies) {
  plate("Bok");
  rename_project("Kuchnia Łódź 2024");
  Value machine = app->state()["machine"];
  const stdfs::path shared_out = temp / "maszyna";
  // Both roles point to one folder, and the edge path is padded with spaces that must be trimmed
  // for the two to match.
  machine["output_paths"] = Value{{"nesting", shared_out.string()}, {"edge", " " + shared_out.string() + " "}};
  app->save_machine(Value{{"machine", machine}, {"base_revision", rev()}});

  const Value first = app->machine_programs_to_project(ids());
  const stdfs::path cnc = stdfs::weakly_canonical(temp / "zlecenie") / "PROGRAMY_CNC";
  EXPECT_EQ(first["output_directory"], zv::fs::to_utf8(cnc / "CAM"));
  EXPECT_TRUE(first["previous_output_directory"].is_null());
  EXPECT_EQ(first["nesting_generated"], 1);
  // The edge package returned the text "1"; the export result holds the number.
  EXPECT_EQ(first["edge_generated"], 1);
  EXPECT_TRUE(stdfs::exists(cnc / "CAM" / "NESTING" / "nest-pp" / "01_Bok.nc"));
  const Value report = zv::json::parse(zv::testing::read_text(cnc / "CAM" / "RAPORT_GENEROWANIA.json"));
  // Packages write into a staging folder that is then renamed to CAM, so the paths they returned
  // must be rewritten to the final place before the report is useful.
  EXPECT_EQ(report["nesting_result"]["files"][0], zv::fs::to_utf8(cnc / "CAM" / "NESTING" / "nest-pp" / "01_Bok.nc"));
  EXPECT_EQ(report["edge_result"]["output_directory"], zv::fs::to_utf8(cnc / "CAM" / "KRAWEDZIE" / "edge-pp"));
  // The project file on disk uses CRLF line ends, hence the explicit argument.
  EXPECT_EQ(zv::testing::read_text(app->store().directory() / "projekt.zvcam.json"),
            server::project_text(project(), "\r\n"));
  // Both roles on one folder: the edge copy replaces the nesting copy, which moves aside.
  const stdfs::path copy = shared_out / "Kuchnia_Łódź_2024";
  EXPECT_EQ(first["configured_output_directories"],
            (Value{{"nesting", zv::fs::to_utf8(copy)}, {"edge", zv::fs::to_utf8(copy)}}));
  EXPECT_TRUE(stdfs::exists(copy / "edge.nc"));

  // A second export within the same second moves the earlier sets aside and still succeeds.
  const Value second = app->machine_programs_to_project(ids());
  const std::string previous = second["previous_output_directory"];
  EXPECT_EQ(zv::fs::from_utf8(previous).parent_path(), cnc);
  EXPECT_EQ(zv::fs::from_utf8(previous).filename().string().rfind("CAM_POPRZEDNIE_", 0), 0u);
  EXPECT_TRUE(stdfs::exists(zv::fs::from_utf8(previous) / "NESTING" / "nest-pp" / "01_Bok.nc"));
  std::vector<std::string> entries;
  for (const auto& e : stdfs::directory_iterator(shared_out)) entries.push_back(e.path().filename().string());
  // Directory iteration has no fixed order. After sorting, the current copy comes first because
  // its name is a prefix of the others.
  std::sort(entries.begin(), entries.end());
  // The first export leaves the current copy and one moved aside. The second moves two more, once
  // for nesting and once for edge, which makes 1 + 3 = 4.
  ASSERT_GE(entries.size(), 4u);
  EXPECT_EQ(entries[0], "Kuchnia_Łódź_2024");
  for (std::size_t i = 1; i < entries.size(); ++i)
    EXPECT_EQ(entries[i].rfind("Kuchnia_Łódź_2024_POPRZEDNIE_", 0), 0u) << entries[i];
  // No staging folder may remain once it has been installed.
  for (const auto& e : stdfs::directory_iterator(cnc))
    EXPECT_NE(e.path().filename().string().rfind(".CAM_NOWE_", 0), 0u);
}

TEST_F(CamPrograms, AFailingEdgePackageLeavesTheProgramsAsTheyWere) {
  plate("Bok");
  app->machine_programs_to_project(ids());
  const stdfs::path cnc = stdfs::weakly_canonical(temp / "zlecenie") / "PROGRAMY_CNC";
  const std::string before = zv::testing::read_text(cnc / "CAM" / "RAPORT_GENEROWANIA.json");
  // The new name makes the edge package raise, while the nesting package would still succeed.
  rename_project("AWARIA");
  EXPECT_THROW(app->machine_programs_to_project(ids()), post::PostprocessorError);
  EXPECT_EQ(zv::testing::read_text(cnc / "CAM" / "RAPORT_GENEROWANIA.json"), before);
  // CAM must be the single entry: a leftover staging folder or a set moved aside before the
  // failure would raise the count.
  std::size_t folders = 0;
  for (const auto& e : stdfs::directory_iterator(cnc)) {
    ++folders;
    EXPECT_EQ(e.path().filename(), "CAM");
  }
  EXPECT_EQ(folders, 1u);
  make_app(std::nullopt);
  EXPECT_EQ(cam_error([&] { app->machine_programs_to_project(ids()); }),
            "Brak docelowego folderu zlecenia głównego Zelvaro.");
}

TEST_F(CamPrograms, RelocationRewritesOnlyPathsUnderTheOldRoot) {
  const stdfs::path old_root = "/z/PROGRAMY_CNC/.CAM_NOWE_abc";
  const stdfs::path new_root = "/z/PROGRAMY_CNC/CAM";
  // The old root is used as a key, as a whole value and as a prefix. Keys stay, and the two values
  // are rewritten. ".CAM_NOWE_abcd" merely begins with the same characters, so it must be compared
  // by path component and stay, as do the backslash form and the values that are not strings.
  const Value in = {{"/z/PROGRAMY_CNC/.CAM_NOWE_abc", "/z/PROGRAMY_CNC/.CAM_NOWE_abc"},
                    {"list",
                     {"/z/PROGRAMY_CNC/.CAM_NOWE_abc/NESTING/a.nc", "/z/PROGRAMY_CNC/.CAM_NOWE_abcd",
                      "\\z\\PROGRAMY_CNC\\.CAM_NOWE_abc", 5, true, nullptr}}};
  const Value out = CamApplication::relocate_result_paths(in, old_root, new_root);
  EXPECT_EQ(out, (Value{{"/z/PROGRAMY_CNC/.CAM_NOWE_abc", "/z/PROGRAMY_CNC/CAM"},
                        {"list",
                         {"/z/PROGRAMY_CNC/CAM/NESTING/a.nc", "/z/PROGRAMY_CNC/.CAM_NOWE_abcd",
                          "\\z\\PROGRAMY_CNC\\.CAM_NOWE_abc", 5, true, nullptr}}}));
}

TEST_F(CamPrograms, ChangingTheEdgePackageImportsEdgeOperations) {
  plate("Bok", false);
  Value machine = app->state()["machine"];
  machine["edge_postprocessor_id"] = "edge-pp";
  long long r = rev();
  Value state = app->save_machine(Value{{"machine", machine}, {"base_revision", r}});
  EXPECT_EQ(state["edge_operations_imported"], 2);
  EXPECT_EQ(state["edge_import_warnings"], Value::array({"uwaga", "5"}));
  EXPECT_EQ(state["project"]["name"], "Nowy projekt CAM + krawędzie");
  // Two steps: one for saving the profile and one for storing the project returned by the import.
  EXPECT_EQ(rev(), r + 2);
  // Unchanged edge package: no import.
  r = rev();
  state = app->save_machine(Value{{"machine", machine}, {"base_revision", r}});
  EXPECT_EQ(state["edge_operations_imported"], 0);
  EXPECT_EQ(rev(), r + 1);
  // A count of 0 drops the package's project.
  rename_project("ZERO");
  // Clearing the id first makes setting edge-pp again count as a change; otherwise the import
  // would not run at all.
  machine["edge_postprocessor_id"] = "";
  app->save_machine(Value{{"machine", machine}, {"base_revision", rev()}});
  machine["edge_postprocessor_id"] = "edge-pp";
  state = app->save_machine(Value{{"machine", machine}, {"base_revision", rev()}});
  EXPECT_EQ(state["edge_operations_imported"], 0);
  // The package did rename its copy to "ZERO + krawędzie", so the plain name proves that the copy
  // was discarded.
  EXPECT_EQ(state["project"]["name"], "ZERO");
  // A package that is not installed becomes a warning; the profile stays saved.
  machine["edge_postprocessor_id"] = "brak-pp";
  state = app->save_machine(Value{{"machine", machine}, {"base_revision", rev()}});
  EXPECT_EQ(state["machine"]["edge_postprocessor_id"], "brak-pp");
  ASSERT_EQ(state["edge_import_warnings"].size(), 1u);
  EXPECT_NE(state["edge_import_warnings"][0].get<std::string>().find("brak-pp"), std::string::npos);
}

}  // namespace
}  // namespace zv::cam::testing
