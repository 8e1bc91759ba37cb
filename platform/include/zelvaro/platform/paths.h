#pragma once
// Where the program and its per-user data live.
#include <filesystem>
#include <optional>

namespace zv::platform {

// Absolute path of the running executable, links resolved; nullopt when the system cannot tell.
std::optional<std::filesystem::path> executable_path();
// Folder of the running executable (current folder when unknown).
std::filesystem::path executable_dir();

// The user's home folder ($HOME, else the password database).
std::filesystem::path home_dir();
// Per-user data: $LOCALAPPDATA/ZELVARO, else <home>/ZELVARO (an empty LOCALAPPDATA counts as missing).
std::filesystem::path user_data_dir();
// CAM data: $LOCALAPPDATA/ZELVARO_CAM, else <home>/.local/share/ZELVARO_CAM.
std::filesystem::path cam_default_data_dir();
// A leading "~" or "~/" replaced by the home folder.
std::filesystem::path expand_home(const std::filesystem::path& p);

// Creates the folder and its missing parents; folders created here get mode 0700.
void create_private_dirs(const std::filesystem::path& dir);

}  // namespace zv::platform
