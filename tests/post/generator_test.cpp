/*
 * Installs small Python packages in a temporary folder and runs them through the manager, checking
 * the JSON that comes back, the programs on disk and the exact wording of refusals. A test first
 * adds packages and then calls `run`, `run_cam`, `run_cam_edge` or `import_cam_edge_operations` by
 * package id. The label binder is replaced by one that records its arguments and can be told to
 * fail, which shows when binding takes place. The last test leaves the fixture aside and uses the
 * production binder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "package_builder.h"
#include "post_test_util.h"
#include "zelvaro/crypto/crypto.h"
#include "zelvaro/platform/paths.h"
#include "zelvaro/post/postprocessor_manager.h"
#include "zelvaro/testing/testing.h"

namespace stdfs = std::filesystem;
using zv::json::Value;
using zv::post::PostprocessorManager;
using zv::testing::PackageSpec;
using zv::testing::postprocessor_refusal;
using zv::testing::TempDir;

namespace {

// Holds copies of the binder's arguments, so they can be compared after the run has returned.
struct BinderCall {
  stdfs::path project;
  Value result;
  std::string id;
};

// An install folder holding packages built from fixtures, and a manager whose label binding is recorded.
class Generators : public ::testing::Test {
 protected:
  // The `root` folder need not hold anything yet: packages added after construction are found by
  // the later calls.
  Generators() : manager_(tmp_ / "root") {
    manager_.set_label_binder([this](const stdfs::path& project, const Value& result, const std::string& id) {
      // Recorded before the possible throw, so a failing binding leaves its trace as well.
      calls_.push_back({project, result, id});
      if (!binder_error_.empty()) throw std::runtime_error(binder_error_);
    });
  }

  // Installs a package folder directly into the install folder.
  void add(const std::string& id, const std::string& fixture, Value capabilities = Value::array(),
           const std::string& source = "") {
    // Callers give either a fixture file name or inline Python in `source` and leave the other
    // empty. The folder is named after the id.
    PackageSpec spec;
    spec.id = id;
    spec.fixture = fixture;
    spec.source = source;
    spec.capabilities = std::move(capabilities);
    zv::testing::write_package(tmp_ / "root" / id, spec);
  }

  // Writes the codes as a JSON list, from which good.py makes one program each: {"A1", "B2"} leads
  // to A1.nc and B2.nc. The folder is the same on every call within a test.
  stdfs::path project_with(const std::vector<std::string>& codes) {
    stdfs::path project = tmp_ / "projekt";
    stdfs::create_directories(project);
    zv::testing::write_text(project / "elementy.json", Value(codes).dump());
    return project;
  }

  // Must stay declared before `manager_`, whose constructor already takes a path inside this
  // folder.
  TempDir tmp_;
  PostprocessorManager manager_;
  std::vector<BinderCall> calls_;
  // While empty, binding succeeds; any other text is thrown by the binder.
  std::string binder_error_;
  const Value project_ = {{"name", "Kuchnia"}, {"plates", Value::array()}};
  const Value machine_ = {{"tools", {{{"number", 1}}, {{"number", 2}}}}};
  // Two analyses, so a CAM run of good.py reports 2 programs, P1.nc and P2.nc. The second has no
  // `plate_name`.
  const Value analyses_ = {{{"plate_id", "P1"}, {"plate_name", "Płyta 1"}}, {{"plate_id", "P2"}}};
};

// A package with `generate` alone, used where the CAM or import function must be absent. It writes
// the project path it received into its program, so a test can read back what reached Python.
const char* kOnlyGenerate = R"(
from pathlib import Path

def generate(project_directory, output_directory, config_path):
    program = Path(output_directory) / "edge.nc"
    program.write_text(str(project_directory), encoding="utf-8")
    return {"files": [program], "generated": 1}
)";

}  // namespace

TEST_F(Generators, RunWritesProgramsIntoTheOrderFolderAndBindsThem) {
  add("test-pp", "good.py");
  stdfs::path project = project_with({"A1", "B2"});
  stdfs::path output = tmp_ / "zlecenie" / "PROGRAMY_CNC" / "test-pp";
  stdfs::create_directories(output);
  // A file from earlier work in the order folder must survive the run.
  zv::testing::write_text(output / "stary.nc", "zostaje");

  // The id is trimmed and lowercased, and the "." in the project path is resolved, as the values
  // compared below are the plain ones.
  Value result = manager_.run(" TEST-PP ", tmp_.path() / "." / "projekt", output);
  EXPECT_EQ(result["generated"], 2);
  EXPECT_EQ(result["files"], Value({(output / "A1.nc").string(), (output / "B2.nc").string()}));
  EXPECT_EQ(result["project_directory"], project.string());
  EXPECT_EQ(result["config_path"], (tmp_ / "root" / "test-pp" / "tools.json").string());
  // The path of the package's tools.json is reported even though the file does not exist; this
  // flag tells the difference.
  EXPECT_EQ(result["config_exists"], false);
  EXPECT_EQ(zv::testing::read_text(output / "A1.nc"), "; A1\nG0 X0 Y0\nM30\n");
  EXPECT_EQ(zv::testing::read_text(output / "stary.nc"), "zostaje");

  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].project, project);
  // The binder sees the same result as the caller, paths included.
  EXPECT_EQ(calls_[0].result, result);
  EXPECT_EQ(calls_[0].id, "test-pp");
}

TEST_F(Generators, RunPreparesPathsAndChecksTheProjectFolder) {
  add("test-pp", "good.py");
  stdfs::path home = zv::platform::home_dir();
  stdfs::create_directories(home / "proj");
  stdfs::create_directory_symlink(home / "proj", tmp_ / "link");
  // The link is followed to the real folder, "~" stands for the home folder, and missing output
  // folders are created. This project is given no elementy.json, and good.py then writes a single
  // A1.nc.
  Value result = manager_.run("test-pp", tmp_ / "link", "~/out/nested");
  EXPECT_EQ(result["project_directory"], stdfs::canonical(home / "proj").string());
  EXPECT_TRUE(stdfs::is_regular_file(home / "out" / "nested" / "A1.nc"));

  EXPECT_EQ(postprocessor_refusal([&] { manager_.run("test-pp", tmp_ / "brak", tmp_ / "wyjscie"); }),
            "Wybrany folder projektu nie istnieje.");
  // The project folder is checked before the output folder is made, so a refused run leaves
  // nothing on disk.
  EXPECT_FALSE(stdfs::exists(tmp_ / "wyjscie"));
  EXPECT_EQ(postprocessor_refusal([&] { manager_.run("brak-pp", tmp_ / "link", tmp_ / "wyjscie"); }),
            "Postprocesor „brak-pp” nie jest zainstalowany.");
}

TEST_F(Generators, RunReportsPackageFailures) {
  add("own-error", "raises_error.py");
  add("wrong-type", "misbehaves.py");
  add("cam-only", "cam_only.py", {"nesting"});
  add("at-import", "raises_at_import.py");
  stdfs::path project = project_with({"A1"});
  struct Case {
    const char* id;
    std::string expected;
    // A program written before the failure that must still be there afterwards. Null means that
    // nothing is checked, not that the folder is empty.
    const char* left_behind;
  };
  // The text of own-error arrives as it is, while other Python exceptions get a prefix that tells
  // a failed call from a failed import. The module name is the id with its hyphen turned into an
  // underscore.
  const Case cases[] = {
      {"own-error", "Brak narzędzia T5 w tools.json.", "partial.nc"},
      {"wrong-type", "Postprocesor zwrócił nieprawidłowy wynik.", "A1.nc"},
      {"cam-only",
       "Postprocesor zakończył pracę błędem: module 'zelvaro_postprocessor_cam_only' has no attribute 'generate'",
       nullptr},
      {"at-import", "Błąd uruchomienia postprocesora: brak modułu maszyny", nullptr},
  };
  for (const auto& c : cases) {
    stdfs::path output = tmp_ / "out" / c.id;
    EXPECT_EQ(postprocessor_refusal([&] { manager_.run(c.id, project, output); }), c.expected);
    if (c.left_behind) {
      EXPECT_TRUE(stdfs::exists(output / c.left_behind)) << c.id;
    }
  }
  // None of the four failures got as far as the label binding.
  EXPECT_TRUE(calls_.empty());

  add("test-pp", "good.py");
  // Binding comes after the programs are written, so its failure is reported with a prefix saying
  // so, and the programs stay.
  binder_error_ = "Element 7 ma kilka programów CNC. Nie można wybrać jednego kodu QR.";
  EXPECT_EQ(postprocessor_refusal([&] { manager_.run("test-pp", project, tmp_ / "out" / "ok"); }),
            "Programy wygenerowano, ale aktualizacja etykiet nie powiodła się: Element 7 ma kilka programów CNC. "
            "Nie można wybrać jednego kodu QR.");
  EXPECT_TRUE(stdfs::exists(tmp_ / "out" / "ok" / "A1.nc"));
}

// A careless package returns extras that JSON has no form for; its programs still reach the labels.
TEST_F(Generators, RunLeavesOutResultValuesThatJsonCannotCarry) {
  // Bad values sit at three depths here: directly in the result, inside a list and inside a nested
  // dictionary, where one key is itself no string.
  add("extras", "", Value::array(), R"(
import datetime
from pathlib import Path

def generate(project_directory, output_directory, config_path):
    program = Path(output_directory) / "A1.nc"
    program.write_text("G0\n", encoding="utf-8")
    return {
        "files": [program, {1, 2}],
        "generated": 1,
        "created": datetime.date(2026, 12, 17),
        "tags": {"edge"},
        "machine": object(),
        "details": {"ok": 1, "when": datetime.datetime(2026, 12, 17), (1, 2): "tuple key"},
        "ratio": float("nan"),
    }
)");
  stdfs::path project = project_with({"A1"});
  const stdfs::path output = tmp_ / "out";
  Value result = manager_.run("extras", project, output);
  // Only the offending parts go: `files` loses the set and keeps the path as a string, `details`
  // keeps `ok`, and `created`, `tags`, `machine` and `ratio` vanish whole.
  const Value expected = {
      {"files", Value::array({(output / "A1.nc").string()})}, {"generated", 1}, {"details", {{"ok", 1}}}};
  EXPECT_EQ(result, expected) << result.dump();
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].result, expected);
}

// Order folders are named after the project, Polish letters included, whatever the locale.
TEST_F(Generators, PathsWithPolishLettersReachThePackageAndComeBack) {
  add("only-generate", "", Value::array(), kOnlyGenerate);
  const stdfs::path project = tmp_ / "Kuchnia_Łódź";
  stdfs::create_directories(project);
  const stdfs::path output = tmp_ / "Zlecenia" / "Kuchnia_—_Łódź" / "PROGRAMY_CNC" / "only-generate";
  Value result = manager_.run("only-generate", project, output);
  EXPECT_EQ(result["files"], Value::array({(output / "edge.nc").string()}));
  // The program holds the project path as Python saw it, written as UTF-8, so a match proves the
  // letters survived the way in; the `files` check covers the way back.
  EXPECT_EQ(zv::testing::read_text(output / "edge.nc"), project.string());
}

TEST_F(Generators, LoadingRunsTheVerifiedFileAnewEachTime) {
  add("cam-only", "cam_only.py", {"nesting"});
  Value first = manager_.run_cam("cam-only", project_, machine_, analyses_, tmp_ / "n1");
  Value second = manager_.run_cam("cam-only", project_, machine_, analyses_, tmp_ / "n2");
  // The fixture reports how often it was loaded. A rise of exactly one means the second call ran
  // the file again instead of reusing the first module.
  EXPECT_EQ(second["loads"].get<int>(), first["loads"].get<int>() + 1);
  EXPECT_EQ(second["module"], "zelvaro_postprocessor_cam_only");

  // A file changed between discovery and load fails the check and none of its code runs.
  auto installed = manager_.get("cam-only");
  // The altered file would create this marker as its first act, so its absence shows that no line
  // of it ran.
  stdfs::path marker = tmp_ / "ran";
  // Dumping the path as JSON gives a quoted and escaped string that is also a valid Python
  // literal.
  zv::testing::write_text(installed.entrypoint(), "open(" + Value(marker.string()).dump() +
                                                      ", 'w').close()\ndef generate_cam(**kw): return {}\n");
  EXPECT_EQ(postprocessor_refusal([&] { manager_.load_module(installed); }),
            "Plik postprocesora jest uszkodzony albo został zmieniony.");
  EXPECT_FALSE(stdfs::exists(marker));

  // A manifest that names another entry file by the time of the load: the verified file runs, under its own name.
  add("renamed", "cam_only.py", {"nesting"});
  // This record is read before the manifest changes, so it still names the old entry file.
  auto stale = manager_.get("renamed");
  // Defines its function only when run under the name nowy.py; executed under the old file's name,
  // it would define nothing.
  const std::string other = "if __file__.endswith('nowy.py'):\n    def generate_cam(**kw): return {}\n";
  zv::testing::write_text(stale.path / "nowy.py", other);
  Value manifest = zv::post::load_package_manifest(stale.path);
  manifest["entrypoint"] = "nowy.py";
  // The checksum is rewritten along with the name, otherwise the load would be refused as a
  // changed file.
  manifest["entrypoint_sha256"] = zv::crypto::sha256_hex(other);
  zv::testing::write_text(stale.path / "manifest.json", manifest.dump());
  EXPECT_TRUE(manager_.load_module(stale)->has_callable("generate_cam"));
}

TEST_F(Generators, FailedLoadsLeaveNoModuleBehind) {
  add("at-import", "raises_at_import.py");
  add("import-only", "import_only.py", {"drilling"});
  // The packages share one interpreter, so this one can look into `sys.modules` and report which
  // names are registered. The names to look for travel in the `project` argument.
  add("probe", "", {"nesting"}, R"(
import sys

def generate_cam(project, machine, analyses, output_directory, config_path):
    return {name: name in sys.modules for name in project["names"]})");
  EXPECT_EQ(postprocessor_refusal([&] { manager_.load_module(manager_.get("at-import")); }),
            "Błąd uruchomienia postprocesora: brak modułu maszyny");
  EXPECT_EQ(postprocessor_refusal([&] { manager_.load_module(manager_.get("import-only")); }),
            "Postprocesor nie udostępnia obsługiwanej funkcji generowania.");
  Value names = {{"names", {"zelvaro_postprocessor_at_import", "zelvaro_postprocessor_import_only"}}};
  Value seen = manager_.run_cam("probe", names, machine_, analyses_, tmp_ / "n");
  // The module that raised during import is gone again. The one whose code ran to its end stays
  // registered, although its load was refused for lacking a supported function.
  EXPECT_EQ(seen, Value({{"zelvaro_postprocessor_at_import", false}, {"zelvaro_postprocessor_import_only", true}}));
}

TEST_F(Generators, RunCamChecksCapabilityAndEntry) {
  // Entries are trimmed and lowercased, then must match in full, so "cam-nesting" fails. An empty
  // list or a bare string is refused too.
  const std::pair<Value, bool> capabilities[] = {
      {Value::array(), false},           {{" Nesting "}, true},     {{"CAM_NESTING"}, true}, {{"cam-nesting"}, false},
      {{"drilling", 1, nullptr}, false}, {Value("nesting"), false},
  };
  int n = 0;
  for (const auto& [caps, accepted] : capabilities) {
    // Each case gets its own id and output folder, so no earlier case can have created the folder
    // checked below.
    std::string id = "cap-" + std::to_string(n++);
    add(id, "good.py", caps);
    stdfs::path output = tmp_ / "cam" / id;
    std::string message = postprocessor_refusal([&] { manager_.run_cam(id, project_, machine_, analyses_, output); });
    // The helper returns an empty string when the call is not refused, which lets one comparison
    // cover both outcomes.
    EXPECT_EQ(message, accepted ? "" : "Wybrany postprocesor nie obsługuje programów nestingowych CAM.") << caps.dump();
    EXPECT_EQ(stdfs::exists(output), accepted) << caps.dump();
  }
  add("no-cam", "", {"nesting"}, kOnlyGenerate);
  EXPECT_EQ(postprocessor_refusal([&] { manager_.run_cam("no-cam", project_, machine_, analyses_, tmp_ / "nc"); }),
            "Postprocesor nie udostępnia funkcji generate_cam().");
  // A missing `generate_cam` is also noticed before the output folder is created.
  EXPECT_FALSE(stdfs::exists(tmp_ / "nc"));
}

TEST_F(Generators, RunCamPassesDataAndReturnsJsonValues) {
  add("test-pp", "good.py", {"cam_nesting"});
  Value result = manager_.run_cam("test-pp", project_, machine_, analyses_, tmp_ / "NESTING" / "test-pp");
  // Comparing the dumped text also fixes the order of the members and the form of the numbers, 1
  // staying whole beside 2.5. `tools` is 2 because `machine_` lists two.
  EXPECT_EQ(
      result.dump(),
      R"({"generated":2,"files":["P1.nc","P2.nc"],"project_name":"Kuchnia","tools":2,"numbers":[1,2.5,true,null]})");
  EXPECT_TRUE(stdfs::exists(tmp_ / "NESTING" / "test-pp" / "P2.nc"));

  add("own-error", "raises_error.py", {"nesting"});
  add("exits", "misbehaves.py", {"nesting"});
  EXPECT_EQ(postprocessor_refusal([&] { manager_.run_cam("own-error", project_, machine_, analyses_, tmp_ / "e"); }),
            "Płyta bez analizy.");
  // A package that asks the interpreter to exit only fails its own call.
  EXPECT_EQ(postprocessor_refusal([&] { manager_.run_cam("exits", project_, machine_, analyses_, tmp_ / "x"); }),
            "Postprocesor CAM zakończył pracę błędem: 3");
}

TEST_F(Generators, RunCamEdgeCallsItsEntryOrFallsBackToRun) {
  add("edge", "good.py", {"edge_machining"});
  add("own-error", "raises_error.py", {"drilling"});
  add("loop", "misbehaves.py", {"edge_drilling"});
  add("plain", "good.py");
  // The trailing blank and capitals are deliberate: the capability has to pass after trimming and
  // lowercasing.
  add("older", "", {"DRILLING "}, kOnlyGenerate);

  Value result = manager_.run_cam_edge("edge", project_, machine_, analyses_, tmp_ / "KRAWEDZIE" / "edge");
  EXPECT_EQ(result["generated"], 1);
  EXPECT_EQ(result["output_directory"], (tmp_ / "KRAWEDZIE" / "edge").string());
  // Here the text of raises_error.py gets the edge prefix, while `run` and `run_cam` hand on that
  // fixture's messages bare.
  EXPECT_EQ(
      postprocessor_refusal([&] { manager_.run_cam_edge("own-error", project_, machine_, analyses_, tmp_ / "e"); }),
      "Postprocesor krawędzi zakończył pracę błędem: Brak wierceń.");
  EXPECT_EQ(postprocessor_refusal([&] { manager_.run_cam_edge("loop", project_, machine_, analyses_, tmp_ / "l"); }),
            "Postprocesor krawędzi zwrócił nieprawidłowy wynik.");
  // Given an empty capability list, this call refuses the package, whereas `is_edge_postprocessor`
  // accepts such a manifest. The two rules are not interchangeable.
  EXPECT_EQ(postprocessor_refusal([&] { manager_.run_cam_edge("plain", project_, machine_, analyses_, tmp_ / "p"); }),
            "Wybrany postprocesor nie obsługuje obróbki krawędziowej.");

  // The package has no CAM edge function, so only its `generate` is left, and that needs a project
  // folder. Without the last argument the call is refused.
  EXPECT_EQ(postprocessor_refusal([&] { manager_.run_cam_edge("older", project_, machine_, analyses_, tmp_ / "o"); }),
            "Ten postprocesor krawędzi wymaga projektu zaimportowanego z Zelvaro. Nowsza paczka może obsługiwać "
            "projekty tworzone ręcznie w CAM.");
  stdfs::path source = project_with({"A1"});
  // With a source folder the call falls back to `generate`, which receives that folder, as the
  // content of edge.nc confirms.
  Value fallback = manager_.run_cam_edge("older", project_, machine_, analyses_, tmp_ / "o", source);
  EXPECT_EQ(fallback["generated"], 1);
  EXPECT_EQ(zv::testing::read_text(tmp_ / "o" / "edge.nc"), source.string());
  // The fallback binds labels as `run` does. The count is 1, so the direct edge call of the first
  // package did not bind any.
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].project, source);
  EXPECT_EQ(calls_[0].id, "older");
}

TEST_F(Generators, ImportCamEdgeOperations) {
  add("edge", "good.py", {"edge_drilling"});
  add("own-error", "raises_error.py", {"edge_drilling"});
  add("bad-result", "misbehaves.py", {"edge_drilling"});
  add("no-import", "", {"edge_drilling"}, kOnlyGenerate);
  add("plain", "good.py");

  // The source path has its "~" expanded before the package sees it, and no step here creates the
  // folder.
  Value result = manager_.import_cam_edge_operations("edge", project_, machine_, "~/zrodlo");
  EXPECT_EQ(result["imported"], 2);
  EXPECT_EQ(result["warnings"], Value({"uwaga"}));
  EXPECT_EQ(result["project"]["edge_source"], (zv::platform::home_dir() / "zrodlo").string());
  EXPECT_EQ(result["project"]["name"], "Kuchnia");

  // A package without an import function is no error: the project comes back unchanged with 0
  // imported and no warnings.
  Value neutral = manager_.import_cam_edge_operations("no-import", project_, machine_, tmp_ / "zrodlo");
  EXPECT_EQ(neutral, Value({{"project", project_}, {"imported", 0}, {"warnings", Value::array()}}));

  EXPECT_EQ(
      postprocessor_refusal([&] { manager_.import_cam_edge_operations("own-error", project_, machine_, tmp_.path()); }),
      "Import wierceń krawędziowych zakończył się błędem: Nie znaleziono wierceń.");
  EXPECT_EQ(postprocessor_refusal(
                [&] { manager_.import_cam_edge_operations("bad-result", project_, machine_, tmp_.path()); }),
            "Postprocesor zwrócił nieprawidłowy wynik importu wierceń krawędziowych.");
  EXPECT_EQ(
      postprocessor_refusal([&] { manager_.import_cam_edge_operations("plain", project_, machine_, tmp_.path()); }),
      "Wybrany postprocesor nie obsługuje obróbki krawędziowej.");

  // Only `project` is required of the result: extra members pass, a missing project does not.
  add("bare", "", {"edge_drilling"},
      "def generate(**kw): return {}\ndef import_cam_edge_operations(project, **kw): return {'project': project, "
      "'own': 1}\n");
  add("no-project", "", {"edge_drilling"},
      "def generate(**kw): return {}\ndef import_cam_edge_operations(**kw): return {'imported': 1}\n");
  // The result is passed on as it is: `own` stays, and the absent `imported` and `warnings` are
  // not filled in.
  EXPECT_EQ(manager_.import_cam_edge_operations("bare", project_, machine_, tmp_.path()),
            Value({{"project", project_}, {"own", 1}}));
  EXPECT_EQ(postprocessor_refusal(
                [&] { manager_.import_cam_edge_operations("no-project", project_, machine_, tmp_.path()); }),
            "Postprocesor zwrócił nieprawidłowy wynik importu wierceń krawędziowych.");
}

TEST_F(Generators, CallsFromSeveralThreadsAtOnce) {
  add("test-pp", "good.py", {"nesting"});
  std::vector<std::thread> threads;
  // Atomic because the three threads add to it at the same time.
  std::atomic<int> ok{0};
  for (int t = 0; t < 3; ++t) {
    // `t` is captured by value because the loop changes it while the threads run; the rest is
    // shared by reference and outlives them through the joins below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 4; ++i) {
        // Every call has its own output folder, such as t/2/3, so the threads share the manager
        // and the package but no files.
        Value r = manager_.run_cam("test-pp", project_, machine_, analyses_,
                                   tmp_ / "t" / std::to_string(t) / std::to_string(i));
        if (r["generated"] == 2) ++ok;
      }
    });
  }
  for (auto& th : threads) th.join();
  // 3 threads with 4 calls each, and every call must have reported both plates.
  EXPECT_EQ(ok.load(), 12);
}

#ifdef ZV_TEST_REAL_LABELS
// `run` with the production label binding of the program itself.
TEST(GeneratorLabels, RunBindsProgramsThroughTheProductionLabels) {
  // Built without the fixture, whose constructor would replace the production binder.
  TempDir tmp;
  PackageSpec spec;
  zv::testing::write_package(tmp / "root" / "test-pp", spec);
  PostprocessorManager manager(tmp / "root");

  // Without label data the binding leaves the project folder alone.
  stdfs::create_directories(tmp / "bez_etykiet");
  Value result = manager.run("test-pp", tmp / "bez_etykiet", tmp / "out1");
  EXPECT_EQ(result["generated"], 1);
  // The binder would record its programs in this file; with no label data it must not appear.
  EXPECT_FALSE(stdfs::exists(tmp / "bez_etykiet" / "CNC_PROGRAMS.json"));

  // Two programs for one element: the binding's refusal arrives with the run's prefix.
  stdfs::path project = tmp / "projekt";
  stdfs::create_directories(project);
  // Both codes belong to element 7, so the run writes 7.nc and 7_w.nc and the binder finds two
  // candidates for one label.
  zv::testing::write_text(project / "elementy.json", R"(["7", "7_w"])");
  zv::testing::write_text(project / "ETYKIETY_DANE.json", R"({"jobName": "Kuchnia", "labels": [
        {"part": {"number": 7, "dimensionsMm": [720, 560]},
         "info": {"files": {"labels": "ETYKIETY_80X80.pdf"}, "operations": {"nesting": "W"}}}]})");
  EXPECT_EQ(postprocessor_refusal([&] { manager.run("test-pp", project, tmp / "out2"); }),
            "Programy wygenerowano, ale aktualizacja etykiet nie powiodła się: Element 7 ma kilka programów CNC. "
            "Nie można wybrać jednego kodu QR.");
  // The refusal concerns the labels alone; the programs already written remain in the output
  // folder.
  EXPECT_TRUE(stdfs::exists(tmp / "out2" / "7_w.nc"));
}
#endif
