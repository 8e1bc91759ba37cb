// The main window with real Tk (run under xvfb-run): construction, header, theme, icon, loading screen,
// utility dialogs, settings, project commands, keys and closing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <thread>
#include <nlohmann/json.hpp>

#include "zelvaro/app/shell/nesting_app.h"
#include "zelvaro/platform/paths.h"
#include "zelvaro/platform/process.h"
#include "zelvaro/post/postprocessor_manager.h"
#include "zelvaro/production/private_store.h"
#include "zelvaro/production/production_client.h"
#include "zelvaro/testing/fake_server.h"
#include "zelvaro/testing/testing.h"
#include "zelvaro/app/tk/tk_app.h"

#include "private_display.h"

namespace zv::app {
namespace {

// Scripted dialogs: a test queues the answers beforehand and afterwards reads what was asked and
// which boxes were shown. Nothing blocks, so a button press in a test returns at once even if the
// command opens several dialogs in a row.
class FakeDialogs : public Dialogs {
 public:
  // Shared by the save, open and folder questions and used up in the order they are asked. An
  // empty queue means the operator cancelled, so a test that wants a cancel simply queues nothing.
  std::deque<std::optional<std::filesystem::path>> answers;
  std::vector<std::pair<std::string, std::string>> errors;
  std::vector<std::string> asked;

  std::optional<std::filesystem::path> ask_save_file(const std::string& title, const std::string& ext,
                                                     const std::vector<FileType>& types) override {
    // The question is recorded as one string of title, extension and the first file type, which
    // lets tests compare it in a single check. at(0) throws if the caller passes no file type.
    asked.push_back(title + "|" + ext + "|" + types.at(0).label + "|" + types.at(0).pattern);
    return next();
  }
  std::optional<std::filesystem::path> ask_open_file(const std::string& title,
                                                     const std::vector<FileType>& types) override {
    std::string t = title;
    for (const auto& ft : types) t += "|" + ft.label + "|" + ft.pattern;
    asked.push_back(t);
    return next();
  }
  void show_error(const std::string& title, const std::string& message) override {
    errors.emplace_back(title, message);
    // The error is recorded first, so code run from this hook acts while the box counts as open.
    // BackgroundErrorsShowOneBoxAtATime uses it to cause a second failure inside the first.
    if (during_error) during_error();
  }
  std::function<void()> during_error;
  void show_message(const std::string& icon, const std::string& title, const std::string& message) override {
    // Message boxes share the list with errors but carry the icon in front of the title, so a test
    // that expects the list to be empty also rules out these boxes.
    errors.emplace_back(icon + ":" + title, message);
  }
  bool ask_yes_no(const std::string&, const std::string&) override { return false; }
  std::deque<std::optional<bool>> yes_no_cancel;  // answers, "no" when none is left
  std::optional<bool> ask_yes_no_cancel(const std::string& title, const std::string& message) override {
    asked.push_back(title + "|" + message);
    // Three outcomes have to stay apart: an empty queue answers "no", a queued false also answers
    // "no", and a queued nullopt is the cancel button.
    if (yes_no_cancel.empty()) return false;
    auto a = yes_no_cancel.front();
    yes_no_cancel.pop_front();
    return a;
  }
  std::optional<std::filesystem::path> ask_directory(const std::string& title, const std::string& initial,
                                                     const std::string& parent) override {
    asked.push_back(title + "|" + initial + "|" + parent);
    return next();
  }

 private:
  std::optional<std::filesystem::path> next() {
    if (answers.empty()) return std::nullopt;
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
};

// Fixture with a Tk interpreter, scripted dialogs and a private folder tree for one test. SetUp
// makes the interpreter but not the window: a test first writes its settings or pictures, then
// calls start(), because the window reads them while it is built.
class AppWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp here, so tk and app stay null and the test body does not run.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
    app_dir = dir.path() / "bin";
    data_dir = dir.path() / "data";
    std::filesystem::create_directories(app_dir);
    tk = std::make_unique<tk::TkApp>();
  }
  void TearDown() override {
    // The window was built on *tk and refers to it, so it has to go before the interpreter does.
    app.reset();
    tk.reset();
  }

  // Builds the window with the test's folders and dialogs and lets Tk process its pending events,
  // so sizes can be queried right away. The returned reference is good until app is reset or
  // start() runs again. Options such as screen_size must be set before the call.
  NestingApp& start(AppHooks hooks = {}, bool real_drawings = false) {
    AppOptions options;
    options.dialogs = dialogs;
    // Both the program folder and the data folder lie in the temporary directory, so settings.json
    // and the assets are those the test itself wrote.
    options.constants = compute_app_constants(app_dir / "Zelvaro", data_dir, std::nullopt);
    options.hooks = std::move(hooks);
    if (!real_drawings) {
      // Unless a test asks for real drawings, reading one fails with its path in the message. A
      // test whose project file lacks geometry therefore sees a load error, and no test depends on
      // a drawing by accident.
      options.read_drawing = [](const std::filesystem::path& p) -> parts::PartPtr {
        throw std::invalid_argument("Nie można odczytać rysunku " + p.string());
      };
    }
    // A window manager that holds the window to a screen smaller than it asks for: the window has that size
    // from the moment it is first shown.
    if (screen_size) call({"wm", "maxsize", ".", screen_size->first, screen_size->second});
    app = std::make_unique<NestingApp>(*tk, std::move(options));
    // Without this round of events the window would not be laid out yet and winfo would report
    // sizes from before the first layout.
    tk->update();
    return *app;
  }

  std::string call(std::initializer_list<tk::TclObj> words) { return tk->call(words); }
  std::string text_of(const std::string& w) { return call({w, "cget", "-text"}); }
  std::string style_of(const std::string& w) { return call({w, "cget", "-style"}); }
  // Finds a header button by its label, so tests do not depend on widget paths. A miss is recorded
  // as a failure but does not stop the test; the empty path returned then makes the following Tk
  // call fail as well.
  std::string button(const std::string& text) {
    for (const auto& b : app->frame().widgets().header_buttons) {
      if (text_of(b) == text) return b;
    }
    ADD_FAILURE() << "no button " << text;
    return {};
  }
  // A real pointer press and release on a widget.
  void press(const std::string& w) {
    // Pending layout is finished first so the widget has its place. The events then go through the
    // button's own bindings in the order a pointer produces them, and the final update runs
    // whatever the command left queued.
    tk->update();
    call({"event", "generate", w, "<Enter>", "-x", 3, "-y", 3});
    call({"event", "generate", w, "<ButtonPress-1>", "-x", 3, "-y", 3});
    call({"event", "generate", w, "<ButtonRelease-1>", "-x", 3, "-y", 3});
    tk->update();
  }
  void key(const std::string& w, const std::string& sequence) {
    // Tk delivers key events to the window that has the focus, so the focus is forced onto the
    // target before the key is generated.
    call({"focus", "-force", w});
    tk->update();
    call({"event", "generate", w, sequence});
    tk->update();
  }
  std::vector<std::string> list(std::initializer_list<tk::TclObj> words) { return tk->call_list(words); }
  // Moves Tk onto an X server of this test's own (for a test that raises windows or grabs the pointer).
  void own_display() {
    // The order matters: the old interpreter is dropped, the new X server is chosen, and the next
    // TkApp connects to it. This must come before start(), since a window would still refer to the
    // old interpreter. The ASSERT leaves just this helper, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE.
    tk.reset();
    own.emplace(1600);
    ASSERT_TRUE(own->display) << "Xvfb did not start";
    own->use();
    tk = std::make_unique<tk::TkApp>();
  }

  // Declared ahead of tk and app, so it is destroyed after them and the X server outlives the Tk
  // connection to it.
  std::optional<testing::PrivateDisplay> own;
  // Width and height limit that start() applies with wm maxsize before the window is built; empty
  // means no limit.
  std::optional<std::pair<int, int>> screen_size;
  testing::TempDir dir;
  std::filesystem::path app_dir, data_dir;
  // Shared with the options handed to the window, so a test can still queue answers and read the
  // records while the window runs.
  std::shared_ptr<FakeDialogs> dialogs = std::make_shared<FakeDialogs>();
  std::unique_ptr<tk::TkApp> tk;
  std::unique_ptr<NestingApp> app;
};

TEST_F(AppWindow, StartsWithTitleSizesHeaderAndStatusBar) {
  NestingApp& a = start();
  EXPECT_EQ(call({"wm", "title", "."}), "ZELVARO");
  EXPECT_EQ(call({"wm", "minsize", "."}), "1240 760");
  EXPECT_EQ(call({"winfo", "width", "."}), "1640");
  EXPECT_EQ(call({"winfo", "height", "."}), "940");
  EXPECT_EQ(a.frame().status().get(), "Gotowy");
  EXPECT_EQ(a.workspace().project_name().get(), "Nowy projekt");
  // Nothing is stored, yet the next line reads 2070: defaults are supplied on reading and do not
  // create entries.
  EXPECT_TRUE(a.settings().vars().empty());
  EXPECT_DOUBLE_EQ(a.settings().setting_number("sheet_w"), 2070.0);
  // 37 is the length of the expected path and query, so the server part in front of it stays out
  // of the comparison.
  EXPECT_EQ(a.updates_page().manifest_url().substr(a.updates_page().manifest_url().size() - 37),
            "/api/v1/updates/latest?channel=stable");

  // pack lists its slaves in packing order, so this checks the order of the four areas as well as
  // their presence.
  EXPECT_EQ(list({"pack", "slaves", "."}),
            (std::vector<std::string>{a.frame().widgets().header, a.frame().widgets().nesting_middle,
                                      a.frame().widgets().footer, a.frame().widgets().statusbar}));
  EXPECT_EQ(call({"winfo", "height", a.frame().widgets().header}), "78");
  std::vector<std::string> texts;
  for (const auto& b : a.frame().widgets().header_buttons) texts.push_back(text_of(b));
  EXPECT_EQ(texts, (std::vector<std::string>{"IMPORT", "ZELVARO", "CAM", "PRODUKCJA", "ZAPISZ", "WCZYTAJ", "USTAWIENIA",
                                             "AKTUALIZACJE", "POSTPROCESORY"}));
  EXPECT_EQ(style_of(a.frame().widgets().module_tab_buttons.at("ZELVARO")), "Primary.TButton");
  EXPECT_EQ(style_of(a.frame().widgets().module_tab_buttons.at("CAM")), "Utility.TButton");
  EXPECT_EQ(style_of(button("IMPORT")), "Utility.TButton");
  // Modules that are not part of this build cannot be pressed; the CAM hand-off is built in.
  EXPECT_EQ(call({button("PRODUKCJA"), "instate", "disabled"}), "1");
  EXPECT_EQ(call({button("CAM"), "instate", "disabled"}), "0");
  EXPECT_EQ(call({button("ZAPISZ"), "instate", "disabled"}), "0");
  // Panes: minimum sizes of the workspace.
  EXPECT_EQ(call({a.frame().widgets().workspace_panes, "panecget", a.frame().widgets().left_shell, "-minsize"}), "220");
  EXPECT_EQ(call({a.frame().widgets().workspace_panes, "panecget", a.frame().widgets().center, "-minsize"}), "520");
  EXPECT_EQ(call({a.frame().widgets().workspace_panes, "panecget", a.frame().widgets().right, "-minsize"}), "290");
  // An empty manager name means the host frame exists but is not placed; it appears when a module
  // takes over the window.
  EXPECT_EQ(call({"winfo", "manager", a.frame().widgets().embedded_host}), "");
  // The window cannot be made smaller than its minimum, and the centre pane keeps its 520 pixels.
  call({"wm", "geometry", ".", "800x600"});
  tk->update();
  EXPECT_EQ(call({"winfo", "width", "."}), "1240");
  EXPECT_EQ(call({"winfo", "height", "."}), "760");
  // The three pane minimums add up to 220 + 520 + 290 = 1030, which fits into the smallest window
  // width of 1240.
  EXPECT_GE(std::stoi(call({"winfo", "width", a.frame().widgets().center})), 520);
  EXPECT_GE(std::stoi(call({"winfo", "width", a.frame().widgets().left_shell})), 220);
  EXPECT_GE(std::stoi(call({"winfo", "width", a.frame().widgets().right})), 290);
}

// A window born at 1280 pixels (a window manager fits it to the screen before it is shown, so its header
// never changes size afterwards) shows every header button whole.
TEST_F(AppWindow, HeaderButtonsFitAWindowBornNarrow) {
  // Has to be set before start(), which passes it on as the window's maximum size; the window
  // would otherwise open 1640 wide.
  screen_size = {1280, 800};
  NestingApp& a = start();
  for (int i = 0; i < 5; ++i) tk->update();
  ASSERT_EQ(call({"winfo", "width", "."}), "1280");
  for (const std::string& b : a.frame().widgets().header_buttons) {
    SCOPED_TRACE(text_of(b));
    // Buttons sit in a group and the group in a frame, and the check covers both levels: a button
    // must not be squeezed below the width it asks for, and the right edge of its group must stay
    // inside the frame.
    const std::string parent = call({"winfo", "parent", b});
    const std::string frame = call({"winfo", "parent", parent});
    EXPECT_GE(std::stoi(call({"winfo", "width", b})), std::stoi(call({"winfo", "reqwidth", b})));
    EXPECT_LE(std::stoi(call({"winfo", "x", parent})) + std::stoi(call({"winfo", "width", parent})),
              std::stoi(call({"winfo", "width", frame})));
    EXPECT_GE(std::stoi(call({"winfo", "width", parent})), std::stoi(call({"winfo", "reqwidth", parent})));
  }
}

TEST_F(AppWindow, ModuleCommandsComeFromTheirModules) {
  int cam = 0;
  AppHooks hooks;
  // The shell hands its tabs to the hook, and the hook itself calls show_loading. That call marks
  // CAM as the active tab and puts the text into the status line, so both checks below depend on
  // it.
  hooks.open_cam_module = [&](ModuleTabs& tabs) {
    ++cam;
    tabs.show_loading("CAM", "Uruchamianie lokalnego modułu CAM…");
  };
  NestingApp& a = start(hooks);
  EXPECT_EQ(call({button("CAM"), "instate", "disabled"}), "0");
  press(button("CAM"));
  EXPECT_EQ(cam, 1);
  EXPECT_EQ(style_of(a.frame().widgets().module_tab_buttons.at("CAM")), "Primary.TButton");
  EXPECT_EQ(a.frame().status().get(), "Uruchamianie lokalnego modułu CAM…");
  // Returning to the workspace has to undo both effects: the highlight moves back and the status
  // line gets the text of the nesting view.
  press(button("ZELVARO"));
  EXPECT_EQ(style_of(a.frame().widgets().module_tab_buttons.at("ZELVARO")), "Primary.TButton");
  EXPECT_EQ(style_of(a.frame().widgets().module_tab_buttons.at("CAM")), "Utility.TButton");
  EXPECT_EQ(a.frame().status().get(), "Widok Zelvaro — import, automatyczny nesting i przygotowanie plików.");
}

TEST_F(AppWindow, ThemeStyles) {
  start();
  struct Case {
    const char* style;
    const char* option;
    const char* state;  // "" for the resting look
    const char* value;
  };
  const Case cases[] = {
      {"TLabel", "-background", "", "#091016"},
      {"TLabel", "-foreground", "", "#f2f5f7"},
      {"Panel.TLabel", "-background", "", "#16212a"},
      {"Primary.TButton", "-background", "", "#f56600"},
      {"Primary.TButton", "-background", "active", "#ff7a1a"},
      {"Primary.TButton", "-background", "pressed", "#db5500"},
      {"Primary.TButton", "-foreground", "pressed", "#ffffff"},
      {"Utility.TButton", "-foreground", "active", "#ffffff"},
      {"TCombobox", "-fieldbackground", "readonly", "#111b23"},
      {"TCombobox", "-foreground", "readonly", "#f2f5f7"},
      {"Treeview", "-background", "selected", "#a84408"},
      {"Treeview", "-foreground", "selected", "#ffffff"},
      {"Treeview", "-rowheight", "", "28"},
      {"Dark2.TFrame", "-background", "", "#111b23"},
  };
  for (const auto& c : cases) {
    // The resting look is queried without a state argument; the other cases pass the state, so ttk
    // resolves its state map first and falls back to the resting value if nothing matches.
    std::string got = *c.state ? call({"ttk::style", "lookup", c.style, c.option, c.state})
                               : call({"ttk::style", "lookup", c.style, c.option});
    EXPECT_EQ(got, c.value) << c.style << " " << c.option << " " << c.state;
  }
  EXPECT_EQ(call({"ttk::style", "theme", "use"}), "clam");
  // A plain button keeps its text readable at rest, under the pointer and while pressed (at least 4.5:1).
  auto luminance = [&](const std::string& colour) {
    // winfo rgb reports channels from 0 to 65535, hence the division. The formula is the relative
    // luminance of the web accessibility guidelines: linearise each channel, then weigh green most
    // and blue least.
    const auto rgb = list({"winfo", "rgb", ".", colour});
    double l[3];
    for (int i = 0; i < 3; ++i) {
      const double c = std::stod(rgb.at(static_cast<std::size_t>(i))) / 65535.0;
      l[i] = c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    }
    return 0.2126 * l[0] + 0.7152 * l[1] + 0.0722 * l[2];
  };
  call({"ttk::button", ".plain", "-text", "ANULUJ"});
  for (const char* state : {"!active", "active", "pressed"}) {
    const std::string fg = call({"ttk::style", "lookup", "TButton", "-foreground", state});
    const std::string bg = call({"ttk::style", "lookup", "TButton", "-background", state});
    const double a = luminance(fg), b = luminance(bg);
    // The lighter colour goes on top of the fraction, so it does not matter whether text or
    // background is lighter. White on black would give 1.05 / 0.05 = 21.
    EXPECT_GE((std::max(a, b) + 0.05) / (std::min(a, b) + 0.05), 4.5) << state << ": " << fg << " on " << bg;
  }
  call({"ttk::combobox", ".combo"});
  // The drop-down list takes its colours from the option database.
  call({"listbox", ".combo.popdown"});
  EXPECT_EQ(call({"option", "get", ".combo.popdown", "selectBackground", "Background"}), "#f56600");
  EXPECT_EQ(call({"option", "get", ".combo.popdown", "background", "Background"}), "#1c2933");
}

TEST_F(AppWindow, GeneratedIconWhenNoPictureLoads) {
  // A corrupt PNG and an ICO (never usable on X11) still give the drawn icon.
  std::filesystem::create_directories(app_dir / "assets");
  testing::write_text(app_dir / "assets" / "zelvaro_icon.png", "not a picture");
  testing::write_text(app_dir / "assets" / "zelvaro_icon.ico", "ICO");
  NestingApp& a = start();
  // The next line dereferences the icon name, so the test has to stop here if there is none.
  ASSERT_TRUE(a.services().app_icon());
  const std::string img = *a.services().app_icon();
  EXPECT_EQ(call({"image", "width", img}), "64");
  // Samples at fixed points: the dark ground in the corner and at 51,19, white at 20,30 and the
  // orange #f56600, that is 245 102 0, at 39,13. Shifting or resizing the drawn shapes changes
  // these values.
  EXPECT_EQ(call({img, "get", 0, 0}), "11 18 24");
  EXPECT_EQ(call({img, "get", 20, 30}), "255 255 255");
  EXPECT_EQ(call({img, "get", 39, 13}), "245 102 0");
  EXPECT_EQ(call({img, "get", 51, 19}), "11 18 24");
}

TEST_F(AppWindow, DialogClosedBeforeItsTitleBarStepIsNoError) {
  NestingApp& a = start();
  call({"toplevel", ".dlg"});
  a.services().prepare_toplevel(".dlg");
  EXPECT_EQ(call({".dlg", "cget", "-background"}), "#091016");
  // The dialog is gone after 10 ms, while the vwait below keeps the event loop turning until 150
  // ms. Work that prepare_toplevel scheduled for that span therefore meets a missing window and
  // must not end in an error box.
  call({"after", 10, tk::TclObj::list({"destroy", ".dlg"})});
  call({"after", 150, tk::TclObj::list({"set", "::zv::waited", "1"})});
  call({"vwait", "::zv::waited"});
  tk->update();
  EXPECT_TRUE(dialogs->errors.empty());
}

TEST_F(AppWindow, LogoPictureAndFallback) {
  std::filesystem::create_directories(app_dir / "assets");
  {
    // Make a 600 x 150 picture with Tk itself, then start a window that finds it.
    call({"image", "create", "photo", "pic", "-width", 600, "-height", 150});
    // The same picture serves as logo and icon, which shows the different treatment: the logo is
    // reduced from 600 x 150 to 200 x 50, a third in both directions, while the icon keeps its 600
    // pixels.
    call({"pic", "put", "#f56600", "-to", 0, 0, 600, 150});
    call({"pic", "write", (app_dir / "assets" / "zelvaro_logo.png").string(), "-format", "png"});
    call({"pic", "write", (app_dir / "assets" / "zelvaro_icon.png").string(), "-format", "png"});
    call({"image", "delete", "pic"});
  }
  NestingApp& a = start();
  ASSERT_TRUE(a.frame().brand_logo_image());
  EXPECT_EQ(call({"image", "width", *a.frame().brand_logo_image()}), "200");
  EXPECT_EQ(call({"image", "height", *a.frame().brand_logo_image()}), "50");
  // The header keeps the height it has without a picture, so the logo has to fit into it.
  EXPECT_EQ(call({"winfo", "height", a.frame().widgets().header}), "78");
  ASSERT_TRUE(a.services().app_icon());
  EXPECT_EQ(call({"image", "width", *a.services().app_icon()}), "600");  // the picture itself is the icon
}

TEST_F(AppWindow, LogoFallbackForABrokenPicture) {
  std::filesystem::create_directories(app_dir / "assets");
  testing::write_text(app_dir / "assets" / "zelvaro_logo.png", "this is no picture");
  NestingApp& a = start();
  EXPECT_FALSE(a.frame().brand_logo_image());
  // The logo is the first thing packed into the header. With a picture that cannot be read it is a
  // canvas whose first item is the name as text.
  std::string logo = list({"pack", "slaves", a.frame().widgets().header}).at(0);
  EXPECT_EQ(call({"winfo", "class", logo}), "Canvas");
  std::string item = list({logo, "find", "all"}).at(0);
  EXPECT_EQ(call({logo, "itemcget", item, "-text"}), "ZELVARO");
}

TEST_F(AppWindow, LoadingScreenAndReturnToTheWorkspace) {
  NestingApp& a = start();
  a.module_host().show_loading("CAM", "Uruchamianie lokalnego modułu CAM…");
  // The second call with the same text must replace the first screen, not stack another one: the
  // host frame is expected to have a single child.
  a.module_host().show_loading("CAM", "Uruchamianie lokalnego modułu CAM…");
  EXPECT_EQ(list({"winfo", "children", a.frame().widgets().embedded_host}).size(), 1u);
  EXPECT_EQ(list({"pack", "slaves", "."}),
            (std::vector<std::string>{a.frame().widgets().header, a.frame().widgets().embedded_host}));
  EXPECT_EQ(style_of(a.frame().widgets().module_tab_buttons.at("CAM")), "Primary.TButton");
  EXPECT_EQ(style_of(a.frame().widgets().module_tab_buttons.at("ZELVARO")), "Utility.TButton");
  EXPECT_EQ(style_of(a.frame().widgets().module_tab_buttons.at("PRODUKCJA")), "Utility.TButton");
  std::string panel = list({"winfo", "children", a.frame().widgets().embedded_host}).at(0);
  EXPECT_EQ(text_of(list({"winfo", "children", panel}).at(0)), "ZELVARO  /  CAM");
  EXPECT_EQ(a.frame().active_tab(), "CAM");

  a.frame().show_nesting_view();
  // Showing the workspace twice must not pack its areas twice or change their order, so the full
  // slave list is compared afterwards.
  a.frame().show_nesting_view();
  EXPECT_EQ(list({"pack", "slaves", "."}),
            (std::vector<std::string>{a.frame().widgets().header, a.frame().widgets().nesting_middle,
                                      a.frame().widgets().footer, a.frame().widgets().statusbar}));
  EXPECT_EQ(a.frame().active_tab(), "ZELVARO");
  // A name that belongs to no tab is accepted and simply leaves all tabs without the highlight.
  a.frame().set_main_tab("nic");
  for (const auto& [tab, b] : a.frame().widgets().module_tab_buttons) EXPECT_EQ(style_of(b), "Utility.TButton") << tab;
}

TEST_F(AppWindow, UtilityDialogOpensRaisesReplacesAndCloses) {
  // The dialog grabs the pointer and is raised, which would interfere with other tests on a shared
  // display.
  ASSERT_NO_FATAL_FAILURE(own_display());
  AppHooks hooks;
  // Page builders are looked up as "category_" plus the page name in lower case, so this one is
  // used for "Ustawienia" in place of the built-in page. Its fields create entries in the settings
  // with the third argument as default.
  hooks.page_builders["category_ustawienia"] = [](UtilityDialog& dialog) {
    dialog.section("Format płyty i materiał");
    dialog.field("Szerokość płyty [mm]", "sheet_w", "2070");
    dialog.field("Odstęp [mm]", "spacing", "10");
  };
  NestingApp& a = start(hooks);
  // Set before the page is built, so the field's own default of 10 must not overwrite it.
  a.settings().vars().set("spacing", "12");
  const std::string left = a.frame().widgets().left_content;

  press(button("USTAWIENIA"));
  ASSERT_TRUE(a.utility_dialog().window());
  // Copied out of the optional, because the window recorded there changes once another page is
  // opened and the old path is still needed to prove that it is gone.
  const std::string top = *a.utility_dialog().window();
  EXPECT_EQ(call({"wm", "title", top}), "ZELVARO — Ustawienia");
  EXPECT_EQ(call({"wm", "minsize", top}), "470 330");
  EXPECT_EQ(call({"grab", "current"}), top);  // modal
  EXPECT_EQ(call({"wm", "transient", top}), ".");
  EXPECT_EQ(call({"winfo", "width", top}), "560");
  EXPECT_EQ(call({"winfo", "height", top}), "620");
  EXPECT_EQ(a.frame().widgets().left_content, left);
  // The page's fields are bound to the settings: a new key gets its default, an existing one keeps its text.
  EXPECT_DOUBLE_EQ(a.settings().setting_number("sheet_w"), 2070.0);
  EXPECT_EQ(call({"set", a.settings().var_name("spacing")}), "12");
  // Typing into the entry is in force at once.
  call({"set", a.settings().var_name("sheet_w"), "2100,5"});
  EXPECT_DOUBLE_EQ(a.settings().setting_number("sheet_w"), 2100.5);

  // The same page again only raises it.
  a.utility_dialog().open("Ustawienia");
  EXPECT_EQ(*a.utility_dialog().window(), top);
  // The text typed above is still there, which shows that the page was raised and not built anew
  // with its defaults.
  EXPECT_DOUBLE_EQ(a.settings().setting_number("sheet_w"), 2100.5);

  // Another page replaces it.
  a.utility_dialog().open("Aktualizacje");
  tk->update();
  // A single dialog exists at a time: opening another page destroys the old window and does not
  // just hide it.
  EXPECT_FALSE(tk->window_exists(top));
  const std::string updates = *a.utility_dialog().window();
  EXPECT_EQ(call({"wm", "title", updates}), "ZELVARO — Aktualizacje");
  EXPECT_EQ(call({"winfo", "width", updates}), "620");
  EXPECT_EQ(call({"winfo", "height", updates}), "540");
  EXPECT_EQ(text_of(updates + ".header.title"), "AKTUALIZACJE");
  // The updates page is built in without a hook of its own.
  auto body_children = list({"winfo", "children", *a.utility_dialog().body()});
  ASSERT_FALSE(body_children.empty());
  EXPECT_EQ(text_of(body_children[0]), "AKTUALIZACJE ZELVARO");

  press(updates + ".header.close");
  EXPECT_FALSE(tk->window_exists(updates));
  EXPECT_FALSE(a.utility_dialog().name());
  // With no dialog open there is no body to fill, so render must return without creating a window.
  a.utility_dialog().render("Ustawienia");  // nothing open: nothing happens
  EXPECT_FALSE(a.utility_dialog().window());

  a.utility_dialog().open("Inna strona");
  tk->update();
  const std::string other = *a.utility_dialog().window();
  // A page the shell does not know gets a general size of 560 x 520, where the settings page has
  // 560 x 620 and the updates page 620 x 540.
  EXPECT_EQ(call({"winfo", "width", other}), "560");
  EXPECT_EQ(call({"winfo", "height", other}), "520");
  // Without a page builder the body holds the page name as its title.
  body_children = list({"winfo", "children", *a.utility_dialog().body()});
  ASSERT_EQ(body_children.size(), 1u);
  EXPECT_EQ(text_of(body_children[0]), "INNA STRONA");
  // Runs the script registered for the close button of the title bar, which is what a window
  // manager would trigger. It must clear the recorded page as the dialog's own close button does.
  call({"eval", call({"wm", "protocol", other, "WM_DELETE_WINDOW"})});
  EXPECT_FALSE(a.utility_dialog().name());
  EXPECT_FALSE(tk->window_exists(other));
}

TEST_F(AppWindow, TallPageScrollsAndBodyFollowsTheWidth) {
  AppHooks hooks;
  hooks.page_builders["category_ustawienia"] = [](UtilityDialog& dialog) {
    // Thirty fields are taller than the dialog, so the body has to scroll; with a few fields the
    // scroll checks would have nothing to move.
    for (int i = 0; i < 30; ++i) dialog.field("Pole " + std::to_string(i), "k" + std::to_string(i), "0");
  };
  NestingApp& a = start(hooks);
  a.utility_dialog().open("Ustawienia");
  tk->update();
  const std::string top = *a.utility_dialog().window();
  const std::string canvas = top + ".outer.canvas";
  auto region = list({canvas, "cget", "-scrollregion"});
  ASSERT_EQ(region.size(), 4u);
  // A scroll region is given as left, top, right, bottom, so index 3 is the height of the content.
  EXPECT_GT(std::stoi(region[3]), std::stoi(call({"winfo", "height", canvas})));
  call({canvas, "yview", "moveto", "1.0"});
  tk->update();
  EXPECT_NE(list({top + ".outer.scroll", "get"}).at(1), "0.0");
  // A frame inside a canvas does not follow the canvas width by itself. The widths are compared at
  // the first size and again after the resize to 700, so the adjustment must also run on later
  // changes.
  EXPECT_EQ(call({"winfo", "width", *a.utility_dialog().body()}), call({"winfo", "width", canvas}));
  call({"wm", "geometry", top, "700x500"});
  tk->update();
  EXPECT_EQ(call({"winfo", "width", *a.utility_dialog().body()}), call({"winfo", "width", canvas}));
  call({"wm", "geometry", top, "300x200"});
  tk->update();
  EXPECT_EQ(call({"winfo", "width", top}), "470");  // the minimum size holds
}

// The wheel over any field of a tall page scrolls its body as the scroll bar does, both ways; a list in the
// page keeps the wheel for itself.
TEST_F(AppWindow, TheWheelScrollsTheDialogBody) {
  AppHooks hooks;
  hooks.page_builders["category_ustawienia"] = [](UtilityDialog& dialog) {
    for (int i = 0; i < 30; ++i) dialog.field("Pole " + std::to_string(i), "k" + std::to_string(i), "0");
    tk::TkApp& t = dialog.services().tk();
    const std::string list = *dialog.body() + ".list";
    t.call({"listbox", list, "-height", 3});
    t.call({"pack", list});
  };
  NestingApp& a = start(hooks);
  a.utility_dialog().open("Ustawienia");
  tk->update();
  const std::string canvas = *a.utility_dialog().window() + ".outer.canvas";
  // The first number of yview is the share of the page above the visible part: 0 at the very top,
  // growing as the page moves down.
  auto top_fraction = [&] { return std::stod(list({canvas, "yview"}).at(0)); };
  // The wheel is turned over an entry and not over the canvas, because the events go to the widget
  // under the pointer and have to reach the page from there.
  std::string entry;
  for (const std::string& w : list({"winfo", "children", *a.utility_dialog().body()})) {
    if (call({"winfo", "class", w}) == "TEntry") {
      entry = w;
      break;
    }
  }
  ASSERT_FALSE(entry.empty());
  ASSERT_EQ(top_fraction(), 0.0);
  struct Turn {
    std::string widget, event;
    std::vector<std::string> options;
    bool moves_down;
  };
  // Each turn down is followed by a turn up. The page starts at the top, where an upward turn
  // could not move it, so changing this order would break the comparison.
  const Turn turns[] = {
      {entry, "<Button-5>", {}, true},  // X11: the wheel turned towards the operator
      {entry, "<Button-4>", {}, false},
      {entry, "<MouseWheel>", {"-delta", "-120"}, true},
      {entry, "<MouseWheel>", {"-delta", "120"}, false},
  };
  for (const Turn& t : turns) {
    SCOPED_TRACE(t.event);
    const double before = top_fraction();
    // Assembled word by word because the number of options differs: button events have none, a
    // MouseWheel event carries its delta.
    tk::Words ev{"event", "generate", t.widget, t.event, "-x", "4", "-y", "4"};
    for (const auto& o : t.options) ev.emplace_back(o);
    tk->call(ev);
    tk->update();
    if (t.moves_down) {
      EXPECT_GT(top_fraction(), before);
    } else {
      EXPECT_LT(top_fraction(), before);
    }
  }
  const double before = top_fraction();
  // The list has the wheel for itself, so the position of the page must be exactly the one read
  // just before.
  call({"event", "generate", *a.utility_dialog().body() + ".list", "<Button-5>", "-x", "4", "-y", "4"});
  tk->update();
  EXPECT_EQ(top_fraction(), before);
}

TEST_F(AppWindow, SettingsPageEditsAndSavesTheSettings) {
  std::filesystem::create_directories(data_dir);
  // The height is a JSON number here, while the page shows and saves it as the text 2800.5. The
  // remaining fields have no entry and start from their defaults.
  testing::write_text(data_dir / "settings.json", R"({"sheet_h": 2800.5})");
  NestingApp& a = start();
  press(button("USTAWIENIA"));
  ASSERT_TRUE(a.utility_dialog().body());
  std::vector<std::string> entries;
  std::vector<std::string> buttons;
  // Walks the widget tree from the body down, parents before children, and collects fields and
  // buttons in creation order. The value of a field is read through its text variable, so the
  // binding is checked along with the text.
  std::function<void(const std::string&)> walk = [&](const std::string& w) {
    std::string cls = call({"winfo", "class", w});
    if (cls == "TEntry") entries.push_back(call({"set", call({w, "cget", "-textvariable"})}));
    if (cls == "TButton") buttons.push_back(w);
    for (const auto& c : list({"winfo", "children", w})) walk(c);
  };
  walk(*a.utility_dialog().body());
  const std::string home = std::getenv("HOME");
  EXPECT_EQ(entries, (std::vector<std::string>{home + "/ZELVARO/Import", home + "/ZELVARO/Zlecenia", "2800.5", "2070",
                                               "18", "16", "10", "15", "100", "80", "3"}));
  ASSERT_EQ(buttons.size(), 3u);  // two "WYBIERZ" and the save button
  EXPECT_EQ(text_of(buttons[2]), "ZAPISZ USTAWIENIA");

  // A decimal comma typed into the spacing is in force at once.
  call({"set", a.settings().var_name("spacing"), "12,5"});
  EXPECT_DOUBLE_EQ(a.settings().setting_number("spacing"), 12.5);

  // Choosing a folder fills the row; the working root changes only with the save.
  call({"set", a.settings().var_name("orders_root"), ""});
  // The row was just emptied, yet the chooser is expected to open in the default orders folder
  // below HOME: an empty field falls back to the default as starting place.
  dialogs->answers.push_back(dir / "Gotowe");
  press(buttons[1]);
  EXPECT_EQ(dialogs->asked.back(),
            "Wybierz folder Zlecenia|" + home + "/ZELVARO/Zlecenia|" + *a.utility_dialog().window());
  EXPECT_EQ(*a.settings().vars().find("orders_root"), (dir / "Gotowe").string());
  // The choice is in the settings entry by now, but the job keeps its old root until the settings
  // are saved.
  EXPECT_FALSE(a.workspace().state().orders_root);
  press(buttons[0]);  // cancelled: nothing changes
  EXPECT_EQ(*a.settings().vars().find("import_root"), home + "/ZELVARO/Import");

  press(buttons[2]);
  EXPECT_EQ(a.workspace().state().orders_root, dir / "Gotowe");
  EXPECT_EQ(a.frame().status().get(), "Zapisano ustawienia standardowe");
  auto saved = read_settings_file(data_dir / "settings.json");
  ASSERT_TRUE(saved);
  // Saving writes all eleven fields of the page, including those left at their defaults. The
  // height comes first because it was the one entry read from the file, and entries keep their
  // order.
  EXPECT_EQ(saved->size(), 11u);
  EXPECT_EQ(saved->at(0), (SettingsVars::Entry{"sheet_h", "2800.5"}));
  EXPECT_TRUE(a.utility_dialog().name());  // the page stays open
}

TEST_F(AppWindow, FailingPageBuilderRestoresTheContainer) {
  AppHooks hooks;
  hooks.page_builders["category_postprocesory"] = [](UtilityDialog& dialog) {
    dialog.section("Postprocesory CNC");
    throw std::runtime_error("brak menedżera");
  };
  NestingApp& a = start(hooks);
  const std::string left = a.frame().widgets().left_content;
  // The exception passes through open() to the caller. While a page is built the shell redirects
  // left_content to the dialog body, so it has to be put back on this way out too.
  EXPECT_THROW(a.utility_dialog().open("Postprocesory"), std::runtime_error);
  EXPECT_EQ(a.frame().widgets().left_content, left);
  ASSERT_TRUE(a.utility_dialog().name());  // the dialog stays open and recorded
  // What the builder made before it failed stays: the one child is the section heading.
  EXPECT_EQ(list({"winfo", "children", *a.utility_dialog().body()}).size(), 1u);
  // Pressed from the header, the failure reaches the error box instead of crashing.
  call({"destroy", *a.utility_dialog().window()});
  // The old window was destroyed so that the press builds the page again and does not just raise
  // it. The exception now leaves a Tk callback, where no caller can catch it, and is shown in the
  // error box.
  press(button("POSTPROCESORY"));
  ASSERT_FALSE(dialogs->errors.empty());
  EXPECT_EQ(dialogs->errors.back(), std::make_pair(std::string("Błąd"), std::string("brak menedżera")));
}

TEST_F(AppWindow, SettingsLoadAndSave) {
  std::filesystem::create_directories(data_dir);
  // Covers a number, an unknown key, a path starting with a tilde, an empty path and a channel in
  // capitals. The checks below separate the value in use from the text that is kept for saving.
  testing::write_text(data_dir / "settings.json",
                      R"({"sheet_w": 2500, "własne": "zostaje", "orders_root": "~/Zlecenia", "import_root": "",)"
                      R"( "update_channel": "BETA"})");
  NestingApp& a = start();
  EXPECT_DOUBLE_EQ(a.settings().setting_number("sheet_w"), 2500.0);
  // Lower case is used for the channel in force and in the address, while the file written further
  // down still holds "BETA".
  EXPECT_EQ(a.updates_page().channel(), "beta");
  EXPECT_NE(a.updates_page().manifest_url().find("?channel=beta"), std::string::npos);
  call({"set", a.settings().var_name("margin"), "20"});
  a.settings().vars().set("spacing", "8");
  EXPECT_EQ(call({"set", a.settings().var_name("spacing")}), "8");
  a.settings().save_defaults();
  EXPECT_EQ(a.frame().status().get(), "Zapisano ustawienia standardowe");
  // The bytes are fixed: entries from the file keep their places, new ones follow in the order
  // they were set, numbers become strings, and lines end in CRLF without one after the last brace.
  EXPECT_EQ(testing::read_text(data_dir / "settings.json"),
            "{\r\n  \"sheet_w\": \"2500\",\r\n  \"własne\": \"zostaje\",\r\n  \"orders_root\": \"~/Zlecenia\",\r\n"
            "  \"import_root\": \"\",\r\n  \"update_channel\": \"BETA\",\r\n  \"margin\": \"20\",\r\n"
            "  \"spacing\": \"8\"\r\n}");
  // Saving also applies the roots to the job. The empty import path turns into ".", and the tilde
  // of the orders path is expanded there although the file keeps it.
  EXPECT_EQ(a.workspace().state().import_root, std::filesystem::path("."));
  ASSERT_TRUE(a.workspace().state().orders_root);
  EXPECT_EQ(a.workspace().state().orders_root->filename(), "Zlecenia");
  EXPECT_NE(a.workspace().state().orders_root->string().front(), '~');

  // A write that fails shows the error box and changes nothing else.
  std::filesystem::remove_all(data_dir);
  // A regular file now stands where the data folder should be, so settings.json cannot be created
  // below it.
  testing::write_text(data_dir, "a file where the folder should be");
  a.frame().status().set("x");
  a.settings().vars().set("import_root", "/inne");
  a.settings().save_defaults();
  ASSERT_EQ(dialogs->errors.size(), 1u);
  EXPECT_EQ(dialogs->errors[0].first, "Błąd");
  EXPECT_EQ(a.frame().status().get(), "x");
  // The new root "/inne" was set in the settings but must not reach the job, because applying it
  // depends on a successful write.
  EXPECT_EQ(a.workspace().state().import_root, std::filesystem::path("."));
}

TEST_F(AppWindow, BrokenSettingsFileIsIgnoredSilently) {
  std::filesystem::create_directories(data_dir);
  // A byte order mark in front makes the whole file unreadable for the loader. It then starts with
  // no entries at all, and neither an error box nor a status text mentions it.
  testing::write_text(data_dir / "settings.json", "\xEF\xBB\xBF{\"sheet_w\": \"1\"}");
  NestingApp& a = start();
  EXPECT_TRUE(a.settings().vars().empty());
  EXPECT_TRUE(dialogs->errors.empty());
  EXPECT_EQ(a.frame().status().get(), "Gotowy");
}

// A 400 x 300 rectangle with a closed set of corner points. The drawing path need not exist,
// because the contour is held in the part and a saved project carries it along.
parts::PartPtr job_part(const std::string& name) {
  parts::Contour outline;
  outline.points = {{0, 0}, {400, 0}, {400, 300}, {0, 300}};
  auto p = std::make_shared<parts::Part>(name, "/job/" + name + ".dxf", std::vector<parts::Contour>{outline}, 400, 300,
                                         0, 0);
  p->attrs.material = "BIAŁY";
  p->attrs.relative_source = "BIAŁY/" + name + ".dxf";
  return p;
}

TEST_F(AppWindow, ProjectSaveAndLoadThroughTheHeader) {
  int refreshes = 0;
  AppHooks hooks;
  hooks.refreshers.push_back([&](JobPort&) { ++refreshes; });
  NestingApp& a = start(hooks);
  auto part = job_part("Wieniec");
  // Placed on no sheet but listed among the parts and the unplaced ones, which is the state a job
  // is in when a part did not fit. It has to survive saving without a placement to carry it.
  auto worktop = job_part("Blat");  // on no sheet
  a.workspace().state().parts = {part, worktop};
  a.workspace().state().final_parts = {part, worktop};
  a.workspace().state().placements = {std::make_shared<parts::Placement>(part, 1, 15.0, 15.0, 0, 400.0, 300.0)};
  a.workspace().state().unplaced = {worktop};
  // Groups are keyed by placement id. After loading, the group is looked up with the id of the
  // loaded placement, so the loader has to tie the two together again.
  a.workspace().state().part_group[a.workspace().state().placements[0]->id()] = "Front";
  a.workspace().project_name().set("Zlecenie 7");
  a.settings().vars().set("sheet_w", "2070");
  const auto path = dir / "zlecenie.zelvaro.json";

  dialogs->answers.push_back(path);
  press(button("ZAPISZ"));
  EXPECT_EQ(dialogs->asked.back(), "Zapisz projekt|.zelvaro.json|Projekt ZELVARO|*.zelvaro.json");
  EXPECT_EQ(a.frame().status().get(), "Zapisano projekt");
  const std::string saved = testing::read_text(path);
  EXPECT_EQ(saved, project_file_text(a.project().data()));
  EXPECT_NE(saved.find("\"x\": 15.0,"), std::string::npos);  // whatever locale Tk has set

  // Change the job, then load the file back: the saved job returns and saves to the same bytes.
  a.workspace().project_name().set("Inny");
  a.workspace().state().placements.clear();
  a.workspace().state().unplaced.clear();
  // The undo entry, sheet 4 and zoom 3 belong to the view and history of the old job; a load must
  // put them back to an empty stack, sheet 1 and zoom 1.
  a.workspace().state().undo_stack.emplace_back();
  a.workspace().state().current_sheet = 4;
  a.workspace().state().zoom = 3.0;
  dialogs->answers.push_back(path);
  press(button("WCZYTAJ"));
  EXPECT_EQ(dialogs->asked.back(), "Wczytaj projekt|Projekt ZELVARO|*.zelvaro.json|JSON|*.json");
  EXPECT_TRUE(dialogs->errors.empty());
  EXPECT_EQ(a.frame().status().get(), "Wczytano projekt");
  // The refreshers run once for the load and not at all for the save before it.
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(a.workspace().project_name().get(), "Zlecenie 7");
  ASSERT_EQ(a.workspace().state().placements.size(), 1u);
  EXPECT_EQ(a.workspace().state().part_group.at(a.workspace().state().placements[0]->id()), "Front");
  // The part on no sheet is back in the unplaced list and counted with the others.
  ASSERT_EQ(a.workspace().state().unplaced.size(), 1u);
  EXPECT_EQ(a.workspace().state().unplaced[0]->name, "Blat");
  EXPECT_EQ(a.workspace().state().parts.size(), 2u);
  EXPECT_TRUE(a.workspace().state().undo_stack.empty());
  EXPECT_EQ(a.workspace().state().current_sheet, 1);
  EXPECT_DOUBLE_EQ(a.workspace().state().zoom, 1.0);
  const auto again = dir / "again.zelvaro.json";
  a.project().save_to(again);
  // Saving the loaded job must give the same bytes, so anything lost or reordered in loading shows
  // up here even without a check of its own.
  EXPECT_EQ(testing::read_text(again), saved);

  // Cancelled dialogs change nothing.
  a.frame().status().set("bez zmian");
  // The answer queue is empty by now, so both file dialogs count as cancelled.
  press(button("ZAPISZ"));
  press(button("WCZYTAJ"));
  EXPECT_EQ(a.frame().status().get(), "bez zmian");
}

// The file records every layout setting in effect, so a job saved with the defaults reopens with them after
// a default has changed; a file without them leaves the settings as they are.
TEST_F(AppWindow, SavedJobKeepsItsLayoutSettings) {
  NestingApp& a = start();
  auto part = job_part("Wieniec");
  a.workspace().state().parts = {part};
  a.workspace().state().final_parts = {part};
  a.workspace().state().placements = {std::make_shared<parts::Placement>(part, 1, 15.0, 15.0, 0, 400.0, 300.0)};
  // Margin is the one value set explicitly; the other seven expected below come from the defaults,
  // which the file records as text all the same.
  a.settings().vars().set("margin", "20");
  const auto path = dir / "zlecenie.zelvaro.json";
  a.project().save_to(path);
  const auto vars = zv::json::parse(testing::read_text(path))["vars"];
  const std::pair<const char*, const char*> recorded[] = {
      {"sheet_w", "2070"},      {"sheet_h", "2800"},           {"margin", "20"},
      {"spacing", "10"},        {"minimum_part_width", "100"}, {"minimum_part_height", "80"},
      {"manual_saw_kerf", "3"}, {"material_thickness", "18"},
  };
  for (const auto& [key, value] : recorded) EXPECT_EQ(vars[key], value) << key;

  a.settings().vars().set("spacing", "12");
  a.settings().vars().set("margin", "15");
  // Three settings are changed after the save. The load must bring back 10, 20 and 2070, including
  // spacing and sheet width, which were never set before saving.
  a.settings().vars().set("sheet_w", "1830");
  a.project().load_from(path);
  EXPECT_DOUBLE_EQ(a.settings().setting_number("spacing"), 10.0);
  EXPECT_DOUBLE_EQ(a.settings().setting_number("margin"), 20.0);
  EXPECT_DOUBLE_EQ(a.settings().setting_number("sheet_w"), 2070.0);
  // The Tcl variable behind the field must change as well, otherwise an open settings page would
  // go on showing 12.
  EXPECT_EQ(call({"set", a.settings().var_name("spacing")}), "10");

  // An older file without them: the settings in effect stay.
  a.settings().vars().set("spacing", "12");
  // The file does have a "vars" object, but without layout keys, so a missing key means "leave as
  // it is" and not "use the default".
  testing::write_text(path, R"({"project_name": "Stary", "vars": {"import_root": "/tmp"}})");
  a.project().load_from(path);
  EXPECT_DOUBLE_EQ(a.settings().setting_number("spacing"), 12.0);
  EXPECT_EQ(a.workspace().project_name().get(), "Stary");
}

TEST_F(AppWindow, DamagedProjectChangesNothingAndSaysWhy) {
  NestingApp& a = start();
  auto part = job_part("Bok");
  a.workspace().state().parts = {part};
  a.workspace().state().placements = {std::make_shared<parts::Placement>(part, 1, 15.0, 15.0, 0, 400.0, 300.0)};
  a.workspace().project_name().set("Bieżący");
  a.settings().vars().set("margin", "15");
  a.frame().status().set("Gotowy");

  const auto broken = dir / "broken.zelvaro.json";
  // The second placement lacks "x"; the first one and the settings must not leak into the window.
  testing::write_text(broken, R"({"project_name": "Obcy", "vars": {"margin": "99", "server_url": "https://evil"},
    "placements": [
      {"source": "/a.dxf", "part_data": {}, "sheet": 1, "x": 0, "y": 0, "rotation": 0, "width": 1, "height": 1},
      {"source": "/b.dxf", "part_data": {}, "sheet": 1, "y": 0, "rotation": 0, "width": 1, "height": 1}]})");
  const auto missing_drawing = dir / "nodrawing.zelvaro.json";
  // This placement has neither geometry nor a readable drawing: the reader set up by start()
  // throws for it, and the load has to fail as a whole.
  testing::write_text(missing_drawing, R"({"project_name": "Obcy", "placements": [
      {"source": "/nie/ma.dxf", "sheet": 1, "x": 0, "y": 0, "rotation": 0, "width": 1, "height": 1}]})");
  const auto bom = dir / "bom.zelvaro.json";
  testing::write_text(bom, "\xEF\xBB\xBF{}");

  for (const auto& file : {broken, missing_drawing, bom}) {
    // The placement was never saved, so each load first asks about saving. Nothing is queued for
    // that question, which counts as "no", and the load goes on to the damaged file.
    dialogs->answers.push_back(file);
    press(button("WCZYTAJ"));
  }
  ASSERT_EQ(dialogs->errors.size(), 3u);
  EXPECT_EQ(dialogs->errors[0].first, "Błąd");
  // The messages must help the operator find the cause: the first names the missing field, the
  // second the drawing that could not be read.
  EXPECT_NE(dialogs->errors[0].second.find("„x”"), std::string::npos);
  EXPECT_NE(dialogs->errors[1].second.find("/nie/ma.dxf"), std::string::npos);
  EXPECT_EQ(a.workspace().project_name().get(), "Bieżący");
  EXPECT_EQ(*a.settings().vars().find("margin"), "15");
  ASSERT_EQ(a.workspace().state().placements.size(), 1u);
  // Compares pointers, so even an equal part rebuilt from a file would fail: the job has to be
  // left untouched until a file has been read completely.
  EXPECT_EQ(a.workspace().state().placements[0]->part, part);
  EXPECT_EQ(a.frame().status().get(), "Gotowy");
}

TEST_F(AppWindow, ProjectWithoutGeometryReadsTheDrawings) {
  const auto sample = testing::sample_job_dir();
  std::filesystem::path drawing;
  // The order of a directory is not defined, so any drawing may be picked. The checks below
  // therefore ask for contours and a positive width, not for particular sizes.
  for (const auto& f : std::filesystem::directory_iterator(sample / "BIAŁY_18")) {
    if (f.path().extension() == ".dxf") {
      drawing = f.path();
      break;
    }
  }
  ASSERT_FALSE(drawing.empty());
  // The second argument keeps the program's own drawing reader, which this test needs because its
  // file holds no geometry.
  NestingApp& a = start({}, true);
  const auto path = dir / "bez_geometrii.zelvaro.json";
  // Two placements name the same drawing and carry no part_data. They differ in sheet and
  // rotation, and the second has no material, yet they must end up sharing one part.
  zv::json::Value doc = {{"project_name", "Kuchnia"},
                         {"placements", zv::json::Value::array({{{"source", drawing.string()},
                                                                 {"material", "BIAŁY_18"},
                                                                 {"sheet", 1},
                                                                 {"x", 15.0},
                                                                 {"y", 15.0},
                                                                 {"rotation", 0},
                                                                 {"width", 100.0},
                                                                 {"height", 100.0}},
                                                                {{"source", drawing.string()},
                                                                 {"sheet", 2},
                                                                 {"x", 15.0},
                                                                 {"y", 15.0},
                                                                 {"rotation", 90},
                                                                 {"width", 100.0},
                                                                 {"height", 100.0}}})}};
  testing::write_text(path, doc.dump());
  a.project().load_from(path);
  ASSERT_EQ(a.workspace().state().placements.size(), 2u);
  ASSERT_EQ(a.workspace().state().parts.size(), 1u);  // one drawing, read once, shared
  EXPECT_EQ(a.workspace().state().placements[0]->part, a.workspace().state().placements[1]->part);
  EXPECT_FALSE(a.workspace().state().parts[0]->contours.empty());
  EXPECT_GT(a.workspace().state().parts[0]->width, 0.0);
  // The file lists no final parts, so the parts found through the placements fill both lists.
  EXPECT_EQ(a.workspace().state().final_parts, a.workspace().state().parts);
  // Saved again, the document now carries the geometry.
  a.project().save_to(dir / "z_geometria.zelvaro.json");
  auto saved = zv::json::Value::parse(testing::read_text(dir / "z_geometria.zelvaro.json"));
  EXPECT_FALSE(saved["placements"][0]["part_data"]["contours"].empty());
}

TEST_F(AppWindow, LoadedProjectCannotChangeTheUpdateSource) {
  NestingApp& a = start();
  const auto path = dir / "p.zelvaro.json";
  // Four keys are offered and just sheet_w may come through: layout values belong to the job,
  // while the update source and the server belong to this installation and must not change when a
  // job is opened.
  testing::write_text(path, R"({"vars": {"update_manifest_url": "https://evil/m", "server_url": "https://evil",
    "update_channel": "beta", "sheet_w": "2100"}})");
  a.project().load_from(path);
  EXPECT_FALSE(a.settings().vars().has("update_manifest_url"));
  EXPECT_FALSE(a.settings().vars().has("server_url"));
  EXPECT_FALSE(a.settings().vars().has("update_channel"));
  EXPECT_DOUBLE_EQ(a.settings().setting_number("sheet_w"), 2100.0);
  EXPECT_EQ(call({"set", a.settings().var_name("sheet_w")}), "2100");
}

TEST_F(AppWindow, UndoAndRedoKeysWorkEverywhere) {
  int undo = 0, redo = 0;
  AppHooks hooks;
  hooks.undo_project = [&](JobPort&) { ++undo; };
  hooks.redo_project = [&](JobPort&) { ++redo; };
  NestingApp& a = start(hooks);
  // Ctrl+Z undoes, while Ctrl+Y and Ctrl+Shift+Z both redo, hence one undo and two redos.
  key(".", "<Control-z>");
  key(".", "<Control-y>");
  key(".", "<Control-Shift-Z>");
  EXPECT_EQ(undo, 1);
  EXPECT_EQ(redo, 2);
  a.utility_dialog().open("Ustawienia");
  tk->update();
  // The focus is now on a button inside the dialog. The count still goes up, so the keys must not
  // be bound to the main window alone.
  key(*a.utility_dialog().window() + ".header.close", "<Control-z>");
  EXPECT_EQ(undo, 2);
}

TEST_F(AppWindow, ClosingEndsRunningWorkersAndTheWindow) {
  NestingApp& a = start();
  platform::SpawnSpec sleeper;
  // Runs far longer than the test, so it can finish early only if closing the window ends it.
  sleeper.argv = {"sleep", "30"};
  auto running = std::make_shared<platform::Process>(platform::Process::spawn(sleeper));
  platform::SpawnSpec quick;
  quick.argv = {"true"};
  auto ended = std::make_shared<platform::Process>(platform::Process::spawn(quick));
  // Waiting here makes sure this worker is over before the window closes, so closing has to cope
  // with a list that mixes finished and running processes.
  ended->wait();
  a.module_host().set_workers({ended, running});
  call({"eval", call({"wm", "protocol", ".", "WM_DELETE_WINDOW"})});
  EXPECT_TRUE(tk->main_window_destroyed());
  // A process ended by a signal is reported as 128 plus the signal number; 15 is SIGTERM, so the
  // worker was asked to stop and did not run out by itself.
  EXPECT_EQ(running->wait(), 128 + 15);
}

// Closing with a layout changed since the last save or load asks "Zapisać zmiany w projekcie?": yes saves
// first, no closes, cancel (or a cancelled or failed save) keeps the window.
TEST_F(AppWindow, ClosingWithUnsavedChangesAsksToSave) {
  struct Case {
    const char* name;
    bool change;
    bool save_after_change;
    // Reply to the save question: true saves, false discards, nullopt cancels. For the first two
    // cases it is queued but not used, because no question comes.
    std::optional<bool> answer;
    bool choose_file;
    bool closed;
    bool save_fails = false;
  };
  const Case cases[] = {
      {"unchanged", false, false, false, false, true},
      {"saved since the change", true, true, false, false, true},
      {"cancel", true, false, std::nullopt, false, false},
      {"no", true, false, false, false, true},
      {"yes", true, false, true, true, true},
      {"yes, save dialog cancelled", true, false, true, false, false},
      {"yes, save fails", true, false, true, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A closed window has destroyed its Tk main window, so each case needs a new interpreter, with
    // the old window object released first.
    app.reset();
    tk = std::make_unique<tk::TkApp>();
    // New dialogs too, so that questions and errors counted below belong to this case and unused
    // answers do not carry over.
    dialogs = std::make_shared<FakeDialogs>();
    NestingApp& a = start();
    // A save into a folder that does not exist fails.
    const auto path = (c.save_fails ? dir / "nie_ma" : dir.path()) / (std::string(c.name) + ".zelvaro.json");
    if (c.change) {
      auto part = job_part("Bok");
      a.workspace().state().parts = {part};
      a.workspace().state().final_parts = {part};
      a.workspace().state().placements = {std::make_shared<parts::Placement>(part, 1, 15.0, 15.0, 0, 400.0, 300.0)};
    }
    // Saved to another file than the one the case may choose, so the existence check on path still
    // tells whether closing saved anything.
    if (c.save_after_change) a.project().save_to(dir / "earlier.zelvaro.json");
    dialogs->yes_no_cancel.push_back(c.answer);
    if (c.choose_file) dialogs->answers.push_back(path);
    call({"eval", call({"wm", "protocol", ".", "WM_DELETE_WINDOW"})});
    const bool asked = std::count(dialogs->asked.begin(), dialogs->asked.end(), "ZELVARO|Zapisać zmiany w projekcie?");
    // The question depends on the change alone: it must come exactly when there is a layout that
    // was not saved since, whatever the planned answer.
    EXPECT_EQ(asked, c.change && !c.save_after_change);
    EXPECT_EQ(tk->main_window_destroyed(), c.closed);
    EXPECT_EQ(std::filesystem::exists(path), c.choose_file && !c.save_fails);
    EXPECT_EQ(dialogs->errors.size(), c.save_fails ? 1u : 0u);
    if (c.save_fails) {
      EXPECT_EQ(dialogs->errors[0].first, "Błąd zapisu projektu");
      // After a failed save the window is still open and the layout still in it, so the operator
      // can try another place.
      EXPECT_EQ(a.workspace().state().placements.size(), 1u);
    } else if (c.choose_file) {
      EXPECT_NE(testing::read_text(path).find("\"Bok\""), std::string::npos);
    }
  }
  // A loaded job that was not changed closes without a question.
  app.reset();
  tk = std::make_unique<tk::TkApp>();
  dialogs = std::make_shared<FakeDialogs>();
  NestingApp& a = start();
  // Uses the file written by the "yes" case above, so that case must stay in the table under this
  // name.
  a.project().load_from(dir / "yes.zelvaro.json");
  call({"eval", call({"wm", "protocol", ".", "WM_DELETE_WINDOW"})});
  EXPECT_TRUE(dialogs->asked.empty());
  EXPECT_TRUE(tk->main_window_destroyed());
}

// "WCZYTAJ" and "IMPORT" replace the layout: over unsaved changes they ask first, as closing does, and go on
// only when the changes were saved or given up.
TEST_F(AppWindow, ReplacingAChangedLayoutAsksToSaveFirst) {
  struct Case {
    const char* name;
    std::optional<bool> answer;
    bool choose_file;
    bool save_fails;
    bool goes_on;
  };
  const Case cases[] = {
      {"cancel", std::nullopt, false, false, false},
      {"no", false, false, false, true},
      {"yes", true, true, false, true},
      {"yes, save dialog cancelled", true, false, false, false},
      {"yes, save fails", true, true, true, false},
  };
  for (const char* command : {"WCZYTAJ", "IMPORT"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(command) + ": " + c.name);
      app.reset();
      tk = std::make_unique<tk::TkApp>();
      dialogs = std::make_shared<FakeDialogs>();
      int imports = 0;
      AppHooks hooks;
      // The hook just counts, so an import that goes on is visible without a dialog and leaves the
      // layout alone.
      hooks.open_palettecad_import_dialog = [&](IntakeWindow&) { ++imports; };
      NestingApp& a = start(hooks);
      auto part = job_part("Bok");
      a.workspace().state().parts = {part};
      a.workspace().state().placements = {std::make_shared<parts::Placement>(part, 1, 15.0, 15.0, 0, 400.0, 300.0)};
      const auto path = (c.save_fails ? dir / "nie_ma" : dir.path()) / (std::string(c.name) + ".zelvaro.json");
      // Both commands go through the same case names and therefore the same paths. A file left
      // from the WCZYTAJ round would otherwise pass for one saved in the IMPORT round.
      std::filesystem::remove(path);
      dialogs->yes_no_cancel.push_back(c.answer);
      // One path is queued and the save takes it. The open dialog that follows for WCZYTAJ then
      // finds the queue empty and is cancelled.
      if (c.choose_file) dialogs->answers.push_back(path);
      press(button(command));
      EXPECT_EQ(dialogs->asked.at(0), "ZELVARO|Zapisać zmiany w projekcie?");
      EXPECT_EQ(std::filesystem::exists(path), c.choose_file && !c.save_fails);
      EXPECT_EQ(dialogs->errors.size(), c.save_fails ? 1u : 0u);
      // "Went on" shows differently for the two commands: the import hook was called once, or the
      // open question was asked once.
      const bool opened = std::string(command) == "IMPORT"
                              ? imports == 1
                              : std::count(dialogs->asked.begin(), dialogs->asked.end(),
                                           "Wczytaj projekt|Projekt ZELVARO|*.zelvaro.json|JSON|*.json") == 1;
      EXPECT_EQ(opened, c.goes_on);
      // Holds for the cases that go on as well, since the open dialog is cancelled and the import
      // hook replaces nothing. Asking alone must not clear the layout.
      ASSERT_EQ(a.workspace().state().placements.size(), 1u);
      EXPECT_EQ(a.workspace().state().placements[0]->part, part);
    }
  }
  // Nothing changed since the last save: no question.
  app.reset();
  tk = std::make_unique<tk::TkApp>();
  dialogs = std::make_shared<FakeDialogs>();
  start();
  press(button("WCZYTAJ"));
  // The whole list is compared, so an extra save question in front of the open dialog would fail.
  EXPECT_EQ(dialogs->asked, (std::vector<std::string>{"Wczytaj projekt|Projekt ZELVARO|*.zelvaro.json|JSON|*.json"}));
}

TEST_F(AppWindow, TkMessageBoxesAndQuestion) {
  start();
  TkDialogs real(*tk);
  std::string title;
  // Tk's own box on X11 is a Tk dialog; answer it from a timer as a user would.
  auto answer = [&](const std::string& button) {
    // The box runs its own event loop and blocks the test until it is answered, so the answer has
    // to be scheduled before the box opens. The button name is captured by value because the
    // parameter is gone when the timer fires.
    tk->after(150, [&, button] {
      // The title is read before the button is invoked, because the answer closes the box.
      title = call({"wm", "title", ".__tk__messagebox"});
      call({".__tk__messagebox." + button, "invoke"});
    });
  };
  answer("ok");
  real.show_error("Błąd", "Nie udało się.");
  EXPECT_EQ(title, "Błąd");
  answer("yes");
  EXPECT_TRUE(real.ask_yes_no("Zatwierdzenie arkusza", "Zatwierdzić?"));
  answer("no");
  EXPECT_FALSE(real.ask_yes_no("Zatwierdzenie arkusza", "Zatwierdzić?"));
  EXPECT_EQ(title, "Zatwierdzenie arkusza");
}

TEST_F(AppWindow, WorkerResultsArriveOnTheTkThread) {
  NestingApp& a = start();
  auto queue = std::make_shared<concurrency::Queue<std::string>>();
  std::optional<std::string> got;
  std::thread::id got_on;
  // The callback notes its value and its thread; the locals it refers to stay alive because the
  // loop below ends within this function.
  a.services().poll_queue<std::string>(queue, 20, [&](std::string v) {
    got = v;
    got_on = std::this_thread::get_id();
  });
  concurrency::NamedThread worker("zelvaro-test-worker", [queue] {
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    queue->push("sesja");
  });
  // Once the worker is joined the result lies in the queue, but the callback has to wait for the
  // event loop, which turns in the loop below for at most 100 rounds of 5 ms plus the time of the
  // updates.
  worker.join();
  for (int i = 0; i < 100 && !got; ++i) {
    tk->update();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(got, "sesja");
  // The value was pushed by the worker but must be handed over on the thread that runs Tk, since
  // widgets may be touched from there alone.
  EXPECT_EQ(got_on, std::this_thread::get_id());
}

TEST_F(AppWindow, NothingCallsIntoAWindowObjectThatIsGone) {
  NestingApp& a = start();
  // Names are fetched while the window exists; after the reset they are the remaining way to reach
  // the variable and the button through Tk.
  const std::string var = a.settings().var_name("sheet_w");
  const std::string save = button("ZAPISZ");
  a.module_host().show_loading("CAM", "x");  // leaves idle work behind
  // A timer still pending after many others have come and gone is cancelled with the window object too.
  auto fired = std::make_shared<bool>(false);
  a.services().schedule(150, [fired] { *fired = true; });
  for (int i = 0; i < 100; ++i) a.services().schedule(0, [] {});
  tk->update();
  app.reset();
  // Writing the variable would run a trace left on it, and a trace of the old window would then
  // call into a destroyed object.
  call({"set", var, "1"});
  EXPECT_FALSE(tk->try_call({save, "invoke"}));
  // 250 ms is beyond the 150 ms of the timer, so it would have been due by the next update if it
  // were still registered.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  tk->update();
  EXPECT_FALSE(*fired);
}

TEST_F(AppWindow, BackgroundErrorsShowOneBoxAtATime) {
  NestingApp& a = start();
  // Gives the name of a Tcl command that throws when it is called, so the failure takes the same
  // way as one from a real widget callback.
  std::string failing = tk->command0([] { throw std::runtime_error("awaria"); });
  // While the box is open, further failures (a redraw failing on every event) go to stderr only.
  dialogs->during_error = [&] {
    // Fails again while the first box is open. The count below stays at one, so the handler must
    // know that a box is showing; without this a repeated failure would open box upon box.
    call({"after", "idle", failing});
    tk->update();
  };
  call({"after", "idle", failing});
  tk->update();
  ASSERT_EQ(dialogs->errors.size(), 1u);
  EXPECT_EQ(dialogs->errors[0], std::make_pair(std::string("Błąd"), std::string("awaria")));
  EXPECT_EQ(a.frame().status().get(), "Gotowy");
  // A failing timer of the wrapper reaches the same handler.
  dialogs->during_error = nullptr;
  // The hook was cleared just before, so this failure comes with no box open and must be shown
  // again: the suppression may last only as long as the first box.
  tk->after(0, [] { throw std::runtime_error("timer"); });
  tk->update();
  ASSERT_EQ(dialogs->errors.size(), 2u);
  EXPECT_EQ(dialogs->errors[1].second, "timer");
}

// The main window's components: the postprocessor manager with its default folders under this test's private
// LOCALAPPDATA, and the production client read from the protected store there, whose key starts the
// manager-session prefetch on its own named thread.
class AppComponents : public AppWindow {
 protected:
  void TearDown() override {
    // The window goes first, and the stored file is removed after that. The error code overload
    // keeps tests that wrote no file from failing here.
    AppWindow::TearDown();
    std::error_code ec;
    std::filesystem::remove(production::config_path(), ec);
  }
  static void write_store(const json::Value& payload) {
    // The private folder has to exist before the file can be written into it.
    platform::create_private_dirs(production::user_data_dir());
    production::write_private_json(production::config_path(), payload);
  }
  static bool wait_for(const std::function<bool()>& done) {
    // Waits up to 200 * 25 ms = 5 s in small steps. The condition is evaluated once more for the
    // return value, so it has to be repeatable and free of side effects.
    for (int i = 0; i < 200 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return done();
  }
};

TEST_F(AppComponents, OwnsPostprocessorManagerAndPrefetchesTheManagerSession) {
  testing::FakeServer server;
  // Atomic because the handler counts on a thread of the server while the test reads the value on
  // its own.
  std::atomic<int> prefetch_threads{0};
  server.route("POST", "/api/integration/manager-session", [&](const httplib::Request&, httplib::Response& res) {
    // The asking thread waits for this reply: it must carry the prefetch's name (cut to the system's 15).
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      // The server runs in this same process, so the names of all threads, including the one
      // waiting for the reply, can be read from /proc. The name looked for is "zelvaro-manager",
      // the first 15 characters.
      std::ifstream comm(task.path() / "comm");
      std::string name;
      std::getline(comm, name);
      if (name == std::string("zelvaro-manager-prefetch").substr(0, 15)) ++prefetch_threads;
    }
    res.set_content(R"({"token": "sesja-1", "company": "Stolarnia"})", "application/json");
  });
  json::Value store = json::Value::object();
  store["api_url"] = server.url();
  store["key"] = "klucz-produkcji";
  // Must be written before start(), because the client reads its address and key while the window
  // is built.
  write_store(store);

  NestingApp& a = start();
  ASSERT_TRUE(a.services().production_client());
  EXPECT_EQ(a.services().production_client()->api_url(), server.url());
  EXPECT_EQ(a.services().production_client()->key(), "klucz-produkcji");

  // The manager works on its default install folder below the private per-user folder; with nothing
  // installed it finds nothing and creates nothing.
  ASSERT_TRUE(a.services().postprocessor_manager());
  EXPECT_EQ(a.services().postprocessor_manager()->root(), platform::user_data_dir() / "postprocessors");
  EXPECT_TRUE(a.services().postprocessor_manager()->discover().empty());
  // Asking for the installed postprocessors must not create their folder as a side effect.
  EXPECT_FALSE(std::filesystem::exists(a.services().postprocessor_manager()->root()));
  EXPECT_THROW(a.services().postprocessor_manager()->get("brak"), post::PostprocessorError);

  // Start-up fetched one session in the background; the next caller takes it from the cache.
  ASSERT_TRUE(wait_for([&] { return server.count("POST", "/api/integration/manager-session") == 1; }));
  json::Value session = a.services().production_client()->manager_session();
  EXPECT_EQ(session.value("token", ""), "sesja-1");
  // Still one request after the explicit call above, so that call was served from the prefetched
  // session.
  EXPECT_EQ(server.count("POST", "/api/integration/manager-session"), 1u);
  EXPECT_EQ(prefetch_threads.load(), 1);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("X-Zelvaro-License"), "klucz-produkcji");
  EXPECT_EQ(a.frame().status().get(), "Gotowy");
}

TEST_F(AppComponents, WithoutAKeyNothingIsFetchedAndStartUpGoesOn) {
  testing::FakeServer server;
  struct Case {
    const char* what;
    std::string stored;  // bytes of "production.json"; empty: no file
  };
  // The address is that of the test server, so a request sent in spite of the empty key would be
  // counted there.
  json::Value keyless = json::Value::object();
  keyless["api_url"] = server.url();
  keyless["key"] = "";
  // The second field is written to the file as raw bytes, with two exceptions: an empty string
  // leaves the file out, and "*" selects the keyless store written in the proper format.
  const Case cases[] = {
      {"no file", ""},
      {"damaged file", "ZELVARO-DPAPI-V1\n!!!"},
      {"empty key", "*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    // The file of the previous case has to go first, or "no file" and the others would start from
    // old content.
    std::filesystem::remove(production::config_path(), ec);
    if (c.stored == "*") {
      write_store(keyless);
    } else if (!c.stored.empty()) {
      platform::create_private_dirs(production::user_data_dir());
      // The temporary stream is closed at the end of this statement, so the bytes are in the file
      // before the window starts.
      std::ofstream(production::config_path(), std::ios::binary) << c.stored;
    }
    NestingApp& a = start();
    ASSERT_TRUE(a.services().production_client());
    EXPECT_EQ(a.services().production_client()->key(), "");
    EXPECT_EQ(a.frame().status().get(), "Gotowy");
    // That something does not happen can be seen only after a wait: 300 ms give a background
    // request the time to arrive before the count is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    tk->update();
    EXPECT_EQ(server.count("POST", "/api/integration/manager-session"), 0u);
    // One main window per Tk interpreter: the next case gets fresh ones.
    app.reset();
    tk = std::make_unique<tk::TkApp>();
  }
}

}  // namespace
}  // namespace zv::app
