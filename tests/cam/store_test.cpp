// The CAM store: start-up, revisions, approved plates, project import, machine saves and crash safety.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "cam_fixtures.h"
#include "zelvaro/cam/fingerprint.h"
#include "zelvaro/cam/machine.h"
#include "zelvaro/cam/storage.h"
#include "zelvaro/cam/vector_edit.h"
#include "zelvaro/fs/fs.h"
#include "zelvaro/json/json.h"
#include "zelvaro/platform/files.h"
#include "zelvaro/testing/testing.h"

namespace zv::cam {
namespace {

namespace stdfs = std::filesystem;
using fixtures::error_of;
using zv::testing::read_text;
using zv::testing::TempDir;
using zv::testing::write_text;
using Value = zv::json::Value;

const char* const kConflict = "Projekt został zmieniony w innym oknie. Odśwież dane przed zapisem.";

// Every file below a folder with its bytes (relative names).
std::map<std::string, std::string> snapshot(const stdfs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& entry : stdfs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) out[stdfs::relative(entry.path(), dir).string()] = read_text(entry.path());
  }
  return out;
}

Value read_json(const stdfs::path& p) { return zv::json::parse(read_text(p)); }

// The active project with two plates whose elements carry one drill each.
Value edited_project(const Store& store) {
  Value p = store.project();
  p["plates"] = Value::array({fixtures::plate("A", Value::array({fixtures::element(
                                                       "a1", 600, 400, Value::array({fixtures::drill("da", 5, 5)}))})),
                              fixtures::plate("B", Value::array({fixtures::element("b1", 600, 400)}))});
  return p;
}

// Approves a plate the way the CAM server does: fingerprint, time, revision + 1, normalise, persist.
void approve(Store& store, const std::string& plate_id) {
  Value p = store.project();
  for (auto& plate : p["plates"]) {
    if (plate["id"] == plate_id) {
      plate["saved_fingerprint"] = plate_fingerprint(plate, store.machine());
      plate["approved_at"] = "2026-12-16T22:00:00";
    }
  }
  p["revision"] = p["revision"].get<int>() + 1;
  store.set_project(normalize_project(p));
  store.persist();
}

Value plate_of(const Value& project, const std::string& id) {
  for (const auto& plate : project["plates"]) {
    if (plate["id"] == id) return plate;
  }
  return nullptr;
}

TEST(CamStore, FreshFolderGetsFourFiles) {
  TempDir tmp;
  const Store store(tmp / "data");
  const Value& p = store.project();
  EXPECT_EQ(p["name"], "Nowy projekt CAM");
  EXPECT_EQ(p["revision"], 0);
  EXPECT_EQ(p["machine_id"], "machine-default");
  const auto files = snapshot(store.directory());
  const std::string project_file = "projects/" + p["id"].get<std::string>() + ".zvcam.json";
  EXPECT_EQ(files.size(), 4u);
  const Value machines = read_json(store.settings_path());
  EXPECT_EQ(machines["schema_version"], 1);
  EXPECT_EQ(machines["machines"].size(), 1u);
  EXPECT_EQ(machines["machines"][0], default_machine());
  EXPECT_EQ(read_json(store.active_path()), (Value{{"project_id", p["id"]}}));
  EXPECT_EQ(read_json(store.directory() / project_file), p);
  EXPECT_EQ(read_json(store.autosave_path()), p);

  // A second start opens the same project and writes nothing.
  const Store again(tmp / "data");
  EXPECT_EQ(again.project(), p);
  EXPECT_EQ(snapshot(store.directory()), files);
  EXPECT_EQ(&again.machine(), &again.machine(""));
  EXPECT_EQ(again.machine()["id"], "machine-default");
}

// Saves killed half-way leave their temporary files; the next start removes those left before this process
// started, and nothing else.
TEST(CamStore, StartRemovesTemporariesOfKilledSaves) {
  TempDir tmp;
  { const Store first(tmp / "data"); }
  const stdfs::path data = tmp / "data";
  const auto started = zv::platform::process_start_time();
  const auto before_start = started - std::chrono::seconds(2);
  const std::vector<stdfs::path> stale = {data / ".save-00112233aabbccdd", data / ".backup-00112233aabbccdd",
                                          data / "projects" / ".save-0011223344556677"};
  // Not the store's own, or not proven left before this process started: kept.
  const std::vector<stdfs::path> kept = {
      data / ".save-00112233aabbccd",   data / ".save-00112233aabbccddx", data / ".save-00112233AABBCCDD",
      data / "x.save-00112233aabbccdd", data / ".bak-00112233aabbccdd",   data / "projects" / "notatki.txt",
      data / ".save-8899aabbccddeeff",  // a save under way in this process
  };
  for (const auto& p : stale) {
    write_text(p, "{");
    stdfs::last_write_time(p, before_start);
  }
  for (const auto& p : kept) {
    write_text(p, "{");
    if (p.filename() != ".save-8899aabbccddeeff") stdfs::last_write_time(p, before_start);
  }
  stdfs::last_write_time(data / ".save-8899aabbccddeeff", started + std::chrono::milliseconds(1));
  stdfs::create_symlink(data / "machines.json", data / ".save-0123456789abcdef");
  const Store again(data);
  for (const auto& p : stale) EXPECT_FALSE(stdfs::exists(p)) << p;
  for (const auto& p : kept) EXPECT_TRUE(stdfs::exists(p)) << p;
  EXPECT_TRUE(stdfs::is_symlink(data / ".save-0123456789abcdef"));
}

TEST(CamStore, StartWithMachinesButNoActiveProject) {
  TempDir tmp;
  Value second = default_machine();
  second["id"] = "router-2";
  second["junk"] = 1;
  const std::string original = zv::json::write(Value{{"machines", Value::array({second, default_machine()})}});
  write_text(tmp / "machines.json", original);
  const Store store(tmp.path());
  EXPECT_EQ(store.project()["machine_id"], "router-2");
  EXPECT_EQ(store.machines().size(), 2u);
  EXPECT_EQ(read_text(tmp / "machines.json.bak"), original);
  EXPECT_FALSE(read_json(store.settings_path())["machines"][0].contains("junk"));
}

TEST(CamStore, StartWithActiveProjectButNoMachines) {
  TempDir tmp;
  Value p = fixtures::project();
  p["id"] = "abc";
  write_text(tmp / "active.json", R"({"project_id": "abc"})");
  write_text(tmp / "projects/abc.zvcam.json", zv::json::write(p));
  {
    const Store store(tmp.path());
    EXPECT_EQ(store.project()["id"], "abc");
    EXPECT_FALSE(stdfs::exists(tmp / "machines.json"));
  }
  p["machine_id"] = "other";
  write_text(tmp / "projects/abc.zvcam.json", zv::json::write(p));
  EXPECT_EQ(error_of([&] { Store s(tmp.path()); }), "Nie znaleziono wybranej maszyny.");
}

TEST(CamStore, BrokenFoldersStopTheStartAndWriteNothing) {
  const Value dup = Value{{"machines", Value::array({default_machine(), default_machine()})}};
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    const char* message;  // CamError text, or nullptr for another error
  };
  const Case cases[] = {
      {"empty list", {{"machines.json", R"({"machines": []})"}}, "Nieprawidłowa baza maszyn CAM."},
      {"no list", {{"machines.json", R"({"schema_version": 1})"}}, "Nieprawidłowa baza maszyn CAM."},
      {"duplicate ids", {{"machines.json", zv::json::write(dup)}}, "Nieprawidłowa baza maszyn CAM."},
      {"invalid profile",
       {{"machines.json", R"({"machines": [{"id": "x"}]})"}},
       "Nazwa maszyny: wymagany tekst (maks. 180 znaków)."},
      {"byte-order mark", {{"machines.json", "\xEF\xBB\xBF{\"machines\": []}"}}, nullptr},
      {"NaN token", {{"machines.json", R"({"machines": [NaN]})"}}, nullptr},
      {"malformed active", {{"active.json", "{"}}, nullptr},
      {"bad active id", {{"active.json", R"({"project_id": "../x"})"}}, "Nieprawidłowy identyfikator obiektu."},
      {"no active id", {{"active.json", R"({})"}}, "Nieprawidłowy identyfikator obiektu."},
      {"missing project file", {{"active.json", R"({"project_id": "abc"})"}}, nullptr},
      {"invalid project",
       {{"active.json", R"({"project_id": "abc"})"}, {"projects/abc.zvcam.json", R"({"schema_version": 2})"}},
       "Nieobsługiwana wersja projektu CAM."},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    for (const auto& [name, bytes] : c.files) write_text(tmp / name, bytes);
    const auto before = snapshot(tmp.path());
    bool threw = false;
    try {
      Store store(tmp.path());
    } catch (const CamError& e) {
      threw = true;
      ASSERT_NE(c.message, nullptr) << c.name << ": " << e.what();
      EXPECT_EQ(std::string(e.what()), c.message) << c.name;
    } catch (const std::exception&) {
      threw = true;
      EXPECT_EQ(c.message, nullptr) << c.name;
    }
    EXPECT_TRUE(threw) << c.name;
    EXPECT_EQ(snapshot(tmp.path()), before) << c.name;
  }
}

TEST(CamStore, RevisionMustMatchByValue) {
  TempDir tmp;
  Store store(tmp.path());
  Value p = store.project();
  p["revision"] = 3;
  store.set_project(p);
  for (const Value& ok : {Value(3), Value(3.0), Value(3u)}) EXPECT_NO_THROW(store.expect_revision(ok)) << ok.dump();
  for (const Value& stale : {Value(2), Value(4), Value("3"), Value(nullptr), Value(true), Value::array({3})}) {
    EXPECT_THROW(store.expect_revision(stale), ConflictError) << stale.dump();
    EXPECT_EQ(error_of([&] { store.expect_revision(stale); }), kConflict);
  }
  p["revision"] = 1;
  store.set_project(p);
  EXPECT_THROW(store.expect_revision(true), ConflictError);
}

TEST(CamStore, UpdateRaisesTheRevisionAndWritesTwoFiles) {
  TempDir tmp;
  Store store(tmp.path());
  Value p = edited_project(store);
  store.update(p, 0);
  p = store.project();
  p["revision"] = 99;
  store.update(p, 1);
  EXPECT_EQ(store.project()["revision"], 2);
  EXPECT_EQ(read_json(store.project_path(p["id"])), store.project());
  EXPECT_EQ(read_json(store.autosave_path()), store.project());

  // Stale base revision or a changed id: refused, nothing written.
  const auto before = snapshot(tmp.path());
  EXPECT_EQ(error_of([&] { store.update(store.project(), 1); }), kConflict);
  Value renamed = store.project();
  renamed["id"] = "another";
  EXPECT_EQ(error_of([&] { store.update(renamed, 2); }),
            "Zmiana identyfikatora aktywnego projektu nie jest dozwolona.");
  Value unknown_machine = store.project();
  unknown_machine["machine_id"] = "nope";
  EXPECT_EQ(error_of([&] { store.update(unknown_machine, 2); }), "Nie znaleziono wybranej maszyny.");
  Value invalid = store.project();
  invalid["plates"][0]["width"] = "szeroka";
  EXPECT_EQ(error_of([&] { store.update(invalid, 2); }), "Szerokość płyty: wpisz liczbę.");
  EXPECT_EQ(snapshot(tmp.path()), before);
  EXPECT_EQ(store.project()["revision"], 2);
}

TEST(CamStore, HostileDocumentsGetTheirMessageAndChangeNoFile) {
  TempDir tmp;
  Store store(tmp.path());
  store.update(edited_project(store), 0);
  const Value good = store.project();
  const auto edit = [&](auto&& change) {
    Value p = good;
    change(p);
    return p;
  };
  Value deep = Value::array();
  for (int i = 0; i < 60; ++i) deep = Value::array({deep});
  Value huge = Value::array();
  for (int i = 0; i < 200000; ++i) huge.push_back(i);
  const std::pair<Value, std::string> cases[] = {
      {Value("projekt"), "Nieobsługiwana wersja projektu CAM."},
      {edit([](Value& p) { p["plates"] = "wiele"; }), "Projekt może mieć maks. 100 płyt."},
      {edit([](Value& p) { p["plates"][0]["thickness"] = std::nan(""); }),
       "Grubość materiału: dozwolony zakres 0.1–100."},
      {edit([](Value& p) { p["plates"][0]["elements"][0]["x"] = HUGE_VAL; }), "Pozycja X: dozwolony zakres 0–100000."},
      {edit([](Value& p) { p["plates"][0]["grain"] = "tak"; }), "Usłojenie płyty: oczekiwano tak/nie."},
      {edit([&](Value& p) { p["plates"][0]["elements"] = huge; }), "Płyta może mieć maks. 500 elementów."},
      {edit([&](Value& p) { p["plates"][0]["elements"][0]["outline"] = huge; }),
       "Obrys elementu: wymagane 3–2000 punktów."},
      {edit([&](Value& p) { p["plates"][0]["elements"][0]["outline"][1] = deep; }),
       "Obrys elementu: punkt ma zawierać X i Y."},
      {edit([&](Value& p) { p["plates"][0]["elements"][0]["operations"][0]["depth"] = deep; }),
       "Głębokość: wpisz liczbę."},
      {edit([](Value& p) { p["plates"][0]["name"] = "Płyta\r"; }), "Nazwa płyty: niedozwolone znaki sterujące."},
  };
  const auto before = snapshot(tmp.path());
  for (const auto& [raw, message] : cases) {
    EXPECT_EQ(error_of([&, &raw = raw] { store.update(raw, 1); }), message);
    EXPECT_EQ(store.project(), good);
  }
  EXPECT_EQ(snapshot(tmp.path()), before);
  // A deeply nested value where any text is allowed is stored as its printed form, cut to the field's length.
  store.update(edit([&](Value& p) { p["plates"][0]["source"] = deep; }), 1);
  EXPECT_EQ(store.project()["plates"][0]["source"], std::string(61, '[') + std::string(61, ']'));
}

TEST(CamStore, ApprovedPlatesCannotChange) {
  TempDir tmp;
  Store store(tmp.path());
  store.update(edited_project(store), 0);
  approve(store, "A");
  const Value approved = plate_of(store.project(), "A");
  ASSERT_FALSE(approved["saved_fingerprint"].get<std::string>().empty());
  const int rev = store.project()["revision"];
  const std::string refused =
      "Arkusz \u201eArkusz A\u201d jest zatwierdzony i nie może być zmieniony. Wprowadź poprawkę na nowym, "
      "niezatwierdzonym arkuszu.";
  const auto edit = [&](auto&& change) {
    Value p = store.project();
    change(p);
    return error_of([&] { store.update(p, rev); });
  };
  const auto before = snapshot(tmp.path());
  EXPECT_EQ(edit([](Value& p) { p["plates"].erase(0); }), refused);
  EXPECT_EQ(edit([](Value& p) { p["plates"][0]["name"] = "Nowa"; }), refused);
  EXPECT_EQ(edit([](Value& p) { p["plates"][0]["elements"][0]["x"] = 10.1; }), refused);
  // A geometry service's normalised result is held to the same rule.
  Value moved = store.project();
  moved["plates"][0]["elements"][0]["x"] = 10.1;
  EXPECT_EQ(error_of([&] { store.update_normalised(normalize_project(moved), rev); }), refused);
  EXPECT_EQ(snapshot(tmp.path()), before);

  // Approval members sent by the client never stick; reordering and editing other plates is fine.
  EXPECT_EQ(edit([](Value& p) {
              p["plates"][0]["approved_at"] = "jutro";
              p["plates"][0]["saved_fingerprint"] = "0";
              std::swap(p["plates"][0], p["plates"][1]);
              p["plates"][0]["name"] = "B zmieniony";
              p["plates"][0]["saved_fingerprint"] = std::string(64, 'a');
              p["plates"][0]["approved_at"] = "dziś";
              p["plates"].push_back(fixtures::plate("C"));
              p["plates"][2]["saved_fingerprint"] = "x";
            }),
            "");
  const Value& now = store.project();
  EXPECT_EQ(plate_of(now, "A")["saved_fingerprint"], approved["saved_fingerprint"]);
  EXPECT_EQ(plate_of(now, "A")["approved_at"], approved["approved_at"]);
  EXPECT_EQ(plate_of(now, "B")["saved_fingerprint"], "");
  EXPECT_EQ(plate_of(now, "B")["approved_at"], "");
  EXPECT_EQ(plate_of(now, "C")["saved_fingerprint"], "");
}

// An edit made in place on the stored project: a success is the next revision on disk; a refusal by the edit,
// by the store (the plate is approved) or by the disk leaves the project in memory byte for byte as it was and
// the files as they were (a failed second write keeps the first file, as every save does).
TEST(CamStore, InPlaceEditIsStoredOrTakenBack) {
  TempDir tmp;
  Store store(tmp.path());
  store.update(edited_project(store), 0);
  approve(store, "B");
  Value loaded = store.project();
  loaded["plates"][0]["approved_at"] = "2026-12-16T22:00:00";  // a hand-edited file: a time without approval
  store.set_project(loaded);
  store.persist();
  const Value revision = store.project()["revision"];

  // Renames the plate's first element in place; the undo puts the old name back.
  const auto rename = [](std::string plate_id, bool refuse = false) {
    return [plate_id, refuse](Value& project) -> Store::Undo {
      if (refuse) throw CamError("Nie tym razem.");
      for (auto& plate : project["plates"]) {
        if (plate["id"] != plate_id) continue;
        Value* name = &plate["elements"][0]["name"];
        Value previous = *name;
        *name = "Zmieniony";
        return [name, previous]() mutable { name->swap(previous); };
      }
      throw CamError("Nie znaleziono płyty.");
    };
  };
  enum class Fails { nothing, project_file, autosave };
  struct Case {
    const char* what;
    Value revision;
    const char* plate;
    bool edit_refuses;
    Fails fails;
    std::string message;
  };
  const Case refused[] = {
      {"stale revision", Value(0), "A", false, Fails::nothing, kConflict},
      {"edit refuses", revision, "A", true, Fails::nothing, "Nie tym razem."},
      {"approved plate", revision, "B", false, Fails::nothing,
       "Arkusz \u201eArkusz B\u201d jest zatwierdzony i nie może być zmieniony. Wprowadź poprawkę na nowym, "
       "niezatwierdzonym arkuszu."},
      {"project file", revision, "A", false, Fails::project_file, "no space"},
      {"autosave", revision, "A", false, Fails::autosave, "no space"},
  };
  for (const auto& c : refused) {
    const std::string bytes = zv::json::write(store.project());
    const auto files = snapshot(tmp.path());
    const stdfs::path failing = c.fails == Fails::project_file ? store.project_path(store.project()["id"])
                                : c.fails == Fails::autosave   ? store.autosave_path()
                                                               : stdfs::path();
    {
      struct Guard {
        ~Guard() { detail::set_save_step_hook({}); }
      } guard;
      detail::set_save_step_hook([&](std::string_view step, const stdfs::path& target) {
        if (step == "save-written" && target == failing) throw std::runtime_error("no space");
      });
      std::string message;
      try {
        store.update_in_place(c.revision, c.plate, rename(c.plate, c.edit_refuses));
      } catch (const std::exception& e) {
        message = e.what();
      }
      EXPECT_EQ(message, c.message) << c.what;
    }
    EXPECT_EQ(zv::json::write(store.project()), bytes) << c.what;
    EXPECT_EQ(read_text(store.autosave_path()), bytes) << c.what;
    if (c.fails == Fails::nothing) {
      EXPECT_EQ(snapshot(tmp.path()), files) << c.what;
    } else if (c.fails == Fails::project_file) {
      // Only the ".bak" copy made before the failed write is new, as in every save.
      EXPECT_EQ(read_text(store.project_path(store.project()["id"])), bytes) << c.what;
    }
  }

  store.update_in_place(revision, "A", rename("A"));
  const Value& now = store.project();
  EXPECT_EQ(now["revision"], revision.get<int>() + 1);
  EXPECT_EQ(plate_of(now, "A")["elements"][0]["name"], "Zmieniony");
  EXPECT_EQ(plate_of(now, "A")["approved_at"], "");
  EXPECT_EQ(read_text(store.project_path(now["id"])), zv::json::write(now));
  EXPECT_EQ(read_text(store.autosave_path()), zv::json::write(now));
  EXPECT_EQ(Store(tmp.path()).project(), now);
}

// Each kind of vector edit, made in place and stored, leaves the project (in memory and in both files) as full
// normalisation gives it, although only the edited element was normalised and only the changed parts of the
// plate's text were made again. The edits are those the benchmarks time at the document limits, on a project of
// the same shape.
TEST(CamStore, InPlaceEditsStoreWhatFullNormalisationGives) {
  const auto slot = [](double from) {
    Value points = Value::array();
    for (int i = 0; i < 40; ++i) points.push_back(Value::array({from + i, 100.0 + (i % 2)}));
    return points;
  };
  const auto pocket = [](const std::string& id, Value points) {
    return Value{{"id", id}, {"kind", "pocket"}, {"layer", "L"}, {"depth", 5}, {"points", std::move(points)}};
  };
  Value e = fixtures::element("e", 900, 300);
  e["outline"] = Value::parse("[[0,0],[450,0],[900,0],[900,300],[0,300]]");
  e["operations"] = Value::array({
      pocket("pk", fixtures::rect(100, 50)),
      pocket("pk2", Value::parse("[[50,0],[150,0],[150,50],[50,50]]")),
      Value{{"id", "s1"}, {"kind", "slot"}, {"layer", "L"}, {"depth", 5}, {"points", slot(1)}},
      Value{{"id", "s2"}, {"kind", "slot"}, {"layer", "L"}, {"depth", 5}, {"points", slot(41.5)}},
      fixtures::drill("d", 20, 20),
  });
  Value first = Value::array({e});
  Value second = Value::array();
  for (int i = 0; i < 12; ++i) {
    const std::string id = "k" + std::to_string(i);
    first.push_back(fixtures::element(id, 90, 90, Value::array({pocket(id + "p", fixtures::rect(20, 10))})));
    second.push_back(fixtures::element("m" + id, 90, 90, Value::array({fixtures::drill("m" + id + "d", 5, 5)})));
  }
  const Value source =
      normalize_project(fixtures::project(Value::array({fixtures::plate("p0", first), fixtures::plate("p1", second)})));

  struct Case {
    const char* action;
    const char* operation;
    const char* data;
  };
  const Case cases[] = {
      {"update_points", nullptr, R"({"target":"outline","points":[[0,0],[900,0],[900,300],[0,300]]})"},
      {"insert_point", "s1", R"({"segment_index":20,"distance":0.5})"},
      {"move_point", nullptr, R"({"target":"outline","point_index":1,"distance":100})"},
      {"arc_between", nullptr, R"({"target":"outline","segment_index":0,"bulge":100})"},
      {"scissors_union", "pk", R"({"second_operation_id":"pk2"})"},
      {"offset", nullptr, R"({"distance":5})"},
      {"mirror", "s1", R"({"axis":"x"})"},
      {"reverse", "s1", "{}"},
      {"close", "s1", "{}"},
      {"join", "s1", R"({"second_operation_id":"s2","tolerance":2})"},
      {"split", "s1", R"({"index":20})"},
      {"trim", "s1", R"({"start":10,"end":30})"},
  };
  // Each edit made as the server makes it (with the store's limit counts, and the position of the edited
  // element for the store's text) and without either.
  for (const Case& c : cases) {
    for (const bool as_server : {true, false}) {
      TempDir tmp;
      Store store(tmp.path());
      store.set_project(source);
      store.persist();
      const std::optional<std::string_view> op =
          c.operation ? std::optional<std::string_view>(c.operation) : std::nullopt;
      // Twice, so that the second save makes its text from what the first one kept.
      for (int round = 0; round < 2; ++round) {
        const auto counts = as_server ? std::optional<LimitCounts>(store.limit_counts()) : std::nullopt;
        store.update_in_place(
            store.project()["revision"], "p0",
            [&](Value& project) {
              return edit_geometry_in_place(project, "p0", "e", round == 0 ? op : std::nullopt,
                                            round == 0 ? c.action : "offset",
                                            Value::parse(round == 0 ? c.data : R"({"distance":1})"), counts);
            },
            {}, as_server ? std::optional<std::size_t>(0) : std::nullopt);
        const std::string full = zv::json::write(normalize_project(store.project()));
        const std::string what =
            std::string(c.action) + " " + std::to_string(round) + (as_server ? " as the server" : "");
        EXPECT_EQ(zv::json::write(store.project()), full) << what;
        EXPECT_EQ(read_text(store.project_path(store.project()["id"])), full) << what;
        EXPECT_EQ(read_text(store.autosave_path()), full) << what;
      }
      EXPECT_NE(store.project()["plates"][0]["elements"][0], source["plates"][0]["elements"][0]) << c.action;
      EXPECT_EQ(store.project()["plates"][1], source["plates"][1]) << c.action;
    }
  }
}

// The store makes the text of a plate edited as the server edits it from the edited element and the texts it
// keeps of the others; those must be the texts of the plate as the edit finds it, whatever came between: a
// failed save of another element, a whole-project update, a project set without a save, a change in place
// that tells nothing of its element.
TEST(CamStore, ServerEditsWriteTheProjectWhateverCameBefore) {
  Value elements = Value::array();
  for (int i = 0; i < 12; ++i) {
    const std::string id = "k" + std::to_string(i);
    elements.push_back(fixtures::element(id, 300, 200,
                                         Value::array({Value{{"id", id + "s"},
                                                             {"kind", "slot"},
                                                             {"layer", "L"},
                                                             {"depth", 5},
                                                             {"points", Value::parse("[[10,10],[50,10],[90,10]]")}}})));
  }
  TempDir tmp;
  Store store(tmp.path());
  Value project = store.project();
  project["plates"] = Value::array({fixtures::plate("p0", elements), fixtures::plate("p1")});
  store.update(project, 0);
  // Element `index` of plate p0 ("k<index>") edited as the server edits it: its slot split, or its outline
  // offset.
  const auto edit = [&](std::size_t index, bool split) {
    const std::string id = "k" + std::to_string(index);
    const std::string slot = id + "s";
    store.update_in_place(
        store.project()["revision"], "p0",
        [&](Value& project) {
          return split ? edit_geometry_in_place(project, "p0", id, std::string_view(slot), "split", Value{{"index", 1}},
                                                store.limit_counts())
                       : edit_geometry_in_place(project, "p0", id, std::nullopt, "offset", Value{{"distance", 2}},
                                                store.limit_counts());
        },
        {}, index);
  };
  const auto offset = [&](std::size_t index) { edit(index, false); };
  const auto renamed = [&](const std::string& id, const std::string& name) {
    Value next = store.project();
    for (auto& element : next["plates"][0]["elements"]) {
      if (element["id"] == id) element["name"] = name;
    }
    return next;
  };
  const auto expect_files = [&](const std::string& what) {
    const std::string text = zv::json::write(store.project());
    EXPECT_EQ(read_text(store.project_path(store.project()["id"])), text) << what;
    EXPECT_EQ(read_text(store.autosave_path()), text) << what;
  };

  // A split renumbers every later operation of the plate, "9" becoming "10".
  edit(0, true);
  expect_files("split");
  {
    struct Guard {
      ~Guard() { detail::set_save_step_hook({}); }
    } guard;
    const stdfs::path project_file = store.project_path(store.project()["id"]);
    detail::set_save_step_hook([&](std::string_view step, const stdfs::path& target) {
      if (step == "save-written" && target == project_file) throw std::runtime_error("no space");
    });
    EXPECT_THROW(edit(5, true), std::runtime_error);
  }
  offset(7);
  expect_files("an edit after a failed save of another element");
  store.update(renamed("k3", "Po zmianie całości"), store.project()["revision"]);
  offset(2);
  expect_files("an edit after a whole-project update");
  store.set_project(renamed("k4", "Ustawiony"));
  offset(1);
  expect_files("an edit after a project set without a save");
  store.update_in_place(store.project()["revision"], "p0", [&](Value& project) -> Store::Undo {
    Value* name = &project["plates"][0]["elements"][6]["name"];
    Value previous = *name;
    *name = "Bez wskazania";
    return [name, previous]() mutable { name->swap(previous); };
  });
  offset(8);
  expect_files("an edit after a change in place of another element");
  // The split taken back by the failed save is not in the project; the edits made since are.
  EXPECT_EQ(store.project()["plates"][0]["elements"][5]["operations"].size(), 1u);
  EXPECT_EQ(store.project()["plates"][0]["elements"][6]["name"], "Bez wskazania");
}

// Vector edits one after another bring the project to its limits exactly and no further, however they reach
// them: each edit is checked against the project as it stands, and a refused edit or a failed save gives back
// nothing and takes nothing. The edits are checked as the server makes them, from the counts the store keeps:
// those follow every project stored, in place or whole, and none that failed to be stored.
TEST(CamStore, EditsReachTheProjectLimitsExactlyAndNoFurther) {
  // Plate p0: element "e" with the slot "s" of 3 points (7 points with its outline, 1 operation). Plate p1
  // holds the rest: pockets and drills up to 3 points and 1 operation short of the limits.
  Value filler_operations = Value::array();
  std::size_t points = 7 + 4;
  std::size_t operations = 1;
  for (int i = 0; points + 1000 <= MAX_POINTS - 3; ++i, ++operations, points += 1000) {
    Value ring = Value::array();
    for (int k = 0; k < 1000; ++k) ring.push_back(Value::array({k % 2, k}));
    filler_operations.push_back(
        Value{{"id", "k" + std::to_string(i)}, {"kind", "pocket"}, {"layer", "L"}, {"depth", 5}, {"points", ring}});
  }
  Value rest = Value::array();
  for (std::size_t k = 0; points + k < MAX_POINTS - 3; ++k) rest.push_back(Value::array({0, k}));
  filler_operations.push_back(
      Value{{"id", "rest"}, {"kind", "pocket"}, {"layer", "L"}, {"depth", 5}, {"points", std::move(rest)}});
  ++operations;
  for (int i = 0; operations + 1 < MAX_OPERATIONS; ++i, ++operations) {
    filler_operations.push_back(fixtures::drill("d" + std::to_string(i), 5, 5));
  }
  const Value slot{{"id", "s"},
                   {"kind", "slot"},
                   {"layer", "L"},
                   {"depth", 5},
                   {"points", Value::parse("[[0,10],[10,10],[20,10]]")}};
  const Value source = normalize_project(fixtures::project(Value::array(
      {fixtures::plate("p0", Value::array({fixtures::element("e", 600, 400, Value::array({slot}))})),
       fixtures::plate("p1", Value::array({fixtures::element("f", 600, 400, std::move(filler_operations))}))})));

  TempDir tmp;
  Store store(tmp.path());
  store.set_project(source);
  store.persist();
  const auto slot_points = [&](const std::string& id) -> const Value& {
    for (const auto& op : store.project()["plates"][0]["elements"][0]["operations"]) {
      if (op["id"] == id) return op["points"];
    }
    throw std::runtime_error("no slot " + id);
  };
  // An edit of the slot "s", stored; "" when it is stored, else the message it is refused with.
  const auto edit = [&](const char* action, const Value& data) {
    return error_of([&] {
      store.update_in_place(
          store.project()["revision"], "p0",
          [&](Value& project) {
            return edit_geometry_in_place(project, "p0", "e", "s", action, data, store.limit_counts());
          },
          {}, 0);
    });
  };
  // A point in the middle of the slot's last segment (which runs along X).
  const auto insert = [&] {
    const Value& list = slot_points("s");
    const auto n = static_cast<int>(list.size());
    const double length = list[n - 1][0].get<double>() - list[n - 2][0].get<double>();
    return edit("insert_point", Value{{"segment_index", n - 2}, {"distance", length / 2}});
  };
  const auto trim_last = [&] {
    const auto n = static_cast<int>(slot_points("s").size());
    return edit("trim", Value{{"start", 0}, {"end", n - 2}});
  };
  const std::string limit = "Projekt przekracza limit obróbek lub punktów geometrii.";
  // Only plate p0 can change (the other plate's size keeps its text out of the comparisons).
  const auto state = [&] { return Value::array({store.project()["revision"], store.project()["plates"][0]}); };
  const auto expect_refused = [&](const std::string& what, const std::function<std::string()>& step) {
    const Value before = state();
    EXPECT_EQ(step(), limit) << what;
    EXPECT_EQ(state(), before) << what;
  };
  const LimitCounts at_limits{MAX_OPERATIONS, MAX_POINTS};
  // A save that fails when the project file is written.
  struct FailingSave {
    explicit FailingSave(const stdfs::path& project_file) {
      detail::set_save_step_hook([project_file](std::string_view step, const stdfs::path& target) {
        if (step == "save-written" && target == project_file) throw std::runtime_error("no space");
      });
    }
    ~FailingSave() { detail::set_save_step_hook({}); }
  };

  // The split takes the last operation (and a point), so another split is refused.
  EXPECT_EQ(edit("split", Value{{"index", 1}}), "");  // s and the new slot: 2 points each
  EXPECT_EQ(insert(), "");                            // 1 point short
  expect_refused("a split past the operation limit", [&] { return edit("split", Value{{"index", 1}}); });
  EXPECT_EQ(insert(), "");  // the points exactly at the limit
  expect_refused("a point past the limit", insert);

  EXPECT_EQ(store.limit_counts(), at_limits);

  // A trim whose save fails leaves no room; once saved, there is room for one point again.
  {
    const FailingSave failing(store.project_path(store.project()["id"]));
    const Value before = state();
    EXPECT_THROW(trim_last(), std::runtime_error);
    EXPECT_EQ(state(), before);
  }
  expect_refused("a point after a failed save", insert);
  EXPECT_EQ(trim_last(), "");
  EXPECT_EQ(insert(), "");
  expect_refused("a point past the limit again", insert);

  EXPECT_EQ(slot_points("s").size(), 4u);
  EXPECT_EQ(store.project()["plates"][0]["elements"][0]["operations"].size(), 2u);
  EXPECT_EQ(store.limit_counts(), at_limits);

  // The project with `n` points fewer on plate p1.
  const auto with_room = [&](std::size_t n) {
    Value next = store.project();
    for (auto& op : next["plates"][1]["elements"][0]["operations"]) {
      if (op["id"] != "rest") continue;
      op["points"].erase(op["points"].end() - static_cast<std::ptrdiff_t>(n), op["points"].end());
    }
    return next;
  };
  const Value revision = store.project()["revision"];
  {
    const FailingSave failing(store.project_path(store.project()["id"]));
    EXPECT_THROW(store.update(with_room(1), revision), std::runtime_error);
  }
  expect_refused("a point after a failed update", insert);
  store.update(with_room(1), revision);
  EXPECT_EQ(insert(), "");
  expect_refused("a point past the limit after an update", insert);

  store.save_machine(store.machine(), store.project()["revision"]);
  expect_refused("a point after a machine save", insert);

  store.replace_project(with_room(2), store.project()["revision"]);
  EXPECT_EQ(insert(), "");
  EXPECT_EQ(insert(), "");
  expect_refused("a point past the limit in another project", insert);

  store.set_project(with_room(1));
  store.persist();
  EXPECT_EQ(insert(), "");
  expect_refused("a point past the limit in a project set", insert);
  EXPECT_EQ(store.limit_counts(), at_limits);
}

// Both project files of every save hold the pretty text of the project in memory, also when plate texts kept
// from earlier saves belong to an edit that was taken back or to a project that was not stored.
TEST(CamStore, EverySaveWritesTheTextOfTheProjectInMemory) {
  TempDir tmp;
  Store store(tmp.path());
  const auto expect_files = [&](const char* what) {
    const std::string text = zv::json::write(store.project());
    EXPECT_EQ(read_text(store.project_path(store.project()["id"])), text) << what;
    EXPECT_EQ(read_text(store.autosave_path()), text) << what;
  };
  const auto rename = [](const std::string& plate_id, const std::string& name) {
    return [plate_id, name](Value& project) -> Store::Undo {
      for (auto& plate : project["plates"]) {
        if (plate["id"] != plate_id) continue;
        Value* slot = &plate["elements"][0]["name"];
        Value previous = *slot;
        *slot = name;
        return [slot, previous]() mutable { slot->swap(previous); };
      }
      throw CamError("Nie znaleziono płyty.");
    };
  };
  const auto failing_autosave = [&](const std::function<void()>& save) {
    struct Guard {
      ~Guard() { detail::set_save_step_hook({}); }
    } guard;
    detail::set_save_step_hook([&](std::string_view step, const stdfs::path& target) {
      if (step == "save-written" && target == store.autosave_path()) throw std::runtime_error("no space");
    });
    EXPECT_THROW(save(), std::runtime_error);
  };
  const auto revision = [&] { return store.project()["revision"]; };

  store.update(edited_project(store), 0);
  expect_files("update");
  store.update_in_place(revision(), "A", rename("A", "Pierwsza zmiana"));
  expect_files("edit of A");
  failing_autosave([&] { store.update_in_place(revision(), "B", rename("B", "Cofnięta")); });
  store.update_in_place(revision(), "A", rename("A", "Po cofnięciu B"));
  expect_files("edit of A after an edit of B was taken back");
  Value next = store.project();
  next["plates"][1]["elements"][0]["name"] = "Niezapisana";
  next["name"] = "Niezapisany";
  failing_autosave([&] { store.update(next, revision()); });
  store.update_in_place(revision(), "A", rename("A", "Po nieudanym zapisie"));
  expect_files("edit of A after a failed update");
  // Plates in another order under the same ids, made the active project by hand.
  Value swapped = store.project();
  std::swap(swapped["plates"][0], swapped["plates"][1]);
  store.set_project(normalize_project(swapped));
  store.persist();
  expect_files("plates swapped");
  store.update_in_place(revision(), "B", rename("B", "Po zamianie"));
  expect_files("edit of B after the swap");
  Value machine = store.machine();
  machine["id"] = "druga";
  store.save_machine(machine, revision());
  expect_files("machine saved");
  Value empty = store.project();
  empty["plates"] = Value::array();
  store.update(empty, revision());
  expect_files("no plates");
}

// A project of some size written by the store is the writer's text of the project byte for byte, also when
// its plates' texts are put together from kept texts of elements: each in-place edit below changes something
// that only a value-for-value comparison of the element sees (an integer where a float was, -0.0, the order
// of members or elements). The ".bak" copies hold the files' previous bytes, each its own file's, also when
// the autosave was last written by someone else (as the project export does).
TEST(CamStore, LargeProjectFilesAreTheWritersTextAfterEveryEdit) {
  TempDir tmp;
  Store store(tmp.path());
  Value project = store.project();
  project["plates"] = Value::array();
  for (int p = 0; p < 4; ++p) {
    Value elements = Value::array();
    for (int e = 0; e < 120; ++e) {
      const std::string id = "p" + std::to_string(p) + "e" + std::to_string(e);
      Value element = fixtures::element(
          id, 100 + e, 50 + p, Value::array({fixtures::drill(id + "d", 5.25, 7.5), fixtures::contour(id + "c")}));
      element["name"] = "Półka „" + id + "”";
      elements.push_back(std::move(element));
    }
    project["plates"].push_back(fixtures::plate("P" + std::to_string(p), std::move(elements)));
  }
  store.update(project, 0);
  // Where two texts first differ (npos when they are equal), so that a failure does not print megabytes. Equal
  // texts, the usual case, are told apart by one comparison of the whole texts.
  const auto difference = [](const std::string& a, const std::string& b) {
    if (a == b) return std::string::npos;
    const auto [x, y] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    return static_cast<std::size_t>(x - a.begin());
  };
  // Checks both files against the writer's text of the project and returns that text.
  const auto expect_files = [&](const std::string& what) {
    std::string text = zv::json::write(store.project());
    EXPECT_EQ(difference(read_text(store.project_path(store.project()["id"])), text), std::string::npos) << what;
    EXPECT_EQ(difference(read_text(store.autosave_path()), text), std::string::npos) << what;
    // Two files, not one under two names: a program editing the autosave in place must not change the other.
    EXPECT_FALSE(std::filesystem::equivalent(store.project_path(store.project()["id"]), store.autosave_path())) << what;
    return text;
  };
  std::string previous = expect_files("whole project stored");
  // More than one of the parts in which a large text goes to the device, a plate's text crossing their limit.
  EXPECT_GT(read_text(store.autosave_path()).size(), std::size_t{1} << 20);

  // The autosave rewritten in another form, as the project export does.
  const std::string exported = "{\r\n  \"eksport\": true\r\n}\r\n";
  zv::fs::atomic_write(store.autosave_path(), exported);

  using Edit = std::function<void(Value & plate)>;
  const auto element_of = [](Value& plate, int index) -> Value& { return plate["elements"][index]; };
  const std::pair<const char*, Edit> edits[] = {
      {"a name", [&](Value& plate) { element_of(plate, 3)["name"] = "Zmieniona"; }},
      {"an integer where a float was", [&](Value& plate) { element_of(plate, 4)["x"] = 10; }},
      {"the float back", [&](Value& plate) { element_of(plate, 4)["x"] = 10.0; }},
      {"negative zero", [&](Value& plate) { element_of(plate, 5)["y"] = -0.0; }},
      {"members in another order",
       [&](Value& plate) {
         Value& element = element_of(plate, 6);
         Value reordered = Value::object();
         for (auto it = element.rbegin(); it != element.rend(); ++it) reordered[it.key()] = it.value();
         element = std::move(reordered);
       }},
      {"two elements swapped", [&](Value& plate) { std::swap(element_of(plate, 7), element_of(plate, 8)); }},
      {"an operation of another element renumbered",
       [&](Value& plate) { element_of(plate, 9)["operations"][0]["sequence"] = 77; }},
      {"an element removed", [&](Value& plate) { plate["elements"].erase(plate["elements"].begin() + 10); }},
      {"an element added", [&](Value& plate) { plate["elements"].push_back(fixtures::element("nowy")); }},
  };
  for (const auto& [what, edit] : edits) {
    const std::string previous_autosave = read_text(store.autosave_path());
    store.update_in_place(store.project()["revision"], "P1", [&, &edit = edit](Value& p) -> Store::Undo {
      edit(p["plates"][1]);
      return [] {};
    });
    std::string text = expect_files(what);
    EXPECT_EQ(difference(read_text(store.project_path(store.project()["id"]).string() + ".bak"), previous),
              std::string::npos)
        << what;
    EXPECT_EQ(difference(read_text(store.autosave_path().string() + ".bak"), previous_autosave), std::string::npos)
        << what;
    previous = std::move(text);
  }
}

TEST(CamStore, PlateWithRepeatedClosingPointsStaysSavedAfterApproval) {
  TempDir tmp;
  Store store(tmp.path());
  Value p = edited_project(store);
  p["plates"][0]["elements"][0]["outline"] = Value::array({{0, 0}, {600, 0}, {600, 400}, {0, 400}, {0, 0}, {0, 0}});
  p["plates"][0]["elements"][0]["operations"].push_back(
      Value{{"id", "k"},
            {"kind", "pocket"},
            {"depth", 5},
            {"points", Value::array({{10, 10}, {90, 10}, {90, 90}, {10, 10}, {10, 10}, {10, 10}})}});
  store.update(p, 0);
  approve(store, "A");
  const Value plate = plate_of(store.project(), "A");
  EXPECT_EQ(plate["saved_fingerprint"], plate_fingerprint(plate, store.machine()));  // "saved", not just "locked"
  Value edit = store.project();
  edit["plates"][1]["name"] = "B2";
  EXPECT_NO_THROW(store.update(edit, store.project()["revision"]));
}

TEST(CamStore, ReplaceProjectTakesANewIdAndDropsApprovals) {
  TempDir tmp;
  Store store(tmp.path());
  const std::string old_id = store.project()["id"];
  Value imported = edited_project(store);
  imported["id"] = "imported";
  imported["plates"][0]["saved_fingerprint"] = "f";
  imported["plates"][0]["approved_at"] = "t";
  EXPECT_EQ(error_of([&] { store.replace_project(imported, 5); }), kConflict);
  store.replace_project(imported, 0);
  const Value& p = store.project();
  EXPECT_NE(p["id"], old_id);
  EXPECT_NE(p["id"], "imported");
  EXPECT_EQ(p["revision"], 1);
  EXPECT_EQ(p["plates"][0]["saved_fingerprint"], "");
  EXPECT_EQ(p["plates"][0]["approved_at"], "");
  EXPECT_EQ(read_json(store.active_path())["project_id"], p["id"]);
  EXPECT_TRUE(stdfs::exists(store.project_path(Value(old_id))));
  EXPECT_EQ(read_json(store.project_path(p["id"])), p);
  EXPECT_EQ(Store(tmp.path()).project(), p);
}

TEST(CamStore, SaveMachineAddsOrReplacesUpToThirty) {
  TempDir tmp;
  Store store(tmp.path());
  int rev = 0;
  for (int i = 1; i < 30; ++i) {
    Value m = default_machine();
    m["id"] = "m" + std::to_string(i);
    store.save_machine(m, rev++);
  }
  ASSERT_EQ(store.machines().size(), 30u);
  EXPECT_EQ(store.project()["machine_id"], "m29");
  EXPECT_EQ(store.project()["revision"], 29);
  Value extra = default_machine();
  extra["id"] = "m30";
  EXPECT_EQ(error_of([&] { store.save_machine(extra, rev); }), "Można zapisać maks. 30 maszyn.");
  EXPECT_EQ(error_of([&] { store.save_machine(Value::array(), rev); }), "Nieprawidłowy profil maszyny.");
  Value changed = default_machine();
  changed["id"] = "m5";
  changed["name"] = "Piąta";
  store.save_machine(changed, rev);
  EXPECT_EQ(store.machines().size(), 30u);
  EXPECT_EQ(store.machines()[5]["name"], "Piąta");
  EXPECT_EQ(store.project()["machine_id"], "m5");
  EXPECT_EQ(read_json(store.settings_path())["machines"][5]["name"], "Piąta");
  EXPECT_EQ(read_json(store.autosave_path())["machine_id"], "m5");
  EXPECT_EQ(error_of([&] { store.machine("nope"); }), "Nie znaleziono wybranej maszyny.");
  EXPECT_EQ(error_of([&] { store.project_path(Value("../x")); }), "Nieprawidłowy identyfikator obiektu.");
}

TEST(CamStore, FailedSecondWriteKeepsMemoryAsItWas) {
  TempDir tmp;
  Store store(tmp.path());
  const Value before = store.project();
  {
    struct Guard {
      ~Guard() { detail::set_save_step_hook({}); }
    } guard;
    detail::set_save_step_hook([&](std::string_view step, const stdfs::path& target) {
      if (target == store.autosave_path() && step == "save-written") throw std::runtime_error("no space");
    });
    EXPECT_THROW(store.update(edited_project(store), 0), std::runtime_error);
  }
  EXPECT_EQ(store.project(), before);
  EXPECT_EQ(read_json(store.project_path(before["id"])), before);  // the first file is put back
  EXPECT_EQ(read_json(store.autosave_path()), before);
}

// A save that failed after renaming the project file puts the old file back under a second name of its ".bak"
// copy. The next save keeps the two names apart all the same: the project file gets the new text, each ".bak"
// the previous one, and no temporary file is left behind.
TEST(CamStore, SaveAfterAFileWasPutBackKeepsItsBackupApart) {
  TempDir tmp;
  Store store(tmp.path());
  store.update(edited_project(store), 0);
  const std::string saved = zv::json::write(store.project());
  const stdfs::path project_file = store.project_path(store.project()["id"]);
  {
    struct Guard {
      ~Guard() { detail::set_save_step_hook({}); }
    } guard;
    detail::set_save_step_hook([&](std::string_view step, const stdfs::path& target) {
      if (target == store.autosave_path() && step == "save-renamed") throw std::runtime_error("no space");
    });
    Value p = store.project();
    p["name"] = "Nie zapisany";
    EXPECT_THROW(store.update(p, store.project()["revision"]), std::runtime_error);
  }
  ASSERT_EQ(read_text(project_file), saved);
  ASSERT_TRUE(stdfs::equivalent(project_file, stdfs::path(project_file) += ".bak"));

  Value p = store.project();
  p["name"] = "Zapisany";
  store.update(p, store.project()["revision"]);
  const std::string text = zv::json::write(store.project());
  for (const stdfs::path& file : {project_file, store.autosave_path()}) {
    EXPECT_EQ(read_text(file), text) << file;
    EXPECT_EQ(read_text(stdfs::path(file) += ".bak"), saved) << file;
  }
  for (const auto& [name, bytes] : snapshot(tmp.path())) {
    EXPECT_EQ(stdfs::path(name).filename().string().rfind(".", 0), std::string::npos) << name;
  }
}

// A machine save or a project import that fails at a later file keeps both profiles and project in memory.
TEST(CamStore, FailedMachineSaveOrImportKeepsMemoryAsItWas) {
  struct Case {
    const char* name;
    const char* failing_file;  // file name whose new content cannot be written
    std::function<void(Store&)> call;
  };
  const Case cases[] = {
      {"save_machine", ".zvcam.json",
       [](Store& s) {
         Value m = default_machine();
         m["id"] = "router-2";
         s.save_machine(m, 0);
       }},
      {"replace_project", "active.json", [](Store& s) { s.replace_project(edited_project(s), 0); }},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    Store store(tmp.path());
    const Value project_before = store.project();
    const std::vector<Value> machines_before = store.machines();
    {
      struct Guard {
        ~Guard() { detail::set_save_step_hook({}); }
      } guard;
      detail::set_save_step_hook([&](std::string_view step, const stdfs::path& target) {
        const std::string file = target.filename().string();
        if (step == "save-written" && file.size() >= std::strlen(c.failing_file) &&
            file.compare(file.size() - std::strlen(c.failing_file), std::string::npos, c.failing_file) == 0) {
          throw std::runtime_error("no space");
        }
      });
      EXPECT_THROW(c.call(store), std::runtime_error) << c.name;
    }
    EXPECT_EQ(store.project(), project_before) << c.name;
    EXPECT_EQ(store.machines(), machines_before) << c.name;
    // The active project on disk is still the old one, and the folder opens.
    EXPECT_EQ(Store(tmp.path()).project()["id"], project_before["id"]) << c.name;
  }
}

// Every file but the ".bak" copies, with its bytes.
std::map<std::string, std::string> without_backups(const stdfs::path& dir) {
  std::map<std::string, std::string> out = snapshot(dir);
  std::erase_if(out, [](const auto& entry) { return entry.first.ends_with(".bak"); });
  return out;
}

// A save of several files that fails at any step of any of them leaves every file as it was (no temporary
// file either), the store in memory as it was, and a folder that opens on the old project. The wait for a file
// to reach the device ("save-flush", on a thread of its own) fails too, for each file that is on the device
// before the save returns (the autosave reaches it later).
TEST(CamStore, FailedSaveLeavesEveryFileAsItWas) {
  struct Call {
    const char* name;
    std::function<void(Store&)> run;
  };
  const Call calls[] = {
      {"update", [](Store& s) { s.update(edited_project(s), s.project()["revision"]); }},
      {"update_in_place",
       [](Store& s) {
         s.update_in_place(s.project()["revision"], "A", [](Value& project) -> Store::Undo {
           Value* name = &project["plates"][0]["name"];
           Value previous = *name;
           *name = "Zmieniona";
           return [name, previous]() mutable { name->swap(previous); };
         });
       }},
      {"replace_project", [](Store& s) { s.replace_project(edited_project(s), s.project()["revision"]); }},
      {"save_machine",
       [](Store& s) {
         Value m = default_machine();
         m["id"] = "router-2";
         s.save_machine(m, s.project()["revision"]);
       }},
      {"persist",
       [](Store& s) {
         Value p = edited_project(s);
         p["name"] = "Po imporcie";
         s.set_project(normalize_project(p));
         s.persist();
       }},
  };
  const char* const steps[] = {"backup-renamed", "save-temp", "save-flush", "save-written", "save-renamed"};
  for (const Call& call : calls) {
    for (const char* failing_step : steps) {
      // Each file of the call's save in turn: the first to fail at that step.
      for (int failing_file = 0;; ++failing_file) {
        TempDir tmp;
        Store store(tmp.path());
        store.update(edited_project(store), 0);
        const Value project_before = store.project();
        const std::vector<Value> machines_before = store.machines();
        const auto files_before = without_backups(tmp.path());
        int seen = -1;
        bool failed = false;
        stdfs::path last_target;
        {
          struct Guard {
            ~Guard() { detail::set_save_step_hook({}); }
          } guard;
          detail::set_save_step_hook([&](std::string_view step, const stdfs::path& target) {
            if (step != failing_step) return;
            if (target != last_target) {
              ++seen;
              last_target = target;
            }
            if (seen == failing_file) {
              failed = true;
              throw std::runtime_error("no space");
            }
          });
          try {
            call.run(store);
          } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "no space") << call.name << " " << failing_step << " " << failing_file;
          }
        }
        if (!failed) {
          // Every file of the save has been tried; a save of one file makes no sense here, but only the project
          // file of an edit waits for the device before the save returns.
          EXPECT_GE(failing_file, std::string_view(failing_step) == "save-flush" ? 1 : 2)
              << call.name << " " << failing_step;
          break;
        }
        const std::string what = std::string(call.name) + " " + failing_step + " " + std::to_string(failing_file);
        EXPECT_EQ(without_backups(tmp.path()), files_before) << what;
        if (std::string_view(call.name) != "persist") {
          EXPECT_EQ(store.project(), project_before) << what;
          EXPECT_EQ(store.machines(), machines_before) << what;
        }
        EXPECT_EQ(Store(tmp.path()).project(), project_before) << what;
      }
    }
  }
}

// What runs while the device takes the files of an in-place edit sees the project as it is being stored; when
// it fails, so does the save: memory and files stay as they were, without a temporary file.
TEST(CamStore, WorkWhileWritingSeesTheEditAndItsFailureStopsTheSave) {
  TempDir tmp;
  Store store(tmp.path());
  store.update(edited_project(store), 0);
  const auto rename = [](const char* name) {
    return [name](Value& project) -> Store::Undo {
      Value* slot = &project["plates"][0]["elements"][0]["name"];
      Value previous = *slot;
      *slot = name;
      return [slot, previous]() mutable { slot->swap(previous); };
    };
  };
  Value seen;
  store.update_in_place(store.project()["revision"], "A", rename("Pierwsza"), [&] { seen = store.project(); });
  EXPECT_EQ(seen["revision"], 2);
  EXPECT_EQ(seen["plates"][0]["elements"][0]["name"], "Pierwsza");
  EXPECT_EQ(read_json(store.autosave_path()), seen);

  const std::string bytes = zv::json::write(store.project());
  const auto files = without_backups(tmp.path());
  try {
    store.update_in_place(store.project()["revision"], "A", rename("Druga"),
                          [] { throw std::runtime_error("przerwane"); });
    ADD_FAILURE() << "stored";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "przerwane");
  }
  EXPECT_EQ(zv::json::write(store.project()), bytes);
  EXPECT_EQ(without_backups(tmp.path()), files);
}

// Every file of a save reaches the device before it takes its name, and the folders of the new names before the
// save returns, for the autosave (written on a thread of its own) as for the others; each save writes new
// files: the old file becomes the ".bak" copy under a second name and the old ".bak" is never written again.
TEST(CamStore, EverySaveIsOnTheDeviceBeforeItReturns) {
  TempDir tmp;
  Store store(tmp.path());
  store.update(edited_project(store), 0);
  const auto rename = [](Value& project) -> Store::Undo {
    Value* slot = &project["plates"][0]["name"];
    Value previous = *slot;
    *slot = "Zmieniona";
    return [slot, previous]() mutable { slot->swap(previous); };
  };
  struct Save {
    const char* name;
    std::function<void()> run;
    std::vector<stdfs::path> files;
  };
  const stdfs::path project_file = store.project_path(store.project()["id"]);
  const Save saves[] = {
      {"update",
       [&] { store.update(edited_project(store), store.project()["revision"]); },
       {project_file, store.autosave_path()}},
      {"update_in_place",
       [&] { store.update_in_place(store.project()["revision"], "A", rename); },
       {project_file, store.autosave_path()}},
      {"persist",
       [&] { store.persist(); },
       {project_file, store.autosave_path(), store.settings_path(), store.active_path()}},
  };
  const auto inode = [](const stdfs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_ino;
  };
  for (const Save& save : saves) {
    std::vector<std::pair<std::string, stdfs::path>> steps;
    std::map<stdfs::path, ino_t> old_file, old_backup;
    for (const stdfs::path& file : save.files) {
      old_file[file] = inode(file);
      old_backup[file] = stdfs::exists(stdfs::path(file) += ".bak") ? inode(stdfs::path(file) += ".bak") : 0;
    }
    {
      struct Guard {
        ~Guard() { detail::set_save_step_hook({}); }
      } guard;
      detail::set_save_step_hook(
          [&](std::string_view step, const stdfs::path& target) { steps.emplace_back(step, target); });
      save.run();
    }
    const auto position = [&](std::string_view step, const stdfs::path& target) {
      const auto it = std::find(steps.begin(), steps.end(), std::pair<std::string, stdfs::path>(step, target));
      return it == steps.end() ? std::ptrdiff_t{-1} : it - steps.begin();
    };
    std::ptrdiff_t last_rename = -1;
    for (const stdfs::path& file : save.files) {
      const std::ptrdiff_t flushed = position("save-flush", file);
      const std::ptrdiff_t renamed = position("save-renamed", file);
      EXPECT_GE(flushed, 0) << save.name << " " << file;
      EXPECT_LT(flushed, renamed) << save.name << " " << file;
      last_rename = std::max(last_rename, renamed);
      // The old file is the backup now; the new file is none of the old ones.
      const stdfs::path backup = stdfs::path(file) += ".bak";
      EXPECT_EQ(inode(backup), old_file[file]) << save.name << " " << file;
      EXPECT_NE(inode(file), old_file[file]) << save.name << " " << file;
      EXPECT_NE(inode(file), old_backup[file]) << save.name << " " << file;
    }
    for (const stdfs::path& folder : {store.directory(), project_file.parent_path()}) {
      EXPECT_GT(position("folder-flush", folder), last_rename) << save.name << " " << folder;
    }
    std::size_t temporaries = 0;
    for (const auto& entry : stdfs::recursive_directory_iterator(tmp.path())) {
      temporaries += entry.path().filename().string().rfind(".", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(temporaries, 0U) << save.name;
  }
  // What the saves handed to the store's own thread (the old backups to close) is done by then.
  store.wait_for_writes();
  EXPECT_EQ(Store(tmp.path()).project(), store.project());
}

// A process killed at any step of a save leaves a folder that a new store opens, holding the old or the new
// project.
TEST(CamStore, CrashAtAnyStepLeavesAReadableStore) {
  for (int crash_at = 1; crash_at <= 16; ++crash_at) {
    TempDir tmp;
    { Store store(tmp.path()); }
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int seen = 0;
      detail::set_save_step_hook([&](std::string_view, const stdfs::path&) {
        if (++seen == crash_at) _exit(0);
      });
      try {
        Store store(tmp.path());
        store.update(edited_project(store), 0);
      } catch (...) {
        _exit(2);
      }
      _exit(1);  // finished without reaching the crash point
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << crash_at;
    ASSERT_EQ(WEXITSTATUS(status), 0) << "crash point " << crash_at << " not reached";
    const Store reopened(tmp.path());
    const int rev = reopened.project()["revision"];
    EXPECT_TRUE(rev == 0 || rev == 1) << crash_at;
    EXPECT_NO_THROW(read_json(reopened.autosave_path())) << crash_at;
  }
}

}  // namespace
}  // namespace zv::cam
