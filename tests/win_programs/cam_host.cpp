// The CAM module started the way the desktop program starts it, through its launch adapter, for tests that run
// it whole in a process of its own:
//   zv_cam_host DATA_FOLDER ORDER_FOLDER [SHEET.dxf ...]
// The server prints its address line. The program ends with status 0 when its standard input ends, and with
// status 1 and the failure's text on standard error when the start fails.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "zelvaro/cam/integration.h"
#include "zelvaro/fs/fs.h"
#include "zelvaro/platform/console.h"
#include "zelvaro/platform/process.h"
#include "zelvaro/platform/threads.h"

namespace {

[[noreturn]] void leave(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  // The server thread may still run: it must never meet static destructors.
  std::_Exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  zv::platform::ignore_sigpipe();
  const std::vector<std::string> args = zv::platform::program_arguments(argc, argv);
  if (args.size() < 3) {
    std::fprintf(stderr, "użycie: zv_cam_host FOLDER_DANYCH FOLDER_ZLECENIA [ARKUSZ.dxf ...]\n");
    return 2;
  }
  zv::cam::CamLaunchOptions options;
  options.project_name = "Kuchnia Łódź";
  options.data_dir = zv::fs::from_utf8(args[1]);
  options.output_project_directory = zv::fs::from_utf8(args[2]);
  options.on_error = [](std::exception_ptr failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Zelvaro CAM: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "Zelvaro CAM: nieznany błąd\n");
    }
    leave(1);
  };
  std::vector<std::filesystem::path> sheets;
  for (std::size_t i = 3; i < args.size(); ++i) sheets.push_back(zv::fs::from_utf8(args[i]));
  auto thread = zv::cam::open_cam_from_zelvaro(std::move(sheets), std::move(options));
  while (zv::platform::console::read_line()) {
  }
  thread->end();
  thread->wait_for(std::chrono::seconds(30));
  leave(0);
}
