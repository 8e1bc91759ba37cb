/*
 * Runs the folder chooser as a program mode of its own: the start folder comes in through an
 * environment variable and the chosen path goes out as one line on standard output. A short-lived
 * Tk application with its main window hidden shows the dialog in between.
 */
#include "zelvaro/app/shell/folder_dialog.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "zelvaro/app/shell/stock_dialogs.h"
#include "zelvaro/fs/fs.h"
#include "zelvaro/platform/paths.h"
#include "zelvaro/app/tk/tk_app.h"

namespace zv::app {

bool has_folder_dialog_flag(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] != nullptr && std::string_view(argv[i]) == FOLDER_DIALOG_FLAG) return true;
  }
  return false;
}

std::filesystem::path folder_dialog_start(const std::optional<std::string>& initial) {
  if (initial && !initial->empty()) {
    std::filesystem::path p = zv::fs::from_utf8(*initial);
    // The error_code overload keeps an unreadable path from throwing; it falls through to the home
    // folder like a missing one.
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) return p;
  }
  return zv::platform::home_dir();
}

std::string choose_folder(zv::tk::TkApp& tk, const std::filesystem::path& start) {
  return tk.call({"tk_chooseDirectory", "-parent", ".", "-title", FOLDER_DIALOG_TITLE, "-initialdir",
                  zv::fs::to_utf8(start), "-mustexist", 0});
}

int run_folder_dialog_mode(const char* argv0) {
  std::optional<std::string> initial;
  if (const char* v = std::getenv(std::string(INITIAL_FOLDER_ENV).c_str())) initial = std::string(v);
  const std::filesystem::path start = folder_dialog_start(initial);
  std::string chosen;
  {
    // The block ends Tk before the answer is written.
    zv::tk::TkApp tk(argv0);
    use_polish_stock_dialogs(tk);
    name_stock_dialogs_by_title(tk);
    tk.call({"wm", "withdraw", "."});
    chosen = choose_folder(tk, start);
  }
  // A cancelled dialog prints nothing and still returns 0; 1 means the flush failed.
  if (!chosen.empty()) {
    chosen.push_back('\n');
    std::fwrite(chosen.data(), 1, chosen.size(), stdout);
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace zv::app
