#pragma once
// The program's folder-dialog mode: Tk's directory chooser on its own, started as a child process when the CAM
// module asks the operator for the folder of its machine programs.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zv::tk {
class TkApp;
}

namespace zv::app {

// The argument that starts the program as the folder chooser.
inline constexpr std::string_view FOLDER_DIALOG_FLAG = "--zelvaro-folder-dialog";
// The environment variable that names the folder the chooser starts in.
inline constexpr std::string_view INITIAL_FOLDER_ENV = "ZELVARO_INITIAL_FOLDER";
inline constexpr std::string_view FOLDER_DIALOG_TITLE = "Wybierz folder zapisu programów CNC";

// True when an argument after the program path equals FOLDER_DIALOG_FLAG exactly.
bool has_folder_dialog_flag(int argc, const char* const* argv);

// The folder the chooser opens in: the given one when it names an existing folder, else the home folder.
std::filesystem::path folder_dialog_start(const std::optional<std::string>& initial);

// Shows the directory chooser over the (withdrawn) main window, starting in `start`; a folder that does not
// exist yet may be typed. Returns the chosen folder, or the empty text on Cancel.
std::string choose_folder(zv::tk::TkApp& tk, const std::filesystem::path& start);

// The whole mode: Tk, the chooser started from ZELVARO_INITIAL_FOLDER, the choice as one UTF-8 line on standard
// output (nothing on Cancel). Returns the exit status; a failure to start Tk throws.
int run_folder_dialog_mode(const char* argv0);

}  // namespace zv::app
