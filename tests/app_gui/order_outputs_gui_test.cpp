// "GENERUJ PLIKI" and the page "Postprocesory" in the real window (run under xvfb-run): the sample kitchen
// generated into its order folder, the edge-package warning and choice, installing a package from its ZIP.
#include <gtest/gtest.h>

#include <deque>

#include "../app_outputs/kitchen_job.h"
#include "../post/package_builder.h"
#include "zelvaro/app/shell/nesting_app.h"
#include "zelvaro/labels/label_layout.h"
#include "zelvaro/post/postprocessor_manager.h"
#include "zelvaro/testing/testing.h"
#include "zelvaro/app/tk/tk_app.h"

namespace zv::app {
namespace {

namespace stdfs = std::filesystem;

// Records every box; answers the file and folder choosers from a queue.
class RecordingDialogs : public Dialogs {
 public:
  // Answers are taken from the front, one per chooser, whether it asks for a file or a folder, so
  // they must be queued in the order the choosers open. A queued nullopt reads as a cancelled
  // chooser.
  std::deque<std::optional<stdfs::path>> answers;
  std::vector<std::string> boxes;  // "icon|title|message"
  std::vector<std::string> asked;

  std::optional<stdfs::path> ask_save_file(const std::string& title, const std::string&,
                                           const std::vector<FileType>&) override {
    asked.push_back(title);
    return next();
  }
  std::optional<stdfs::path> ask_open_file(const std::string& title, const std::vector<FileType>& types) override {
    std::string t = title;
    // Each file type adds its label and pattern, so one string holds the title and the whole
    // filter list, as in "title|label|*.zip|label|*.*", and a single comparison checks both.
    for (const auto& ft : types) t += "|" + ft.label + "|" + ft.pattern;
    asked.push_back(t);
    return next();
  }
  void show_error(const std::string& title, const std::string& message) override {
    boxes.push_back("error|" + title + "|" + message);
  }
  void show_message(const std::string& icon, const std::string& title, const std::string& message) override {
    boxes.push_back(icon + "|" + title + "|" + message);
  }
  bool ask_yes_no(const std::string&, const std::string&) override { return false; }
  std::optional<stdfs::path> ask_directory(const std::string& title, const std::string&, const std::string&) override {
    asked.push_back(title);
    return next();
  }

 private:
  // An empty queue counts as a cancelled chooser, so a test that wants a cancel queues nothing,
  // and an unexpected chooser cannot block the run waiting for a person.
  std::optional<stdfs::path> next() {
    if (answers.empty()) return std::nullopt;
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
};

// The application is driven through its real Tk widgets, while its dialogs go to the recorder,
// which the fixture and the application options share by pointer. The tests therefore queue
// answers and read boxes on the very object handed to the application.
class OrderOutputsWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip leaves SetUp before anything is created, yet TearDown still runs; resetting the two
    // empty pointers there does nothing.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
    tk = std::make_unique<tk::TkApp>();
    AppOptions options;
    options.dialogs = dialogs;
    options.constants = compute_app_constants(dir / "bin" / "Zelvaro", dir / "data", std::nullopt);
    app = std::make_unique<NestingApp>(*tk, std::move(options));
    // Packages of this test live in its own folder.
    app->services().set_postprocessor_manager(std::make_shared<post::PostprocessorManager>(dir / "postprocessors"));
    tk->update();
  }
  void TearDown() override {
    // The application was built on a reference to the Tk object, so it has to be destroyed first.
    app.reset();
    tk.reset();
  }

  // The id names both the ZIP file and the package. The display name stays at the builder's
  // default, so packages made here differ by id but show the same name.
  stdfs::path package_zip(const std::string& id, const std::string& fixture = "order_programs.py") {
    testing::PackageSpec spec;
    spec.id = id;
    spec.fixture = fixture;
    return testing::make_package_zip(dir / (id + ".zip"), spec);
  }
  // "ZAINSTALUJ PACZKĘ ZIP" of the open page.
  void press_install() {
    // A page must be open, as the body is dereferenced without a check. The button's command runs
    // inside invoke, so its boxes and questions are recorded by the time this returns. Leaving the
    // loop straight after matters because a successful install rebuilds the page, and the rest of
    // the list would name old widgets.
    for (const auto& w : tk->call_list({"winfo", "children", *app->utility_dialog().body()})) {
      if (tk->call({"winfo", "class", w}) == "TButton") {
        tk->call({w, "invoke"});
        return;
      }
    }
    FAIL() << "no install button";
  }
  // Reads the labels in the order Tk lists the body's children and marks each separator as "---".
  // Buttons are left out, so the indexes the tests use count labels and separators only.
  std::vector<std::string> page_texts() {
    std::vector<std::string> out;
    for (const auto& w : tk->call_list({"winfo", "children", *app->utility_dialog().body()})) {
      if (tk->call({"winfo", "class", w}) == "TLabel") out.push_back(tk->call({w, "cget", "-text"}));
      if (tk->call({"winfo", "class", w}) == "TSeparator") out.push_back("---");
    }
    return out;
  }

  testing::TempDir dir;
  std::shared_ptr<RecordingDialogs> dialogs = std::make_shared<RecordingDialogs>();
  std::unique_ptr<tk::TkApp> tk;
  std::unique_ptr<NestingApp> app;
};

TEST_F(OrderOutputsWindow, PostprocessorPageInstallsAndListsAPackage) {
  app->utility_dialog().open("Postprocesory");
  EXPECT_EQ(page_texts(), (std::vector<std::string>{
                              "POSTPROCESORY CNC",
                              "Postprocesory są instalowane jako osobne paczki. Aktualizacja lub dodanie maszyny nie "
                              "wymaga reinstalacji ZELVARO.",
                              "Nie znaleziono zainstalowanych postprocesorów."}));
  // A known text in the status line lets the failed install below show that it left the line
  // alone.
  app->frame().status().set("Gotowy");

  // Cancelled file dialog: nothing at all.
  press_install();
  EXPECT_TRUE(dialogs->boxes.empty());
  EXPECT_EQ(dialogs->asked.back(),
            "Wybierz paczkę postprocesora ZELVARO|Postprocesor ZELVARO|*.zip|Wszystkie pliki|*.*");

  // Not a package: the manager's words, the status line as it was.
  testing::write_text(dir / "zepsuta.zip", "to nie jest zip");
  dialogs->answers.push_back(dir / "zepsuta.zip");
  press_install();
  ASSERT_EQ(dialogs->boxes.size(), 1u);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; the
  // manager's own wording after it is left open.
  EXPECT_EQ(dialogs->boxes[0].rfind("error|Instalacja postprocesora|", 0), 0u) << dialogs->boxes[0];
  EXPECT_EQ(app->frame().status().get(), "Gotowy");

  // A package, through the page's own button: status, message, the same dialog rebuilt with the package.
  const std::string window = *app->utility_dialog().window();
  dialogs->answers.push_back(package_zip("frezarka-krawedzi"));
  std::string install_button;
  for (const auto& w : tk->call_list({"winfo", "children", *app->utility_dialog().body()})) {
    if (tk->call({"winfo", "class", w}) == "TButton") install_button = w;
  }
  tk->call({install_button, "invoke"});
  EXPECT_EQ(app->frame().status().get(), "Zainstalowano postprocesor: Pakiet testowy v1.0.0");
  EXPECT_EQ(dialogs->boxes.back(), "info|Postprocesor zainstalowany|Pakiet testowy\nWersja: 1.0.0");
  EXPECT_EQ(*app->utility_dialog().window(), window);
  const auto texts = page_texts();
  // Heading and description, then separator, "ZAINSTALOWANE", the package and the hint make six;
  // the text about no installed packages is gone.
  ASSERT_EQ(texts.size(), 6u);
  EXPECT_EQ(texts[2], "---");
  EXPECT_EQ(texts[3], "ZAINSTALOWANE");
  EXPECT_EQ(texts[4], "\u2713 Pakiet testowy  v1.0.0\nAKTYWNY");
  EXPECT_EQ(texts[5].rfind("Tutaj instalujesz postprocesory", 0), 0u);
}

// The kitchen, loaded from its import workspace: first without a package (warning, no programs), then
// with two edge packages, where the choice dialog picks the first.
TEST_F(OrderOutputsWindow, GenerateFilesWritesTheKitchenOrderAndSaysWhere) {
  const auto job = testing::sample_job_dir();
  labels::set_label_font_path(testing::source_dir() / "assets" / "fonts" / "label-font.ttf");
  // Nothing loaded yet.
  app->order_outputs().generate();
  EXPECT_EQ(dialogs->boxes.back(), "info|Brak projektu|Najpierw użyj przycisku IMPORT PALETTECAD.");

  const stdfs::path workspace = dir / "Import" / "Kuchnia_Kowalskich";
  testing::load_kitchen(app->workspace().state(), job);
  testing::write_kitchen_workspace(app->workspace().state(), workspace);
  stdfs::create_directories(workspace / "NESTING");
  app->workspace().state().folder = workspace / "NESTING";
  app->workspace().project_name().set("Kuchnia Kowalskich");
  // Drops the box about the missing project, so the count of two below covers this run alone.
  dialogs->boxes.clear();
  // This is the only answer queued in the test. The later runs rely on the orders folder being
  // remembered in the state, which is checked below through orders_root.
  dialogs->answers.push_back(dir / "Zlecenia");
  app->order_outputs().generate();
  ASSERT_EQ(dialogs->boxes.size(), 2u) << dialogs->boxes.back();
  EXPECT_EQ(dialogs->boxes[0].rfind("warning|Brak postprocesora krawędzi|", 0), 0u);
  const stdfs::path order = dir / "Zlecenia" / "Kuchnia_Kowalskich";
  EXPECT_EQ(
      dialogs->boxes[1].rfind("info|Zlecenie wygenerowane|Gotowe nestingi: " + (order / "NESTINGI_GOTOWE").string(), 0),
      0u)
      << dialogs->boxes[1];
  EXPECT_NE(dialogs->boxes[1].find("\n\nFolder zlecenia: " + order.string()), std::string::npos);
  EXPECT_EQ(dialogs->boxes[1].find("Programy CNC"), std::string::npos);
  EXPECT_EQ(app->frame().status().get().rfind("Gotowe: ", 0), 0u);
  EXPECT_TRUE(stdfs::is_regular_file(order / "PDF" / "PLAN_ROZKROJU.pdf"));
  EXPECT_EQ(app->workspace().state().orders_root, dir / "Zlecenia");

  // Two edge packages: the dialog asks; cancelling writes nothing, confirming runs the first.
  app->services().postprocessor_manager()->install_package(package_zip("frezarka-a"));
  app->services().postprocessor_manager()->install_package(package_zip("frezarka-b"));
  auto answer_dialog = [this](const char* button) {
    // The answer is scheduled before generate() is called, because the dialog is opened and
    // answered within that call. The timer fires from the event loop after 50 ms, finds the dialog
    // by its title and presses the named button. The button name is captured by value, since this
    // helper has returned by then.
    tk->after(50, [this, button] {
      for (const auto& w : tk->call_list({"winfo", "children", "."})) {
        if (tk->call({"winfo", "class", w}) == "Toplevel" &&
            tk->call({"wm", "title", w}) == "Wybierz postprocesor krawędzi") {
          // Both packages show the same name and version, so the id at the end is what tells the
          // first choice from the second.
          EXPECT_EQ(tk->call({w + ".body.choice", "get"}), "Pakiet testowy  v1.0.0  \u2014  frezarka-a");
          tk->call({w + ".body.buttons." + button, "invoke"});
        }
      }
    });
  };
  dialogs->boxes.clear();
  answer_dialog("cancel");
  app->order_outputs().generate();
  EXPECT_TRUE(dialogs->boxes.empty());
  EXPECT_FALSE(app->workspace().state().selected_postprocessor_id);
  EXPECT_FALSE(stdfs::exists(order / "PROGRAMY_CNC" / "frezarka-a"));

  answer_dialog("generate");
  app->order_outputs().generate();
  EXPECT_EQ(app->workspace().state().selected_postprocessor_id, "frezarka-a");
  // With a package chosen there is no edge warning, so the success box stands alone; the cancelled
  // run before it had added none.
  ASSERT_EQ(dialogs->boxes.size(), 1u);
  EXPECT_NE(dialogs->boxes[0].find("Programy CNC: " + std::to_string(app->workspace().state().final_parts.size())),
            std::string::npos)
      << dialogs->boxes[0];
  // One program file is expected for each final part, matching the number given in the box.
  EXPECT_EQ(zv::fs::walk_files(order / "PROGRAMY_CNC" / "frezarka-a").size(),
            app->workspace().state().final_parts.size());

  // The choice holds: the next run asks nothing.
  dialogs->boxes.clear();
  // No answer is scheduled this time, so a choice dialog opening here would have nothing to press
  // its buttons.
  app->order_outputs().generate();
  ASSERT_EQ(dialogs->boxes.size(), 1u);
  EXPECT_EQ(dialogs->boxes[0].rfind("info|Zlecenie wygenerowane|", 0), 0u);
}

}  // namespace
}  // namespace zv::app
