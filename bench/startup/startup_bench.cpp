// The program's start as the operator sees it: the time from starting the desktop program to its main window
// being mapped, the CPU it used until then, and its resident size once it has sat idle for a while (nothing
// opened, no job), beside a bare Tk window of the same size and title (bench_bare_tk) as the floor. Also the
// shared objects each has loaded when idle, and whether the browser engine, GTK or Python are among them, and
// the resident size of everything the program has started meanwhile (a web-view worker and its helpers).
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/release-bench/bench/startup/bench_startup [rounds] [idle-seconds]
//
// The display must run no window manager (the map is seen on the root window). Each round starts the program
// with fresh, empty user folders. Defaults: 7 rounds, 5 s idle.
#include <signal.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "zelvaro/platform/process.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

struct Round {
  double map_ms = 0;
  double cpu_ms = 0;       // user + system time of the program until its window was mapped
  double rss_mb = 0;       // the program itself, idle
  double tree_rss_mb = 0;  // with everything it has started
  int objects = 0;         // shared objects mapped, idle
  bool webkit = false, gtk = false, python = false;
};

// VmRSS of a process in MB; 0 when it has gone.
double rss_mb(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0;
}

// The parent of every running process.
std::map<int, int> parents() {
  std::map<int, int> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    int ppid = 0;
    rest >> state >> ppid;
    out[std::atoi(name.c_str())] = ppid;
  }
  return out;
}

double tree_rss_mb(int root) {
  const auto parent = parents();
  std::set<int> tree{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, ppid] : parent) {
      if (tree.count(ppid) && tree.insert(pid).second) grew = true;
    }
  }
  double sum = 0;
  for (int pid : tree) sum += rss_mb(pid);
  return sum;
}

double cpu_ms(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
  }
  return static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

void loaded_objects(int pid, Round& r) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  std::set<std::string> objects;
  std::string line;
  while (std::getline(in, line)) {
    const auto slash = line.find('/');
    if (slash == std::string::npos) continue;
    const std::string path = line.substr(slash);
    if (path.find(".so") == std::string::npos) continue;
    objects.insert(path);
  }
  r.objects = static_cast<int>(objects.size());
  for (const auto& path : objects) {
    const std::string file = fs::path(path).filename().string();
    r.webkit = r.webkit || file.rfind("libwebkit", 0) == 0 || file.rfind("libjavascriptcore", 0) == 0;
    r.gtk = r.gtk || file.rfind("libgtk-3", 0) == 0;
    r.python = r.python || file.rfind("libpython", 0) == 0;
  }
}

bool titled_zelvaro(Display* display, Window w) {
  char* name = nullptr;
  bool match = false;
  if (XFetchName(display, w, &name) && name) {
    match = std::strcmp(name, "ZELVARO") == 0;
    XFree(name);
  }
  return match;
}

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

std::optional<Round> one_round(Display* display, const std::string& exe, const fs::path& home, double idle_s) {
  fs::remove_all(home);
  fs::create_directories(home);
  const Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, True);

  zv::platform::SpawnSpec spec;
  spec.argv = {exe};
  spec.env_overrides["LOCALAPPDATA"] = home.string();
  spec.env_overrides["HOME"] = home.string();
  spec.new_process_group = true;
  const auto t0 = Clock::now();
  zv::platform::Process process = zv::platform::Process::spawn(spec);
  Round r;
  bool mapped = false;
  const auto deadline = t0 + std::chrono::seconds(30);
  while (!mapped && Clock::now() < deadline && !process.poll()) {
    while (!mapped && XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify && titled_zelvaro(display, event.xmap.window)) {
        r.map_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        r.cpu_ms = cpu_ms(process.pid());
        mapped = true;
      }
    }
    if (!mapped) {
      pollfd p{ConnectionNumber(display), POLLIN, 0};
      ::poll(&p, 1, 20);
    }
  }
  XSelectInput(display, root, NoEventMask);
  XSync(display, True);
  if (mapped) {
    std::this_thread::sleep_for(std::chrono::duration<double>(idle_s));
    r.rss_mb = rss_mb(process.pid());
    r.tree_rss_mb = tree_rss_mb(process.pid());
    loaded_objects(process.pid(), r);
  }
  process.terminate();
  for (int i = 0; i < 200 && !process.poll(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  if (!process.poll()) {
    process.kill();
    process.wait();
  }
  if (!mapped) return std::nullopt;
  return r;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Summary {
  double map_ms, map_min, map_max, cpu_ms, rss_mb, tree_rss_mb;
  Round last;
};

std::optional<Summary> measure(Display* display, const char* label, const std::string& exe, int rounds, double idle_s,
                               const fs::path& home) {
  std::vector<double> map, cpu, rss, tree;
  Round last;
  for (int i = 0; i < rounds; ++i) {
    auto r = one_round(display, exe, home, idle_s);
    if (!r) {
      std::fprintf(stderr, "%s: no window mapped within 30 s\n", label);
      return std::nullopt;
    }
    std::printf("  %-8s round %d: mapped %7.1f ms  cpu %6.0f ms  rss %6.1f MB  with children %6.1f MB\n", label, i + 1,
                r->map_ms, r->cpu_ms, r->rss_mb, r->tree_rss_mb);
    std::fflush(stdout);
    map.push_back(r->map_ms);
    cpu.push_back(r->cpu_ms);
    rss.push_back(r->rss_mb);
    tree.push_back(r->tree_rss_mb);
    last = *r;
  }
  return Summary{median(map),
                 *std::min_element(map.begin(), map.end()),
                 *std::max_element(map.begin(), map.end()),
                 median(cpu),
                 median(rss),
                 median(tree),
                 last};
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const double idle_s = argc > 2 ? std::max(0.0, std::strtod(argv[2], nullptr)) : 5.0;
  ::signal(SIGPIPE, SIG_IGN);
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "no display (run under xvfb-run)\n");
    return 1;
  }
  XSetErrorHandler(ignore_x_errors);
  const fs::path home = fs::temp_directory_path() / ("zv-startup-bench-" + std::to_string(::getpid()));

  std::printf("start-up: %d rounds each, idle %.1f s\n", rounds, idle_s);
  auto floor = measure(display, "bare Tk", ZV_BARE_TK_EXE, rounds, idle_s, home);
  auto program = measure(display, "Zelvaro", ZV_ZELVARO_EXE, rounds, idle_s, home);
  fs::remove_all(home);
  if (!floor || !program) return 1;

  auto row = [](const char* label, const Summary& s) {
    std::printf("%-8s %8.1f %8.1f %8.1f %8.0f %8.1f %10.1f %8d   %s%s%s\n", label, s.map_ms, s.map_min, s.map_max,
                s.cpu_ms, s.rss_mb, s.tree_rss_mb, s.last.objects, s.last.webkit ? "WebKit " : "",
                s.last.gtk ? "GTK " : "", s.last.python ? "Python" : "");
  };
  std::printf("\n%-8s %8s %8s %8s %8s %8s %10s %8s   %s\n", "", "map ms", "min", "max", "cpu ms", "RSS MB", "+children",
              "objects", "loaded when idle");
  row("bare Tk", *floor);
  row("Zelvaro", *program);
  std::printf("ratio    %8.2f %26.2f %8.2f\n", program->map_ms / floor->map_ms,
              program->cpu_ms / std::max(1.0, floor->cpu_ms), program->rss_mb / floor->rss_mb);
  XCloseDisplay(display);
  return 0;
}
