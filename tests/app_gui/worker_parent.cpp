// A stand-in for the desktop program in the tests of the worker's life: it starts one web-view worker with a
// page, as the main window does, prints the worker's process id and waits to be ended from outside.
//
//   worker_parent <page address> <log folder> <worker program>
#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

#include "zelvaro/app/model/embedded_webview.h"
#include "zelvaro/platform/process.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  try {
    auto worker =
        zv::app::launch_native_window("Zelvaro CAM", argv[1], 1660, 980, argv[2], {argv[3], "--zelvaro-native-window"});
    std::printf("%d\n", worker->pid());
    std::fflush(stdout);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::minutes(5));
  return 0;
}
