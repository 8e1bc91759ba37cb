// The CAM server's output-folder request against the real desktop program in its folder-dialog mode: the Tk
// directory chooser appears on a display of the test's own, is driven with real key presses, and its answer
// (a typed new folder, the start folder, or Cancel) comes back as the reply's path.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "../cam_server/server_support.h"
#include "zelvaro/cam/server/application.h"
#include "zelvaro/platform/paths.h"
#include "zelvaro/platform/process.h"
#include "zelvaro/testing/testing.h"
#include "zelvaro/text/utf8.h"

#include "private_display.h"

namespace {

using zv::cam::testing::HttpReply;
using zv::cam::testing::RunningServer;
using zv::json::Value;

int ignore_folder_x_errors(Display*, XErrorEvent*) { return 0; }

zv::platform::RunResult xdotool(const std::string& display, std::vector<std::string> args) {
  zv::platform::SpawnSpec spec;
  spec.argv = {"xdotool"};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env_overrides["DISPLAY"] = display;
  return zv::platform::run(spec, std::chrono::seconds(30));
}

// Gives every character of `text` beyond ASCII a key of its own on the display. Without it xdotool lends a spare
// key to each such character just while it presses it, and a busy receiver that reads the key table after the
// loan has ended drops the character.
void bind_keys_for(Display* display, const std::string& text) {
  int first = 0, last = 0, per_code = 0;
  XDisplayKeycodes(display, &first, &last);
  KeySym* table = XGetKeyboardMapping(display, static_cast<KeyCode>(first), last - first + 1, &per_code);
  int code = last;
  for (char32_t cp : zv::text::to_u32(text)) {
    if (cp < 0x80) continue;
    KeySym sym = cp < 0x100 ? cp : (0x1000000 | cp);
    for (; code >= first; --code) {
      const KeySym* syms = table + static_cast<std::ptrdiff_t>(code - first) * per_code;
      if (std::all_of(syms, syms + per_code, [](KeySym s) { return s == NoSymbol; })) break;
    }
    if (code < first) break;
    KeySym both[2] = {sym, sym};
    XChangeKeyboardMapping(display, code--, 2, both, 1);
  }
  XFree(table);
  XSync(display, False);
}

// The chooser's window id once it is shown, or "" after the time-out.
std::string wait_for_chooser(const std::string& display) {
  for (int i = 0; i < 300; ++i) {
    auto r = xdotool(display, {"search", "--name", "Wybierz folder"});
    if (r.exit_code == 0 && !r.out.empty()) return r.out.substr(0, r.out.find('\n'));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return "";
}

class FolderDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    ZV_REQUIRE_TOOL("Xvfb");
    ZV_REQUIRE_TOOL("xdotool");
    XSetErrorHandler(ignore_folder_x_errors);
    // The chooser child inherits the server's environment.
    ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
  }

  // Posts the request with `current`, plays `keys` into the chooser (nothing typed when `text` is empty) and
  // returns the reply.
  HttpReply choose(zv::testing::PrivateDisplay& x, const Value& current, const std::string& text,
                   const std::vector<std::string>& keys) {
    ::setenv("DISPLAY", x.name.c_str(), 1);
    Value body = Value::object();
    if (!current.is_null()) body["current"] = current;
    auto reply = std::async(std::launch::async, [&] { return server.post_json("/api/select-output-directory", body); });
    const std::string window = wait_for_chooser(x.name);
    EXPECT_NE(window, "") << "the folder chooser did not appear";
    if (!window.empty()) {
      EXPECT_EQ(xdotool(x.name, {"getwindowname", window}).out, "Wybierz folder zapisu programów CNC\n");
      EXPECT_EQ(xdotool(x.name, {"windowfocus", "--sync", window}).exit_code, 0);
      if (!text.empty()) {
        bind_keys_for(x.display, text);
        EXPECT_EQ(xdotool(x.name, {"type", "--delay", "15", text}).exit_code, 0);
      }
      std::vector<std::string> press = {"key", "--delay", "100"};
      press.insert(press.end(), keys.begin(), keys.end());
      EXPECT_EQ(xdotool(x.name, press).exit_code, 0);
    }
    if (reply.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "no reply after the chooser closed";
      // Ends the chooser, so that the request returns.
      xdotool(x.name, {"search", "--name", "Wybierz folder", "windowkill"});
    }
    return reply.get();
  }

  zv::testing::TempDir temp;
  RunningServer server{[] {
    zv::cam::server::ServeOptions o;
    o.folder_chooser = zv::cam::server::folder_dialog_chooser(ZV_ZELVARO_EXE);
    return o;
  }()};
};

TEST_F(FolderDialog, ChosenStartAndCancelledFoldersReachTheReply) {
  zv::testing::PrivateDisplay x(1200);
  ASSERT_NE(x.display, nullptr) << "could not start a private X server";
  const std::filesystem::path start = temp / "zlecenia";
  std::filesystem::create_directories(start / "stare");
  const std::string typed = (start / "Programy łódź").string();

  struct Case {
    const char* what;
    Value current;
    std::string text;
    std::vector<std::string> keys;
    std::string path;
  };
  const Case cases[] = {
      // A folder that does not exist yet is typed and confirmed twice, as the chooser asks for a new folder.
      {"new folder", Value(start.string()), typed, {"Return", "Return"}, typed},
      // Confirming at once answers the folder the chooser started in.
      {"start folder", Value(" " + start.string() + " "), "", {"Return"}, start.string()},
      // A start that is no folder falls back to the home folder.
      {"missing start", Value((temp / "brak").string()), "", {"Return"}, zv::platform::home_dir().string()},
      {"cancel", Value(start.string()), "", {"Escape"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HttpReply r = choose(x, c.current, c.text, c.keys);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["ok"], true);
    EXPECT_EQ(r.json()["path"], c.path);
  }
  EXPECT_FALSE(std::filesystem::exists(typed)) << "choosing a folder creates nothing";
}

TEST_F(FolderDialog, AChooserThatCannotStartIsAnError) {
  ::unsetenv("DISPLAY");
  HttpReply r = server.post_json("/api/select-output-directory", Value::object());
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json()["ok"], false);
  EXPECT_EQ(r.json()["error"].get<std::string>().rfind("Nie udało się otworzyć wyboru folderu: ", 0), 0u) << r.body;

  zv::cam::server::CamApplication& app = server.app();
  app.set_folder_chooser(zv::cam::server::folder_dialog_chooser(temp / "brak-programu"));
  r = server.post_json("/api/select-output-directory", Value::object());
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json()["error"].get<std::string>().rfind("Nie udało się otworzyć wyboru folderu: ", 0), 0u) << r.body;
}

}  // namespace
