// The time from a press of the "CAM" tab to the CAM page painted inside the main window, with the phases in
// between: the CAM server ready, the web-view worker started, its window taken over, the page painted (the
// page's side panel colour seen in the host frame). Each round goes back to the "ZELVARO" tab first, as an
// operator does, and every round is a full hand-off (a new server and address).
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/release-bench/bench/cam_tab/bench_cam_tab [rounds] [cold]
//
// Under a window manager, as on an operator's desktop, the window manager runs on the same display first:
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" sh -c 'openbox & sleep 1; build/release-bench/bench/cam_tab/bench_cam_tab'
//
// The build's own worker program (ZelvaroWebView beside Zelvaro) is the worker. As in the desktop program, a
// worker is started ahead of the tab press; the operator's pause before each press (8 s) gives it time to
// start its browser. With "cold", no worker is prepared and every press starts its own. Figures in
// milliseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "zelvaro/app/model/cam_handoff.h"
#include "zelvaro/app/model/embedded_webview.h"
#include "zelvaro/app/shell/nesting_app.h"
#include "zelvaro/cam/integration.h"
#include "zelvaro/fs/fs.h"
#include "zelvaro/platform/process.h"
#include "zelvaro/post/postprocessor_manager.h"
#include "zelvaro/text/number_parse.h"
#include "zelvaro/app/tk/tk_app.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0, Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(t - t0).count();
}

// The launch adapter as the desktop program has it, with the front end of the source tree and a note of
// when the server was ready.
class TimedLauncher final : public zv::app::CamLauncher {
 public:
  std::shared_ptr<std::atomic<long long>> ready_at = std::make_shared<std::atomic<long long>>(0);
  void open(zv::app::CamLaunch launch) override {
    zv::cam::CamLaunchOptions options;
    options.project_name = std::move(launch.project_name);
    options.data_dir = std::move(launch.data_dir);
    options.postprocessor_manager = launch.postprocessor_manager.get();
    options.output_project_directory = std::move(launch.output_project_directory);
    options.static_dir = std::filesystem::path(ZV_CAM_STATIC);
    options.on_ready = [ready = ready_at, on_ready = std::move(launch.on_ready)](const std::string& url) {
      ready->store(Clock::now().time_since_epoch().count());
      if (on_ready) on_ready(url);
    };
    options.on_error = [on_error = std::move(launch.on_error),
                        keep = launch.postprocessor_manager](std::exception_ptr e) {
      if (on_error) on_error(std::move(e));
    };
    zv::cam::open_cam_from_zelvaro(std::move(launch.plate_paths), std::move(options));
  }
};

// Counts Tk dialogs instead of showing them.
class QuietDialogs : public zv::app::Dialogs {
 public:
  int errors = 0;
  std::optional<std::filesystem::path> ask_save_file(const std::string&, const std::string&,
                                                     const std::vector<zv::app::FileType>&) override {
    return std::nullopt;
  }
  std::optional<std::filesystem::path> ask_open_file(const std::string&,
                                                     const std::vector<zv::app::FileType>&) override {
    return std::nullopt;
  }
  void show_error(const std::string& t, const std::string& m) override {
    ++errors;
    std::fprintf(stderr, "error: %s: %s\n", t.c_str(), m.c_str());
  }
  void show_message(const std::string&, const std::string& t, const std::string& m) override { show_error(t, m); }
  bool ask_yes_no(const std::string&, const std::string&) override { return false; }
  std::optional<std::filesystem::path> ask_directory(const std::string&, const std::string&,
                                                     const std::string&) override {
    return std::nullopt;
  }
};

// The side panel colour of the CAM page, "--panel" of its theme, as an X pixel value (0 when the theme has none).
unsigned long panel_colour() {
  const std::string css = zv::fs::try_read_file(std::filesystem::path(ZV_CAM_STATIC) / "theme.css").value_or("");
  const std::string key = "--panel: #";
  const std::size_t at = css.find(key);
  if (at == std::string::npos || css.size() < at + key.size() + 6) return 0;
  unsigned long value = 0;
  for (char c : css.substr(at + key.size(), 6)) {
    const std::string_view digits = "0123456789abcdef";
    const std::size_t d = digits.find(static_cast<char>(c | 0x20));
    if (d == std::string_view::npos) return 0;
    value = value * 16 + d;
  }
  return value;
}

// The CAM page's side panel colour ("--panel" of its theme) at the left of the host frame, half-way down.
bool page_painted(Display* display, unsigned long host, unsigned long panel) {
  XWindowAttributes attrs{};
  if (!XGetWindowAttributes(display, host, &attrs)) return false;
  int x = 0, y = 0;
  Window unused = 0;
  XTranslateCoordinates(display, host, DefaultRootWindow(display), 60, attrs.height / 2, &x, &y, &unused);
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return false;
  const unsigned long pixel = XGetPixel(image, 0, 0) & 0xffffff;
  XDestroyImage(image);
  return pixel == panel;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? static_cast<int>(zv::text::parse_int(argv[1]).value_or(5)) : 5;
  const bool cold = argc > 2 && std::string(argv[2]) == "cold";
  const auto pause = std::chrono::milliseconds(cold ? 1000 : 8000);
  char pattern[] = "/tmp/zv_cam_tab_XXXXXX";
  const char* dir = mkdtemp(pattern);
  if (!dir) return 1;
  // Private user folders: nothing of the real ones is read or written.
  setenv("LOCALAPPDATA", dir, 1);
  setenv("HOME", dir, 1);
  const unsigned long panel = panel_colour();
  if (panel == 0) {
    std::fprintf(stderr, "no side panel colour in the CAM page's theme\n");
    return 1;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }

  zv::post::ensure_interpreter();
  zv::tk::TkApp tk;
  auto dialogs = std::make_shared<QuietDialogs>();
  auto launcher = std::make_shared<TimedLauncher>();
  zv::app::AppOptions options;
  options.dialogs = dialogs;
  options.cam_launcher = launcher;
  options.prepare_web_view = !cold;
  const std::filesystem::path data = std::filesystem::path(dir) / "ZELVARO";
  options.native_windows = std::make_shared<zv::app::WorkerWindows>(
      data / "logs", std::vector<std::string>{ZV_WEBVIEW_EXE, "--zelvaro-native-window"});
  zv::app::NestingApp app(tk, std::move(options));
  tk.call({"wm", "geometry", ".", "1600x1000+0+0"});
  auto idle = [&](std::chrono::milliseconds how_long) {
    const auto until = Clock::now() + how_long;
    while (Clock::now() < until) {
      tk.update();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };

  std::vector<double> ready, launched, attached, painted;
  std::printf("round  server-ready  worker-started  window-attached  page-painted   (ms from the tab press)\n");
  for (int round = 1; round <= rounds; ++round) {
    tk.call({app.frame().widgets().module_tab_buttons.at("ZELVARO"), "invoke"});
    idle(pause);
    auto previous = app.module_host().process();
    launcher->ready_at->store(0);
    const auto t0 = Clock::now();
    tk.call({app.frame().widgets().module_tab_buttons.at("CAM"), "invoke"});
    Clock::time_point t_launch{}, t_attach{}, t_paint{};
    const auto deadline = t0 + std::chrono::seconds(60);
    while (Clock::now() < deadline && dialogs->errors == 0) {
      tk.update();
      const auto now = Clock::now();
      if (t_launch == Clock::time_point{} && app.module_host().process() && app.module_host().process() != previous)
        t_launch = now;
      if (t_launch != Clock::time_point{} && t_attach == Clock::time_point{} && app.module_host().window())
        t_attach = now;
      if (t_attach != Clock::time_point{}) {
        const auto host = tk.native_window_id(app.frame().widgets().embedded_host);
        if (host && page_painted(display, static_cast<unsigned long>(*host), panel)) {
          t_paint = now;
          break;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (t_paint == Clock::time_point{}) {
      std::fprintf(stderr, "round %d: the page was not painted within 60 s\n", round);
      return 1;
    }
    const auto t_ready = Clock::time_point(Clock::duration(launcher->ready_at->load()));
    ready.push_back(ms_since(t0, t_ready));
    launched.push_back(ms_since(t0, t_launch));
    attached.push_back(ms_since(t0, t_attach));
    painted.push_back(ms_since(t0, t_paint));
    std::printf("%5d  %12.0f  %14.0f  %15.0f  %12.0f\n", round, ready.back(), launched.back(), attached.back(),
                painted.back());
  }
  std::printf("median %11.0f  %14.0f  %15.0f  %12.0f\n", median(ready), median(launched), median(attached),
              median(painted));
  app.frame().close();
  XCloseDisplay(display);
  std::fflush(stdout);
  std::quick_exit(0);
}
