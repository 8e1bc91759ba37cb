// The application object's operations on the project, its plates, elements and machine.
#include <gtest/gtest.h>

#include <functional>
#include <future>

#include "../cam/kitchen_plates.h"
#include "server_support.h"
#include "zelvaro/cam/fingerprint.h"
#include "zelvaro/cam/storage.h"
#include "zelvaro/fs/fs.h"
#include "zelvaro/json/json.h"
#include "zelvaro/platform/paths.h"
#include "zelvaro/text/number_format.h"

namespace zv::cam::testing {
namespace {

using server::CamApplication;
using zv::testing::error_text;

// Message expected when a request's base_revision does not match the stored one. It is compared as
// a whole string, so a change of wording in the application has to be made here too.
const std::string kConflict = "Projekt został zmieniony w innym oknie. Odśwież dane przed zapisem.";

// Gives each test its own temporary directory, a fake engine and an application over both. Members
// are destroyed in reverse order, so app goes first, while the engine object and the data
// directory still exist; keep it declared last.
class CamApp : public ::testing::Test {
 protected:
  zv::testing::TempDir temp;
  FakeEngine fake;
  std::unique_ptr<CamApplication> app;

  // The store lives in the data folder under temp. Tests that build a second application or Store
  // on the same folder pick up the project saved there by the first one.
  void SetUp() override {
    app = std::make_unique<CamApplication>(Store(temp / "data"), nullptr, std::nullopt, std::nullopt, fake.engine());
  }
  // Reads the number afresh on each call. An accepted save raises it by one, so a value held
  // across a save is stale for the next request.
  long long rev() const { return app->store().project()["revision"].get<long long>(); }
  // Returns a reference into the live store, not a snapshot. A test that compares before and after
  // has to copy it into a Value first.
  const Value& project() const { return app->store().project(); }
  // Takes the revision at the moment of the call, so build the request right before sending it.
  // One built before another save would be refused as a conflict.
  Value plate_request(const std::string& name = "Płyta") const {
    return Value{{"base_revision", rev()}, {"width", 2800},   {"height", 2070},
                 {"name", name},           {"thickness", 18}, {"material", "Biały"}};
  }
  // Relies on a new plate being appended at the end of the list, and copies the id out as a string
  // so that it outlives later changes to the project.
  std::string add_plate(const std::string& name = "Płyta") {
    app->add_plate(plate_request(name));
    return project()["plates"].back()["id"].get<std::string>();
  }
  // The default 600 x 400 is above the default machine's part minimums and fits the 2800 x 2070
  // plate. No operations are sent; the application makes the contour itself.
  Value element_request(const std::string& plate_id, double w = 600, double h = 400) const {
    return Value{{"base_revision", rev()},
                 {"plate_id", plate_id},
                 {"name", "Bok"},
                 {"width", w},
                 {"height", h},
                 {"x", 0},
                 {"y", 0}};
  }
  // Saving a plate is what approves it: on success the plate gets a fingerprint and is locked
  // against further edits.
  void approve(const std::string& plate_id) {
    app->save_plate(Value{{"base_revision", rev()}, {"plate_id", plate_id}});
  }
  template <class F>
  std::string cam_error(F&& f) {
    // Yields the message of the CamError that f throws, or the text "<no error>" when f completes.
    // Success therefore has to be compared with that text, since it is not an empty string.
    // Conflict refusals are read through here as well.
    return error_text<CamError>(std::forward<F>(f));
  }
};

// The revision may come as an integer or as a floating number of equal value. A boolean, a text or
// null is refused as a conflict, even where the text spells the right number.
TEST_F(CamApp, BaseRevisionMustBeTheStoredNumber) {
  add_plate();  // revision 1
  const long long r = rev();
  struct Case {
    Value revision;
    bool accepted;
  };
  // In the accepted rows the value serves to choose the number form, integer or floating; the loop
  // puts the current revision in its place. The refused rows are sent as they are. With r = 1 the
  // two accepted rows bring the revision to 3, so the text row, r + 2, is "3": it equals the
  // stored number and is refused for its type.
  const Case cases[] = {{Value(r), true},
                        {Value(static_cast<double>(r) + 1.0), true},
                        {Value(true), false},
                        {Value(std::to_string(r + 2)), false},
                        {Value(), false}};
  long long expected = r;
  for (const auto& c : cases) {
    Value req = plate_request();
    if (c.accepted)
      req["base_revision"] = c.revision.is_number_float() ? Value(static_cast<double>(rev())) : Value(rev());
    else
      req["base_revision"] = c.revision;
    const std::string error = cam_error([&] { app->add_plate(req); });
    if (c.accepted) {
      EXPECT_EQ(error, "<no error>") << c.revision.dump();
      ++expected;
    } else {
      EXPECT_EQ(error, kConflict) << c.revision.dump();
    }
    // Checked after accepted and refused requests alike: an accepted one adds exactly one, a
    // refused one leaves the number where it was.
    EXPECT_EQ(rev(), expected);
  }
  // A stale revision wins over every other fault of the request.
  Value bad = plate_request();
  // A boolean width is refused on its own with a range or type message, so getting ConflictError
  // here shows that the revision is looked at first. A request with no base_revision at all counts
  // as stale.
  bad.erase("base_revision");
  bad["width"] = true;
  EXPECT_THROW(app->add_plate(bad), ConflictError);
}

// The revision runs on across projects instead of starting again at zero, so a window that still
// holds the old project's number cannot save into the new one.
TEST_F(CamApp, NewProjectChecksTheNameAndKeepsCounting) {
  add_plate();
  const std::string old_id = project()["id"];
  const long long r = rev();
  // Spaces alone leave nothing after trimming, 181 characters are one over the limit, and null
  // counts as no text. The newline at the end of "Szafa\n" is refused rather than trimmed away, so
  // the check for control characters looks at the text as it was sent.
  const std::pair<Value, std::string> refused[] = {
      {Value("   "), "Nazwa projektu: wymagany tekst (maks. 180 znaków)."},
      {Value(std::string(181, 'a')), "Nazwa projektu: wymagany tekst (maks. 180 znaków)."},
      {Value("Sza\tfa"), "Nazwa projektu: niedozwolone znaki sterujące."},
      {Value("Szafa\n"), "Nazwa projektu: niedozwolone znaki sterujące."},
      {Value(), "Nazwa projektu: wymagany tekst (maks. 180 znaków)."},
  };
  // The capture names the binding again because lambdas could not capture structured bindings
  // directly before C++20.
  for (const auto& [name, message] : refused)
    EXPECT_EQ(cam_error([&, &name = name] { app->new_project(Value{{"name", name}, {"base_revision", r}}); }), message);
  // Five refusals have used up no revision, so r is still the right base for the request that
  // follows.
  EXPECT_EQ(rev(), r);

  const Value state = app->new_project(Value{{"name", "  Kuchnia Nowa  "}, {"base_revision", r}});
  EXPECT_EQ(state["project"]["name"], "Kuchnia Nowa");
  EXPECT_EQ(state["project"]["plates"], Value::array());
  EXPECT_EQ(state["project"]["machine_id"], "machine-default");
  EXPECT_NE(state["project"]["id"], old_id);
  EXPECT_EQ(state["project"]["revision"], r + 1);
  // Starting a new project leaves the file of the previous one in place under its own id.
  EXPECT_TRUE(std::filesystem::exists(app->store().project_path(Value(old_id))));
}

// Storing a project identical to the current one still counts as a save. The id has to stay that
// of the active project, and a value that is not an object is reported as an unsupported project
// version.
TEST_F(CamApp, UpdateProjectKeepsTheIdAndCountsEverySave) {
  add_plate();
  Value edited = project();
  const Value state = app->update_project(Value{{"project", edited}, {"base_revision", rev()}});
  EXPECT_EQ(state["project"]["revision"], edited["revision"].get<long long>() + 1);
  // Copied again because the save above moved the revision; apart from the id, this is the stored
  // project unchanged.
  edited = project();
  edited["id"] = "inny-projekt";
  EXPECT_EQ(cam_error([&] {
              app->update_project(Value{{"project", edited}, {"base_revision", rev()}});
            }),
            "Zmiana identyfikatora aktywnego projektu nie jest dozwolona.");
  EXPECT_EQ(cam_error([&] {
              app->update_project(Value{{"project", 5}, {"base_revision", rev()}});
            }),
            "Nieobsługiwana wersja projektu CAM.");
}

// The plate is approved before the project is copied, so the copy carries a fingerprint. Import
// has to drop it and unlock the plate, because an approval given elsewhere does not count in this
// installation, and it also replaces the project id.
TEST_F(CamApp, ImportedProjectGetsANewIdAndNoApprovals) {
  const std::string plate_id = add_plate();
  app->add_element(element_request(plate_id));
  approve(plate_id);
  Value foreign = project();
  foreign["id"] = "z-innej-instalacji";
  const Value state = app->import_project(Value{{"project", foreign}, {"base_revision", rev()}});
  const Value& imported = state["project"];
  EXPECT_NE(imported["id"], "z-innej-instalacji");
  ASSERT_EQ(imported["plates"].size(), 1u);
  EXPECT_EQ(imported["plates"][0]["saved_fingerprint"], "");
  EXPECT_EQ(imported["plates"][0]["locked"], false);
}

TEST_F(CamApp, ExportWritesTheProjectWithWindowsLineEnds) {
  add_plate("Płyta Łódź");
  const Value first = app->export_project(Value::object());
  const std::filesystem::path path = zv::fs::from_utf8(first["project_path"].get<std::string>());
  // The export goes to a fixed name in the store's directory, so a later export replaces the
  // earlier one.
  EXPECT_EQ(path, app->store().directory() / "projekt.zvcam.json");
  const std::string text = zv::testing::read_text(path);
  EXPECT_EQ(text, server::project_text(project(), "\r\n"));
  EXPECT_EQ(text.substr(text.size() - 3), "}\r\n");
  // Holds when the first line feed directly follows a carriage return. For a text that begins
  // "{\r\n" both sides are 2; a bare line feed earlier in the text would make the left side
  // smaller.
  EXPECT_EQ(text.find("\n", 0), text.find("\r\n") + 1);
  EXPECT_NE(text.find("Płyta Łódź"), std::string::npos);
  // Parsing the exported text gives back the project in memory, its revision included, so
  // exporting does not count as a save.
  EXPECT_EQ(zv::json::parse(text), project());
  // The second export runs over an existing file: the bytes come out the same, and no file with
  // the ".nowy" ending stays beside it.
  app->export_project(Value::object());
  EXPECT_EQ(zv::testing::read_text(path), text);
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".nowy"));
}

TEST_F(CamApp, FolderChoiceStartsInAnExistingFolderAndRunsOutsideTheLock) {
  std::vector<std::filesystem::path> starts;
  // Stands in for the system dialog: it records the folder the application proposes and answers at
  // once. The captured vector lives to the end of the test, as does the use of this chooser.
  app->set_folder_chooser([&](const std::filesystem::path& start, const std::shared_ptr<zv::platform::RunStop>&) {
    starts.push_back(start);
    return std::string("/wybrany/folder");
  });
  zv::testing::write_text(temp / "plik.txt", "x");
  // Null stands for a request without the member. It is followed by an empty text, blanks, a value
  // that is not text, a path to a plain file and a path that does not exist. The last one is an
  // existing folder with blanks around it, which are trimmed off.
  const Value currents[] = {Value(),
                            Value(""),
                            Value("  "),
                            Value(false),
                            Value((temp / "plik.txt").string()),
                            Value((temp / "brak").string()),
                            Value(" " + temp.path().string() + " ")};
  for (const auto& c : currents) {
    Value req = Value::object();
    if (!c.is_null()) req["current"] = c;
    EXPECT_EQ(app->select_output_directory(req)["path"], "/wybrany/folder");
  }
  ASSERT_EQ(starts.size(), 7u);
  // The first six offers name no existing folder, so the dialog starts in the home directory; the
  // seventh is used as given, without its blanks.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(starts[i], zv::platform::home_dir()) << i;
  EXPECT_EQ(starts[6], temp.path());

  app->set_folder_chooser(
      [](const std::filesystem::path&, const std::shared_ptr<zv::platform::RunStop>&) { return std::string(); });
  // An empty answer from the chooser is passed on as an empty path and is not treated as an error.
  EXPECT_EQ(app->select_output_directory(Value::object())["path"], "");
  // The return type is spelled out because the body only throws; it would otherwise be deduced as
  // void and not fit a chooser that returns a string.
  app->set_folder_chooser(
      [](const std::filesystem::path&, const std::shared_ptr<zv::platform::RunStop>&) -> std::string {
        throw std::runtime_error("brak programu");
      });
  EXPECT_EQ(cam_error([&] { app->select_output_directory(Value::object()); }),
            "Nie udało się otworzyć wyboru folderu: brak programu");

  // While the dialog is open, an edit from another request completes.
  std::promise<void> opened, closed;
  // Shared so that the chooser can wait on it by reference while the test keeps the promise and
  // decides when the dialog ends.
  auto closed_future = closed.get_future().share();
  app->set_folder_chooser([&](const std::filesystem::path&, const std::shared_ptr<zv::platform::RunStop>&) {
    // Tells the test that the chooser is running. A promise can be set once, so this chooser must
    // be called a single time.
    opened.set_value();
    closed_future.wait();
    return std::string("/x");
  });
  auto dialog = std::async(std::launch::async, [&] { return app->select_output_directory(Value::object()); });
  // Without this wait the edit could run before the dialog opens, and the test would pass without
  // showing anything about the lock.
  opened.get_future().wait();
  auto edit = std::async(std::launch::async, [&] { add_plate(); });
  // If the application held its lock during the dialog, the edit could not finish and the wait
  // would run out after ten seconds. The expectation does not end the test, so the dialog is
  // released below in that case too and both threads can finish.
  EXPECT_EQ(edit.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  closed.set_value();
  EXPECT_EQ(dialog.get()["path"], "/x");
}

// Checks the order of refusals (type of the content, then an empty file), and that a reply carries
// the warnings of its own import rather than those of earlier ones.
TEST_F(CamApp, DxfImportChecksContentFirstAndReportsWarningsOnce) {
  for (const Value& content : {Value(), Value(7), Value::array({"0"})}) {
    // Revision 999 is stale here, yet the message is about the content: a missing or non-text
    // content is reported before the revision is compared.
    Value req = {{"base_revision", 999}};
    if (!content.is_null()) req["content"] = content;
    EXPECT_EQ(cam_error([&] { app->import_dxf(req); }), "Brak treści DXF.") << content.dump();
  }
  EXPECT_EQ(cam_error([&] {
              app->import_dxf(Value{{"content", ""}, {"base_revision", rev()}});
            }),
            "Plik DXF jest pusty.");
  // Without a filename the plate is called "plyta". The warnings member is present as an empty
  // list even when there is nothing to report.
  Value state = app->import_dxf(Value{{"content", "0\nEOF"}, {"base_revision", rev()}});
  EXPECT_EQ(state["import_warnings"], Value::array());
  EXPECT_EQ(state["project"]["plates"].back()["name"], "plyta");
  // The plate takes its name from the last part of the path without the extension, with
  // backslashes counted as separators: C:\Zlecenia\BIAŁY_18.dxf gives BIAŁY_18.
  state =
      app->import_dxf(Value{{"content", "WARN"}, {"filename", "C:\\Zlecenia\\BIAŁY_18.dxf"}, {"base_revision", rev()}});
  EXPECT_EQ(state["import_warnings"], Value::array({"Pominięto tekst."}));
  EXPECT_EQ(state["project"]["plates"].back()["name"], "BIAŁY_18");
  // Two accepted imports on a project that began at revision 0; the four refused ones added
  // nothing.
  EXPECT_EQ(state["project"]["revision"], 2);
}

TEST_F(CamApp, HundredPlatesIsTheLimit) {
  Value full = project();
  // Fills the project through one update instead of a hundred requests. Exactly 100 plates are
  // accepted; the limit stops the next one, whether imported or added by hand.
  for (int i = 0; i < 100; ++i) {
    full["plates"].push_back(Value{{"id", "p" + std::to_string(i)},
                                   {"name", "P"},
                                   {"width", 100},
                                   {"height", 100},
                                   {"thickness", 18},
                                   {"material", "M"},
                                   {"elements", Value::array()}});
  }
  app->update_project(Value{{"project", full}, {"base_revision", rev()}});
  const long long r = rev();
  EXPECT_EQ(cam_error([&] {
              app->import_dxf(Value{{"content", "x"}, {"base_revision", r}});
            }),
            "Projekt może mieć maks. 100 płyt.");
  EXPECT_EQ(cam_error([&] { app->add_plate(plate_request()); }), "Projekt może mieć maks. 100 płyt.");
  // An empty file is reported as empty even when the project is full, so the content is checked
  // before the number of plates.
  EXPECT_EQ(cam_error([&] { app->import_dxf(Value{{"content", ""}, {"base_revision", r}}); }), "Plik DXF jest pusty.");
  EXPECT_EQ(rev(), r);
}

// Covers the bounds of each field, the order in which they are checked, and the defaults a plate
// gets when the request leaves a member out.
TEST_F(CamApp, AddPlateFieldsInTheirOrder) {
  struct Case {
    const char* field;
    Value value;
    std::string error;
  };
  // An empty error means the request is accepted. Numbers may come as text, as in "2800", but not
  // as booleans. Both ends of the thickness range, 0.1 and 100, are allowed, while 0.05 is not.
  // The member called height is reported under the label "Długość płyty".
  const Case cases[] = {
      {"width", Value("2800"), ""},
      {"width", Value(0.5), "Szerokość płyty: dozwolony zakres 1–100000."},
      {"width", Value(true), "Szerokość płyty: oczekiwano liczby, nie wartości logicznej."},
      {"height", Value(100001), "Długość płyty: dozwolony zakres 1–100000."},
      {"thickness", Value(0.05), "Grubość płyty: dozwolony zakres 0.1–100."},
      {"thickness", Value(0.1), ""},
      {"thickness", Value(100), ""},
      {"name", Value(" "), "Nazwa płyty: wymagany tekst (maks. 180 znaków)."},
      {"material", Value("a\tb"), "Materiał: niedozwolone znaki sterujące."},
  };
  for (const auto& c : cases) {
    Value req = plate_request();
    req[c.field] = c.value;
    const std::string error = cam_error([&] { app->add_plate(req); });
    EXPECT_EQ(error, c.error.empty() ? "<no error>" : c.error) << c.field << " " << c.value.dump();
  }
  // Width and name are both wrong and the width is the one reported: checking stops at the first
  // failure, and the sizes come before the texts.
  Value both = plate_request();
  both["width"] = 0;
  both["name"] = "";
  EXPECT_EQ(cam_error([&] { app->add_plate(both); }), "Szerokość płyty: dozwolony zakres 1–100000.");

  // The grain member is read by truthiness: null, false and 0 give false, while 1 and any
  // non-empty text give true, so the text "false" turns the grain on.
  const std::pair<Value, bool> grains[] = {
      {Value(), false}, {Value(false), false}, {Value(0), false}, {Value("false"), true}, {Value(1), true}};
  for (const auto& [grain, expected] : grains) {
    Value req = plate_request();
    req["grain"] = grain;
    app->add_plate(req);
    EXPECT_EQ(project()["plates"].back()["grain"], expected) << grain.dump();
  }
  // Leaving grain out differs from sending null: an absent member means true, an explicit null
  // means false.
  app->add_plate(plate_request());
  const Value& plate = project()["plates"].back();
  EXPECT_EQ(plate["grain"], true);
  EXPECT_EQ(plate["source"], "Projekt ręczny");
  EXPECT_EQ(plate["operation_order_mode"], "automatic");
  EXPECT_EQ(plate["elements"], Value::array());
  EXPECT_EQ(plate["saved_fingerprint"], "");
}

// The plate is looked up before the fields are read, so a request with both an unknown plate and a
// bad width is answered with the plate message. A plate id that is a number is handled as unknown,
// not as an error of type.
TEST_F(CamApp, AddElementChecksThePlateThenTheFields) {
  const std::string plate_id = add_plate();
  struct Case {
    const char* field;
    Value value;  // null: member left out
    std::string error;
  };
  const Case cases[] = {
      {"width", Value(0.5), "Szerokość elementu: dozwolony zakres 1–100000."},
      {"x", Value(), "Pozycja X: wpisz liczbę."},
      {"y", Value(true), "Pozycja Y: oczekiwano liczby, nie wartości logicznej."},
      {"name", Value("   "), "Nazwa elementu: wymagany tekst (maks. 180 znaków)."},
      {"name", Value("Bok\tlewy"), "Nazwa elementu: niedozwolone znaki sterujące."},
      {"plate_id", Value("brak"), "Nie znaleziono płyty."},
      {"plate_id", Value(7), "Nie znaleziono płyty."},
  };
  for (const auto& c : cases) {
    Value req = element_request(plate_id);
    if (c.value.is_null())
      req.erase(c.field);
    else
      req[c.field] = c.value;
    // Adds a second reason for refusal, a width below 1, so that the expected message proves which
    // check runs first.
    if (std::string(c.field) == "plate_id") req["width"] = 0.5;  // the plate is looked up first
    EXPECT_EQ(cam_error([&] { app->add_element(req); }), c.error) << c.field;
  }
  Value req = element_request(plate_id);
  // A number sent as text is stored as a number, and the blanks around the name are trimmed before
  // it is stored.
  req["width"] = "12.5";
  req["name"] = " Bok ";
  const Value state = app->add_element(req);
  const Value& element = state["project"]["plates"][0]["elements"].back();
  EXPECT_EQ(element["name"], "Bok");
  EXPECT_EQ(element["width"], 12.5);
  // A manual element gets one contour operation by itself. Its depth of 18 is the thickness the
  // plate was made with, and that number appears in the layer name as well.
  ASSERT_EQ(element["operations"].size(), 1u);
  EXPECT_EQ(element["operations"][0]["layer"], "KONTUR_D6_Z18");
  EXPECT_EQ(element["operations"][0]["depth"], 18);
  EXPECT_EQ(element["operations"][0]["tool_id"], "T1");
}

TEST_F(CamApp, ElementLimitAndApprovedPlatesStoreNothing) {
  const std::string plate_id = add_plate();
  Value full = project();
  // Exactly 500 elements are still accepted by the update; the next one added is refused and the
  // revision stays.
  for (int i = 0; i < 500; ++i) full["plates"][0]["elements"].push_back(manual_element("E", 10, 10, 0, 0, 18));
  app->update_project(Value{{"project", full}, {"base_revision", rev()}});
  const long long r = rev();
  EXPECT_EQ(cam_error([&] { app->add_element(element_request(plate_id)); }), "Płyta może mieć maks. 500 elementów.");
  EXPECT_EQ(rev(), r);

  // The element limit is per plate, so a second plate in the same project still takes an element.
  // Once that plate is approved, adding to it is refused with the plate's name in the message.
  const std::string second = add_plate("Druga");
  app->add_element(element_request(second));
  approve(second);
  const long long approved_rev = rev();
  EXPECT_EQ(cam_error([&] { app->add_element(element_request(second)); }),
            "Arkusz „Druga” jest zatwierdzony i nie może być zmieniony. Wprowadź poprawkę na nowym, "
            "niezatwierdzonym arkuszu.");
  EXPECT_EQ(rev(), approved_rev);
}

// The requests that make a plate or an element or resize one read their numbers from the field limits table
// that the page reads too: at a bound a value is not refused for its range (a request may still fail for its
// own reasons), a step outside is refused with the table's label and bounds.
TEST_F(CamApp, RequestNumbersAreBoundedAsTheFieldTableSays) {
  // The limits are read from the source tree and not repeated here, so a changed bound in the
  // table is tested without touching this file.
  const Value table =
      zv::json::parse(zv::testing::read_text(zv::testing::source_dir() / "zelvaro_cam/limits/field_limits.json"));
  const std::string plate_id = add_plate();
  // An empty table would let the loop below pass without testing anything.
  ASSERT_FALSE(table["requests"].empty());
  for (const auto& item : table["requests"].items()) {
    const std::string key = item.key();
    // A key is the request name and the member joined by a dot, cut at the first dot:
    // add_plate.width gives add_plate and width.
    const std::string request = key.substr(0, key.find('.'));
    const std::string member = key.substr(key.find('.') + 1);
    const Value& f = item.value();
    const double min = f["min"].get<double>();
    const double max = f["max"].get<double>();
    // Built in the application's own wording, with an en dash between the bounds. A label
    // "Szerokość płyty" with 1 and 100000 gives "Szerokość płyty: dozwolony zakres 1–100000."
    const std::string range = f["label"].get<std::string>() + ": dozwolony zakres " + zv::text::general(min) +
                              "\u2013" + zv::text::general(max) + ".";
    // Builds a new request per value because accepted ones are saved and raise the revision; a
    // reused request would then fail as a conflict and hide the range check.
    const auto refusal = [&](double v) {
      Value req;
      if (request == "add_plate")
        req = plate_request();
      else if (request == "add_element")
        req = element_request(plate_id);
      else
        req = Value{{"base_revision", rev()}, {"plate_id", plate_id}, {"element_id", "e"}, {"width", 300},
                    {"height", 200},          {"spacing", 10},        {"name", "Półka"}};
      req[member] = v;
      return cam_error([&] {
        if (request == "add_plate")
          app->add_plate(req);
        else if (request == "add_element")
          app->add_element(req);
        else if (request == "resize_element")
          app->resize_element(req);
        else
          ADD_FAILURE() << "no request " << request;
      });
    };
    // At the bounds the result only has to differ from the range message: the request may succeed
    // or fail for another reason. One step outside, the message must match exactly.
    for (const double v : {min, max}) EXPECT_NE(refusal(v), range) << key << " " << v;
    for (const double v : {min - 1, max + 1}) EXPECT_EQ(refusal(v), range) << key << " " << v;
  }
}

// Replaces two engine functions with recorders to see what the application passes on: converted
// numbers, trimmed texts and the defaults for members left out.
TEST_F(CamApp, ResizeAndGeometryEditsHandTheirFieldsOn) {
  const std::string plate_id = add_plate();
  Value seen;
  server::CamEngine engine = fake.engine();
  // Returns the project unchanged, which the application accepts and saves as an ordinary result,
  // so the revision still goes up.
  engine.resize_element_and_repack = [&](const Value& project, const std::string& p, const std::string& e, double w,
                                         double h, double spacing, const Value& updates) {
    seen = Value{{"plate", p}, {"element", e}, {"w", w}, {"h", h}, {"spacing", spacing}, {"updates", updates}};
    return project;
  };
  // The engine edits the project in place and hands back a function that takes the edit back.
  // Nothing is changed here, so that function has nothing to do.
  engine.edit_geometry = [&](Value&, const std::string& p, const std::string& e, const std::string& op,
                             const std::string& action, const Value& data, const LimitCounts&) -> Store::Undo {
    seen = Value{{"plate", p}, {"element", e}, {"operation", op}, {"action", action}, {"data", data}};
    return [] {};
  };
  // The altered engine needs a new application. It opens the same data folder, so the plate added
  // before is still there.
  app = std::make_unique<CamApplication>(Store(temp / "data"), nullptr, std::nullopt, std::nullopt, engine);
  Value resize = {{"base_revision", rev()}, {"plate_id", plate_id}, {"element_id", 12},
                  {"width", 300},           {"height", "200"},      {"name", " Półka "}};
  app->resize_element(resize);
  // The numeric element id 12 reaches the engine as the text "12". With spacing left out the
  // engine gets 10, and the updates carry rotation 0 and an empty edge_banding.
  EXPECT_EQ(seen["element"], "12");
  EXPECT_EQ(seen["spacing"], 10.0);
  EXPECT_EQ(seen["updates"], (Value{{"name", "Półka"}, {"rotation", 0}, {"edge_banding", Value::object()}}));
  // The resize above was saved, so the request needs the new revision before it can be used again.
  resize["base_revision"] = rev();
  resize["spacing"] = 100.5;
  EXPECT_EQ(cam_error([&] { app->resize_element(resize); }), "Odstęp elementów: dozwolony zakres 0–100.");
  resize["spacing"] = 100;
  // Leaves three things wrong at once: no name, an unknown plate and a width under 0.1. The width
  // is reported first, and once it is corrected the name. The plate comes after both, the reverse
  // of adding an element.
  resize.erase("name");
  resize["plate_id"] = "brak";
  resize["width"] = 0.05;
  EXPECT_EQ(cam_error([&] { app->resize_element(resize); }), "Szerokość elementu: dozwolony zakres 0.1–100000.");
  resize["width"] = 300;
  EXPECT_EQ(cam_error([&] { app->resize_element(resize); }), "Nazwa elementu: wymagany tekst (maks. 180 znaków).");

  const long long r = rev();
  // Action and operation_id are left out and data is an array. The engine receives empty texts and
  // an empty object, and the edit is saved as one revision.
  app->edit_geometry(
      Value{{"base_revision", r}, {"plate_id", plate_id}, {"element_id", "e"}, {"data", Value::array({1})}});
  EXPECT_EQ(seen["action"], "");
  EXPECT_EQ(seen["operation"], "");
  EXPECT_EQ(seen["data"], Value::object());
  EXPECT_EQ(rev(), r + 1);
}

// Vector edits change the stored project in place: a refused edit, whatever refuses it, leaves the project in
// memory and its file byte for byte as they were; a success is the next revision, written whole.
TEST(CamEditRoute, RefusedEditsLeaveTheStoredProjectByteIdentical) {
  RunningServer srv;
  // Takes the application lock because requests are handled on the server's threads. The project
  // is copied out as text, so the comparison later does not depend on the live object.
  const auto stored = [&] {
    std::lock_guard guard(srv.app().lock());
    return zv::json::write(srv.app().store().project());
  };
  const auto file = [&] {
    std::lock_guard guard(srv.app().lock());
    return zv::testing::read_text(srv.app().store().project_path(srv.app().store().project()["id"]));
  };
  std::vector<std::string> plates;
  for (const char* name : {"Robocza", "Zatwierdzona"}) {
    srv.post_json("/api/add-plate", Value{{"base_revision", srv.revision()},
                                          {"width", 2800},
                                          {"height", 2070},
                                          {"name", name},
                                          {"thickness", 18},
                                          {"material", "Biały"}});
    // The guard ends with the loop body, so the lock is free again before the next request is
    // posted; a request handler needs it to make progress.
    std::lock_guard guard(srv.app().lock());
    plates.push_back(srv.app().store().project()["plates"].back()["id"]);
  }
  for (const auto& plate : plates) {
    ASSERT_EQ(srv.post_json("/api/add-element", Value{{"base_revision", srv.revision()},
                                                      {"plate_id", plate},
                                                      {"name", "Bok"},
                                                      {"width", 600},
                                                      {"height", 400},
                                                      {"x", 20},
                                                      {"y", 20}})
                  .status,
              200);
  }
  // Approves the second plate and leaves the first one open, giving index 0 for edits that may
  // succeed and index 1 for edits stopped by the lock.
  ASSERT_EQ(srv.post_json("/api/save-plate", Value{{"base_revision", srv.revision()}, {"plate_id", plates[1]}}).status,
            200);
  std::vector<std::string> elements;
  {
    std::lock_guard guard(srv.app().lock());
    for (const auto& plate : srv.app().store().project()["plates"]) elements.push_back(plate["elements"][0]["id"]);
  }
  // Takes the plate by index and edits that plate's own element unless another id is given. The
  // revision is read for each call, so a refusal is never just a stale number.
  const auto edit = [&](std::size_t plate, const std::string& action, const Value& data, std::string element = "") {
    return srv.post_json("/api/edit-geometry", Value{{"base_revision", srv.revision()},
                                                     {"plate_id", plates[plate]},
                                                     {"element_id", element.empty() ? elements[plate] : element},
                                                     {"action", action},
                                                     {"data", data}});
  };
  const Value offset = {{"distance", 5}};
  struct Case {
    std::size_t plate;
    const char* action;
    Value data;
    const char* element;
    std::string message;
  };
  // Refusals from different stages: unknown action, unknown element, locked plate, too few points,
  // an outline that crosses itself, and an empty result. The last insets a 600 x 400 element by
  // 400 per side; 600 - 800 and 400 - 800 are both negative, so no geometry is left.
  const Case refused[] = {
      {0, "bogus", offset, "", "Nieznane narzędzie edycji geometrii."},
      {0, "offset", offset, "brak", "Nie znaleziono elementu."},
      {1, "offset", offset, "", "Zatwierdzony arkusz jest zablokowany. Utwórz nową wersję roboczą."},
      {0, "update_points", Value{{"target", "outline"}, {"points", Value::parse("[[0,0],[100,0]]")}}, "",
       "Punkty geometrii: wymagane 3\u20132000 punktów."},
      {0, "update_points", Value{{"target", "outline"}, {"points", Value::parse("[[0,0],[100,100],[100,0],[0,100]]")}},
       "", "Bok: obrys przecina się lub ma zerową powierzchnię."},
      {0, "offset", Value{{"distance", -400}}, "", "Operacja utworzyła pustą geometrię."},
  };
  for (const auto& c : refused) {
    // Memory, file and revision are all captured before the edit, so a change that is made and
    // only partly taken back shows up in one of the three.
    const std::string before = stored();
    const std::string on_disk = file();
    const long long revision = srv.revision();
    const HttpReply reply = edit(c.plate, c.action, c.data, c.element);
    EXPECT_EQ(reply.status, 400) << c.action;
    EXPECT_EQ(reply.json()["error"], c.message) << c.action;
    EXPECT_EQ(stored(), before) << c.message;
    EXPECT_EQ(file(), on_disk) << c.message;
    EXPECT_EQ(srv.revision(), revision) << c.message;
  }
  // A stale revision is a conflict, with nothing changed either.
  const std::string before = stored();
  // One behind the stored revision and otherwise a valid edit. It gets status 409, which lets a
  // client tell a conflict from the 400 of a refused edit.
  Value stale = {{"base_revision", srv.revision() - 1},
                 {"plate_id", plates[0]},
                 {"element_id", elements[0]},
                 {"action", "offset"},
                 {"data", offset}};
  EXPECT_EQ(srv.post_json("/api/edit-geometry", stale).status, 409);
  EXPECT_EQ(stored(), before);

  const long long revision = srv.revision();
  const HttpReply done = edit(0, "offset", offset);
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(srv.revision(), revision + 1);
  // After a success the file holds the same text as memory, so the edit was written in full.
  EXPECT_EQ(file(), stored());
  // An offset of 5 moves the outline outwards on both sides: 600 + 2 * 5 = 610.
  EXPECT_EQ(done.json()["project"]["plates"][0]["elements"][0]["width"], 610.0);
  // The approved plate must come through an edit of its neighbour unchanged; it is compared with
  // the text taken before the edit.
  EXPECT_EQ(zv::json::parse(stored())["plates"][1], zv::json::parse(before)["plates"][1]);
}

TEST_F(CamApp, ApprovalNeedsACleanAnalysisAndCanBeRepeated) {
  const std::string empty_id = add_plate("Pusta");
  // A plate with no active operations cannot be approved, and the analysis message is passed on
  // behind a fixed prefix.
  EXPECT_EQ(cam_error([&] { approve(empty_id); }), "Płyta ma błędy: Brak aktywnych obróbek nestingu do symulacji.");
  Value broken = element_request(empty_id);
  // The name is the one thing that sets this element apart from the one approved below; the fake
  // engine answers it with errors. The refusal joins four of them with " | ".
  broken["name"] = "Błąd geometrii";
  app->add_element(broken);
  EXPECT_EQ(cam_error([&] { approve(empty_id); }), "Płyta ma błędy: Błąd 1 | Błąd 2 | Błąd 3 | Błąd 4");
  EXPECT_EQ(cam_error([&] {
              app->save_plate(Value{{"base_revision", rev()}, {"plate_id", "brak"}});
            }),
            "Nie znaleziono płyty.");

  const std::string plate_id = add_plate("Dobra");
  app->add_element(element_request(plate_id));
  const long long r = rev();
  approve(plate_id);
  Value state = app->state();
  // Refers into state, so it must not be read after state is assigned again further down. It also
  // keeps the values of the first approval for comparison with the second.
  const Value& plate = state["project"]["plates"][1];
  EXPECT_EQ(plate["saved"], true);
  EXPECT_EQ(plate["locked"], true);
  // The stored fingerprint can be recomputed from the plate alone, which is how a later change to
  // its content is noticed.
  EXPECT_EQ(plate["saved_fingerprint"], plate_fingerprint(project()["plates"][1], Value::object()));
  const std::string first_time = plate["approved_at"];
  // The approval time ends in a zero offset, so it is written in UTC whatever the machine's time
  // zone.
  EXPECT_EQ(first_time.substr(first_time.size() - 6), "+00:00");
  EXPECT_EQ(rev(), r + 1);
  // Approving an unchanged plate again is accepted and gives the same fingerprint, but it still
  // counts as a save.
  approve(plate_id);
  EXPECT_EQ(project()["plates"][1]["saved_fingerprint"], plate["saved_fingerprint"]);
  EXPECT_EQ(rev(), r + 2);
  EXPECT_EQ(state["project"]["plates"][0]["saved"], false);
  EXPECT_EQ(state["project"]["plates"][0]["locked"], false);

  // A plate whose content no longer matches its approval shows as locked but not saved.
  Value changed = project();
  changed["plates"][1]["elements"][0]["x"] = 55.0;
  app = std::make_unique<CamApplication>(Store(temp / "data"), nullptr, std::nullopt, std::nullopt, fake.engine());
  // Puts the altered project straight into the store, past the application's own operations, so
  // that the content no longer matches the fingerprint it carries. The cast is needed because
  // store() gives const access.
  const_cast<Store&>(app->store()).set_project(changed);
  state = app->state();
  EXPECT_EQ(state["project"]["plates"][1]["saved"], false);
  EXPECT_EQ(state["project"]["plates"][1]["locked"], true);
}

TEST_F(CamApp, AFailedWriteLeavesThePreviousProjectInMemory) {
  const std::string plate_id = add_plate();
  app->add_element(element_request(plate_id));
  // A full copy, since project() refers to the live store and would otherwise be compared with
  // itself.
  const Value before = project();
  // Throws at a named step inside the save, imitating a disk error midway. The hook is set for the
  // process and not for this application, so it has to be removed below or later saves would fail
  // too.
  detail::set_save_step_hook([](std::string_view step, const std::filesystem::path&) {
    if (step == "save-written") throw std::runtime_error("dysk pełny");
  });
  EXPECT_THROW(app->new_project(Value{{"name", "Nowy"}, {"base_revision", rev()}}), std::runtime_error);
  EXPECT_EQ(project(), before);
  EXPECT_THROW(approve(plate_id), std::runtime_error);
  EXPECT_EQ(project(), before);
  // A vector edit made in place is taken back.
  const Value element_id = project()["plates"][0]["elements"][0]["id"];
  // Unlike the two operations above, this one changes the stored project itself before saving, so
  // the failure has to be answered by undoing the change.
  EXPECT_THROW(
      app->edit_geometry(Value{{"base_revision", rev()},
                               {"plate_id", plate_id},
                               {"element_id", element_id},
                               {"action", "insert_point"},
                               {"data", Value{{"target", "outline"}, {"segment_index", 0}, {"distance", 300}}}}),
      std::runtime_error);
  // Compares written text rather than values, so the form of the numbers and the order of the
  // members must also be restored.
  EXPECT_EQ(zv::json::write(project()), zv::json::write(before));
  detail::set_save_step_hook(nullptr);
  // The reply made for the edit while its files were written is not kept for the project that stayed.
  EXPECT_EQ(Value(app->state_reply()), app->state());
  // The next edit writes the project that memory holds.
  add_plate("Po awarii");
  // Opens the folder as a restart would. It finds the old id with two plates, so the failed new
  // project did not become the active one on disk and the edit after the failure was saved.
  Store reopened(temp / "data");
  EXPECT_EQ(reopened.project()["id"], before["id"]);
  EXPECT_EQ(reopened.project()["plates"].size(), 2u);
}

// An element is small when its shorter side is under the smaller minimum or its longer side is
// under the larger one, whichever way it is turned.
TEST_F(CamApp, StateMarksSmallElementsAgainstTheMachineMinimums) {
  // The default machine: minimum part width 100, height 80 (smaller 80, larger 100).
  const std::string plate_id = add_plate();
  // The second four are the first four turned by 90 degrees. 70 x 300 fails on 70 < 80 and 85 x 95
  // on 95 < 100. 80 x 100 meets both limits exactly and passes, as does 90 x 120.
  const std::pair<double, double> sizes[] = {{70, 300}, {85, 95}, {80, 100}, {90, 120},
                                             {300, 70}, {95, 85}, {100, 80}, {120, 90}};
  for (const auto& [w, h] : sizes) app->add_element(element_request(plate_id, w, h));
  const Value state = app->state();
  const Value& elements = state["project"]["plates"][0]["elements"];
  Value expected = Value::array();
  // Indexes of the two failing sizes in both orientations; the ids are expected in the order of
  // the elements.
  for (int i : {0, 1, 4, 5}) expected.push_back(elements[i]["id"]);
  EXPECT_EQ(state["project"]["plates"][0]["small_elements"], expected);
  EXPECT_TRUE(state["project"]["plates"][0].contains("groups"));
  EXPECT_EQ(state["project"]["plates"][0]["remainder"]["requires_trim"], false);
  // Asking twice with no change in between gives an equal state.
  EXPECT_EQ(app->state(), state);
  EXPECT_EQ(state["postprocessors"], Value::array());
  EXPECT_EQ(state["capabilities"], (Value{{"machine_export", false},
                                          {"review_package", true},
                                          {"edge_machining", true},
                                          {"direct_project_output", false},
                                          {"output_project_directory", nullptr}}));
}

// The reply text is made from the stored project and kept per plate; it must stay the compact text of state()
// with the operation's members and "ok" after it, whatever changed since the last reply.
TEST_F(CamApp, StateReplyTextIsTheStateWrittenCompactly) {
  // Checks one reply in two forms, as a value and as text. The expected text is made by appending
  // the operation's members and then the trailing ones to a fresh state, in the order the reply
  // writes them. No operation may run between the reply and this call, or the fresh state would be
  // a later one.
  const auto expect_state_text = [&](const server::StateReply& reply, const char* what) {
    Value expected = app->state();
    for (auto it = reply.extra->begin(); it != reply.extra->end(); ++it) expected[it.key()] = it.value();
    EXPECT_EQ(Value(reply), expected) << what;
    expected["ok"] = true;
    expected["csrf"] = "żeton";
    EXPECT_EQ(reply.text(Value{{"ok", true}, {"csrf", "żeton"}}), zv::json::write(expected, zv::json::Layout::Compact))
        << what;
  };
  expect_state_text(app->state_reply(), "blank project");
  // Typographic quotes and Polish letters in a name check that text kept per plate is written the
  // same way as the full state.
  const std::string first = add_plate("Płyta „pierwsza”");
  const std::string second = add_plate("Druga");
  for (const auto& plate : {first, second}) {
    app->add_element(element_request(plate, 600, 400));
    expect_state_text(app->add_element(element_request(plate, 90, 120)), "small element added");
  }
  const std::string element = project()["plates"][0]["elements"][0]["id"].get<std::string>();
  // Replaces the outline with a rectangle 400 high. The widths used, 650 and then 700, both differ
  // from the previous one, so kept text that was not renewed would show.
  const auto move = [&](const std::string& plate, const std::string& id, double width = 650) {
    return app->edit_geometry(
        Value{{"base_revision", rev()},
              {"plate_id", plate},
              {"element_id", id},
              {"action", "update_points"},
              {"data", {{"target", "outline"}, {"points", {{0, 0}, {width, 0}, {width, 400}, {0, 400}}}}}});
  };
  expect_state_text(move(first, element), "outline edited in place");
  approve(second);
  expect_state_text(app->state_reply(), "plate approved");
  EXPECT_FALSE(
      cam_error([&] { move(second, project()["plates"][1]["elements"][0]["id"].get<std::string>()); }).empty());
  expect_state_text(app->state_reply(), "edit of the approved plate refused");
  // Larger part minimums make both plates' elements small without changing a plate.
  Value machine = app->state()["machine"];
  machine["minimum_part_width"] = 700;
  machine["minimum_part_height"] = 500;
  expect_state_text(app->save_machine(Value{{"machine", machine}, {"base_revision", rev()}}), "machine changed");
  expect_state_text(app->import_dxf(Value{{"content", "WARN"}, {"filename", "Ł.dxf"}, {"base_revision", rev()}}),
                    "sheet imported");
  expect_state_text(move(first, element, 700), "second edit");
}

// The state text kept between reads and the texts kept for the replies: after each operation that changes what
// the state shows, its reply (sent in pieces) and the next read hold the bytes of the state written afresh, and
// reads with nothing changed in between share one text. The vector edits made in place take the texts kept of
// the plate's other elements, renumbered where an edit changed the number of operations.
TEST_F(CamApp, KeptStateTextIsTheStateAfterEveryChange) {
  const Value trailing{{"ok", true}, {"csrf", "żeton"}};
  // The reference for the comparisons: writes the whole state again, with the reply's own members
  // after it and the trailing ones last.
  const auto fresh = [&](const Value& extra, const Value& last) {
    Value expected = app->state();
    for (const Value* members : {&extra, &last}) {
      for (auto it = members->begin(); it != members->end(); ++it) expected[it.key()] = it.value();
    }
    return zv::json::write(expected, zv::json::Layout::Compact);
  };
  const auto shared = app->state_text(trailing);
  EXPECT_EQ(*shared, fresh(Value::object(), trailing));
  // Compares the pointers and not the strings, so it fails if an equal text were built a second
  // time.
  EXPECT_EQ(app->state_text(trailing), shared) << "nothing changed: the text is shared";
  EXPECT_NE(*app->state_text(Value{{"ok", true}}), *shared) << "other trailing members: another text";

  const std::string plate = add_plate("Pierwsza");
  app->add_element(element_request(plate));
  // A relayout may move elements to other plates: the plate and element edited are looked up each time.
  const auto filled_plate = [&]() -> const Value& {
    // Finds the first plate that has elements. If there is none, the exception is caught by the
    // loop at the end and reported under the name of the step.
    for (const auto& p : project()["plates"])
      if (!p["elements"].empty()) return p;
    throw std::runtime_error("no plate with elements");
  };
  // Returns a copy of the id, since a reference into the project would not survive the edits that
  // follow.
  const auto element = [&](std::size_t i = 0) { return filled_plate()["elements"][i]["id"].get<std::string>(); };
  const auto plate_id = [&] { return filled_plate()["id"].get<std::string>(); };
  // Overwrites the given top-level members in a copy of the project and sends it back as a full
  // update.
  const auto edit_project = [&](const Value& changes) {
    Value p = project();
    for (auto it = changes.begin(); it != changes.end(); ++it) p[it.key()] = it.value();
    return app->update_project(Value{{"project", p}, {"base_revision", rev()}});
  };
  const auto edit = [&](std::size_t index, const std::string& operation, const std::string& action, const Value& data) {
    return app->edit_geometry(Value{{"base_revision", rev()},
                                    {"plate_id", plate_id()},
                                    {"element_id", element(index)},
                                    {"operation_id", operation},
                                    {"action", action},
                                    {"data", data}});
  };
  const Value outline = {{"target", "outline"}, {"points", {{0, 0}, {650, 0}, {650, 400}, {0, 400}}}};
  Value machine = app->state()["machine"];
  machine["minimum_part_width"] = 700;
  using Reply = std::optional<server::StateReply>;
  // The steps run in this order on one application and build on each other: the second element has
  // to exist before it gets operations, and the slots before they are joined and split. A new step
  // has to fit the state left by the one above it.
  const std::vector<std::pair<std::string, std::function<Reply()>>> changes = {
      {"project renamed",
       [&] {
         return edit_project(Value{{"name", "Kuchnia 2"}});
       }},
      {"plate added", [&] { return app->add_plate(plate_request("Druga")); }},
      {"element added", [&] { return app->add_element(element_request(plate, 300, 200)); }},
      {"outline edited in place", [&] { return edit(0, "", "update_points", outline); }},
      {"operations given",
       [&] {
         Value p = project();
         for (auto& pl : p["plates"]) {
           if (pl["id"] != plate_id()) continue;
           const auto slot = [](const char* id, Value points) {
             return Value{{"id", id}, {"kind", "slot"}, {"layer", "L"}, {"depth", 5}, {"points", std::move(points)}};
           };
           // Three slots on the first element and one on the second. Joining and splitting change
           // the count on the first, which shifts the number of t1 on the second although that
           // element is not edited.
           pl["elements"][0]["operations"] =
               Value::array({slot("s1", {{10, 10}, {50, 10}, {90, 10}}), slot("s2", {{95, 10}, {150, 10}}),
                             slot("s3", {{10, 50}, {150, 50}})});
           pl["elements"][1]["operations"] = Value::array({slot("t1", {{10, 10}, {100, 10}})});
         }
         return app->update_project(Value{{"project", p}, {"base_revision", rev()}});
       }},
      {"slot reversed in place", [&] { return edit(0, "s3", "reverse", Value::object()); }},
      {"slots joined in place (the other element renumbered)",
       [&] {
         // The first slot ends at (90, 10) and the second begins at (95, 10). The gap of 5 is
         // within the tolerance of 10, so they become one and the element goes from three
         // operations to two.
         return edit(0, "s1", "join", Value{{"second_operation_id", "s2"}, {"tolerance", 10}});
       }},
      {"slot split in place (the other element renumbered)",
       [&] {
         // Cuts the joined slot at one of its inner points, which brings the element back to three
         // operations and moves the numbers of the other element once more.
         return edit(0, "s1", "split", Value{{"index", 2}});
       }},
      {"the other element edited after an edit whose save failed",
       [&]() -> Reply {
         // Fails at a different save step from the one used in the failed write test. The edit of
         // s3 is taken back, and text made for it must not turn up in the reply to the next edit.
         detail::set_save_step_hook([](std::string_view step, const std::filesystem::path&) {
           if (step == "save-renamed") throw std::runtime_error("dysk pełny");
         });
         EXPECT_THROW(edit(0, "s3", "reverse", Value::object()), std::runtime_error);
         // Has to be cleared before the edit below, which is expected to save.
         detail::set_save_step_hook(nullptr);
         return edit(1, "t1", "reverse", Value::object());
       }},
      {"element edited in place after the project was updated",
       [&]() -> Reply {
         // Renames the first element through a full update and then edits the second in place. The
         // reply takes the first element's kept text, which has to be the one with the new name.
         Value p = project();
         for (auto& pl : p["plates"]) {
           if (pl["id"] == plate_id()) pl["elements"][0]["name"] = "Bok „lewy”";
         }
         app->update_project(Value{{"project", p}, {"base_revision", rev()}});
         return edit(1, "t1", "reverse", Value::object());
       }},
      {"machine saved",
       [&] {
         return app->save_machine(Value{{"machine", machine}, {"base_revision", rev()}});
       }},
      {"templates applied",
       [&] {
         return app->apply_templates(Value{{"base_revision", rev()}});
       }},
      {"sheet imported",
       [&] {
         return app->import_dxf(Value{{"content", "WARN"}, {"filename", "Ł.dxf"}, {"base_revision", rev()}});
       }},
      {"import notes set",
       [&]() -> Reply {
         // Sets the notes directly, with no request, revision or reply, so only the state text is
         // compared for this step.
         app->set_import_notes(Value{{plate, Value::array({"Pominięto tekst."})}});
         return std::nullopt;
       }},
      {"element resized",
       [&] {
         return app->resize_element(Value{{"base_revision", rev()},
                                          {"plate_id", plate_id()},
                                          {"element_id", element()},
                                          {"width", 500},
                                          {"height", 400},
                                          {"name", "Bok"}});
       }},
      {"plate approved",
       [&] {
         return app->save_plate(Value{{"base_revision", rev()}, {"plate_id", plate_id()}});
       }},
      {"project imported",
       [&] {
         return app->import_project(Value{{"project", project()}, {"base_revision", rev()}});
       }},
      {"new project",
       [&] {
         return app->new_project(Value{{"name", "Szafa"}, {"base_revision", rev()}});
       }},
  };
  for (const auto& [what, change] : changes) {
    // Copies the string, so the comparison below is with the text as it was before the change.
    const std::string before = *app->state_text(trailing);
    Reply reply;
    try {
      reply = change();
    } catch (const std::exception& e) {
      // A step that throws is reported by name and the run goes on; steps that depend on it may
      // then fail as well.
      ADD_FAILURE() << what << ": " << e.what();
      continue;
    }
    if (reply) {
      // Built before the reply is sent, because taking the pieces consumes the reply and its extra
      // members are needed here.
      const std::string expected = fresh(*reply->extra, Value{{"ok", true}});
      std::string sent;
      // Joins the pieces in the order they are sent; together they must equal the text written in
      // one go.
      for (const auto& piece : std::move(*reply).pieces(Value{{"ok", true}})) sent += *piece;
      EXPECT_EQ(sent, expected) << what << ": the reply";
    }
    const std::string after = fresh(Value::object(), trailing);
    // Makes sure the step really altered the state. If it had not, an outdated kept text would
    // pass the comparison below unnoticed.
    EXPECT_NE(after, before) << what << ": the change shows in the state";
    EXPECT_EQ(*app->state_text(trailing), after) << what;
  }
}

// The reply reports zero imported edge operations and no warnings when there is nothing to import.
// Applying templates that match nothing still counts as a save.
TEST_F(CamApp, MachineSaveWithoutPackagesAndTemplatesCountTheRevision) {
  Value machine = app->state()["machine"];
  machine["name"] = "Frezarka 2";
  Value state = app->save_machine(Value{{"machine", machine}, {"base_revision", rev()}});
  EXPECT_EQ(state["machine"]["name"], "Frezarka 2");
  EXPECT_EQ(state["edge_operations_imported"], 0);
  EXPECT_EQ(state["edge_import_warnings"], Value::array());
  EXPECT_EQ(cam_error([&] {
              app->save_machine(Value{{"machine", 5}, {"base_revision", rev()}});
            }),
            "Nieprawidłowy profil maszyny.");
  const long long r = rev();
  state = app->apply_templates(Value{{"base_revision", r}});
  EXPECT_EQ(state["templates_applied"], 0);
  EXPECT_EQ(rev(), r + 1);
}

// The analysis reply: planned under the lock, its toolpath text written after the lock is released.
TEST(CamAnalysisReply, TheDirectTextHasTheBytesOfTheAnalysisValue) {
  zv::testing::TempDir temp;
  // Uses the default engine rather than the fake one, so the texts compared come from a real
  // analysis.
  CamApplication app(Store(temp / "data"));
  Value machine = app.store().machine();
  machine["minimum_part_width"] = 30;
  machine["minimum_part_height"] = 30;
  // Saved before the plates are made, because they are built from the machine held in the store.
  app.save_machine(Value{{"machine", machine}, {"base_revision", app.store().project()["revision"]}});
  const auto plates = kitchen::plates(zv::testing::sample_job_dir(), app.store().machine());
  // The sample job may be absent from a checkout; the test is then skipped instead of failing.
  if (plates.empty()) GTEST_SKIP() << "sample job not present";
  Value project = app.store().project();
  project["plates"].push_back(plates[0].plate);
  app.update_project(Value{{"project", project}, {"base_revision", project["revision"]}});
  const std::string id = app.store().project()["plates"][0]["id"].get<std::string>();

  Value expected = app.analyse(id);
  // Ends the test early if the toolpath is too short for the comparison of texts to mean much.
  ASSERT_GT(expected["analysis"]["segments"].size(), 100u);
  // Appended last, because the direct text writes the trailing members after the analysis.
  expected["ok"] = true;
  EXPECT_EQ(app.analyse_text(id, Value{{"ok", true}}), zv::json::write(expected, zv::json::Layout::Compact));
  EXPECT_EQ(error_text<CamError>([&] { app.analyse_text("nie-ma", Value::object()); }), "Nie znaleziono płyty.");
}

TEST(CamAnalysisReply, TheToolpathTextIsWrittenAfterTheLockIsReleased) {
  zv::testing::TempDir temp;
  FakeEngine fake;
  server::CamEngine engine = fake.engine();
  // Filled in after the application is built: the engine functions have to exist before the
  // application that takes them, and they need it in turn for its lock. It must be set before the
  // first analysis.
  CamApplication* app = nullptr;
  // Whether another thread could take the application lock at this moment.
  const auto lock_is_free = [&] {
    // Tries the lock from another thread, since trying it on the thread that may already own it
    // would not give a meaningful answer. The call waits for the result, so the answer describes
    // this moment.
    return std::async(std::launch::async,
                      [&] {
                        if (!app->lock().try_lock()) return false;
                        app->lock().unlock();
                        return true;
                      })
        .get();
  };
  // Left empty until the engine function runs, so the comparisons at the end also fail if planning
  // or writing never happened.
  std::optional<bool> free_while_planning, free_while_writing;
  engine.plan_plate = [&](const Value&, const Value&) -> server::CamEngine::AnalysisWriter {
    free_while_planning = lock_is_free();
    // Planning returns a function that writes later by appending to the reply text. It refers to
    // variables of this test, which outlive the call.
    return [&](std::string& out) {
      free_while_writing = lock_is_free();
      out += R"({"segments":[]})";
    };
  };
  CamApplication application(Store(temp / "data"), nullptr, std::nullopt, std::nullopt, engine);
  app = &application;
  // A fresh project starts at revision 0, so that is the base for its first request.
  application.add_plate(Value{{"base_revision", 0},
                              {"width", 2800},
                              {"height", 2070},
                              {"name", "Płyta"},
                              {"thickness", 18},
                              {"material", "Biały"}});
  const Value& plate = application.store().project()["plates"][0];
  const Value reply = Value::parse(application.analyse_text(plate["id"].get<std::string>(), Value{{"ok", true}}));
  // Planning reads the stored project and must hold the lock; writing works from the finished
  // plan, so other requests can go on meanwhile.
  EXPECT_EQ(free_while_planning, false);
  EXPECT_EQ(free_while_writing, true);
  // What the writer appended ends up as the analysis member, between the machine and the trailing
  // members.
  EXPECT_EQ(reply, (Value{{"plate", plate},
                          {"machine", application.store().machine()},
                          {"analysis", {{"segments", Value::array()}}},
                          {"ok", true}}));
}

}  // namespace
}  // namespace zv::cam::testing
