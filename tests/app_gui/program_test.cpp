// The program as a process: it opens its window, fetches a manager session in the background when a production
// key is stored, closes on the window manager's close request with exit status 0 even while that fetch still
// waits, and its worker mode refuses bad requests with status 1.
// The fake service (httplib) comes before Xlib, whose macros (None, Status ...) it cannot live with.
#include "zelvaro/testing/fake_server.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "private_display.h"
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <vector>
#include <fcntl.h>
#include <unistd.h>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <nlohmann/json.hpp>

#include "zelvaro/fs/scratch.h"
#include "zelvaro/platform/paths.h"
#include "zelvaro/platform/process.h"
#include "zelvaro/production/private_store.h"
#include "zelvaro/production/production_client.h"
#include "zelvaro/testing/testing.h"

namespace {

// Windows of other tests come and go during a walk; their errors are not ours.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

std::optional<Window> find_window_named(Display* d, Window w, const std::string& name) {
  char* wm_name = nullptr;
  if (XFetchName(d, w, &wm_name) && wm_name) {
    bool match = name == wm_name;
    XFree(wm_name);
    if (match) return w;
  }
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return std::nullopt;
  std::optional<Window> found;
  for (unsigned int i = 0; i < n && !found; ++i) found = find_window_named(d, children[i], name);
  if (children) XFree(children);
  return found;
}

// Starts the program on the given display.
zv::platform::Process start_program_on(const zv::testing::PrivateDisplay& x) {
  zv::platform::SpawnSpec launch;
  launch.argv = {ZV_ZELVARO_EXE};
  launch.env_overrides["ASAN_OPTIONS"] = "detect_leaks=0";
  launch.env_overrides["DISPLAY"] = x.name;
  return zv::platform::Process::spawn(launch);
}

TEST(Program, OpensAndClosesOnTheCloseRequest) {
  ZV_REQUIRE_TOOL("Xvfb");
  XSetErrorHandler(ignore_x_errors);
  zv::testing::PrivateDisplay x(400);
  ASSERT_NE(x.display, nullptr) << "could not start a private X server";
  Display* d = x.display;
  // A production key in the program's protected store: start-up fetches a manager session in the background,
  // and the service keeps it waiting, which must not hold up the window or its closing.
  zv::testing::FakeServer service;
  service.route("POST", "/api/integration/manager-session", [&](const httplib::Request&, httplib::Response& res) {
    service.hang(std::chrono::seconds(30));
    res.set_content("{}", "application/json");
  });
  zv::platform::create_private_dirs(zv::production::user_data_dir());
  zv::json::Value store = zv::json::Value::object();
  store["api_url"] = service.url();
  store["key"] = "klucz";
  zv::production::write_private_json(zv::production::config_path(), store);
  // What a killed run left in the program's own temporary folder goes at the start; the folder of a program
  // still running (here this test) stays.
  const std::filesystem::path leftover = zv::fs::scratch_root() / "run-0123456789abcdef";
  zv::testing::write_text(leftover / "postprocessor-1" / "main.py", "x");
  std::filesystem::last_write_time(leftover, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  const zv::fs::ScratchSpace running(zv::fs::scratch_root());

  zv::platform::Process program = start_program_on(x);

  std::optional<Window> window;
  for (int i = 0; i < 200 && !window; ++i) {
    window = find_window_named(d, DefaultRootWindow(d), "ZELVARO");
    if (!window) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_FALSE(program.poll()) << "the program ended before showing its window";
  }
  ASSERT_TRUE(window) << "no window titled ZELVARO";
  EXPECT_FALSE(std::filesystem::exists(leftover));
  EXPECT_TRUE(std::filesystem::is_directory(running.folder()));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (int i = 0; i < 100 && service.count("POST", "/api/integration/manager-session") == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(service.count("POST", "/api/integration/manager-session"), 1u);

  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = *window;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, *window, False, NoEventMask, &ev);
  XFlush(d);

  std::optional<int> status;
  for (int i = 0; i < 200 && !status; ++i) {
    status = program.poll();
    if (!status) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!status) program.kill();
  ASSERT_TRUE(status) << "the program did not close";
  EXPECT_EQ(*status, 0);
}

// A process as /proc shows it: its parent and its process group; nullopt once it has gone (or is a zombie,
// which nothing runs in any more).
struct ProcessInfo {
  int ppid = 0;
  int pgrp = 0;
};
// The text of a /proc file, empty when its process has gone, also while it is being read (the read then fails
// with ESRCH, which a stream would throw as an error).
std::string proc_text(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string out;
  char buf[4096];
  ssize_t n = 0;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return n < 0 ? std::string() : out;
}

std::optional<ProcessInfo> process_info(int pid) {
  const std::string stat = proc_text("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t end = stat.rfind(')');
  if (end == std::string::npos) return std::nullopt;
  std::istringstream rest(stat.substr(end + 1));
  char state = 0;
  ProcessInfo info;
  rest >> state >> info.ppid >> info.pgrp;
  if (!rest || state == 'Z' || state == 'X') return std::nullopt;
  return info;
}

std::vector<int> processes_where(const std::function<bool(const ProcessInfo&)>& match) {
  std::vector<int> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const int pid = std::stoi(name);
    if (auto info = process_info(pid); info && match(*info)) out.push_back(pid);
  }
  return out;
}

// Waits until no process of the group `pgid` is left (killing any left over, so that none outlives the test).
std::vector<int> group_left_after_a_while(int pgid) {
  std::vector<int> left;
  for (int i = 0; i < 200; ++i) {
    left = processes_where([&](const ProcessInfo& p) { return p.pgrp == pgid; });
    if (left.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (int pid : left) ::kill(pid, SIGKILL);
  return left;
}

bool group_has_helpers(int pgid) {
  return processes_where([&](const ProcessInfo& p) { return p.pgrp == pgid; }).size() > 1;
}

// However the program ends, a worker showing a page ends with it, the browser engine's helper processes too.
TEST(Program, WorkerShowingAPageEndsWithTheProgram) {
  ZV_REQUIRE_TOOL("Xvfb");
  XSetErrorHandler(ignore_x_errors);
  zv::testing::PrivateDisplay x(400);
  ASSERT_NE(x.display, nullptr) << "could not start a private X server";
  zv::testing::FakeServer server;
  server.route("GET", "/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<!doctype html><title>CAM</title><p>CAM</p>", "text/html; charset=utf-8");
  });
  for (int signal : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGKILL");
    zv::testing::TempDir dir;
    zv::platform::SpawnSpec launch;
    launch.argv = {ZV_WORKER_PARENT_EXE, server.url() + "/", (dir.path() / "logs").string(), ZV_WEBVIEW_EXE};
    launch.env_overrides["ASAN_OPTIONS"] = "detect_leaks=0";
    launch.env_overrides["DISPLAY"] = x.name;
    launch.output_append = dir.path() / "parent.out";
    const std::size_t pages_before = server.count("GET", "/");
    zv::platform::Process parent = zv::platform::Process::spawn(launch);
    int worker = 0;
    for (int i = 0; i < 1200 && !parent.poll(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (worker == 0) worker = std::atoi(zv::testing::read_text(dir.path() / "parent.out").c_str());
      if (worker > 0 && server.count("GET", "/") > pages_before && group_has_helpers(worker)) break;
    }
    ASSERT_GT(worker, 0) << "no worker was started";
    ASSERT_GT(server.count("GET", "/"), pages_before) << "the worker did not load its page";
    ASSERT_FALSE(parent.poll());
    ::kill(parent.pid(), signal);
    parent.wait();
    const std::vector<int> left = group_left_after_a_while(worker);
    EXPECT_TRUE(left.empty()) << left.size() << " process(es) of the worker are still running";
  }
}

// The worker that the program starts ahead of the first module view ends with a killed program as well.
TEST(Program, WorkerStartedAheadEndsWithAKilledProgram) {
  ZV_REQUIRE_TOOL("Xvfb");
  XSetErrorHandler(ignore_x_errors);
  zv::testing::PrivateDisplay x(400);
  ASSERT_NE(x.display, nullptr) << "could not start a private X server";
  zv::platform::Process program = start_program_on(x);
  const int program_pid = program.pid();
  // Ended once that worker's browser runs (its group holds more than the worker). What was seen is kept: the
  // browser's helper processes come and go while it starts, so a second look may find the worker alone.
  std::optional<int> worker;
  bool browser_seen = false;
  for (int i = 0; i < 1200 && !browser_seen && !program.poll(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int child : processes_where([&](const ProcessInfo& p) { return p.ppid == program_pid; })) {
      if (auto info = process_info(child); info && info->pgrp == child) worker = child;
    }
    browser_seen = worker && group_has_helpers(*worker);
  }
  ASSERT_FALSE(program.poll()) << "the program ended by itself";
  ASSERT_TRUE(worker) << "the program started no worker";
  ASSERT_TRUE(browser_seen) << "the worker's browser did not start";
  program.kill();
  program.wait();
  const std::vector<int> left = group_left_after_a_while(*worker);
  EXPECT_TRUE(left.empty()) << left.size() << " process(es) of the worker are still running";
}

// The program shows its window without the browser engine: only the web-view worker loads it, and the worker
// it starts ahead of the first module view is the worker program installed beside it.
TEST(Program, ShowsItsWindowWithoutTheBrowserEngineAndStartsTheWorkerBesideIt) {
  ZV_REQUIRE_TOOL("Xvfb");
  XSetErrorHandler(ignore_x_errors);
  zv::testing::PrivateDisplay x(400);
  ASSERT_NE(x.display, nullptr) << "could not start a private X server";
  zv::platform::Process program = start_program_on(x);
  const int program_pid = program.pid();
  std::optional<Window> window;
  for (int i = 0; i < 400 && !window && !program.poll(); ++i) {
    window = find_window_named(x.display, DefaultRootWindow(x.display), "ZELVARO");
    if (!window) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(window) << "no window titled ZELVARO";
  std::ifstream maps_file("/proc/" + std::to_string(program_pid) + "/maps");
  const std::string maps((std::istreambuf_iterator<char>(maps_file)), std::istreambuf_iterator<char>());
  ASSERT_NE(maps.find("libtk8.6"), std::string::npos) << "the maps of the program could not be read";
  for (const char* engine : {"libwebkit2gtk", "libjavascriptcoregtk", "libgtk-3", "libgdk-3"}) {
    EXPECT_EQ(maps.find(engine), std::string::npos) << engine << " is loaded by the program";
  }

  std::optional<int> worker;
  for (int i = 0; i < 1200 && !worker && !program.poll(); ++i) {
    for (int child : processes_where([&](const ProcessInfo& p) { return p.ppid == program_pid; })) {
      if (auto info = process_info(child); info && info->pgrp == child) worker = child;
    }
    if (!worker) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(worker) << "the program started no worker";
  std::error_code ec;
  const auto worker_exe = std::filesystem::read_symlink("/proc/" + std::to_string(*worker) + "/exe", ec);
  EXPECT_EQ(worker_exe, std::filesystem::canonical(ZV_ZELVARO_EXE).parent_path() / "ZelvaroWebView");
  program.kill();
  program.wait();
  group_left_after_a_while(*worker);
}

TEST(Program, StartFailureEndsWithStatusOne) {
  zv::platform::SpawnSpec launch;
  launch.argv = {ZV_ZELVARO_EXE};
  launch.env_remove = {"DISPLAY"};
  launch.env_overrides["ASAN_OPTIONS"] = "detect_leaks=0";
  auto r = zv::platform::run(launch, std::chrono::seconds(60));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.rfind("Zelvaro: ", 0), 0u) << r.err;
}

TEST(Program, WorkerModeRefusesBadRequests) {
  struct Case {
    std::string input;
    std::string message;
  };
  const Case cases[] = {
      {"", "Żądanie okna Zelvaro nie jest poprawnym dokumentem JSON.\n"},
      {R"({"url": "http://evil.example/#session=SEKRET"})",
       "Nieszyfrowane okno może otwierać wyłącznie lokalny moduł CAM.\n"},
      {R"({"url": "https://p.example/\\@localhost/#session=SEKRET"})", "Nieprawidłowy adres modułu Zelvaro.\n"},
      {std::string(20000, '['), "Żądanie okna Zelvaro nie jest poprawnym dokumentem JSON.\n"},
      {R"({"url": "https://p.example/#session=SEKRET", "width": "SEKRET"})",
       "Nieprawidłowy rozmiar okna modułu Zelvaro.\n"},
      // A good request without a display: the browser window cannot be made.
      {R"({"url": "https://p.example/#session=SEKRET"})", "Brakuje składnika okna Zelvaro (WebKitGTK).\n"},
  };
  for (const auto& c : cases) {
    zv::platform::SpawnSpec worker;
    worker.argv = {ZV_ZELVARO_EXE, "--zelvaro-native-window"};
    worker.stdin_data = c.input;
    worker.env_remove = {"DISPLAY", "WAYLAND_DISPLAY"};
    worker.env_overrides["ASAN_OPTIONS"] = "detect_leaks=0";
    auto r = zv::platform::run(worker, std::chrono::seconds(30));
    EXPECT_EQ(r.exit_code, 1);
    // One line of its own, never the request or the address.
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, "");
  }
}

TEST(Program, WorkerStartedAheadRefusesABadRequestGivenLater) {
  ZV_REQUIRE_TOOL("Xvfb");
  zv::testing::PrivateDisplay x(400);
  ASSERT_NE(x.display, nullptr) << "could not start a private X server";
  zv::testing::TempDir dir;
  zv::platform::SpawnSpec worker;
  worker.argv = {ZV_ZELVARO_EXE, "--zelvaro-native-window"};
  worker.keep_stdin_open = true;
  worker.output_append = dir / "worker.log";
  worker.new_process_group = true;
  worker.env_overrides["DISPLAY"] = x.name;
  worker.env_overrides["ASAN_OPTIONS"] = "detect_leaks=0";
  zv::platform::Process process = zv::platform::Process::spawn(worker);
  // Its browser starts meanwhile.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_FALSE(process.poll());
  process.finish_input(R"({"url": "http://evil.example/#session=SEKRET"})");
  std::optional<int> status;
  for (int i = 0; i < 600 && !status; ++i) {
    status = process.poll();
    if (!status) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!status) process.kill();
  ASSERT_TRUE(status) << "the worker did not end";
  EXPECT_EQ(*status, 1);
  const std::string log = zv::testing::read_text(dir / "worker.log");
  EXPECT_NE(log.find("Nieszyfrowane okno może otwierać wyłącznie lokalny moduł CAM.\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("SEKRET"), std::string::npos);
  // The browser engine's helpers end with it.
  bool group_gone = false;
  for (int i = 0; i < 200 && !group_gone; ++i) {
    group_gone = ::kill(-process.pid(), 0) != 0 && errno == ESRCH;
    if (!group_gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(group_gone) << "a helper process of the worker is still running";
}

}  // namespace
