#include "zelvaro/app/intake/palettecad_import.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "raw_zip.h"
#include "zelvaro/testing/testing.h"

namespace fs = std::filesystem;
using namespace zv::app;
using zv::testing::TempDir;
using zv::testing::write_text;

namespace {

// An export folder with one SVG drawing and its parts list.
struct Export {
  // Must stay the first member: the paths below are built from it, and members are initialised in
  // the order they are declared.
  TempDir dir;
  fs::path svg = dir / "svg";
  fs::path spec = dir / "spec.XML";
  // Only a path at this point. The folder is not created here, so a test can tell whether the
  // import got far enough to make it.
  fs::path root = dir / "import";
  // The drawing sits in a subfolder and has an upper-case extension, so runs succeed only if the
  // search goes into subfolders and ignores letter case.
  Export() {
    fs::create_directories(svg / "deep");
    write_text(svg / "deep" / "a.SVG", "<svg/>");
    write_text(spec, "<xml/>");
  }
  // Gives the start of the command line only: program, mode and optional source folder. The import
  // adds its own arguments after these.
  ImportOptions engine(const std::string& mode, std::string source = {}) const {
    ImportOptions o;
    o.engine_command = std::vector<std::string>{ZV_FAKE_SORTER, mode};
    if (!source.empty()) o.engine_command->push_back(source);
    return o;
  }
  PaletteCadImportResult run(const std::string& mode, const std::string& name = "Zlecenie 12") const {
    return run_palettecad_import(svg.string(), spec.string(), root.string(), name, engine(mode));
  }
  // Catches every std::exception, not just PaletteCadImportError, so refusals raised by the ZIP
  // reader reach the caller as text too.
  std::string error(const std::string& mode, const std::string& name = "Zlecenie 12") const {
    try {
      run(mode, name);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "<no error>";
  }
  // Everything under the export folder, relative, as a sorted list.
  std::vector<std::string> tree() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir.path()))
      out.push_back(fs::relative(e.path(), dir.path()).generic_string());
    // Directory iteration has no set order, so the list is sorted to keep it repeatable.
    std::sort(out.begin(), out.end());
    return out;
  }
};

}  // namespace

TEST(ProjectName, CleaningAndUniqueness) {
  // Runs of spaces, control characters and characters barred from file names shrink to one
  // underscore: in "Kuchnia  Nowak / 12" both the double space and " / " become "_". Dots, spaces
  // and underscores at the ends are dropped, and if nothing remains the fixed name is used.
  // Letters such as ą stay, unlike in safe_filename.
  struct Case {
    std::optional<std::string> in;
    std::string out;
  } cases[] = {{std::nullopt, "ZLECENIE_PALETTECAD"},
               {"", "ZLECENIE_PALETTECAD"},
               {" ._ . _", "ZLECENIE_PALETTECAD"},
               {"Kuchnia  Nowak / 12", "Kuchnia_Nowak_12"},
               {"a:_:b", "a_b"},
               {"Dąb. . ", "Dąb"},
               {"x\ty\u00a0z", "x_y_z"},
               {"a\x01<b>", "a_b"}};
  for (const auto& c : cases) EXPECT_EQ(safe_project_name(c.in), c.out) << c.in.value_or("<none>");

  TempDir d;
  // A name is taken if either a folder or a .zip of that name exists. The folder A_B pushes the
  // result to A_B_2, then A_B_2.zip pushes it to A_B_3.
  EXPECT_EQ(unique_project_name(d.path(), "A B"), "A_B");
  fs::create_directory(d / "A_B");
  EXPECT_EQ(unique_project_name(d.path(), "A B"), "A_B_2");
  write_text(d / "A_B_2.zip", "x");
  EXPECT_EQ(unique_project_name(d.path(), "A B"), "A_B_3");
  write_text(d / "C.zip", "x");
  EXPECT_EQ(unique_project_name(d.path(), "C"), "C_2");
}

TEST(EngineCommand, WordsQuotesAndFallback) {
  using V = std::vector<std::string>;
  // Quotes stay in the words, and they group text only at the start of a word. So "a'b c'" splits
  // at its space, while 'd e' holds together and ends at its closing quote, leaving f as a word of
  // its own.
  EXPECT_EQ(split_command_words("  a\tb\r\nc  "), (V{"a", "b", "c"}));
  EXPECT_EQ(split_command_words("\"C:\\Program Files\\x.exe\" --y"), (V{"\"C:\\Program Files\\x.exe\"", "--y"}));
  EXPECT_EQ(split_command_words("a'b c' 'd e'f"), (V{"a'b", "c'", "'d e'", "f"}));
  // A quote that is never closed is an error, not a word up to the end of the text.
  EXPECT_THROW(split_command_words("run 'open"), std::invalid_argument);

  TempDir app;
  // A variable of blanks counts as not set, so the lookup goes on to the engine folder, which does
  // not exist yet, and throws.
  zv::testing::set_env(kSorterCommandVariable, "   ");
  EXPECT_THROW(default_engine_command(app.path()), PaletteCadImportError);
  fs::create_directories(app / "engine");
  write_text(app / "engine" / kEngineName, "");
  EXPECT_EQ(default_engine_command(app.path()), (V{(app / "engine" / kEngineName).string()}));
  // The engine file still exists here, so this shows that the variable comes first.
  zv::testing::set_env(kSorterCommandVariable, "/opt/sorter --fast");
  EXPECT_EQ(default_engine_command(app.path()), (V{"/opt/sorter", "--fast"}));
  // The environment belongs to the whole process, so the variable is removed before other tests
  // run.
  zv::testing::unset_env(kSorterCommandVariable);
}

TEST(EngineOutput, SummaryIsTheFirstObjectThatParses) {
  // "{bad}" does not parse and is skipped, the next brace starts a valid object, and the later
  // {"c": 2} is never reached.
  EXPECT_EQ(summary_from_stdout("x {bad} {\"a\": {\"b\": 1}} {\"c\": 2}"), zv::json::parse(R"({"a": {"b": 1}})"));
  // Braces inside a string must not count as structure, so matching braces by number alone would
  // cut this object short.
  EXPECT_EQ(summary_from_stdout("{\"s\": \"}{\"} tail"), zv::json::parse(R"({"s": "}{"})"));
  // An array is not a summary, but an object inside it is.
  EXPECT_EQ(summary_from_stdout("[1, {\"in\": true}]"), zv::json::parse(R"({"in": true})"));
  EXPECT_EQ(summary_from_stdout("no objects { at all"), zv::json::Value::object());
  // CRLF and a lone CR both become LF, and a byte that is not valid UTF-8 becomes the replacement
  // character U+FFFD.
  EXPECT_EQ(decode_engine_output("a\r\nb\rc\xff"), "a\nb\nc\xEF\xBF\xBD");
}

// The scan gives what a reader that stops after one value finds at each "{" in turn: compared with trying
// every extent from every "{", over many short texts made of JSON pieces.
TEST(EngineOutput, SummaryMatchesTryingEveryExtent) {
  auto reference = [](const std::string& text) -> std::optional<zv::json::Value> {
    for (std::size_t start = text.find('{'); start != std::string::npos; start = text.find('{', start + 1)) {
      // The shortest extent that parses is the whole object, because no shorter prefix of an
      // object is complete JSON. Trying all of them is slow but plainly correct, and the texts are
      // short.
      for (std::size_t end = start + 1; end <= text.size(); ++end) {
        auto v = zv::json::try_parse(std::string_view(text).substr(start, end - start));
        if (v && v->is_object()) return *v;
      }
    }
    return std::nullopt;
  };
  // The pieces include broken strings, a brace within quotes and half objects, so joined at random
  // they give many near misses as well as valid objects.
  const char* pieces[] = {"{", "}",  "[",     "]",    "\"a\"",   "\"", ":",      ",",          "1",  " ", "\\",
                          "x", "\n", "\"{\"", "true", "{\"a\":", "{}", "\"b\"}", "{\"a\": 1}", "[{", "}]"};
  // A fixed seed gives the same texts on every run, so a failure can be repeated. The unsigned
  // arithmetic wraps by design, and the shift drops the low bits, which repeat quickly in such a
  // generator.
  std::uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  int found = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    const int count = 1 + static_cast<int>(next() % 10);
    for (int i = 0; i < count; ++i) text += pieces[next() % std::size(pieces)];
    const auto want = reference(text);
    found += want.has_value();
    ASSERT_EQ(summary_from_stdout(text), want.value_or(zv::json::Value::object())) << text;
  }
  // Guards the comparison itself: if hardly any text held an object, both sides would agree on
  // empty results and prove little. More than a tenth of the 4000 rounds must find one.
  EXPECT_GT(found, 400);
  // Objects nested past the reader's depth limit are passed over for the first one within it.
  std::string deep;
  for (int i = 0; i < 70; ++i) deep += "{\"k\": ";
  deep += "1";
  for (int i = 0; i < 70; ++i) deep += "}";
  const auto inner = summary_from_stdout(deep + " {\"z\": 0}");
  int levels = 0;
  // Counts the levels down to the number 1. A count equal to the limit shows that only the outer
  // objects too deep to read were skipped, and that the later {"z": 0} was not taken instead.
  for (const zv::json::Value* v = &inner; v->is_object(); v = &(*v)["k"]) ++levels;
  EXPECT_EQ(levels, zv::json::kMaxDepth);
}

TEST(Import, EngineArchiveIsUnpackedIntoTheWorkspace) {
  Export e;
  TempDir src;
  fs::create_directories(src / "DĄB_18" / "szafka");
  write_text(src / "DĄB_18" / "szafka" / "bok.DXF", "0\nEOF\n");
  write_text(src / "HDF_3" / "plecy.dxf", "0\nEOF\n");
  ImportOptions o = e.engine("ok", src.path().string());
  std::vector<std::string> statuses;
  o.status_callback = [&](const std::string& s) { statuses.push_back(s); };
  auto r = run_palettecad_import(e.svg.string(), e.spec.string(), e.root.string(), " Kuchnia / Nowak ", o);
  EXPECT_EQ(r.project_name, "Kuchnia_Nowak");
  // The result holds resolved paths, so the expected root is resolved too; otherwise a temporary
  // folder reached through a link would not match.
  EXPECT_EQ(r.project_directory, fs::weakly_canonical(e.root) / "Kuchnia_Nowak");
  EXPECT_EQ(r.nesting_directory, r.project_directory / "NESTING");
  EXPECT_TRUE(fs::is_regular_file(r.nesting_directory / "DĄB_18" / "szafka" / "bok.DXF"));
  EXPECT_TRUE(fs::is_regular_file(r.archive_path));
  EXPECT_EQ(r.labels_pdf, r.project_directory / "ETYKIETY" / "ETYKIETY_80X80.pdf");
  EXPECT_EQ(r.log_path, r.project_directory / "LOG.txt");
  EXPECT_EQ(r.additional_directory, r.project_directory / "OBROBKI_DODATKOWE");
  // The engine wrote none of these three documents, so their paths stay empty and the import still
  // succeeds.
  EXPECT_FALSE(r.specification_pdf || r.technical_specification_pdf || r.report_xlsx);
  // The first object that parses; "output" is the count of drawings because the engine gave none.
  EXPECT_EQ(*r.summary, zv::json::parse(R"({"labels": 5, "additionalOutput": 2, "output": 2})"));
  EXPECT_FALSE(statuses.empty());
  // The next import of the same order takes the next name.
  EXPECT_EQ(run_palettecad_import(e.svg.string(), e.spec.string(), e.root.string(), "Kuchnia Nowak", o).project_name,
            "Kuchnia_Nowak_2");
}

TEST(Import, InputsAreCheckedInOrderBeforeTheEngineRuns) {
  Export e;
  auto err = [&](const std::string& svg, const std::string& spec) {
    try {
      run_palettecad_import(svg, spec, e.root.string(), "x", e.engine("ok"));
    } catch (const PaletteCadImportError& x) {
      return std::string(x.what());
    }
    return std::string("<no error>");
  };
  TempDir empty;
  write_text(e.dir / "spec.txt", "");
  write_text(e.dir / ".xml", "");
  // The second argument is wrong as well, here and in the next check, so the message shows which
  // input is examined first.
  EXPECT_EQ(err((e.dir / "missing").string(), "nope"), "Wybrany folder SVG nie istnieje.");
  EXPECT_EQ(err(empty.path().string(), "nope"), "W wybranym folderze nie znaleziono plików SVG.");
  EXPECT_EQ(err(e.svg.string(), (e.dir / "nope.xml").string()), "Wybrany plik specyfikacji nie istnieje.");
  const std::string ext = "Specyfikacja PaletteCAD musi być plikiem Excel XML (.xml lub .xls).";
  EXPECT_EQ(err(e.svg.string(), (e.dir / "spec.txt").string()), ext);
  // The standard library reads ".xml" as a file name without an extension, so it is refused like
  // spec.txt.
  EXPECT_EQ(err(e.svg.string(), (e.dir / ".xml").string()), ext);
  // Refused inputs leave no trace: not even the import root is created.
  EXPECT_FALSE(fs::exists(e.root));
}

TEST(Import, EngineFailuresGiveTheOperatorsMessages) {
  Export e;
  const std::string fail = e.error("fail");
  ASSERT_EQ(fail.rfind("Silnik importu zakończył pracę błędem:\n", 0), 0u);
  // Of the 5000 characters on standard error only the last 1800 are kept. The closing E, checked
  // next, shows that it is the end of the text that survives.
  EXPECT_EQ(fail.size(), std::string("Silnik importu zakończył pracę błędem:\n").size() + 1800);
  EXPECT_EQ(fail.back(), 'E');
  EXPECT_EQ(e.error("none"), "Silnik importu nie utworzył archiwum wynikowego.");
  EXPECT_EQ(e.error("empty"), "Silnik importu utworzył puste archiwum.");
  EXPECT_EQ(e.error("nodxf"), "W wyniku importu nie znaleziono plików DXF do nestingu.");
  // The plain name was already taken: of the runs before this one, only "empty" writes an archive,
  // and that file blocks the name.
  EXPECT_TRUE(fs::is_regular_file(e.root / "Zlecenie_12_2" / "LOG.txt"));  // the workspace stays
  EXPECT_EQ(e.error("existing", "Dom"),
            "Folder wynikowy już istnieje: " + (fs::weakly_canonical(e.root) / "Dom").string());
  // The engine made this folder during its run, after the name had been chosen, so the import must
  // look again before unpacking and put nothing in it.
  EXPECT_TRUE(fs::is_empty(e.root / "Dom"));
  ImportOptions missing = e.engine("ok");
  missing.engine_command = std::vector<std::string>{"/nonexistent/sorter"};
  EXPECT_EQ(zv::testing::error_text<PaletteCadImportError>(
                [&] { run_palettecad_import(e.svg.string(), e.spec.string(), e.root.string(), "x", missing); }),
            "Nie można uruchomić silnika importu: No such file or directory");
}

TEST(Import, HostileArchivesAreRefusedAndNothingLeavesTheImportRoot) {
  struct Case {
    std::string mode;
    std::string message;  // empty: the ZIP reader's own refusal
  } cases[] = {
      {"slip", "Archiwum wynikowe zawiera niebezpieczną ścieżkę."},
      {"backslash", "Archiwum wynikowe zawiera niebezpieczną ścieżkę."},
      {"drive", "Archiwum wynikowe ma nieprawidłową strukturę projektu."},
      {"prefix", "Archiwum wynikowe ma nieprawidłową strukturę projektu."},
      {"link", "Archiwum wynikowe zawiera niedozwolony dowiązany plik."},
      {"sizelie", ""},
      {"bomb", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    Export e;
    // "Proj" needs no cleaning, so the workspace would be exactly root / "Proj".
    std::string message = e.error(c.mode, "Proj");
    if (c.message.empty()) {
      // The false size shows only when the data is read, so unpacking may have begun and the
      // absence of the folder is not checked here.
      EXPECT_NE(message.find("większy niż deklaruje"), std::string::npos) << message;
    } else {
      EXPECT_EQ(message, c.message);
      // Checked before anything is unpacked.
      EXPECT_FALSE(fs::exists(e.root / "Proj"));
    }
    // From the root "import", Proj/../../outside.txt would land beside it in the export folder,
    // which tree() covers.
    for (const auto& p : e.tree()) {
      EXPECT_TRUE(p == "import" || p.rfind("import/", 0) == 0 || p.rfind("svg", 0) == 0 || p == "spec.XML") << p;
      EXPECT_EQ(p.find("outside"), std::string::npos) << p;
    }
  }
}

TEST(Import, ArchiveChecksFollowTheEntryNames) {
  using zv::testing::RawEntry;
  TempDir d;
  // Every call writes the same a.zip, so an archive must be used before the next one is composed.
  auto archive = [&](std::vector<RawEntry> entries) {
    auto p = d / "a.zip";
    write_text(p, zv::testing::compose_zip(entries));
    return p;
  };
  const std::string unsafe = "Archiwum wynikowe zawiera niebezpieczną ścieżkę.";
  auto root = d / "root";
  fs::create_directory(root);
  // Any ".." part is refused, even one that stays inside the import root: it could reach another order's
  // files or the archive itself. Nothing is unpacked.
  for (const char* name : {"P/x/../y.dxf", "P/../INNE_ZLECENIE/ETYKIETY_DANE.json", "P/../a.zip", "P\\..\\P\\y"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(
        zv::testing::error_text<PaletteCadImportError>([&] {
          extract_archive(archive({RawEntry::stored("P/NESTING/a.dxf", "1"), RawEntry::stored(name, "2")}), root, "P");
        }),
        unsafe);
    // The first entry is harmless, yet it is not unpacked either: the names are all checked before
    // anything is written.
    EXPECT_TRUE(fs::is_empty(root));
  }
  // A link of the import root met after a folder that does not exist yet leads outside: refused, nothing
  // unpacked, nothing written outside. (Linux only: making a link needs a privilege on Windows.)
#ifndef _WIN32
  fs::create_directory(d / "outside");
  fs::create_directory_symlink(d / "outside", root / "skrot");
  EXPECT_EQ(zv::testing::error_text<PaletteCadImportError>([&] {
              extract_archive(
                  archive({RawEntry::stored("P/NESTING/a.dxf", "1"), RawEntry::stored("P/../skrot/x.dxf", "2")}), root,
                  "P");
            }),
            unsafe);
  EXPECT_FALSE(fs::exists(root / "P"));
  EXPECT_TRUE(fs::is_empty(d / "outside"));
  fs::remove(root / "skrot");
#endif
  // "." parts and backslashes are read as the entry's place.
  extract_archive(archive({RawEntry::stored("P/./y.dxf", "1"), RawEntry::stored("P\\z\\w.dxf", "2")}), root, "P");
  EXPECT_TRUE(fs::is_regular_file(root / "P" / "y.dxf"));
  // The text shows that the backslash name became folder z with file w.dxf, not one file with
  // backslashes in its name.
  EXPECT_EQ(zv::testing::read_text(root / "P" / "z" / "w.dxf"), "2");
  // A sibling folder whose name differs only in letter case is outside on this system.
  auto lower = d / "import";
  auto upper = d / "Import";
  fs::create_directory(upper);
  EXPECT_EQ(zv::testing::error_text<PaletteCadImportError>(
                [&] { extract_archive(archive({RawEntry::stored("Q/../../import/x", "1")}), upper, "Q"); }),
            "Archiwum wynikowe zawiera niebezpieczną ścieżkę.");
  EXPECT_FALSE(fs::exists(lower));
  // A non-ASCII project name needs the UTF-8 flag; without it the name reads as CP437.
  EXPECT_EQ(zv::testing::error_text<PaletteCadImportError>(
                [&] { extract_archive(archive({RawEntry::stored("Dąb/x.dxf", "1")}), upper, "Dąb"); }),
            "Archiwum wynikowe ma nieprawidłową strukturę projektu.");
  // An entry that is only the project name, stored as a file.
  EXPECT_EQ(zv::testing::error_text<PaletteCadImportError>(
                [&] { extract_archive(archive({RawEntry::stored("F", "1")}), upper, "F"); }),
            "W archiwum nie znaleziono oczekiwanego folderu projektu „F”.");
}

TEST(Import, TenThousandEntriesUnpack) {
  Export e;
  auto r = e.run("many");
  EXPECT_EQ((*r.summary)["output"], 10000);
  EXPECT_TRUE(fs::is_regular_file(r.nesting_directory / "MAT" / "p9999.dxf"));
}

// The program closes during an import: the engine's whole process group ends at once.
TEST(Import, StoppedImportEndsTheEngineWithItsChildren) {
  ZV_LINUX_ONLY("the engine stands in as a POSIX shell, its child watched through /proc");
  Export e;
  const fs::path pid_file = e.dir / "child.pid";
  ImportOptions o;
  // With sh -c the first argument after the script is $0, here the file for the child's process
  // id. What the import appends goes to later parameters that the script does not read.
  o.engine_command = std::vector<std::string>{"/bin/sh", "-c", "sleep 60 & echo $! > \"$0\"; wait", pid_file.string()};
  o.stop = std::make_shared<zv::platform::RunStop>();
  std::string message;
  // The import blocks until the engine ends, so it needs its own thread while this one waits and
  // then stops it.
  std::thread run([&] {
    message = zv::testing::error_text<PaletteCadImportError>(
        [&] { run_palettecad_import(e.svg.string(), e.spec.string(), e.root.string(), "x", o); });
  });
  const auto start = std::chrono::steady_clock::now();
  // Stopping before the child exists would prove nothing about children, so the test waits for the
  // file, at most 20 seconds.
  while (!fs::exists(pid_file) && std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The shell creates the file before echo fills it, so a short pause lets the number be written.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  o.stop->stop();
  run.join();
  // Read only after join(), so the two threads never use the string at the same time.
  EXPECT_EQ(message, "Import PaletteCAD został przerwany.");
  // The child sleeps for 60 seconds, so finishing within 20 shows that the import did not wait for
  // it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  const std::string child = zv::testing::read_text(pid_file);
  // The grandchild is gone (or a zombie waiting for its reaper), not sleeping on.
  const fs::path stat = fs::path("/proc") / child.substr(0, child.find('\n')) / "stat";
  std::string state;
  // A killed process can take a moment to disappear, so its state is polled for about two seconds.
  // In the stat file the state letter follows the name in brackets, which is why ") Z" marks a
  // zombie.
  for (int i = 0; i < 200; ++i) {
    state = fs::exists(stat) ? zv::testing::read_text(stat) : "";
    if (state.empty() || state.find(") Z") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(state.empty() || state.find(") Z") != std::string::npos) << state;
}

TEST(Import, HangingEngineIsKilledWithItsChildrenAtTheTimeLimit) {
  Export e;
  ImportOptions o = e.engine("hang");
  // Shortens the limit for the test; the wording of the message does not depend on it.
  o.timeout = std::chrono::milliseconds(500);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(zv::testing::error_text<PaletteCadImportError>(
                [&] { run_palettecad_import(e.svg.string(), e.spec.string(), e.root.string(), "x", o); }),
            "Import PaletteCAD przekroczył limit 30 minut.");
  // The engine's child holds the output pipes open and sleeps for 600 seconds. If only the engine
  // were killed, reading the pipes to their end would run far beyond 8 seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
}
