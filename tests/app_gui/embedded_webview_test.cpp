// The real web-view worker inside the real main window, on a bare X server and under real window managers: the
// "CAM" tab pressed in the window opens a page served from 127.0.0.1 in the worker, its window becomes a child
// of the host frame, leaves the header and its tabs usable, follows the main window's size and ends with the
// window, leaving no process behind. The time from the request to the page on screen is reported. A page in a
// worker reaches nothing outside its own origin.
// The fake server (httplib) comes before Xlib, whose macros it cannot live with.
#include "zelvaro/testing/fake_server.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <iostream>
#include <thread>

#include "zelvaro/app/shell/nesting_app.h"
#include "zelvaro/platform/native_windows.h"
#include "zelvaro/platform/paths.h"
#include "zelvaro/platform/process.h"
#include "zelvaro/platform/sockets.h"
#include "zelvaro/testing/testing.h"
#include "zelvaro/app/tk/tk_app.h"

// Xlib last: its macros (None, Status, ...) would rename the project's own names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "private_display.h"

namespace zv::app {
namespace {

int ignore_webview_x_errors(Display*, XErrorEvent*) { return 0; }

class QuietDialogs : public Dialogs {
 public:
  std::vector<std::string> errors;
  std::optional<std::filesystem::path> ask_save_file(const std::string&, const std::string&,
                                                     const std::vector<FileType>&) override {
    return std::nullopt;
  }
  std::optional<std::filesystem::path> ask_open_file(const std::string&, const std::vector<FileType>&) override {
    return std::nullopt;
  }
  void show_error(const std::string& t, const std::string& m) override { errors.push_back(t + ": " + m); }
  void show_message(const std::string&, const std::string& t, const std::string& m) override {
    errors.push_back(t + ": " + m);
  }
  bool ask_yes_no(const std::string&, const std::string&) override { return false; }
  std::optional<std::filesystem::path> ask_directory(const std::string&, const std::string&,
                                                     const std::string&) override {
    return std::nullopt;
  }
};

// The page's colour, which nothing else on the screen has; its script proves that JavaScript runs.
constexpr unsigned long kPageColour = 0x2a7f3a;
// The colour comes from a WebGL canvas over the whole page, as the CAM page draws its plates (a view that
// cannot show WebGL shows nothing at all on a machine without a GPU).
const char* const kPage =
    "<!doctype html><html><head><title>CAM</title></head>"
    "<body style=\"margin:0;background:#101010\"><h1 id=\"t\" style=\"color:#fff\">...</h1>"
    "<canvas id=\"c\" style=\"position:fixed;inset:0;width:100%;height:100%\"></canvas>"
    "<input id=\"i\" style=\"position:fixed;left:20px;top:20px;width:300px;height:40px;z-index:2\">"
    "<script>document.body.style.background='#2a7f3a';"
    "const field=document.getElementById('i');"
    "field.addEventListener('input',()=>fetch('/typed?v='+encodeURIComponent(field.value)));"
    "document.getElementById('t').textContent='Zelvaro CAM: strona testowa';"
    "const gl=document.getElementById('c').getContext('webgl');"
    "if(gl){gl.clearColor(42/255,127/255,58/255,1);gl.clear(gl.COLOR_BUFFER_BIT);}</script></body></html>";

// The CAM module's launch adapter standing in for the CAM server: it reports the test page's address at once.
class PageLauncher : public CamLauncher {
 public:
  explicit PageLauncher(std::string address) : address_(std::move(address)) {}
  void open(CamLaunch launch) override { launch.on_ready(address_); }

 private:
  std::string address_;
};

// The deepest window under a point of the screen.
Window window_at(Display* display, int x, int y) {
  Window at = DefaultRootWindow(display), child = 0;
  int cx = 0, cy = 0;
  while (XTranslateCoordinates(display, DefaultRootWindow(display), at, x, y, &cx, &cy, &child) && child) at = child;
  return at;
}

bool viewable(Display* display, Window window) {
  XWindowAttributes attrs{};
  return XGetWindowAttributes(display, window, &attrs) && attrs.map_state == IsViewable;
}

bool is_descendant(Display* display, Window window, Window ancestor) {
  for (int depth = 0; depth < 32 && window; ++depth) {
    if (window == ancestor) return true;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return false;
    if (children) XFree(children);
    window = parent;
  }
  return false;
}

class EmbeddedWebView : public ::testing::TestWithParam<std::string> {};

// "" runs on the bare X server.
INSTANTIATE_TEST_SUITE_P(WindowManagers, EmbeddedWebView, ::testing::Values("", "openbox", "icewm"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param.empty() ? std::string("bare") : info.param;
                         });

TEST_P(EmbeddedWebView, RealWorkerIsEmbeddedResizedAndEnded) {
  ZV_REQUIRE_TOOL("Xvfb");
  ZV_REQUIRE_TOOL("xdotool");
  if (!GetParam().empty()) ZV_REQUIRE_TOOL(GetParam());
  XSetErrorHandler(ignore_webview_x_errors);
  zv::testing::PrivateDisplay x(800);
  ASSERT_NE(x.display, nullptr) << "could not start a private X server";
  Display* display = x.display;
  std::optional<zv::testing::WindowManager> wm;
  if (!GetParam().empty()) {
    wm.emplace(x, GetParam());
    ASSERT_TRUE(wm->running) << GetParam() << " did not take the screen";
  }
  // Tk and the workers both use it.
  ::setenv("DISPLAY", x.name.c_str(), 1);
  ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);

  testing::FakeServer server;
  server.route("GET", "/", [](const httplib::Request&, httplib::Response& res) {
    // As the CAM server replies: the page must still show in the worker's view.
    res.set_header("Cross-Origin-Opener-Policy", "same-origin");
    res.set_content(kPage, "text/html; charset=utf-8");
  });
  // The manager panel carries its session in the fragment; it must never reach the worker log.
  const std::string url = server.url() + "/#session=SEKRET-TOKEN";

  testing::TempDir dir;
  // A first worker on its own, until its window shows: the measured one then starts as on a machine that
  // has shown the module before (and a slow first start cannot run into the host's attach time-out).
  // ZV_WORKER_EXE may name another build of the worker program (an optimised one, for the timing figure).
  const char* exe = std::getenv("ZV_WORKER_EXE") ? std::getenv("ZV_WORKER_EXE") : ZV_WEBVIEW_EXE;
  {
    const auto t0 = std::chrono::steady_clock::now();
    auto first = launch_native_window("Zelvaro CAM", url, 1660, 980, dir.path() / "data" / "logs",
                                      {exe, "--zelvaro-native-window"});
    std::optional<WindowId> shown;
    for (int i = 0; i < 1200 && !shown && !first->poll(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      shown = platform::find_process_window(first->pid());
    }
    ASSERT_TRUE(shown) << "the first worker showed no window";
    std::cout << "[ FIGURE   ] first worker start to window: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count()
              << " ms\n";
    first->terminate();
    first->wait();
  }
  auto dialogs = std::make_shared<QuietDialogs>();
  tk::TkApp tk;
  AppOptions options;
  options.dialogs = dialogs;
  options.constants = compute_app_constants(dir.path() / "bin" / "Zelvaro", dir.path() / "data", std::nullopt);
  options.native_windows = std::make_shared<WorkerWindows>(dir.path() / "data" / "logs",
                                                           std::vector<std::string>{exe, "--zelvaro-native-window"});
  options.cam_launcher = std::make_shared<PageLauncher>(url);
  NestingApp app(tk, std::move(options));
  // A sanitizer build on a busy machine can take longer than the operator's 8 s to show the page.
  app.module_host().set_attach_attempts(1000);
  tk.update();

  auto pump_until = [&](const std::function<bool()>& done, std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      tk.update();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  };  // As the desktop program does: a worker started ahead, which starts its browser before the request.
  app.module_host().set_prepare_web_view(true);
  app.module_host().prepare_web_view(0);
  ASSERT_TRUE(pump_until([&] { return !app.module_host().workers().empty(); }, std::chrono::seconds(30)));
  const std::shared_ptr<platform::Process> prepared = app.module_host().workers().front();
  std::this_thread::sleep_for(std::chrono::seconds(2));

  ASSERT_TRUE(pump_until([&] { return tk.call({"winfo", "viewable", "."}) == "1"; }, std::chrono::seconds(30)));

  // The operator's press of a header tab, as the X server delivers it.
  auto press = [&](const std::string& tab) {
    const std::string& button = app.frame().widgets().module_tab_buttons.at(tab);
    const int cx = std::stoi(tk.call({"winfo", "rootx", button})) + std::stoi(tk.call({"winfo", "width", button})) / 2;
    const int cy = std::stoi(tk.call({"winfo", "rooty", button})) + std::stoi(tk.call({"winfo", "height", button})) / 2;
    // The tab must be what is on screen there, not a window over it.
    EXPECT_EQ(window_at(display, cx, cy), static_cast<Window>(tk.native_window_id(button).value())) << tab;
    testing::run_command({"xdotool", "mousemove", "--sync", std::to_string(cx), std::to_string(cy), "click", "1"});
  };

  const auto t0 = std::chrono::steady_clock::now();
  press("CAM");
  ASSERT_TRUE(pump_until([&] { return app.module_host().process() != nullptr || !dialogs->errors.empty(); },
                         std::chrono::seconds(30)))
      << "the press of CAM started nothing";
  std::shared_ptr<platform::Process> worker = app.module_host().process();
  ASSERT_TRUE(worker);
  EXPECT_EQ(worker, prepared);
  const int pgid = worker->pid();
  // The address (and any session token in it) never appears on the worker's command line.
  std::ifstream proc("/proc/" + std::to_string(pgid) + "/cmdline", std::ios::binary);
  const std::string cmdline((std::istreambuf_iterator<char>(proc)), std::istreambuf_iterator<char>());
  EXPECT_EQ(cmdline, std::string(exe) + '\0' + "--zelvaro-native-window" + '\0');

  ASSERT_TRUE(pump_until([&] { return app.module_host().window().has_value() || !dialogs->errors.empty(); },
                         std::chrono::seconds(90)));
  ASSERT_TRUE(dialogs->errors.empty()) << dialogs->errors.front();
  const auto attached = std::chrono::steady_clock::now();
  const auto window = static_cast<Window>(*app.module_host().window());
  const auto host = static_cast<Window>(tk.native_window_id(app.frame().widgets().embedded_host).value());

  // Its X parent is the host frame, and the worker has no other window on screen.
  auto embedded_in_host = [&] {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return false;
    if (children) XFree(children);
    return parent == host;
  };
  EXPECT_TRUE(embedded_in_host());
  auto sized_to_host = [&] {
    XWindowAttributes child{}, frame{};
    XGetWindowAttributes(display, window, &child);
    XGetWindowAttributes(display, host, &frame);
    return child.width == frame.width && child.height == frame.height && child.x == 0 && child.y == 0;
  };
  EXPECT_TRUE(pump_until([&] { return viewable(display, window) && sized_to_host(); }, std::chrono::seconds(30)));
  EXPECT_FALSE(platform::find_process_window(pgid)) << "the worker shows a window outside the host";

  // The page is on screen once the middle of the host shows the page's colour.
  auto host_pixel = [&]() -> unsigned long {
    XWindowAttributes attrs{};
    XGetWindowAttributes(display, host, &attrs);
    int x = 0, y = 0;
    Window unused = 0;
    XTranslateCoordinates(display, host, DefaultRootWindow(display), attrs.width / 2, attrs.height / 2, &x, &y,
                          &unused);
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return 0;
    unsigned long pixel = XGetPixel(image, 0, 0) & 0xffffff;
    XDestroyImage(image);
    return pixel;
  };
  ASSERT_TRUE(pump_until([&] { return host_pixel() == kPageColour; }, std::chrono::seconds(60)))
      << "the page never showed in the host";
  const auto shown = std::chrono::steady_clock::now();
  using ms = std::chrono::milliseconds;
  std::cout << "[ FIGURE   ] request to window attached: " << std::chrono::duration_cast<ms>(attached - t0).count()
            << " ms, request to page shown: " << std::chrono::duration_cast<ms>(shown - t0).count() << " ms\n";
  EXPECT_EQ(app.frame().status().get(), "Widok CAM jest aktywny w głównym oknie Zelvaro.");
  if (const char* shot = std::getenv("ZV_EMBED_SCREENSHOT")) {
    // One picture per window manager: "shot.png" becomes "shot-openbox.png" and so on.
    std::filesystem::path picture(shot);
    if (!GetParam().empty()) {
      picture.replace_filename(picture.stem().string() + "-" + GetParam() + picture.extension().string());
    }
    testing::run_command({"import", "-window", "root", picture.string()});
  }
  // The page under the pointer is the worker's; the header stays the main window's.
  {
    XWindowAttributes attrs{};
    XGetWindowAttributes(display, host, &attrs);
    int px = 0, py = 0;
    Window unused = 0;
    XTranslateCoordinates(display, host, DefaultRootWindow(display), attrs.width / 2, attrs.height / 2, &px, &py,
                          &unused);
    EXPECT_TRUE(is_descendant(display, window_at(display, px, py), window));
  }

  // A click into the page gives it the keyboard, window manager or not: what is typed reaches the page.
  {
    int fx = 0, fy = 0;
    Window unused = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 60, 40, &fx, &fy, &unused);
    testing::run_command({"xdotool", "mousemove", "--sync", std::to_string(fx), std::to_string(fy), "click", "1"});
    pump_until([] { return false; }, std::chrono::seconds(1));
    testing::run_command({"xdotool", "type", "--delay", "50", "cam"});
    auto typed = [&] {
      for (const auto& r : server.requests()) {
        if (r.target == "/typed?v=cam") return true;
      }
      return false;
    };
    EXPECT_TRUE(pump_until(typed, std::chrono::seconds(30))) << "the page did not get the keys typed into it";
  }

  // "ZELVARO" brings the workspace back and hides the page with the host; "CAM" shows the same page again.
  press("ZELVARO");
  EXPECT_TRUE(pump_until(
      [&] {
        return tk.call({"winfo", "ismapped", app.frame().widgets().embedded_host}) == "0";
      },
      std::chrono::seconds(30)));
  EXPECT_FALSE(viewable(display, window));
  EXPECT_TRUE(embedded_in_host());
  EXPECT_FALSE(platform::find_process_window(pgid)) << "the worker shows a window outside the host";
  press("CAM");
  EXPECT_TRUE(pump_until([&] { return viewable(display, window) && sized_to_host() && host_pixel() == kPageColour; },
                         std::chrono::seconds(30)));
  EXPECT_EQ(app.module_host().process(), worker);
  EXPECT_TRUE(embedded_in_host());
  EXPECT_TRUE(dialogs->errors.empty());

  // The embedded window follows the main window's size.
  for (const char* geometry : {"1300x820", "1800x1000"}) {
    tk.call({"wm", "geometry", ".", geometry});
    EXPECT_TRUE(pump_until(sized_to_host, std::chrono::seconds(30))) << geometry;
  }

  // Closing the main window ends the worker and the browser engine's helpers with it.
  app.frame().close();
  EXPECT_TRUE(pump_until([&] { return worker->poll().has_value(); }, std::chrono::seconds(30)));
  for (const auto& process : app.module_host().workers()) {
    EXPECT_TRUE(pump_until([&] { return process->poll().has_value(); }, std::chrono::seconds(30)));
  }
  bool group_gone = false;
  for (int i = 0; i < 600 && !group_gone; ++i) {
    group_gone = ::kill(-pgid, 0) != 0 && errno == ESRCH;
    if (!group_gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(group_gone) << "a process of the worker's group is still running";

  const std::filesystem::path log = dir.path() / "data" / "logs" / "webview-worker.log";
  ASSERT_TRUE(std::filesystem::exists(log));
  EXPECT_EQ(testing::read_text(log).find("SEKRET"), std::string::npos);
}

// A window that the window manager holds is taken into the host only once the manager has let it go: with the
// manager stopped while the embedding starts (as a busy manager is late), the window still ends up in the host at
// (0, 0) with the host's size, and stays so once the manager has caught up with what happened meanwhile.
TEST_P(EmbeddedWebView, AWindowIsTakenOnlyOnceTheManagerHasLetItGo) {
  ZV_REQUIRE_TOOL("Xvfb");
  if (!GetParam().empty()) ZV_REQUIRE_TOOL(GetParam());
  XSetErrorHandler(ignore_webview_x_errors);
  zv::testing::PrivateDisplay x(800);
  ASSERT_NE(x.display, nullptr) << "could not start a private X server";
  Display* display = x.display;
  std::optional<zv::testing::WindowManager> wm;
  if (!GetParam().empty()) {
    wm.emplace(x, GetParam());
    ASSERT_TRUE(wm->running) << GetParam() << " did not take the screen";
  }
  ::setenv("DISPLAY", x.name.c_str(), 1);
  // A manager that has just taken the screen may still be setting itself up.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const Window root = DefaultRootWindow(display);
  auto top_level = [&](const char* title, int w, int h) {
    const Window win = XCreateSimpleWindow(display, root, 40, 40, w, h, 0, 0, 0x2a7f3a);
    XStoreName(display, win, title);
    XMapWindow(display, win);
    XSync(display, False);
    return win;
  };
  auto parent_of = [&](Window w) {
    Window r = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, w, &r, &parent, &children, &count)) return Window{0};
    if (children) XFree(children);
    return parent;
  };
  const Window owner = top_level("Zelvaro", 900, 600);
  const Window host = XCreateSimpleWindow(display, owner, 10, 50, 640, 420, 0, 0, 0x101010);
  XMapWindow(display, host);
  const Window page = top_level("Zelvaro CAM", 500, 300);
  // Managed: framed by the manager (on a bare server it stays under the root).
  for (int i = 0; i < 200 && wm && parent_of(page) == root; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (wm) {
    ASSERT_NE(parent_of(page), root) << "the manager did not frame the window";
  }

  if (wm) ::kill(wm->process->pid(), SIGSTOP);
  std::thread embedding([&] { platform::embed_window(static_cast<platform::WindowHandle>(page), host, 640, 420); });
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  if (wm) ::kill(wm->process->pid(), SIGCONT);
  embedding.join();
  // Time for the manager to act on all it missed.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  XSync(display, False);
  EXPECT_EQ(parent_of(page), host);
  XWindowAttributes attrs{};
  ASSERT_TRUE(XGetWindowAttributes(display, page, &attrs));
  EXPECT_EQ(attrs.x, 0);
  EXPECT_EQ(attrs.y, 0);
  EXPECT_EQ(attrs.width, 640);
  EXPECT_EQ(attrs.height, 420);
  EXPECT_EQ(attrs.map_state, IsViewable);
}

// The worker maps its window while the manager is busy: the manager has not yet acted on the map when the
// embedding starts, so the window sits unmapped under the root with no WM_STATE. Only the running manager tells
// that it is about to take the window: it is withdrawn first, and the manager, once it catches up, leaves it in
// the host. (icewm frames such a window all the same; that case is still open.)
TEST(EmbeddedWebView, AWindowWhoseMapTheManagerHasNotHandledEndsInTheHost) {
  ZV_REQUIRE_TOOL("Xvfb");
  for (const std::string manager : {"", "openbox"}) {
    SCOPED_TRACE(manager.empty() ? "no manager" : manager);
    if (!manager.empty()) ZV_REQUIRE_TOOL(manager);
    XSetErrorHandler(ignore_webview_x_errors);
    zv::testing::PrivateDisplay x(800);
    ASSERT_NE(x.display, nullptr) << "could not start a private X server";
    Display* display = x.display;
    std::optional<zv::testing::WindowManager> wm;
    if (!manager.empty()) {
      wm.emplace(x, manager);
      ASSERT_TRUE(wm->running) << manager << " did not take the screen";
    }
    ::setenv("DISPLAY", x.name.c_str(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const Window root = DefaultRootWindow(display);
    auto top_level = [&](const char* title, int w, int h) {
      const Window win = XCreateSimpleWindow(display, root, 40, 40, w, h, 0, 0, 0x2a7f3a);
      XStoreName(display, win, title);
      XMapWindow(display, win);
      XSync(display, False);
      return win;
    };
    auto parent_of = [&](Window w) {
      Window r = 0, parent = 0, *children = nullptr;
      unsigned int count = 0;
      if (!XQueryTree(display, w, &r, &parent, &children, &count)) return Window{0};
      if (children) XFree(children);
      return parent;
    };
    const Window owner = top_level("Zelvaro", 900, 600);
    const Window host = XCreateSimpleWindow(display, owner, 10, 50, 640, 420, 0, 0, 0x101010);
    XMapWindow(display, host);
    for (int i = 0; i < 200 && wm && parent_of(owner) == root; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (wm) ::kill(wm->process->pid(), SIGSTOP);
    const Window page = top_level("Zelvaro CAM", 500, 300);
    std::thread embedding([&] { platform::embed_window(static_cast<platform::WindowHandle>(page), host, 640, 420); });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    if (wm) ::kill(wm->process->pid(), SIGCONT);
    embedding.join();
    // Time for the manager to act on all it missed.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    XSync(display, False);
    EXPECT_EQ(parent_of(page), host);
    XWindowAttributes attrs{};
    ASSERT_TRUE(XGetWindowAttributes(display, page, &attrs));
    EXPECT_EQ(attrs.map_state, IsViewable);
  }
}

// Every way a page can reach another server, tried one after another by the page in a worker: an image, scripted
// requests, a change of location, a meta refresh, a form post, and a redirect of its own server. The other
// server (the same host, another port) hears none of them; the page's own server hears each step begin, so the
// page lived through every refused attempt.
TEST(EmbeddedWebViewOrigin, PageReachesNothingOutsideItsOrigin) {
  ZV_REQUIRE_TOOL("Xvfb");
  XSetErrorHandler(ignore_webview_x_errors);
  zv::testing::PrivateDisplay x(1200);
  ASSERT_NE(x.display, nullptr) << "could not start a private X server";
  ::setenv("DISPLAY", x.name.c_str(), 1);
  ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);

  testing::FakeServer other;
  testing::FakeServer own;
  const std::string away = other.url();
  const std::string page =
      "<!doctype html><html><head><title>CAM</title></head><body>"
      "<img src=\"" +
      away +
      "/img.png\"><img src=\"/own.png\">"
      "<script>const away='" +
      away +
      "';"
      "fetch(away+'/fetch').catch(()=>{});"
      "fetch(away+'/fetch-no-cors',{mode:'no-cors'}).catch(()=>{});"
      "try{const r=new XMLHttpRequest();r.open('GET',away+'/xhr');r.send();}catch(e){}"
      "const steps=["
      "()=>{location.href=away+'/location';},"
      "()=>{const m=document.createElement('meta');m.httpEquiv='refresh';m.content='0;url='+away+'/refresh';"
      "document.head.appendChild(m);},"
      "()=>{const f=document.createElement('form');f.method='post';f.action=away+'/form';"
      "const i=document.createElement('input');i.name='a';i.value='1';f.appendChild(i);"
      "document.body.appendChild(f);f.submit();},"
      "()=>{window.open(away+'/window');},"
      "()=>{location.href='/redirect';}];"
      "let n=0;function next(){fetch('/step?n='+n).catch(()=>{});if(n<steps.length){steps[n++]();"
      "setTimeout(next,800);}}setTimeout(next,300);</script></body></html>";
  own.route("GET", "/", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(page, "text/html; charset=utf-8");
  });
  own.route("GET", "/redirect", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", away + "/redirected");
  });
  auto steps_seen = [&] {
    std::size_t seen = 0;
    for (const auto& r : own.requests()) seen += r.path == "/step" ? 1 : 0;
    return seen;
  };

  testing::TempDir dir;
  const char* exe = std::getenv("ZV_WORKER_EXE") ? std::getenv("ZV_WORKER_EXE") : ZV_WEBVIEW_EXE;
  auto worker = launch_native_window("Zelvaro CAM", own.url() + "/", 1660, 980, dir.path() / "logs",
                                     {exe, "--zelvaro-native-window"});
  // Five steps and the redirect the last one asks for.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while ((steps_seen() < 5 || own.count("GET", "/redirect") == 0) && std::chrono::steady_clock::now() < deadline &&
         !worker->poll()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_FALSE(worker->poll()) << "the worker ended";
  EXPECT_GE(own.count("GET", "/own.png"), 1u);
  EXPECT_GE(steps_seen(), 5u);
  EXPECT_GE(own.count("GET", "/redirect"), 1u);
  for (const auto& r : other.requests())
    ADD_FAILURE() << "the other server was reached: " << r.method << " " << r.target;
  worker->terminate();
  worker->wait();
}

// A port of 127.0.0.1 that counts the connections made to it, whatever they send.
class CountingPort {
 public:
  CountingPort() : listener_(platform::listen_loopback(0)), thread_([this] { run(); }) {}
  ~CountingPort() {
    stop_ = true;
    thread_.join();
  }
  CountingPort(const CountingPort&) = delete;
  CountingPort& operator=(const CountingPort&) = delete;
  int port() const { return platform::local_port(listener_); }
  int connections() const { return connections_; }

 private:
  void run() {
    while (!stop_) {
      platform::Accepted a = platform::accept_connection(listener_, std::chrono::milliseconds(50));
      if (a.socket.valid()) ++connections_;
    }
  }
  platform::Socket listener_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// Not even a connection leaves the origin: links followed in the page, in a new window and with a ping, the
// hints that ask the engine to connect, look up or fetch ahead, a beacon, a socket, an event stream, a frame and
// an image whose path starts like an address the page may load. Another port of the same host counts the
// connections it gets; the page's own server hears that every step ran.
TEST(EmbeddedWebViewOrigin, NoConnectionLeavesTheOrigin) {
  ZV_REQUIRE_TOOL("Xvfb");
  XSetErrorHandler(ignore_webview_x_errors);
  zv::testing::PrivateDisplay x(1200);
  ASSERT_NE(x.display, nullptr) << "could not start a private X server";
  ::setenv("DISPLAY", x.name.c_str(), 1);
  ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);

  CountingPort other;
  testing::FakeServer own;
  const std::string away = "http://127.0.0.1:" + std::to_string(other.port());
  const std::string page =
      "<!doctype html><html><head><title>CAM</title>"
      "<link rel=\"preconnect\" href=\"" +
      away + "\"><link rel=\"dns-prefetch\" href=\"" + away +
      "\">"
      "<link rel=\"prefetch\" href=\"" +
      away +
      "/prefetch\">"
      "<link rel=\"preload\" as=\"image\" href=\"" +
      away +
      "/preload.png\"></head><body>"
      "<a id=\"same\" href=\"" +
      away +
      "/link\">link</a>"
      "<a id=\"blank\" href=\"" +
      away +
      "/blank\" target=\"_blank\">blank</a>"
      "<a id=\"ping\" href=\"#here\" ping=\"" +
      away +
      "/ping\">ping</a>"
      "<img src=\"" +
      away + "/about:blank\"><img src=\"" + away +
      "/x?data:,\">"
      "<iframe src=\"" +
      away +
      "/frame\"></iframe>"
      "<script>const away='" +
      away +
      "';"
      "try{navigator.sendBeacon(away+'/beacon','x');}catch(e){}"
      "try{new WebSocket(away.replace('http:','ws:')+'/ws');}catch(e){}"
      "try{new EventSource(away+'/events');}catch(e){}"
      "const steps=[()=>document.getElementById('same').click(),()=>document.getElementById('blank').click(),"
      "()=>document.getElementById('ping').click()];"
      "let n=0;function next(){fetch('/step?n='+n).catch(()=>{});if(n<steps.length){steps[n++]();"
      "setTimeout(next,800);}}setTimeout(next,300);</script></body></html>";
  own.route("GET", "/", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(page, "text/html; charset=utf-8");
  });
  auto steps_seen = [&] {
    std::size_t seen = 0;
    for (const auto& r : own.requests()) seen += r.path == "/step" ? 1 : 0;
    return seen;
  };

  testing::TempDir dir;
  const char* exe = std::getenv("ZV_WORKER_EXE") ? std::getenv("ZV_WORKER_EXE") : ZV_WEBVIEW_EXE;
  auto worker = launch_native_window("Zelvaro CAM", own.url() + "/", 1660, 980, dir.path() / "logs",
                                     {exe, "--zelvaro-native-window"});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (steps_seen() < 4 && std::chrono::steady_clock::now() < deadline && !worker->poll()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Time for a connection the engine would make late (after a look-up, or once the page is idle).
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  EXPECT_FALSE(worker->poll()) << "the worker ended";
  EXPECT_GE(steps_seen(), 4u);
  EXPECT_EQ(other.connections(), 0) << "the other port was connected to";
  worker->terminate();
  worker->wait();
}

// A download of the page is saved under a name of its own in the user's folder (an earlier file of the same
// name stays as it was), and the page is told the path it went to.
TEST(EmbeddedWebView, ADownloadIsSavedAndThePageToldWhere) {
  ZV_REQUIRE_TOOL("Xvfb");
  XSetErrorHandler(ignore_webview_x_errors);
  zv::testing::PrivateDisplay x(800);
  ASSERT_NE(x.display, nullptr) << "could not start a private X server";
  ::setenv("DISPLAY", x.name.c_str(), 1);
  ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);

  std::mutex mutex;
  std::vector<std::string> told;
  testing::FakeServer server;
  server.route("GET", "/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        "<!doctype html><html><body><script>"
        "window.zvDownloadSaved = (file, path) => fetch('/saved', {method: 'POST', body: file + '|' + path});"
        "function save(text) { const a = document.createElement('a');"
        "  a.href = URL.createObjectURL(new Blob([text], {type: 'application/zip'}));"
        "  a.download = 'Zelvaro-CAM-PODGLAD.zip'; document.body.append(a); a.click(); }"
        "save('pierwszy'); setTimeout(() => save('drugi'), 1500);"
        "</script></body></html>",
        "text/html; charset=utf-8");
  });
  server.route("POST", "/saved", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard guard(mutex);
    told.push_back(req.body);
    res.set_content("{}", "application/json");
  });
  const std::filesystem::path home = std::getenv("HOME");
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);  // no download folder of the machine's user
  testing::write_text(home / "Zelvaro-CAM-PODGLAD.zip", "wcześniejszy");

  testing::TempDir dir;
  const char* exe = std::getenv("ZV_WORKER_EXE") ? std::getenv("ZV_WORKER_EXE") : ZV_WEBVIEW_EXE;
  auto worker = launch_native_window("Zelvaro CAM", server.url() + "/", 1000, 700, dir.path() / "logs",
                                     {exe, "--zelvaro-native-window"});
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  auto count = [&] {
    std::lock_guard guard(mutex);
    return told.size();
  };
  while (count() < 2 && std::chrono::steady_clock::now() < end && !worker->poll()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Telling the page leaves the worker running, also once the engine has let go of its answers.
  const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < settled && !worker->poll()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_FALSE(worker->poll().has_value()) << "the worker ended after a download";
  worker->terminate();
  worker->wait();
  std::lock_guard guard(mutex);
  ASSERT_EQ(told.size(), 2u);
  const std::pair<std::string, std::string> saved[] = {{"Zelvaro-CAM-PODGLAD (2).zip", "pierwszy"},
                                                       {"Zelvaro-CAM-PODGLAD (3).zip", "drugi"}};
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(told[i], saved[i].first + "|" + (home / saved[i].first).string());
    EXPECT_EQ(testing::read_text(home / saved[i].first), saved[i].second);
  }
  EXPECT_EQ(testing::read_text(home / "Zelvaro-CAM-PODGLAD.zip"), "wcześniejszy");
}

}  // namespace
}  // namespace zv::app
