// Binding machine programs of a postprocessor run to the part labels of an import workspace.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <atomic>
#include <functional>
#include <thread>

#include "pdf_tools.h"
#include "zelvaro/fs/fs.h"
#include "zelvaro/labels/label_layout.h"
#include "zelvaro/labels/production_labels.h"

namespace zv::labels {
namespace {

using json::Value;
namespace stdfs = std::filesystem;
using zv::testing::read_text;
using zv::testing::write_text;

// One label entry of ETYKIETY_DANE.json.
Value label_entry(const Value& number, const std::string& labels_file = "ETYKIETY_80X80.pdf",
                  const Value& quantity = Value(1)) {
  // The template holds what a label page needs. Number, quantity and label file are filled in
  // below so that tests can vary them, also by type: a number may be text or an integer.
  Value e = Value::parse(R"({
    "part": {"objectName": "Bok lewy", "dimensionsMm": [720, 560], "material": "Biały", "thicknessMm": 18,
             "cabinetNumber": "S1", "bandedEdges": ["L"]},
    "info": {"files": {}, "operations": {"nesting": "W", "machinedEdges": "L"}}
  })");
  e["part"]["number"] = number;
  e["part"]["quantity"] = quantity;
  // The stored path is an absolute Windows path from the import. Just its last part decides the
  // name of the PDF written under ETYKIETY.
  e["info"]["files"]["labels"] = "C:\\import\\ETYKIETY\\" + labels_file;
  return e;
}

class ProgramLabels : public ::testing::Test {
 protected:
  // The font has to be set before the first label is drawn. The label data file is left out on
  // purpose, since its absence is a case of its own.
  void SetUp() override {
    set_label_font_path(testing::label_font_file());
    stdfs::create_directories(project);
    stdfs::create_directories(programs);
  }

  // The default job name contains a space and a slash, so the QR payloads show that both are
  // escaped: "Kuchnia 12/3" becomes Kuchnia%2012%2F3.
  void write_data(const Value& labels, const std::string& job = "Kuchnia 12/3") {
    Value data = Value::object();
    data["jobName"] = job;
    data["labels"] = labels;
    write_text(project / "ETYKIETY_DANE.json", json::write(data));
  }
  // The file must exist on disk, because listed files that are missing bind nothing. The tests do
  // not depend on its content.
  stdfs::path program(const std::string& name) {
    auto p = programs / name;
    write_text(p, "G0 X0\n");
    return p;
  }
  // Builds a postprocessor result with the "files" key alone, which makes the binding go by file
  // names. Tests of explicit binding add a "programs" key to it.
  static Value files_result(const std::vector<stdfs::path>& files) {
    Value r = Value::object();
    r["files"] = Value::array();
    for (const auto& f : files) r["files"].push_back(zv::fs::to_utf8(f));
    return r;
  }
  // Reads the file again on each call, so a test sees what its latest run wrote.
  Value bindings() { return Value::parse(read_text(project / "CNC_PROGRAMS.json"))["programs"]; }
  // Gives the bindings as "code=filename" in file order, so one comparison covers content, count
  // and order.
  std::vector<std::string> bound_names() {
    std::vector<std::string> out;
    for (const auto& b : bindings())
      out.push_back(b["element_code"].get<std::string>() + "=" + b["filename"].get<std::string>());
    return out;
  }
  // The update really runs here, so files written before the failure stay on disk and can be
  // checked afterwards. A run without an error gives a text that matches no expected message.
  std::string error_of(const Value& result) {
    try {
      update_program_labels(project, result, "pp");
    } catch (const std::exception& e) {
      return e.what();
    }
    return "<no error>";
  }
  stdfs::path pdf(const std::string& name = "ETYKIETY_80X80.pdf") { return project / "ETYKIETY" / name; }

  // Members are initialised in the order of declaration, and the two paths below are built from
  // this folder, so it has to come first.
  zv::testing::TempDir dir;
  stdfs::path project = dir / "Kuchnia";
  stdfs::path programs = dir / "Kuchnia" / "PROGRAMY";
};

// The label data file is what marks a folder as one to work on. Without it the call returns
// quietly, even though a program is listed, and writes neither the program list nor labels.
TEST_F(ProgramLabels, WithoutLabelDataNothingHappens) {
  update_program_labels(project, files_result({program("12.nc")}), "pp");
  EXPECT_FALSE(stdfs::exists(project / "CNC_PROGRAMS.json"));
  EXPECT_FALSE(stdfs::exists(project / "ETYKIETY"));
}

TEST_F(ProgramLabels, AdditionalMachiningFolderWorksInItsParent) {
  write_data(Value::array({label_entry("12")}));
  // The test does not create this subfolder. Its name is enough for the data to be read from, and
  // the results written to, the folder above it.
  update_program_labels(project / "Obrobki_DODATKOWE", files_result({program("12.nc")}), "pp");
  EXPECT_EQ(bound_names(), std::vector<std::string>{"12=12.nc"});
  EXPECT_TRUE(stdfs::is_regular_file(pdf()));
}

// A stem binds when it equals an element number or is that number with a suffix such as _w. If it
// fits two elements it binds to neither: "A_w" is both element A with the suffix and element A_w.
// The integer 7 is written to the list as text.
TEST_F(ProgramLabels, BindsByFileNameAndWritesTheProgramList) {
  write_data(Value::array({label_entry("12"), label_entry(7), label_entry("A"), label_entry("A_w")}));
  // The folder must exist for a path through "sub" and back up to be resolved on disk.
  stdfs::create_directories(programs / "sub");
  const auto p12 = program("12.nc");
  const auto p7 = program("7_w.nc");
  const auto capital = program("12_W.nc");  // case-sensitive: binds nothing
  const auto aw = program("A_w.nc");        // stem fits both A and A_w: binds nothing
  const auto other = program("notes.txt");
  update_program_labels(
      project, files_result({programs / "sub" / ".." / "7_w.nc", p12, capital, aw, other, programs / "missing.nc"}),
      "pakiet.pl");
  // JSON text of each path, as the writer escapes it (a Windows path's backslashes).
  const std::string canon7 = Value(zv::fs::to_utf8(stdfs::canonical(p7))).dump();
  const std::string canon12 = Value(zv::fs::to_utf8(stdfs::canonical(p12))).dump();
  // The exact text fixes the order of keys, the indentation and the missing final newline. Entries
  // follow the order of the listed files, so 7 comes before 12 although the labels have them the
  // other way round.
  EXPECT_EQ(read_text(project / "CNC_PROGRAMS.json"),
            zv::testing::platform_text("{\n  \"postprocessor\": \"pakiet.pl\",\n  \"programs\": [\n    {\n"
                                       "      \"element_code\": \"7\",\n      \"path\": " +
                                       canon7 +
                                       ",\n      \"filename\": \"7_w.nc\"\n    },\n    {\n"
                                       "      \"element_code\": \"12\",\n      \"path\": " +
                                       canon12 +
                                       ",\n"
                                       "      \"filename\": \"12.nc\"\n    }\n  ]\n}"));
  // A good run must not leave its temporary file beside the finished PDF.
  EXPECT_FALSE(stdfs::exists(stdfs::path(pdf()) += ".tmp"));
  EXPECT_FALSE(stdfs::exists(project / "ETYKIETY" / "ETYKIETY_80X80.pdf.tmp"));
}

TEST_F(ProgramLabels, RelativeAndLinkedFilesAreResolved) {
  write_data(Value::array({label_entry("12"), label_entry("7")}));
  ZV_LINUX_ONLY("symbolic links need a privilege on Windows and are not made under wine");
  program("12.nc");
  const auto target = program("program_7.nc");
  stdfs::create_symlink(target, programs / "7.nc");  // a link named for element 7, resolved to its target
  // The working directory belongs to the whole process, so it is put back by a destructor, which
  // also runs when an exception ends the test early. The old path is read on construction, so the
  // object must exist before the directory is changed.
  struct Cwd {
    stdfs::path old = stdfs::current_path();
    ~Cwd() { stdfs::current_path(old); }
  } restore;
  stdfs::current_path(programs);
  update_program_labels(project, files_result({"12.nc", "7.nc"}), "pp");
  // 12.nc is bound by its name; the link resolves to program_7.nc, whose stem names no element.
  EXPECT_EQ(bound_names(), std::vector<std::string>{"12=12.nc"});
  // A relative name is resolved against the working directory and stored as an absolute path.
  EXPECT_EQ(bindings()[0]["path"], zv::fs::to_utf8(stdfs::canonical(programs / "12.nc")));

  Value r = files_result({"7.nc"});
  // With an explicit entry the stem no longer matters. "./7.nc" and the listed "7.nc" resolve to
  // the same target, so the entry is accepted, and the stored filename is that of the target.
  r["programs"] = Value::parse(R"([{"element_code": "7", "path": "./7.nc"}])");
  update_program_labels(project, r, "pp");
  EXPECT_EQ(bound_names(), std::vector<std::string>{"7=program_7.nc"});
}

TEST_F(ProgramLabels, ExplicitProgramsDecideAlone) {
  write_data(Value::array({label_entry("12"), label_entry("13")}));
  const auto p12 = program("12.nc");
  const auto p13 = program("x13.nc");
  // This file exists but is not handed over under "files", so its rejection below comes from the
  // list and not from a missing file.
  const auto unlisted = program("13.nc");

  Value r = files_result({p12, p13});
  // An empty "programs" list still counts as present and switches off binding by name, so 12.nc
  // stays unbound although its stem fits.
  r["programs"] = Value::array();
  update_program_labels(project, r, "pp");
  EXPECT_TRUE(bindings().empty());

  // Of the four entries the first alone is kept. The second names an unlisted file, the third an
  // element without a label, and the fourth an unlisted path. The fourth also lacks its code but
  // raises no error, so the path is checked first.
  r["programs"] =
      Value::array({Value{{"element_code", 13}, {"path", zv::fs::to_utf8(p13)}},
                    Value{{"element_code", "13"}, {"path", zv::fs::to_utf8(unlisted)}},
                    Value{{"element_code", "99"}, {"path", zv::fs::to_utf8(p12)}}, Value{{"path", "/nope"}}});
  update_program_labels(project, r, "pp");
  EXPECT_EQ(bound_names(), std::vector<std::string>{"13=x13.nc"});

  // Here the path is a listed one, so the entry counts, and the missing code becomes an error that
  // names the key. A missing path is an error in the same way.
  r["programs"] = Value::array({Value{{"path", zv::fs::to_utf8(p12)}}});
  EXPECT_NE(error_of(r).find("element_code"), std::string::npos);
  r["programs"] = Value::parse(R"([{"element_code": "12"}])");
  EXPECT_NE(error_of(r).find("path"), std::string::npos);
}

// Both _w and _z are suffixes that bind to element 12, so it ends up with two programs while its
// label has room for one code. The program list is written with both before the error is raised;
// the element list and the label folder stay as they were.
TEST_F(ProgramLabels, SeveralProgramsOfOneElementStopAfterTheProgramList) {
  write_data(Value::array({label_entry("12")}));
  const std::string elements = "{\n  \"elements\": []\n}";
  write_text(project / "ELEMENTY_PRODUKCJA.json", elements);
  EXPECT_EQ(error_of(files_result({program("12_w.nc"), program("12_z.nc")})),
            "Element 12 ma kilka programów CNC. Nie można wybrać jednego kodu QR.");
  EXPECT_EQ(bindings().size(), 2u);
  EXPECT_EQ(read_text(project / "ELEMENTY_PRODUKCJA.json"), elements);
  EXPECT_FALSE(stdfs::exists(project / "ETYKIETY"));

  // The same file name bound twice counts as one program.
  Value r = files_result({programs / "12_w.nc"});
  const std::string twice = zv::fs::to_utf8(programs / "12_w.nc");
  r["programs"] =
      Value::array({Value{{"element_code", "12"}, {"path", twice}}, Value{{"element_code", "12"}, {"path", twice}}});
  update_program_labels(project, r, "pp");
  // Both rows stay in the program list; the check for several programs compares file names and
  // finds one.
  EXPECT_EQ(bindings().size(), 2u);
}

// Each map in "elements" gets a cnc_filename: the bound program, or empty text when there is none,
// which also clears an outdated name. An element without a label, such as 8, is treated alike, and
// a null label_metadata is replaced by a map. Entries that are not maps, unknown keys and the
// order of keys are kept.
TEST_F(ProgramLabels, UpdatesTheElementListKeepingEverythingElse) {
  write_data(Value::array({label_entry("12"), label_entry("7")}));
  write_text(project / "ELEMENTY_PRODUKCJA.json", R"({"order": "Łódź", "elements": [
    {"code": "12", "label_metadata": {"x": 1, "cnc_filename": "old.nc"}, "name": "Bok"},
    {"code": 7},
    "not a map",
    {"code": "8", "label_metadata": null}
  ], "tail": [1.5, true]})");
  update_program_labels(project, files_result({program("12.nc")}), "pp");
  EXPECT_EQ(read_text(project / "ELEMENTY_PRODUKCJA.json"), zv::testing::platform_text(R"({
  "order": "Łódź",
  "elements": [
    {
      "code": "12",
      "label_metadata": {
        "x": 1,
        "cnc_filename": "12.nc"
      },
      "name": "Bok"
    },
    {
      "code": 7,
      "label_metadata": {
        "cnc_filename": ""
      }
    },
    "not a map",
    {
      "code": "8",
      "label_metadata": {
        "cnc_filename": ""
      }
    }
  ],
  "tail": [
    1.5,
    true
  ]
})"));
  // An element without code is refused.
  write_text(project / "ELEMENTY_PRODUKCJA.json", R"({"elements": [{"name": "x"}]})");
  // The message has to name the missing key.
  EXPECT_NE(error_of(files_result({})).find("code"), std::string::npos);
}

// An empty list is different from a missing data file: both lists are still written. With no known
// elements 12.nc binds to nothing, so element 12 gets an empty program name, and no label folder
// is made.
TEST_F(ProgramLabels, EmptyLabelListWritesListsAndNoPdf) {
  write_data(Value::array());
  write_text(project / "ELEMENTY_PRODUKCJA.json", R"({"elements": [{"code": "12"}]})");
  update_program_labels(project, files_result({program("12.nc")}), "pp");
  EXPECT_EQ(read_text(project / "CNC_PROGRAMS.json"),
            zv::testing::platform_text("{\n  \"postprocessor\": \"pp\",\n  \"programs\": []\n}"));
  EXPECT_EQ(Value::parse(read_text(project / "ELEMENTY_PRODUKCJA.json"))["elements"][0]["label_metadata"],
            Value::parse(R"({"cnc_filename": ""})"));
  EXPECT_FALSE(stdfs::exists(project / "ETYKIETY"));
}

TEST_F(ProgramLabels, LabelPdfsPerFileWithOnePagePerUnitAndTheirPayloads) {
  ZV_REQUIRE_PDF_TOOLS();
  // Entries are grouped by their label file and keep their order within it. A.pdf gets two pages
  // for E7 and one for 13, although the entry for B.pdf stands between them; a quantity may also
  // be text.
  write_data(Value::array(
      {label_entry("E7", "A.pdf", Value(2)), label_entry("12", "B.pdf"), label_entry("13", "A.pdf", Value("1"))}));
  update_program_labels(project, files_result({program("E7.nc")}), "pp");
  testing::expect_qpdf_ok(pdf("A.pdf"));
  testing::expect_qpdf_ok(pdf("B.pdf"));
  EXPECT_EQ(testing::pdf_pages(pdf("A.pdf")), 3);
  EXPECT_EQ(testing::pdf_pages(pdf("B.pdf")), 1);
  const auto codes = testing::qr_payloads(pdf("A.pdf"), dir / "png");
  ASSERT_EQ(codes.size(), 3u);
  // A page of a bound element holds two codes: the program's file name, and a payload of format
  // mark, escaped job name, element number, nesting side and unit number. qr_payloads sorts the
  // codes of a page, so "E7.nc" comes before "ZV1".
  EXPECT_EQ(codes[0], (std::vector<std::string>{"E7.nc", "ZV1|Kuchnia%2012%2F3|E7|W|1"}));
  EXPECT_EQ(codes[1], (std::vector<std::string>{"E7.nc", "ZV1|Kuchnia%2012%2F3|E7|W|2"}));
  // Element 13 has no program, so its page holds the element payload alone and prints "Brak
  // programu" in the text checked below.
  EXPECT_EQ(codes[2], (std::vector<std::string>{"ZV1|Kuchnia%2012%2F3|13|W|1"}));
  const std::string text = testing::pdf_text(pdf("A.pdf"));
  for (const char* t : {"Zlecenie: Kuchnia 12/3", "Element: E7_w 1/2", "Element: E7_w 2/2", "Element: 13_w",
                        "Biały 18 mm", "Brak programu"}) {
    EXPECT_NE(text.find(t), std::string::npos) << t;
  }
}

// Null, empty text and an empty list mean one unit, and so does anything below 1. A fractional
// number is cut down, 2.7 to 2, but text must be a whole number once the spaces around it are
// removed, so "2.5" as text is refused. A list with content is refused too.
TEST_F(ProgramLabels, UnitCounts) {
  ZV_REQUIRE_TOOL("qpdf");
  struct Case {
    const char* quantity;
    int pages;  // -1: refused
  } cases[] = {{"3", 3},
               {"null", 1},
               {"0", 1},
               {"-2", 1},
               {"\"\"", 1},
               {"\" 2 \"", 2},
               {"2.7", 2},
               {"true", 1},
               {"[]", 1},
               {"\"2.5\"", -1},
               {"\"abc\"", -1},
               {"[1]", -1},
               {"\"99999999999999999999\"", -1},
               {"1e300", -1},
               // one page per unit: absurd counts are refused before anything is built
               {"10001", -1},
               {"1000000000", -1},
               {"\"5000000000\"", -1},
               {"1e12", -1},
               // far below 1 is still one unit, however many digits it has
               {"\"-99999999999999999999\"", 1},
               {"-1e300", 1},
               {"-1e19", 1}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.quantity);
    // Without this, the PDF of the previous case would still be there and break the check that a
    // refused quantity writes no file.
    stdfs::remove_all(project / "ETYKIETY");
    write_data(Value::array({label_entry("12", "Q.pdf", Value::parse(k.quantity))}));
    if (k.pages < 0) {
      EXPECT_NE(error_of(files_result({})).find("Element 12: nieprawidłowa liczba sztuk"), std::string::npos);
      EXPECT_FALSE(stdfs::exists(pdf("Q.pdf")));
    } else {
      update_program_labels(project, files_result({}), "pp");
      EXPECT_EQ(testing::pdf_pages(pdf("Q.pdf")), k.pages);
    }
  }
  // A missing quantity is one unit as well.
  Value entry = label_entry("12", "Q.pdf");
  entry["part"].erase("quantity");
  write_data(Value::array({entry}));
  update_program_labels(project, files_result({}), "pp");
  EXPECT_EQ(testing::pdf_pages(pdf("Q.pdf")), 1);
}

// Just the part after the last slash or backslash is used and shown in the message: "C:\import\"
// leaves nothing, "x/.." leaves "..". A colon is refused because Windows reads it as a drive or as
// a named stream of a file; a control character such as the tab is refused too.
TEST_F(ProgramLabels, LabelFileNamesMustBePlainNames) {
  struct Case {
    const char* stored;
    const char* shown;
  } cases[] = {{"", ""},
               {"C:\\import\\", ""},
               {".", "."},
               {"..", ".."},
               {"x/..", ".."},
               {"C:x.pdf", "C:x.pdf"},
               {"x.pdf:s", "x.pdf:s"},
               {"a\tb.pdf", "a\tb.pdf"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.stored);
    Value entry = label_entry("12");
    entry["info"]["files"]["labels"] = k.stored;
    write_data(Value::array({entry}));
    EXPECT_EQ(error_of(files_result({program("12.nc")})),
              std::string("Element 12: nieprawidłowa nazwa pliku etykiet „") + k.shown + "”.");
    // The label file name is checked after the program list has been written, so that list exists
    // despite the error.
    EXPECT_TRUE(stdfs::exists(project / "CNC_PROGRAMS.json"));
  }
  // Folders in the stored path are dropped: the file lands in ETYKIETY whatever they say.
  Value entry = label_entry("12");
  // Both kinds of separator are mixed here, and both must be understood on each system, or part of
  // the path would end up in the file name.
  entry["info"]["files"]["labels"] = "../../etc\\..\\evil.pdf";
  write_data(Value::array({entry}));
  update_program_labels(project, files_result({}), "pp");
  EXPECT_TRUE(stdfs::is_regular_file(pdf("evil.pdf")));
  // This is where the stored path would lead if it were followed from the label folder: two levels
  // above ETYKIETY is the temporary folder itself.
  EXPECT_FALSE(stdfs::exists(dir / "evil.pdf"));
  // A device name of Windows gets a file of its own, the same on every system.
  entry["info"]["files"]["labels"] = "con.pdf";
  write_data(Value::array({entry}));
  update_program_labels(project, files_result({}), "pp");
  // The underscore goes before the extension, because Windows reserves the name "con" whatever
  // extension follows it.
  EXPECT_TRUE(stdfs::is_regular_file(pdf("con_.pdf")));
  EXPECT_FALSE(stdfs::exists(pdf("con.pdf")));
}

TEST_F(ProgramLabels, BadLabelDataIsRefused) {
  const std::string bom = "\xEF\xBB\xBF";
  // Apart from the byte-order mark this is valid label data, so the refusal is due to the mark. It
  // comes before anything is written, and the message names the file.
  write_text(project / "ETYKIETY_DANE.json", bom + R"({"jobName": "x", "labels": []})");
  EXPECT_NE(error_of(files_result({})).find("ETYKIETY_DANE.json"), std::string::npos);
  EXPECT_FALSE(stdfs::exists(project / "CNC_PROGRAMS.json"));

  // Each edit damages one key of otherwise good data, and the message must name that key. The job
  // name has to be text, unlike an element number, which may also be an integer. A single
  // dimension is too few for a label.
  struct Case {
    const char* what;
    std::function<void(Value&)> edit;
  } cases[] = {
      {"jobName", [](Value& d) { d.erase("jobName"); }},
      {"jobName", [](Value& d) { d["jobName"] = 12; }},
      {"labels", [](Value& d) { d.erase("labels"); }},
      {"part", [](Value& d) { d["labels"][0].erase("part"); }},
      {"number", [](Value& d) { d["labels"][0]["part"].erase("number"); }},
      {"info", [](Value& d) { d["labels"][0].erase("info"); }},
      {"files", [](Value& d) { d["labels"][0]["info"].erase("files"); }},
      {"labels", [](Value& d) { d["labels"][0]["info"]["files"].erase("labels"); }},
      {"operations", [](Value& d) { d["labels"][0]["info"].erase("operations"); }},
      {"nesting", [](Value& d) { d["labels"][0]["info"]["operations"].erase("nesting"); }},
      {"dimensionsMm", [](Value& d) { d["labels"][0]["part"]["dimensionsMm"] = Value::array({600}); }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // The data is built anew in each round, so one edit cannot hide the effect of the next.
    Value data = Value::parse(R"({"jobName": "J"})");
    data["labels"] = Value::array({label_entry("12")});
    k.edit(data);
    write_text(project / "ETYKIETY_DANE.json", json::write(data));
    EXPECT_NE(error_of(files_result({})).find(k.what), std::string::npos);
  }

  // A byte-order mark in the element list stops the call after the program list; the list stays.
  write_data(Value::array({label_entry("12")}));
  write_text(project / "ELEMENTY_PRODUKCJA.json", bom + R"({"elements": []})");
  EXPECT_NE(error_of(files_result({program("12.nc")})).find("ELEMENTY_PRODUKCJA.json"), std::string::npos);
  EXPECT_EQ(read_text(project / "ELEMENTY_PRODUKCJA.json"), bom + R"({"elements": []})");
  // The program list is written before the element list is read, so the binding is there even
  // though the call failed.
  EXPECT_EQ(bound_names(), std::vector<std::string>{"12=12.nc"});
}

TEST_F(ProgramLabels, FailingPageKeepsTheOldPdfWhole) {
  write_data(Value::array({label_entry("12")}));
  update_program_labels(project, files_result({}), "pp");
  const std::string before = read_text(pdf());
  // A leftover temporary file must not stop a later run or be taken for a finished PDF.
  write_text(project / "ETYKIETY" / "ETYKIETY_80X80.pdf.tmp", "left by a crash");

  Value entry = label_entry("12");
  entry["part"]["thicknessMm"] = "18";  // a number as text fails the page
  write_data(Value::array({entry}));
  EXPECT_THROW(update_program_labels(project, files_result({}), "pp"), std::invalid_argument);
  // The old PDF must stay the same to the byte when a page fails, so a new one may replace it just
  // after it has been built in full.
  EXPECT_EQ(read_text(pdf()), before);

  // The next good run replaces the PDF and leaves no temporary file.
  write_data(Value::array({label_entry("12", "ETYKIETY_80X80.pdf", Value(2))}));
  update_program_labels(project, files_result({}), "pp");
  EXPECT_NE(read_text(pdf()), before);
  EXPECT_FALSE(stdfs::exists(project / "ETYKIETY" / "ETYKIETY_80X80.pdf.tmp"));
}

TEST_F(ProgramLabels, ConcurrentRunsOnOneFolderLeaveWholeFiles) {
  ZV_REQUIRE_TOOL("qpdf");
  write_data(Value::array({label_entry("12", "ETYKIETY_80X80.pdf", Value(5))}));
  write_text(project / "ELEMENTY_PRODUKCJA.json", R"({"elements": [{"code": "12"}]})");
  // The program file and the result are made before the threads start. The threads then share the
  // result for reading and compete just for the files the call writes.
  const auto result = files_result({program("12.nc")});
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      // An exception that leaves a thread's function ends the whole process, so it is caught and
      // counted here. The counter is atomic because several threads may raise it at once.
      try {
        update_program_labels(project, result, "pp");
      } catch (...) {
        ++failures;
      }
    });
  }
  // The threads use local variables by reference, so they must have finished before the results
  // are read and before the test returns.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  // Writes of several runs mixed in one file would fail the structure check or give another page
  // count than the five units ask for.
  testing::expect_qpdf_ok(pdf());
  EXPECT_EQ(testing::pdf_pages(pdf()), 5);
  // The element list is read and then written back by each run; it must still parse afterwards and
  // hold the bound program.
  EXPECT_EQ(
      Value::parse(read_text(project / "ELEMENTY_PRODUKCJA.json"))["elements"][0]["label_metadata"]["cnc_filename"],
      "12.nc");
}

}  // namespace
}  // namespace zv::labels
