// The CAM page in headless Chromium against a running CAM server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "../post/package_builder.h"
#include "server_support.h"
#include "webdriver.h"
#include "zelvaro/platform/process.h"
#include "zelvaro/post/postprocessor_manager.h"

namespace zv::cam::testing {
namespace {

namespace stdfs = std::filesystem;

// Chromium's headless shell: the page's engine without the whole browser around it, which costs several times the
// CPU time to start.
constexpr const char* kChromium = WebDriver::kHeadlessShell;

// The page's DOM after its scripts ran; `log` gets the browser's log with the page's console messages.
std::string dump_dom(const std::string& url, const stdfs::path& profile, std::string& log) {
  zv::platform::SpawnSpec spec;
  spec.argv = {kChromium,
               "--headless",
               "--no-sandbox",
               "--disable-gpu",
               "--disable-background-networking",
               "--disable-component-update",
               "--disable-sync",
               "--no-first-run",
               "--enable-logging=stderr",
               "--v=0",
               "--user-data-dir=" + profile.string(),
               "--virtual-time-budget=5000",
               "--dump-dom",
               url};
  const auto result = zv::platform::run(spec, std::chrono::seconds(90));
  log = result.err;
  return result.exit_code == 0 && !result.timed_out ? result.out : std::string();
}

TEST(CamPage, ListsThePlatesOfTheHandedOverSheets) {
  if (!stdfs::exists(kChromium)) {
    if (!std::getenv("CI")) GTEST_SKIP() << "no " << kChromium;
    FAIL() << kChromium << " is missing";
  }
  zv::testing::TempDir temp;
  const stdfs::path sheet = temp / "Płyta biała 1.dxf";
  zv::testing::write_text(sheet, "arkusz");
  server::ServeOptions options;
  options.initial_dxf_paths = {sheet};
  options.project_name = "Kuchnia testowa";
  RunningServer server(std::move(options));

  std::string log;
  const std::string dom = dump_dom("http://127.0.0.1:" + std::to_string(server.port()) + "/", temp / "profile", log);
  ASSERT_FALSE(dom.empty()) << log;
  // A script error of the page fails the test.
  EXPECT_EQ(log.find("Uncaught"), std::string::npos) << log;
  // The list shows the plate with its size, element count and state; the header shows the project.
  EXPECT_NE(dom.find("<div class=\"plate-name\">Płyta biała 1</div>"), std::string::npos) << dom;
  EXPECT_NE(dom.find("2800 × 2070 × 18 mm · elementy: 1"), std::string::npos) << dom;
  EXPECT_NE(dom.find("<span class=\"badge idle\">Niezatwierdzona</span>"), std::string::npos) << dom;
  EXPECT_NE(dom.find("Kuchnia testowa · rewizja 1 · płyty: 1"), std::string::npos) << dom;
  // The plate is opened and its actions are enabled.
  EXPECT_NE(dom.find("<button id=\"analyse\" class=\"primary\">Analizuj</button>"), std::string::npos) << dom;
  EXPECT_EQ(dom.find("Nie udało się"), std::string::npos) << dom;
}

// --- the page driven as an operator would use it

const char* const kPageNestingSource = R"(
from pathlib import Path

def generate_cam(project, machine, analyses, output_directory, config_path):
    for index, analysis in enumerate(analyses, 1):
        (Path(output_directory) / f"{index:02d}.nc").write_text("G0 X0 Y0\nM30\n", encoding="utf-8")
    return {"generated": len(analyses)}
)";

const char* const kPageEdgeSource = R"(
from pathlib import Path

def generate_cam_edge(project, machine, analyses, output_directory, config_path):
    (Path(output_directory) / "edge.nc").write_text("G0\n", encoding="utf-8")
    return {"generated": 1}
)";

const std::string kMessage = "document.getElementById('message').textContent";

// The cases share one browser (starting one costs about as much CPU as a short case); each opens the page of a
// server of its own, and the page is left for a blank one before that server ends.
class CamPageDriven : public ::testing::Test {
 protected:
  static inline std::unique_ptr<zv::testing::TempDir> browser_dir;
  static inline std::unique_ptr<WebDriver> shared_browser;

  zv::testing::TempDir temp;
  std::unique_ptr<post::PostprocessorManager> manager;
  std::unique_ptr<RunningServer> server;
  WebDriver* browser = nullptr;   // the shared browser, once the case opened its page
  server::FolderChooser chooser;  // the server's folder dialog, when a test sets one

  static void TearDownTestSuite() {
    shared_browser.reset();
    browser_dir.reset();
  }

  void SetUp() override {
    if (!WebDriver::available(WebDriver::Browser::HeadlessShell)) {
      if (!std::getenv("CI")) GTEST_SKIP() << "no chromium-headless-shell or chromedriver";
      FAIL() << "chromium-headless-shell or chromedriver is missing";
    }
    if (!shared_browser) {
      browser_dir = std::make_unique<zv::testing::TempDir>();
      shared_browser = std::make_unique<WebDriver>(*browser_dir / "browser", downloads(), 1600, 1000,
                                                   WebDriver::Browser::HeadlessShell);
    }
    // Nothing of an earlier case: its console messages and downloads are gone.
    shared_browser->severe_log();
    for (const auto& entry : stdfs::directory_iterator(downloads())) stdfs::remove_all(entry.path());
  }

  static stdfs::path downloads() { return *browser_dir / "downloads"; }

  // A server on one handed-over sheet (element "Bok" with a contour, a pocket and a drill added), with two
  // postprocessor packages, and the page open in the browser.
  void start(bool with_order_folder) {
    auto write = [&](const std::string& id, const char* source, Value caps) {
      zv::testing::PackageSpec spec;
      spec.id = id;
      spec.source = source;
      spec.capabilities = std::move(caps);
      zv::testing::write_package(temp / "packages" / id, spec);
    };
    write("nest-pp", kPageNestingSource, Value::array({"cam_nesting"}));
    write("edge-pp", kPageEdgeSource, Value::array({"edge_machining"}));
    manager = std::make_unique<post::PostprocessorManager>(temp / "packages", std::vector<stdfs::path>{});
    const stdfs::path sheet = temp / "Płyta biała 1.dxf";
    zv::testing::write_text(sheet, "arkusz");
    server::ServeOptions options;
    options.initial_dxf_paths = {sheet};
    options.project_name = "Kuchnia testowa";
    options.postprocessor_manager = manager.get();
    if (with_order_folder) options.output_project_directory = temp / "zlecenie";
    options.folder_chooser = chooser;
    server = std::make_unique<RunningServer>(std::move(options));

    Value project = server->get("/api/state").json()["project"];
    Value& ops = project["plates"][0]["elements"][0]["operations"];
    ops.push_back(Value{{"id", "kieszen-1"},
                        {"kind", "pocket"},
                        {"layer", "KIESZEN"},
                        {"depth", 5},
                        {"tool_id", "T2"},
                        {"points", Value::array({Value::array({100, 100}), Value::array({200, 100}),
                                                 Value::array({200, 150}), Value::array({100, 150})})}});
    ops.push_back(Value{{"id", "otwor-1"},
                        {"kind", "drill"},
                        {"layer", "OTWOR"},
                        {"depth", 10},
                        {"tool_id", "T3"},
                        {"x", 300},
                        {"y", 200},
                        {"diameter", 5}});
    ASSERT_EQ(
        server->post_json("/api/project", Value{{"project", project}, {"base_revision", project["revision"]}}).status,
        200);

    browser = shared_browser.get();
    browser->open("http://127.0.0.1:" + std::to_string(server->port()) + "/");
    ASSERT_TRUE(browser->wait_for("document.querySelector('#plates li')"));
  }

  void TearDown() override {
    if (!browser) return;
    if (const char* dir = std::getenv("ZV_PAGE_SCREENSHOTS")) {
      const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
      zv::testing::write_text(stdfs::path(dir) / (std::string(info->name()) + ".png"), browser->png());
    }
    // A script error of the page fails the test.
    const auto errors = browser->severe_log();
    for (const auto& e : errors) ADD_FAILURE() << "console: " << e;
    browser->open("about:blank");
  }

  Value state() { return server->get("/api/state").json(); }
  Value bok() { return state()["project"]["plates"][0]["elements"][0]; }
  std::string message() { return browser->script("return " + kMessage + ";").get<std::string>(); }
  // Clicks a button and waits until the page shows a message that begins with `prefix`.
  bool press_and_wait(const std::string& css, const std::string& prefix) {
    browser->script("document.getElementById('message').textContent = '';");
    browser->click(css);
    return browser->wait_for(kMessage + ".startsWith(" + zv::json::write(Value(prefix), zv::json::Layout::Compact) +
                             ")");
  }
};

// What the import noted about a handed-over plate (a sheet turned to fit the table, ...) is shown the first time
// that plate is on screen, and not again when the operator comes back to it.
TEST_F(CamPageDriven, ImportNotesShowOnceForEachPlate) {
  server::ServeOptions options;
  for (const char* name : {"A", "B", "C"}) {
    const stdfs::path sheet = temp / (std::string(name) + ".dxf");
    zv::testing::write_text(sheet, std::string(name) == "B" ? "arkusz" : "arkusz WARN");
    options.initial_dxf_paths.push_back(sheet);
  }
  server = std::make_unique<RunningServer>(std::move(options));
  browser = shared_browser.get();
  browser->open("http://127.0.0.1:" + std::to_string(server->port()) + "/");
  ASSERT_TRUE(browser->wait_for("document.querySelectorAll('#plates li').length === 3"));
  const std::string noted = "Uwaga: Pominięto tekst.";  // the same note twice is shown once
  ASSERT_TRUE(browser->wait_for(kMessage + " !== ''"));
  EXPECT_EQ(message(), noted);
  const std::pair<int, std::string> steps[] = {{2, ""}, {3, noted}, {1, ""}, {3, ""}};
  for (const auto& [plate, expected] : steps) {
    browser->click("#plates li:nth-child(" + std::to_string(plate) + ")");
    EXPECT_EQ(message(), expected) << "plate " << plate;
  }
}

TEST_F(CamPageDriven, EditsElementsAndOperationsWithinTheirLimits) {
  start(false);
  const long long first = server->revision();
  browser->click("#elements li");
  ASSERT_TRUE(browser->wait_for("!document.getElementById('tab-element').hidden"));

  // Values outside the limits are refused on the page with the server's wording and nothing is sent.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"x", "100001"},
      {"x", "12.5.1"},
      {"final_width", "600.5"},
      {"edge_banding.left", "21"},
  };
  const std::vector<std::string> said = {"Pozycja X: dozwolony zakres 0–100000.", "Pozycja X: wpisz liczbę.",
                                         "Bok: wymiar docelowy nie może być większy od formatki technologicznej.",
                                         "Obrzeże left: dozwolony zakres 0–20."};
  for (std::size_t i = 0; i < refused.size(); ++i) {
    browser->type("#element-form [data-path=\"" + refused[i].first + "\"]", refused[i].second);
    ASSERT_TRUE(press_and_wait("#element-form button.primary", said[i])) << message();
    browser->click("#element-form button:not(.primary)");  // "Odrzuć zmiany"
  }
  EXPECT_EQ(server->revision(), first);

  // A decimal comma is read as typed; the saved value reaches the store.
  browser->type("#element-form [data-path=\"x\"]", "12,5");
  ASSERT_TRUE(press_and_wait("#element-form button.primary", "Zapisano element")) << message();
  EXPECT_EQ(bok()["x"], 12.5);
  EXPECT_EQ(server->revision(), first + 1);

  // The contour's strategy: a fractional tab count is refused, tabs switched on with six tabs are stored.
  browser->click("#operations li[data-id]");
  ASSERT_TRUE(browser->wait_for("document.querySelector('#operation-form [data-path=\"tab_count\"]')"));
  browser->type("#operation-form [data-path=\"depth\"]", "0");
  ASSERT_TRUE(press_and_wait("#operation-form button.primary", "Głębokość: dozwolony zakres 0.01–100.")) << message();
  browser->type("#operation-form [data-path=\"depth\"]", "18");
  browser->type("#operation-form [data-path=\"tab_count\"]", "4.5");
  ASSERT_TRUE(press_and_wait("#operation-form button.primary", "Liczba mostków musi być liczbą całkowitą."));
  browser->type("#operation-form [data-path=\"tab_count\"]", "6");
  browser->click("#operation-form [data-path=\"tabs_enabled\"]");
  browser->click("#operation-form [data-path=\"onion_skin_enabled\"]");
  ASSERT_TRUE(press_and_wait("#operation-form button.primary", "Wybierz cienką warstwę albo mostki"));
  browser->click("#operation-form [data-path=\"onion_skin_enabled\"]");
  ASSERT_TRUE(press_and_wait("#operation-form button.primary", "Zapisano obróbkę")) << message();
  const Value contour = bok()["operations"][0];
  EXPECT_EQ(contour["tabs_enabled"], true);
  EXPECT_EQ(contour["tab_count"], 6);
  EXPECT_EQ(contour["depth"], 18.0);

  // A vector edit: the pocket mirrored about its own axis keeps its box; an offset of zero is refused first.
  browser->click("#operations li[data-id=\"kieszen-1\"]");
  ASSERT_TRUE(browser->wait_for("document.querySelector('#geometry-form select')"));
  browser->click("#geometry-form option[value=\"offset\"]");
  ASSERT_TRUE(browser->wait_for("document.querySelector('#geometry-form [data-path=\"distance\"]')"));
  browser->type("#geometry-form [data-path=\"distance\"]", "0");
  ASSERT_TRUE(press_and_wait("#geometry-form button.primary", "Offset musi mieścić się w zakresie"));
  browser->type("#geometry-form [data-path=\"distance\"]", "-5");
  ASSERT_TRUE(press_and_wait("#geometry-form button.primary", "Wykonano: Odsunięcie")) << message();
  double min_x = 1e9;
  const Value pocket = bok()["operations"][1];
  for (const auto& p : pocket["points"]) min_x = std::min(min_x, p[0].get<double>());
  EXPECT_NEAR(min_x, 105.0, 0.01);

  // A refusal of the server is shown with its own message: a plate with errors cannot be approved.
  browser->click("#operations li:first-child");
  browser->type("#element-form [data-path=\"name\"]", "Błąd bok");
  ASSERT_TRUE(press_and_wait("#element-form button.primary", "Zapisano element")) << message();
  browser->click(".tabs button[data-tab=\"plate\"]");
  ASSERT_TRUE(press_and_wait("#approve", "Płyta ma błędy: Błąd 1 | Błąd 2 | Błąd 3 | Błąd 4")) << message();
  EXPECT_EQ(state()["project"]["plates"][0]["saved"], false);
}

TEST_F(CamPageDriven, ARevisionConflictReloadsAndKeepsTheUnsavedEdit) {
  start(false);
  browser->click("#elements li");
  ASSERT_TRUE(browser->wait_for("!document.getElementById('tab-element').hidden"));
  browser->type("#element-form [data-path=\"name\"]", "Bok lewy");

  // Another window changes the project meanwhile.
  Value project = state()["project"];
  project["plates"][0]["name"] = "Płyta zmieniona";
  ASSERT_EQ(
      server->post_json("/api/project", Value{{"project", project}, {"base_revision", project["revision"]}}).status,
      200);
  const long long changed = server->revision();

  ASSERT_TRUE(press_and_wait("#element-form button.primary", "Projekt został zmieniony w innym oknie."));
  EXPECT_NE(message().find("Twoje niezapisane zmiany pozostały w formularzach"), std::string::npos) << message();
  // The page shows the other window's change and still holds the operator's edit.
  EXPECT_TRUE(browser->wait_for("document.querySelector('#plates .plate-name').textContent === 'Płyta zmieniona'"));
  EXPECT_EQ(browser->script("return document.querySelector('#element-form [data-path=\"name\"]').value;"), "Bok lewy");
  EXPECT_EQ(server->revision(), changed);
  // Approval waits until the edit is saved or dropped.
  browser->click(".tabs button[data-tab=\"plate\"]");
  ASSERT_TRUE(press_and_wait("#approve", "Płyta ma niezapisane zmiany"));
  browser->click(".tabs button[data-tab=\"element\"]");
  ASSERT_TRUE(press_and_wait("#element-form button.primary", "Zapisano element")) << message();
  EXPECT_EQ(bok()["name"], "Bok lewy");
  EXPECT_EQ(state()["project"]["plates"][0]["name"], "Płyta zmieniona");
}

TEST_F(CamPageDriven, EditsTheMachineAnalysesApprovesAndDownloads) {
  start(false);
  browser->click(".tabs button[data-tab=\"machine\"]");
  browser->type("#tools input[data-tool=\"0\"][data-path=\"feed\"]", "0");
  ASSERT_TRUE(press_and_wait("#machine-form button.primary", "Posuw: dozwolony zakres 1–100000."));
  browser->type("#tools input[data-tool=\"0\"][data-path=\"feed\"]", "5000");
  browser->click("#tools .actions button");  // "Dodaj narzędzie"
  ASSERT_TRUE(browser->wait_for("document.querySelector('#tools input[data-tool=\"5\"]')"));
  browser->type("#machine-form [data-path=\"safe_height\"]", "1");
  ASSERT_TRUE(press_and_wait("#machine-form button.primary", "Wysokość przejazdu: dozwolony zakres 2–100."));
  browser->type("#machine-form [data-path=\"safe_height\"]", "15");
  ASSERT_TRUE(press_and_wait("#machine-form button.primary", "Zapisano profil maszyny")) << message();
  const Value machine = state()["machine"];
  ASSERT_EQ(machine["tools"].size(), 6u);
  EXPECT_EQ(machine["tools"][0]["feed"], 5000.0);
  EXPECT_EQ(machine["safe_height"], 15.0);

  browser->click(".tabs button[data-tab=\"plate\"]");
  ASSERT_TRUE(press_and_wait("#analyse", "Analiza zakończona.")) << message();
  EXPECT_TRUE(browser->wait_for("document.querySelector('#findings li.warn')"));
  EXPECT_NE(browser->text("#jobs").find("Przejazdy i zmiany narzędzia"), std::string::npos);
  ASSERT_TRUE(press_and_wait("#approve", "Płyta „Płyta biała 1” została zatwierdzona.")) << message();
  EXPECT_EQ(state()["project"]["plates"][0]["saved"], true);
  EXPECT_NE(browser->text("#plates").find("Zatwierdzona"), std::string::npos);
  // The approved plate's forms are closed to edits.
  EXPECT_EQ(browser->script("return document.querySelector('#plate-form input').disabled;"), true);

  // Without an order folder the programs come as a ZIP download, as does the review package.
  browser->click(".tabs button[data-tab=\"export\"]");
  browser->click("#export-nesting_postprocessor_id option[value=\"nest-pp\"]");
  browser->click("#export-edge_postprocessor_id option[value=\"edge-pp\"]");
  ASSERT_TRUE(press_and_wait("#export-programs", "Pobrano programy CNC: „Kuchnia_testowa-PROGRAMY-CNC.zip”"))
      << message();
  // The tabs stay where they are, with no message, a short one or a long one.
  const std::string tabs_top = "return document.getElementById('tabs').getBoundingClientRect().top;";
  const auto show = [&](const std::string& text, const std::string& kind) {
    browser->script("const m = document.getElementById('message'); m.textContent = " +
                    zv::json::write(Value(text), zv::json::Layout::Compact) + "; m.className = '" + kind + "';");
    return browser->script(tabs_top);
  };
  const auto top = show("", "");
  EXPECT_EQ(show("Zapisano element.", "info"), top);
  EXPECT_EQ(show("Płyta ma błędy:\nBłąd 1\nBłąd 2\nBłąd 3", "error"), top);

  // A slow reply: meanwhile the message box says what runs and counts the seconds under a moving bar.
  browser->script(
      "const f = window.fetch;"
      "window.fetch = (...a) => new Promise((done) => setTimeout(() => done(f(...a)), 2500));");
  const std::string busy = "document.getElementById('message').classList.contains('busy')";
  ASSERT_TRUE(press_and_wait("#review-package", "Przygotowywanie pakietu do sprawdzenia…")) << message();
  EXPECT_EQ(browser->script("return " + busy + ";"), true);
  EXPECT_TRUE(browser->wait_for(kMessage + " === 'Przygotowywanie pakietu do sprawdzenia… 1 s'")) << message();
  ASSERT_TRUE(
      browser->wait_for(kMessage + ".startsWith('Pobrano pakiet do sprawdzenia: „Kuchnia_testowa-PODGLAD.zip”')"))
      << message();
  EXPECT_EQ(browser->script("return " + busy + ";"), false);
  const auto arrived = [&](const std::string& name) {
    for (int i = 0; i < 100 && !stdfs::exists(downloads() / name); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return stdfs::exists(downloads() / name);
  };
  EXPECT_TRUE(arrived("Kuchnia_testowa-PROGRAMY-CNC.zip"));
  EXPECT_TRUE(arrived("Kuchnia_testowa-PODGLAD.zip"));
}

TEST_F(CamPageDriven, ExportsIntoTheOrderFolder) {
  start(true);
  ASSERT_EQ(server
                ->post_json("/api/save-plate", Value{{"plate_id", state()["project"]["plates"][0]["id"]},
                                                     {"base_revision", server->revision()}})
                .status,
            200);
  browser->open("http://127.0.0.1:" + std::to_string(server->port()) + "/");
  ASSERT_TRUE(browser->wait_for("document.querySelector('#plates li')"));
  browser->click(".tabs button[data-tab=\"export\"]");
  EXPECT_NE(browser->text("#export-note").find("folderze zlecenia"), std::string::npos);
  ASSERT_TRUE(press_and_wait("#export-programs", "Wybierz postprocesor maszyny nestingowej."));
  browser->click("#export-nesting_postprocessor_id option[value=\"nest-pp\"]");
  browser->click("#export-edge_postprocessor_id option[value=\"edge-pp\"]");
  ASSERT_TRUE(press_and_wait("#export-programs", "Zapisano programy CNC w folderze zlecenia.")) << message();
  EXPECT_TRUE(stdfs::exists(temp / "zlecenie" / "PROGRAMY_CNC" / "CAM" / "NESTING" / "nest-pp" / "01.nc"));
  EXPECT_NE(browser->text("#export-result").find("Programy nestingu\n1"), std::string::npos)
      << browser->text("#export-result");
}

TEST_F(CamPageDriven, AddsAndImportsPlatesAndReplacesTheProject) {
  start(false);
  const Value first_project = state()["project"];
  browser->click("#new-plate");
  ASSERT_TRUE(browser->wait_for("!document.getElementById('tab-project').hidden"));

  // A new plate: the fields are checked in the server's order, with its wording.
  const std::string form = "#add-plate-form ";
  browser->type(form + "[data-path=\"name\"]", " ");
  browser->type(form + "[data-path=\"width\"]", "0,5");
  ASSERT_TRUE(press_and_wait(form + "button.primary", "Szerokość płyty: dozwolony zakres 1–100000.")) << message();
  browser->type(form + "[data-path=\"width\"]", "2500");
  ASSERT_TRUE(press_and_wait(form + "button.primary", "Nazwa płyty: wymagany tekst (maks. 180 znaków)."));
  browser->type(form + "[data-path=\"name\"]", "Płyta dąb");
  browser->type(form + "[data-path=\"thickness\"]", "100,5");
  ASSERT_TRUE(press_and_wait(form + "button.primary", "Grubość płyty: dozwolony zakres 0.1–100."));
  browser->type(form + "[data-path=\"thickness\"]", "25");
  browser->click(form + "[data-path=\"grain\"]");
  ASSERT_TRUE(press_and_wait(form + "button.primary", "Dodano płytę „Płyta dąb”.")) << message();
  Value plates = state()["project"]["plates"];
  ASSERT_EQ(plates.size(), 2u);
  EXPECT_EQ(plates[1]["width"], 2500.0);
  EXPECT_EQ(plates[1]["thickness"], 25.0);
  EXPECT_EQ(plates[1]["grain"], false);
  // The new plate is the one shown.
  EXPECT_TRUE(browser->wait_for("document.querySelector('#plates li.active .plate-name').textContent === 'Płyta dąb'"));

  // Drawings: each file becomes a plate, its warnings are shown once each; a refused file is named with the
  // server's message and the files after it are not sent.
  zv::testing::write_text(temp / "Szafka.dxf", "WARN");
  zv::testing::write_text(temp / "pusty.dxf", "");
  zv::testing::write_text(temp / "Cokół.dxf", "arkusz");
  browser->upload("#dxf-file", {temp / "Szafka.dxf", temp / "pusty.dxf", temp / "Cokół.dxf"});
  ASSERT_TRUE(browser->wait_for(kMessage + ".includes('pusty.dxf')")) << message();
  EXPECT_EQ(message(),
            "Zaimportowano płytę „Szafka” z pliku „Szafka.dxf”.\nUwaga: Pominięto tekst.\n"
            "Plik „pusty.dxf”: Plik DXF jest pusty.");
  plates = state()["project"]["plates"];
  ASSERT_EQ(plates.size(), 3u);
  EXPECT_EQ(plates[2]["name"], "Szafka");

  // A new project waits for the unsaved edits of this one.
  browser->click("#plates li:first-child");
  browser->click(".tabs button[data-tab=\"plate\"]");
  browser->click("#elements li");
  browser->type("#element-form [data-path=\"name\"]", "Bok zmieniony");
  browser->click(".tabs button[data-tab=\"project\"]");
  browser->type("#new-project-form [data-path=\"name\"]", std::string(181, 'k'));
  ASSERT_TRUE(press_and_wait("#new-project-form button.primary", "Nazwa projektu: wymagany tekst (maks. 180 znaków)."));
  browser->type("#new-project-form [data-path=\"name\"]", "  Kuchnia druga ");
  ASSERT_TRUE(press_and_wait("#new-project-form button.primary", "Projekt ma niezapisane zmiany (1)"));
  EXPECT_FALSE(zv::json::truthy(browser->script("return !!document.getElementById('project-confirm-yes');")));
  browser->click(".tabs button[data-tab=\"element\"]");
  browser->click("#element-form button:not(.primary)");  // "Odrzuć zmiany"
  browser->click(".tabs button[data-tab=\"project\"]");
  browser->click("#new-project-form button.primary");
  ASSERT_TRUE(browser->wait_for("document.getElementById('project-confirm-yes')"));
  EXPECT_EQ(state()["project"]["id"], first_project["id"]) << "nothing happens before the answer";
  ASSERT_TRUE(press_and_wait("#project-confirm-yes", "Utworzono projekt „Kuchnia druga”.")) << message();
  Value now = state()["project"];
  EXPECT_EQ(now["name"], "Kuchnia druga");
  EXPECT_EQ(now["plates"].size(), 0u);
  EXPECT_NE(browser->text("#empty").find("Projekt nie ma płyt"), std::string::npos);

  // A project file from elsewhere: a file that is not JSON is refused on the page; the earlier project comes
  // back under a new id with its plates.
  zv::testing::write_text(temp / "zly.json", "{projekt");
  browser->upload("#project-file", {temp / "zly.json"});
  ASSERT_TRUE(browser->wait_for(kMessage + ".includes('nieprawidłowy JSON')")) << message();
  zv::testing::write_text(temp / "projekt.zvcam.json", zv::json::write(first_project, zv::json::Layout::Pretty));
  browser->upload("#project-file", {temp / "projekt.zvcam.json"});
  ASSERT_TRUE(browser->wait_for("document.getElementById('project-confirm-yes')"));
  ASSERT_TRUE(press_and_wait("#project-confirm-yes", "Zaimportowano projekt „Kuchnia testowa” (płyty: 1)."))
      << message();
  now = state()["project"];
  EXPECT_NE(now["id"], first_project["id"]);
  EXPECT_EQ(now["plates"][0]["elements"][0]["operations"].size(), 3u);
  EXPECT_TRUE(browser->wait_for("document.querySelectorAll('#plates li').length === 1"));
}

TEST_F(CamPageDriven, EditsMachineProfilesLayerTemplatesAndOutputFolders) {
  std::vector<std::string> started;
  std::vector<std::string> answers = {"", "/srv/programy/nesting"};
  chooser = [&](const std::filesystem::path& start, const std::shared_ptr<zv::platform::RunStop>&) {
    started.push_back(start.string());
    const std::string answer = answers.front();
    answers.erase(answers.begin());
    return answer;
  };
  start(false);
  browser->click(".tabs button[data-tab=\"machine\"]");

  // The folder chooser starts in the folder typed; a cancelled choice changes nothing.
  const std::string nesting = "#machine-form [data-path=\"output_paths.nesting\"]";
  browser->type(nesting, temp.path().string());
  ASSERT_TRUE(press_and_wait("[data-browse=\"output_paths.nesting\"]", "Nie wybrano folderu."));
  EXPECT_EQ(browser->script("return document.querySelector('" + nesting + "').value;"), temp.path().string());
  ASSERT_TRUE(press_and_wait("[data-browse=\"output_paths.nesting\"]", "Wybrano folder: /srv/programy/nesting"));
  EXPECT_EQ(browser->script("return document.querySelector('" + nesting + "').value;"), "/srv/programy/nesting");
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[0], temp.path().string());

  // A template on the pocket's layer, first of the wrong kind: saved, but applying it is refused by the server.
  browser->click("#add-template");
  const std::string t0 = "#template-form [data-path=\"templates.0.";
  ASSERT_TRUE(browser->wait_for("document.querySelector('" + t0 + "layer\"]')"));
  browser->type(t0 + "layer\"]", "KIESZEN");
  ASSERT_TRUE(press_and_wait("#machine-form button.primary", "Zapisano profil maszyny")) << message();
  EXPECT_EQ(state()["machine"]["output_paths"]["nesting"], "/srv/programy/nesting");
  ASSERT_TRUE(press_and_wait("#apply-templates", "Warstwa KIESZEN: szablon innego typu geometrii")) << message();

  // As a pocket: the main tool follows the kind; depth, the second mill and a repeated layer are checked first.
  browser->click(t0 + "kind\"] option[value=\"pocket\"]");
  ASSERT_TRUE(browser->wait_for("document.querySelector('" + t0 + "use_second_tool\"]')"));
  browser->type(t0 + "depth\"]", "0");
  ASSERT_TRUE(press_and_wait("#machine-form button.primary", "Głębokość szablonu: dozwolony zakres 0.01–100."));
  browser->type(t0 + "depth\"]", "7,5");
  browser->click(t0 + "use_second_tool\"]");
  ASSERT_TRUE(press_and_wait("#machine-form button.primary", "Szablon dwóch frezów wymaga drugiego frezu z bazy."));
  browser->click(t0 + "secondary_tool_id\"] option[value=\"T1\"]");
  browser->click("#add-template");
  ASSERT_TRUE(browser->wait_for("document.querySelector('#template-form [data-path=\"templates.1.layer\"]')"));
  browser->type("#template-form [data-path=\"templates.1.layer\"]", " KIESZEN ");
  ASSERT_TRUE(press_and_wait("#machine-form button.primary", "Szablon: warstwa musi być unikalna"));
  browser->click("#templates li[data-index=\"1\"] button");  // "Usuń"
  ASSERT_TRUE(press_and_wait("#machine-form button.primary", "Zapisano profil maszyny")) << message();
  const Value templates = state()["machine"]["templates"];
  ASSERT_EQ(templates.size(), 1u);
  EXPECT_EQ(templates[0]["kind"], "pocket");
  EXPECT_EQ(templates[0]["cut_side"], "inside");
  EXPECT_EQ(templates[0]["use_second_tool"], true);

  ASSERT_TRUE(press_and_wait("#apply-templates", "Zastosowano szablony warstw do obróbek: 1.")) << message();
  const Value pocket = bok()["operations"][1];
  EXPECT_EQ(pocket["depth"], 7.5);
  EXPECT_EQ(pocket["secondary_tool_id"], "T1");

  // A copy of the profile becomes the project's machine; the first one stays stored and can be chosen again.
  const std::string first = state()["machine"]["id"];
  browser->click("#machine-copy");
  browser->type("#machine-form [data-path=\"name\"]", "Ploter B");
  ASSERT_TRUE(press_and_wait("#machine-form button.primary", "Zapisano profil maszyny „Ploter B”.")) << message();
  Value now = state();
  ASSERT_EQ(now["machines"].size(), 2u);
  EXPECT_NE(now["project"]["machine_id"], first);
  EXPECT_EQ(now["machine"]["name"], "Ploter B");
  EXPECT_EQ(now["machine"]["templates"].size(), 1u);
  browser->click("#machine-profile option[value=\"" + first + "\"]");
  ASSERT_TRUE(press_and_wait("#machine-form button.primary", "Zapisano profil maszyny")) << message();
  now = state();
  EXPECT_EQ(now["project"]["machine_id"], first);
  EXPECT_EQ(now["machines"].size(), 2u);
}

// The coarse copy that the view draws while it moves: within its budget, gap-free, the plate's own lines kept.
TEST_F(CamPageDriven, ThinsToolpathsWhileTheViewMoves) {
  start(false);
  const Value result = browser->script(R"(
    const budget = ZvView.COARSE_SEGMENTS, box = { minX: 0, minY: 0, maxX: 2800, maxY: 2070 };
    const plate = { color: [1, 1, 1, 1], segs: [0, 0, 2800, 0, 2800, 0, 2800, 2070] };
    // A dense zigzag fill and a circle of tiny moves run three times, as toolpaths come.
    const fill = { color: [1, 0, 0, 1], segs: [], detail: true }, ring = { color: [0, 1, 0, 1], segs: [], detail: true };
    for (let i = 0; i < 20000; i++) {
      const y = 100 + i * 0.05, a = i % 2 ? 900 : 100, b = i % 2 ? 100 : 900;
      fill.segs.push(a, y, b, y, b, y, b, y + 0.05);
    }
    for (let pass = 0; pass < 3; pass++)
      for (let i = 0; i < 8000; i++) {
        const t0 = (2 * Math.PI * i) / 8000, t1 = (2 * Math.PI * (i + 1)) / 8000;
        ring.segs.push(1800 + 300 * Math.cos(t0), 1000 + 300 * Math.sin(t0), 1800 + 300 * Math.cos(t1), 1000 + 300 * Math.sin(t1));
      }
    const small = ZvView.coarse([plate, { color: [1, 0, 0, 1], segs: fill.segs.slice(0, 4 * budget), detail: true }], box);
    const thin = ZvView.coarse([plate, fill, ring], box);
    const count = (l) => l.segs.length / 4;
    // Every end of the thinned ring meets another: no gap opened in the closed path.
    const degree = new Map();
    for (let k = 0; k < thin[2].segs.length; k += 2) {
      const key = thin[2].segs[k].toFixed(3) + "," + thin[2].segs[k + 1].toFixed(3);
      degree.set(key, (degree.get(key) || 0) + 1);
    }
    let xmin = Infinity, xmax = -Infinity;
    for (let k = 0; k < thin[1].segs.length; k += 2) { xmin = Math.min(xmin, thin[1].segs[k]); xmax = Math.max(xmax, thin[1].segs[k]); }
    return { small: small === null, kept: thin[0] === plate, total: count(thin[1]) + count(thin[2]), budget,
      fill: count(thin[1]), ring: count(thin[2]), odd: [...degree.values()].filter((d) => d % 2).length, xmin, xmax };
  )");
  EXPECT_TRUE(result["small"].get<bool>()) << "a drawing within the budget is drawn as it is";
  EXPECT_TRUE(result["kept"].get<bool>()) << "lines that are not toolpaths are never thinned";
  EXPECT_LE(result["total"].get<double>(), result["budget"].get<double>()) << result.dump();
  EXPECT_GT(result["fill"].get<double>(), 50) << result.dump();
  EXPECT_GT(result["ring"].get<double>(), 50) << result.dump();
  EXPECT_EQ(result["odd"], 0) << result.dump();
  EXPECT_NEAR(result["xmin"].get<double>(), 100, 2);
  EXPECT_NEAR(result["xmax"].get<double>(), 900, 2);

  // A view of its own: while dragged or turned, only coarse frames; the full drawing when let go or still.
  const Value frames = browser->script(R"(return (async () => {
    const canvas = document.createElement("canvas");
    canvas.style.cssText = "position:fixed;left:0;top:0;width:400px;height:300px";
    document.body.append(canvas);
    const view = ZvView.create(canvas, [0, 0, 0]);
    const out = { kind: view.kind };
    const drawn = [];
    view.onDraw((n, full) => drawn.push(full));
    // Twice the budget in short moves: as many as long ones for the thinning, a fraction of the pixels to fill.
    const segs = [];
    for (let i = 0; i < 2 * ZvView.COARSE_SEGMENTS; i++) {
      const x = (i * 7) % 990;
      segs.push(x, i * 0.01, x + 10, i * 0.01);
    }
    view.show([{ color: [1, 1, 1, 1], segs, detail: true }], { minX: 0, minY: 0, maxX: 1000, maxY: 500 }, false);
    const frame = () => new Promise((done) => requestAnimationFrame(done));
    await frame(); await frame();
    const at = (x) => ({ button: 0, clientX: x, clientY: 150, bubbles: true });
    drawn.length = 0;
    canvas.dispatchEvent(new MouseEvent("mousedown", at(200)));
    for (let i = 1; i <= 5; i++) { window.dispatchEvent(new MouseEvent("mousemove", at(200 + 10 * i))); await frame(); }
    out.dragging = drawn.slice();
    drawn.length = 0;
    window.dispatchEvent(new MouseEvent("mouseup", at(250)));
    await frame(); await frame();
    out.released = drawn.slice();
    drawn.length = 0;
    for (let i = 0; i < 3; i++) {
      canvas.dispatchEvent(new WheelEvent("wheel", { deltaY: -50, clientX: 200, clientY: 150, bubbles: true, cancelable: true }));
      await frame();
    }
    out.zooming = drawn.slice();
    const started = performance.now();
    while (!drawn.includes(true) && performance.now() - started < 3000) await frame();
    out.settled = drawn.includes(true);
    canvas.remove();
    return out;
  })();)");
  const auto all = [](const Value& list, bool want) {
    if (list.empty()) return false;
    for (const auto& v : list)
      if (v.get<bool>() != want) return false;
    return true;
  };
  EXPECT_EQ(frames["kind"], "webgl") << "the view draws through WebGL, not the fallback";
  EXPECT_TRUE(all(frames["dragging"], false)) << frames.dump();
  EXPECT_TRUE(all(frames["released"], true)) << frames.dump();
  EXPECT_TRUE(all(frames["zooming"], false)) << frames.dump();
  EXPECT_TRUE(frames["settled"].get<bool>()) << frames.dump();
}

}  // namespace
}  // namespace zv::cam::testing
