#pragma once
// The web-view window of a worker process: one top-level window that shows one web page and runs until the
// operator or the owning program closes it. Only the web-view worker uses this; nothing else of the
// program loads the browser engine.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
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
  // The page is kept to its own addresses. `load_rules` is a rule list of the engine's content blocker
  // (JSON), in force before the page loads: no request that it blocks leaves the engine. Navigations of the
  // page (links, redirects, refreshes, forms) that `may_navigate` refuses are not followed, and the page opens
  // no other windows. Empty rules and no predicate: nothing is confined.
  std::string load_rules;
  std::function<bool(const std::string& address)> may_navigate;
  // Shown in place of the page when it fails to load (the engine's own error page is not shown); empty:
  // the engine's page.
  std::string failure_page;
};

// The descriptor of the process's standard input, where a worker's request arrives.
inline constexpr int kStandardInput = 0;

// The browser component could not be loaded; what() is the component's name.
class WebViewUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Opens the window, visible, for a page that is not known yet, and returns when it has been closed: the
// browser engine starts (with the persistent profile in `profile_dir`: cookies and site storage outlive the worker)
// while `input_fd` is read to its end, at most `input_limit` bytes of it kept, and the page is loaded as soon as
// `make_window` has turned the input into a window. So a worker started ahead of its request shows its page without
// waiting for the engine. When `make_window` refuses (nullopt; it reports why itself), the call returns false at once.
// Throws WebViewUnavailable when the display or the browser engine cannot be started, or the window's load
// rules cannot be put in force (the page is then not loaded), but only for an input that `make_window` accepted.
bool run_web_view_window_for_input(const std::filesystem::path& profile_dir, int input_fd, std::size_t input_limit,
                                   const std::function<std::optional<WebViewWindow>(std::string input)>& make_window);

}  // namespace zv::platform
