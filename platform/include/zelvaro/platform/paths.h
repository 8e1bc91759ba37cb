#pragma once
// Where the program and its per-user data live.
#include <filesystem>
#include <optional>
#include <string_view>

namespace zv::platform {

// Absolute path of the running executable, links resolved; nullopt when the system cannot tell.
std::optional<std::filesystem::path> executable_path();
// Folder of the running executable (current folder when unknown).
std::filesystem::path executable_dir();

// Whether `file` is the executable of the program named `program` on this system: the file name `program`
// exactly on Linux; `program` with the extension ".exe" on Windows, letters compared without regard to case,
// as Windows compares names.
bool is_program_file(const std::filesystem::path& file, std::string_view program);

// The user's home folder ($HOME, else the password database).
std::filesystem::path home_dir();
// Per-user data: $LOCALAPPDATA/ZELVARO, else <home>/ZELVARO (an empty LOCALAPPDATA counts as missing).
std::filesystem::path user_data_dir();
// CAM data: $LOCALAPPDATA/ZELVARO_CAM, else <home>/.local/share/ZELVARO_CAM.
std::filesystem::path cam_default_data_dir();
// The folder `name` in the user's home as a program offers it for the user to confirm or change: "~/<name>"
// where the program's paths read "~" as the home folder (Linux), the real folder in the user's profile on
// Windows, where "~" is an ordinary name.
std::filesystem::path offered_home_folder(std::string_view name);
// A leading "~" or "~/" replaced by the home folder.
std::filesystem::path expand_home(const std::filesystem::path& p);

// Creates the folder and its missing parents; folders created here get mode 0700.
void create_private_dirs(const std::filesystem::path& dir);

}  // namespace zv::platform
