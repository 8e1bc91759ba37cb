#pragma once
// The web-view window of a worker process: one top-level window that shows one web page and runs until the
// operator or the owning program closes it. Only the web-view worker uses this; nothing else of the
// program loads the browser engine.
#include <filesystem>
#include <stdexcept>
#include <string>

namespace zv::platform {

struct WebViewWindow {
  std::string title;
  std::string url;
  int width = 1560;
  int height = 940;
  int min_width = 900;
  int min_height = 650;
  std::string background = "#091016";
  int x = -32000;  // opened off-screen: the owner takes the window over before anyone sees it
  int y = -32000;
  // Folder of the persistent browser profile (cookies and site storage outlive the worker).
  std::filesystem::path profile_dir;
};

// The browser component could not be loaded; what() is the component's name.
class WebViewUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Opens the window, visible, and returns when it has been closed. Throws WebViewUnavailable when the
// display or the browser engine cannot be started.
void run_web_view_window(const WebViewWindow& window);

}  // namespace zv::platform
