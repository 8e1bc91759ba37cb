#pragma once
// Module constants of the desktop program: versions, palette, the worker flag and the folders.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zv::app {

inline constexpr std::string_view APP_VERSION = "1.7.3.3";
inline constexpr std::string_view APP_DISPLAY_VERSION = "v1.0";
inline constexpr std::string_view LAST_UPDATE_DATE = "12.11.2026";
inline constexpr std::string_view LAST_UPDATE_NOTES =
    "W specyfikacji elementów PDF poprawiono położenie osi wierceń względem Z na krawędziach D, G i P. "
    "Krawędź L pozostaje bez zmian. Aby odtworzyć PDF istniejącego zlecenia, ponów import źródłowych "
    "plików SVG/XML.";

// Palette of the dark theme.
inline constexpr std::string_view ORANGE = "#f56600";
inline constexpr std::string_view ORANGE_HOVER = "#ff7a1a";
inline constexpr std::string_view DARK = "#0b1218";
inline constexpr std::string_view DARK_2 = "#111b23";
inline constexpr std::string_view PANEL = "#16212a";
inline constexpr std::string_view PANEL_2 = "#1c2933";
inline constexpr std::string_view BG = "#091016";
inline constexpr std::string_view BORDER = "#2a3945";
inline constexpr std::string_view TEXT = "#f2f5f7";
inline constexpr std::string_view MUTED = "#91a0aa";

// The argument that starts the program as its own web-view worker.
inline constexpr std::string_view WORKER_FLAG = "--zelvaro-native-window";

// True when an argument after the program path equals WORKER_FLAG exactly.
bool has_worker_flag(int argc, const char* const* argv);

// The web-view worker's own program, installed beside the desktop program. The desktop program links no
// browser engine: a worker it starts is this program, and the desktop program started with WORKER_FLAG
// becomes this program in place.
#ifdef _WIN32
inline constexpr std::string_view WORKER_PROGRAM = "ZelvaroWebView.exe";
#else
inline constexpr std::string_view WORKER_PROGRAM = "ZelvaroWebView";
#endif

struct AppConstants {
  std::filesystem::path app_dir;        // folder of the executable, links resolved
  std::filesystem::path user_data_dir;  // per-user data folder "ZELVARO"
  std::filesystem::path settings_path;  // user_data_dir / "settings.json"
  std::string production_url;           // manager page address
};

// Pure form: from the executable path, the per-user folder and the value of ZELVARO_PRODUCTION_URL
// (nullopt when the variable is not set; an empty value counts as set).
AppConstants compute_app_constants(const std::filesystem::path& executable, const std::filesystem::path& user_data_dir,
                                   const std::optional<std::string>& production_url_env);

// The constants of this process, computed once on first use from the environment. Creates nothing on disk.
const AppConstants& app_constants();

// Built-in addresses (build settings).
std::string default_production_url();  // "<production base>/manager.html"
std::string default_update_server_url();

}  // namespace zv::app
