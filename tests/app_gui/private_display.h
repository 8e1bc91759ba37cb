#pragma once
// An X server of the test's own, so that no other test's window can cover or be taken for the one a test looks
// for. Include after the project's headers (Xlib's macros).
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <stdlib.h>
#include <unistd.h>

#include "zelvaro/platform/process.h"

#include <X11/Xlib.h>

namespace zv::testing {

struct PrivateDisplay {
  std::string name;
  std::optional<zv::platform::Process> server;
  Display* display = nullptr;

  // Display numbers are tried from first + (process id mod 400), so tests running side by side rarely meet.
  explicit PrivateDisplay(int first) {
    for (int n = first + static_cast<int>(::getpid() % 400), tries = 0; tries < 20 && !display; ++n, ++tries) {
      if (std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
      name = ":" + std::to_string(n);
      zv::platform::SpawnSpec launch;
      launch.argv = {"Xvfb", name, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"};
      server = zv::platform::Process::spawn(launch);
      for (int i = 0; i < 100 && !display && !server->poll(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        display = XOpenDisplay(name.c_str());
      }
      if (!display) {
        server->kill();
        server->wait();
        server.reset();
      }
    }
  }
  ~PrivateDisplay() {
    if (display) XCloseDisplay(display);
    if (server) {
      server->terminate();
      server->wait();
    }
  }
  // Points this process's windows (and the tools it starts) at the display, for a test that moves the pointer or
  // raises windows and must not meet another test's windows there.
  void use() const {
    if (display) ::setenv("DISPLAY", name.c_str(), 1);
  }
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;
};

// A window manager (openbox, icewm, ...) run on a private display until the object goes; `running` once it
// has taken the screen (it owns the selection WM_S0, or names itself on the root as EWMH asks).
struct WindowManager {
  std::optional<zv::platform::Process> process;
  bool running = false;

  WindowManager(const PrivateDisplay& x, const std::string& program) {
    zv::platform::SpawnSpec launch;
    launch.argv = {program};
    launch.env_overrides["DISPLAY"] = x.name;
    process = zv::platform::Process::spawn(launch);
    const Atom selection = XInternAtom(x.display, "WM_S0", False);
    const Atom check = XInternAtom(x.display, "_NET_SUPPORTING_WM_CHECK", False);
    for (int i = 0; i < 200 && !running && !process->poll(); ++i) {
      Atom type = 0;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      XGetWindowProperty(x.display, DefaultRootWindow(x.display), check, 0, 1, False, AnyPropertyType, &type, &format,
                         &count, &after, &data);
      if (data) XFree(data);
      running = XGetSelectionOwner(x.display, selection) != 0 || count > 0;
      if (!running) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~WindowManager() {
    if (process) {
      process->terminate();
      process->wait();
    }
  }
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;
};

}  // namespace zv::testing
