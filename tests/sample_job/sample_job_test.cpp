// The sample kitchen through the real window, on Linux and in the Windows build (under wine): "IMPORT" with
// the stand-in sorter engine, whose archive names the order and the materials with Polish letters; the
// material and small-parts dialogs; the nesting, compared with the layout kept in the fixture (the same on
// every system); "GENERUJ PLIKI"; "ZAPISZ" and "WCZYTAJ". Also the engine ended with everything it started
// when the window closes, and the update's installer started with its switches.
//
// The order folder's documents are read back by check_order_documents.sh (qpdf, pdftotext, pdftoppm and
// zbarimg): on Linux from here, in the Windows build by the test that follows this one, on the folder named by
// ZV_SAMPLE_JOB_OUT. ZV_WRITE_LAYOUT_FIXTURE=1 writes the fixture from this system's nesting instead of
// comparing with it.
#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "package_builder.h"
#include "zelvaro/app/intake/job_intake.h"
#include "zelvaro/app/intake/palettecad_import.h"
#include "zelvaro/app/shell/nesting_app.h"
#include "zelvaro/app/tk/tk_app.h"
#include "zelvaro/fs/fs.h"
#include "zelvaro/json/json.h"
#include "zelvaro/platform/native_windows.h"
#include "zelvaro/parts/dxf_parser.h"
#include "zelvaro/platform/paths.h"
#include "zelvaro/post/postprocessor_manager.h"
#include "zelvaro/testing/testing.h"
#include "zelvaro/update/update_client.h"

namespace zv::app {
namespace {

namespace stdfs = std::filesystem;

#ifdef _WIN32
std::wstring wide(const std::string& utf8) {
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  std::wstring out(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) ::MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, out.data(), n);
  return out;
}
#endif

// For this process and the programs it starts.
void set_env(const std::string& name, const std::string& value) {
#ifdef _WIN32
  ::_wputenv_s(wide(name).c_str(), wide(value).c_str());
  ::SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str());
#else
  ::setenv(name.c_str(), value.c_str(), 1);
#endif
}
void unset_env(const std::string& name) {
#ifdef _WIN32
  ::_wputenv_s(wide(name).c_str(), L"");
  ::SetEnvironmentVariableW(wide(name).c_str(), nullptr);
#else
  ::unsetenv(name.c_str());
#endif
}

// Whether the process still runs (a zombie counts as ended).
bool running(long pid) {
#ifdef _WIN32
  HANDLE h = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!h) return false;
  const bool alive = ::WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  ::CloseHandle(h);
  return alive;
#else
  const stdfs::path stat = stdfs::path("/proc") / std::to_string(pid) / "stat";
  if (!stdfs::exists(stat)) return false;
  const std::string text = zv::testing::read_text(stat);
  return !text.empty() && text.find(") Z") == std::string::npos;
#endif
}

// A helper program built beside this test (on Linux the sorter comes from the intake tests).
std::string helper_program(const std::string& name) {
#ifdef _WIN32
  return fs::to_utf8(platform::executable_dir() / fs::from_utf8(name + ".exe"));
#else
  if (name == "zv_fake_sorter") return ZV_FAKE_SORTER;
  return fs::to_utf8(platform::executable_dir() / name);
#endif
}

class ScriptedDialogs : public Dialogs {
 public:
  std::vector<std::pair<std::string, std::string>> boxes;  // "icon:title", text
  std::deque<std::optional<stdfs::path>> answers;

  std::optional<stdfs::path> ask_save_file(const std::string&, const std::string&,
                                           const std::vector<FileType>&) override {
    return next();
  }
  std::optional<stdfs::path> ask_open_file(const std::string&, const std::vector<FileType>&) override { return next(); }
  void show_error(const std::string& title, const std::string& message) override {
    show_message("error", title, message);
  }
  void show_message(const std::string& icon, const std::string& title, const std::string& message) override {
    boxes.emplace_back(icon + ":" + title, message);
  }
  bool ask_yes_no(const std::string&, const std::string&) override { return false; }
  std::optional<bool> ask_yes_no_cancel(const std::string&, const std::string&) override { return false; }
  std::optional<stdfs::path> ask_directory(const std::string&, const std::string&, const std::string&) override {
    return next();
  }

 private:
  std::optional<stdfs::path> next() {
    if (answers.empty()) return std::nullopt;
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
};

class SampleJob : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef _WIN32
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
#endif
    sample = zv::testing::sample_job_dir();
    tk = std::make_unique<tk::TkApp>();
    AppOptions options;
    options.dialogs = dialogs;
    options.constants = compute_app_constants(dir / "bin" / "Zelvaro", dir / "data", std::nullopt);
    install_job_intake(options.hooks);
    app = std::make_unique<NestingApp>(*tk, std::move(options));
    app->services().set_postprocessor_manager(std::make_shared<post::PostprocessorManager>(dir / "postprocessors"));
    tk->update();
  }
  void TearDown() override {
    app.reset();
    tk.reset();
    unset_env(kSorterCommandVariable);
  }

  std::string call(std::initializer_list<tk::TclObj> words) { return tk->call(words); }
  std::string var_of(const std::string& widget) { return call({widget, "cget", "-textvariable"}); }

  // Runs `step` from the event loop as soon as the window exists (modal dialogs wait in nested loops).
  void when_window(const std::string& window, std::function<void()> step) {
    tk->after(50, [this, window, step] {
      if (tk->window_exists(window)) {
        tk->update_idletasks();
        step();
      } else {
        when_window(window, step);
      }
    });
  }
  void update_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(300)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) {
      tk->update();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(done()) << "timed out";
  }
  std::string button_in(const std::string& w, const std::string& text) {
    if (call({"winfo", "class", w}) == "TButton" && call({w, "cget", "-text"}) == text) return w;
    for (const auto& c : tk->call_list({"winfo", "children", w}))
      if (auto found = button_in(c, text); !found.empty()) return found;
    return {};
  }
  void press(const std::string& text) {
    const std::string button = button_in(".", text);
    ASSERT_FALSE(button.empty()) << "no button " << text;
    call({button, "invoke"});
    tk->update();
  }
  // With ZV_SCREENSHOT_DIR set, the window stays on screen for a look: on Linux photographed from here; under
  // wine a file "<name>.shown" marks the moment, and the window stays three seconds for a picture taken outside.
  void show(const std::string& name) {
    const char* out = std::getenv("ZV_SCREENSHOT_DIR");
    if (!out) return;
    tk->update();
#ifdef _WIN32
    zv::testing::write_text(stdfs::path(out) / (name + ".shown"), name);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < end) {
      tk->update();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
#else
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    tk->update();
    zv::testing::run_command({"import", "-window", "root", (stdfs::path(out) / (name + ".png")).string()});
#endif
  }

  // The import dialog filled in (stand-in inputs; the engine named by kSorterCommandVariable) and started.
  void start_import(const std::string& order) {
    stdfs::create_directories(dir / "svg");
    zv::testing::write_text(dir / "svg" / "a.svg", "<svg/>");
    zv::testing::write_text(dir / "parts_list.xml", "<xml/>");
    app->settings().vars().set("import_root", fs::to_utf8(dir / "import"));
    open_palettecad_import_dialog(*app);
    const std::string body = std::string(kImportDialog) + ".body";
    ASSERT_TRUE(tk->window_exists(kImportDialog));
    tk->set_var(var_of(body + ".svg"), fs::to_utf8(dir / "svg"));
    tk->set_var(var_of(body + ".parts_list"), fs::to_utf8(dir / "parts_list.xml"));
    tk->set_var(var_of(body + ".order"), order);
    tk->update();
    show("import_dialog");
    call({body + ".buttons.start", "invoke"});
  }

  // The placements, one line each, in one order: sheet, material, part, position, turn and size.
  std::vector<std::string> layout() {
    std::vector<std::string> rows;
    for (const auto& p : app->workspace().state().placements) {
      char numbers[160];
      std::snprintf(numbers, sizeof numbers, "%.3f %.3f %d %.3f %.3f", p->x, p->y, static_cast<int>(p->rotation),
                    p->width, p->height);
      char sheet[16];
      std::snprintf(sheet, sizeof sheet, "%03d", p->sheet);
      rows.push_back(std::string(sheet) + " " + p->part->attrs.material.value_or(p->material.value_or("")) + " " +
                     p->part->name + " " + numbers);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  zv::testing::TempDir dir;
  stdfs::path sample;
  std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
  std::unique_ptr<tk::TkApp> tk;
  std::unique_ptr<NestingApp> app;
};

TEST_F(SampleJob, ImportNestGenerateSaveAndOpen) {
  stdfs::path out = dir / "out";
  if (const char* given = std::getenv("ZV_SAMPLE_JOB_OUT")) out = fs::from_utf8(given);
  stdfs::remove_all(out);
  stdfs::create_directories(out);
  app->settings().vars().set("orders_root", fs::to_utf8(out / "Zlecenia"));
  set_env(kSorterCommandVariable, helper_program("zv_fake_sorter") + " ok " + fs::to_utf8(sample));

  // The materials as offered, with grain; the oak glued from two 18 mm boards (its layers get working labels
  // with QR codes). Then every small part enlarged.
  std::vector<std::string> materials, small;
  when_window(kMaterialDialog, [&] {
    const std::string table = std::string(kMaterialDialog) + ".outer.canvas.table";
    for (int r = 1; tk->window_exists(table + ".r" + std::to_string(r) + "_name"); ++r)
      materials.push_back(call({table + ".r" + std::to_string(r) + "_name", "cget", "-text"}));
    show("material_dialog");
    call({std::string(kMaterialDialog) + ".buttons.all_grain", "invoke"});
    tk->set_var(call({table + ".r2_lamination", "cget", "-variable"}), "1");
    tk->set_var(var_of(table + ".r2_thickness"), "36");
    tk->set_var(var_of(table + ".r2_recipe"), "18 + 18");
    call({std::string(kMaterialDialog) + ".buttons.ok", "invoke"});
  });
  when_window(kSmallPartsDialog, [&] {
    const std::string tree = std::string(kSmallPartsDialog) + ".list";
    const auto rows = tk->call_list({tree, "children", ""});
    for (const auto& r : rows) small.push_back(call({tree, "item", r, "-text"}));
    show("small_parts_dialog");
    call({tree, "selection", "set", tk::TclObj::list(std::vector<tk::TclObj>(rows.begin(), rows.end()))});
    call({std::string(kSmallPartsDialog) + ".controls.enlarge", "invoke"});
    call({std::string(kSmallPartsDialog) + ".controls.confirm", "invoke"});
  });
  start_import("Kuchnia Łódź");
  update_until([&] { return !dialogs->boxes.empty(); });
  ASSERT_EQ(dialogs->boxes.size(), 1u) << dialogs->boxes.front().second;
  EXPECT_EQ(dialogs->boxes[0].first, "info:Import i nesting zakończone") << dialogs->boxes[0].second;
  EXPECT_EQ(materials, (std::vector<std::string>{"BIAŁY_18", "DĄB_SONOMA_18", "HDF_3"}));
  EXPECT_EQ(small.size(), 4u);
  const std::string project = app->workspace().project_name().get();
  EXPECT_EQ(project, "Kuchnia_Łódź");
  // The drawings were unpacked under their own names, Polish letters kept.
  ASSERT_TRUE(app->workspace().state().folder);
  for (const char* m : {"BIAŁY_18", "DĄB_SONOMA_18", "HDF_3"})
    EXPECT_FALSE(fs::walk_files(*app->workspace().state().folder / fs::from_utf8(m)).empty()) << m;

  // The layout: every part placed, the same placements as on every other system.
  ASSERT_TRUE(app->workspace().state().unplaced.empty());
  const std::vector<std::string> nested = layout();
  const stdfs::path fixture = zv::testing::fixture("sample_job/kuchnia_layout.txt");
  if (std::getenv("ZV_WRITE_LAYOUT_FIXTURE")) {
    std::string text;
    for (const auto& row : nested) text += row + "\n";
    zv::testing::write_text(fixture, text);
  }
  std::vector<std::string> expected;
  {
    std::istringstream in(zv::testing::read_text(fixture));
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) expected.push_back(line);
  }
  EXPECT_EQ(nested, expected);
  app->workspace().refresh_all();
  show("nested_kitchen");

  // "GENERUJ PLIKI", no edge package installed: the warning, then the order folder.
  dialogs->boxes.clear();
  press("GENERUJ PLIKI");
  ASSERT_EQ(dialogs->boxes.size(), 2u) << dialogs->boxes.back().second;
  EXPECT_EQ(dialogs->boxes[0].first, "warning:Brak postprocesora krawędzi");
  EXPECT_EQ(dialogs->boxes[1].first, "info:Zlecenie wygenerowane") << dialogs->boxes[1].second;
  const stdfs::path order = out / "Zlecenia" / fs::from_utf8(project);
  ASSERT_TRUE(stdfs::is_directory(order));

  // One drawing per sheet, read back by the part reader.
  std::set<int> sheets;
  for (const auto& p : app->workspace().state().placements) sheets.insert(p->sheet);
  const auto drawings = fs::walk_files(order / "NESTINGI_GOTOWE");
  EXPECT_EQ(drawings.size(), sheets.size());
  for (const auto& d : drawings) {
    parts::Part read;
    ASSERT_NO_THROW(read = parts::parse_dxf(d)) << fs::to_utf8(d);
    EXPECT_FALSE(read.contours.empty()) << fs::to_utf8(d);
  }

  // The documents under their Polish names, each a whole PDF.
  const stdfs::path labels = order / "Elementy pogrubiane" / "02 Etykiety robocze" / "ETYKIETY_ROBOCZE_WARSTW.pdf";
  for (const stdfs::path& pdf :
       {order / "PDF" / "PLAN_ROZKROJU.pdf", order / "PDF" / "ETYKIETY_ODPADY_UZYTKOWE.pdf",
        order / "PDF" / "ETYKIETY_FORMATKI_TECHNOLOGICZNE.pdf", order / "PDF" / "ETYKIETY_80X80.pdf", labels}) {
    ASSERT_TRUE(stdfs::is_regular_file(pdf)) << fs::to_utf8(pdf);
    const std::string bytes = zv::testing::read_text(pdf);
    EXPECT_EQ(bytes.rfind("%PDF-", 0), 0u) << fs::to_utf8(pdf);
    EXPECT_NE(bytes.find("%%EOF", bytes.size() > 64 ? bytes.size() - 64 : 0), std::string::npos) << fs::to_utf8(pdf);
  }
  // What the label check scans for: each layer's working-label code, in the order of the packing list.
  const json::Value manifest = json::Value::parse(
      zv::testing::read_text(order / "Elementy pogrubiane" / "03 Listy kompletacyjne" / "LISTA_KOMPLETACYJNA.json"));
  std::string codes;
  for (const auto& set : manifest["sets"])
    for (const auto& layer : set["layers"]) codes += json::py_str(layer["working_label_code"]) + "\n";
  EXPECT_FALSE(codes.empty());
  zv::testing::write_text(out / "expected_qr.txt", codes);
  zv::testing::write_text(out / "order.txt", "Zlecenia/" + project + "\n");

  // Without the Python component an edge package cannot make programs: "GENERUJ PLIKI" says so, and the rest
  // of the order is written.
  if (!post::generators_available()) {
    zv::testing::PackageSpec spec;
    spec.id = "frezarka-krawedzi";
    spec.fixture = "order_programs.py";
    app->services().postprocessor_manager()->install_package(
        zv::testing::make_package_zip(dir / "frezarka-krawedzi.zip", spec));
    stdfs::remove_all(order);
    dialogs->boxes.clear();
    press("GENERUJ PLIKI");
    ASSERT_EQ(dialogs->boxes.size(), 1u);
    EXPECT_EQ(dialogs->boxes[0],
              (std::pair<std::string, std::string>{"error:Błąd generowania", std::string(post::MISSING_PYTHON_TEXT)}));
    EXPECT_EQ(fs::walk_files(order / "NESTINGI_GOTOWE").size(), sheets.size());
    EXPECT_TRUE(stdfs::is_regular_file(order / "PDF" / "PLAN_ROZKROJU.pdf"));
    EXPECT_TRUE(stdfs::is_regular_file(labels));
  }

  // Without the browser component a module tab says so, and the workspace works on.
  if (const auto missing = platform::missing_web_view_component()) {
    app->module_host().show("PRODUKCJA", "ZELVARO / PRODUKCJA", "https://127.0.0.1:9/manager.html");
    EXPECT_EQ(app->frame().status().get(), "Brakuje składnika okna Zelvaro (" + *missing + ").");
    EXPECT_EQ(app->frame().active_tab(), "PRODUKCJA");
    show("module_without_browser");
    press("ZELVARO");
    EXPECT_EQ(app->frame().active_tab(), "ZELVARO");
  }

  // "ZAPISZ", a part moved, "WCZYTAJ": the saved layout is back.
  const stdfs::path saved = out / fs::from_utf8("Kuchnia Łódź.zelvaro.json");
  dialogs->answers = {saved};
  press("ZAPISZ");
  ASSERT_TRUE(stdfs::is_regular_file(saved));
  app->workspace().state().placements.front()->x += 5;
  ASSERT_NE(layout(), nested);
  dialogs->answers = {saved};
  press("WCZYTAJ");
  EXPECT_EQ(layout(), nested);
  EXPECT_EQ(app->frame().status().get(), "Wczytano projekt");
  show("opened_project");

#ifndef _WIN32
  const auto check = zv::testing::run_command(
      {"bash", (zv::testing::source_dir() / "tests/sample_job/check_order_documents.sh").string(), out.string()},
      nullptr, 300);
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
#endif
}

// Closing the window while the engine runs ends it with the program it started, which keeps its output open.
TEST_F(SampleJob, ClosingTheWindowEndsTheEngineWithItsChildren) {
  const stdfs::path pids = dir / "pids";
  set_env(kSorterCommandVariable, helper_program("zv_fake_sorter") + " hang " + fs::to_utf8(pids));
  app->settings().vars().set("orders_root", fs::to_utf8(dir / "orders"));
  start_import("Zlecenie");
  update_until([&] { return stdfs::exists(pids); }, std::chrono::seconds(60));
  std::istringstream in(zv::testing::read_text(pids));
  long engine = 0, child = 0;
  in >> engine >> child;
  ASSERT_GT(engine, 0);
  ASSERT_GT(child, 0);
  EXPECT_TRUE(running(engine));
  EXPECT_TRUE(running(child));
  app->frame().close();
  EXPECT_TRUE(tk->main_window_destroyed());
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((running(engine) || running(child)) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(running(engine));
  EXPECT_FALSE(running(child));
}

// The downloaded installer starts with the switches of a silent update, its path (a blank and Polish letters
// in it) as one word.
TEST(UpdateInstaller, StartsWithItsSwitches) {
  zv::testing::TempDir dir;
  const stdfs::path folder = dir.path() / fs::from_utf8("Pobrane aktualizacje Łódź");
  stdfs::create_directories(folder);
  const stdfs::path installer = folder / "Zelvaro_Aktualizacja_1.8.0.exe";
  stdfs::copy_file(fs::from_utf8(helper_program("zv_fake_installer")), installer);
  stdfs::permissions(installer, stdfs::perms::owner_all);
  const stdfs::path record = dir / "command_line.txt";
  set_env("ZV_FAKE_INSTALLER_RECORD", fs::to_utf8(record));
  update::UpdateClient::install(installer);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!stdfs::exists(record) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  unset_env("ZV_FAKE_INSTALLER_RECORD");
  ASSERT_TRUE(stdfs::exists(record));
  std::vector<std::string> words;
  std::istringstream in(zv::testing::read_text(record));
  for (std::string line; std::getline(in, line);) words.push_back(line);
  EXPECT_EQ(words, (std::vector<std::string>{fs::to_utf8(stdfs::absolute(installer)), "/SILENT", "/SUPPRESSMSGBOXES",
                                             "/NORESTART", "/CLOSEAPPLICATIONS", "/RESTARTAPPLICATIONS"}));
}

}  // namespace
}  // namespace zv::app
