// Serves the CAM API on a data folder, for working on the front end and trying requests by hand.
//   zv_cam_serve DATA_FOLDER [--port N] [--static FOLDER] [--postprocessors FOLDER] [--order FOLDER]
//                [--workspace FOLDER] [--name PROJECT_NAME] [SHEET.dxf ...]
// Ends with Ctrl+C.
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "zelvaro/cam/server/serve.h"
#include "zelvaro/platform/threads.h"
#include "zelvaro/post/postprocessor_manager.h"
#include "zelvaro/text/number_parse.h"

// Exit status tells how the run ended: 2 for wrong usage or an option without its value, 1 when
// serve throws, 0 when it returns.
int main(int argc, char** argv) {
  zv::platform::ignore_sigpipe();
  if (argc < 2) {
    std::cerr << "użycie: zv_cam_serve FOLDER_DANYCH [--port N] [--static FOLDER] [--postprocessors FOLDER] "
                 "[--order FOLDER] [--workspace FOLDER] [--name NAZWA] [ARKUSZ.dxf ...]\n";
    return 2;
  }
  zv::cam::server::ServeOptions options;
  options.data_dir = argv[1];
  // The options hold a bare pointer to this manager, so it is declared outside the loop and lives
  // until serve has returned.
  std::unique_ptr<zv::post::PostprocessorManager> manager;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the argument after the option and moves i onto it, so the loop does not read it again
    // as a sheet: for --port 8080 at i = 2 it returns argv[3] and the loop goes on at 4.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "brak wartości dla " << arg << "\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--port") {
      // Text that does not parse as a number gives port 0.
      options.port = static_cast<int>(zv::text::parse_int(value()).value_or(0));
    } else if (arg == "--static") {
      options.static_dir = value();
    } else if (arg == "--postprocessors") {
      manager = std::make_unique<zv::post::PostprocessorManager>(value());
      options.postprocessor_manager = manager.get();
    } else if (arg == "--order") {
      options.output_project_directory = value();
    } else if (arg == "--workspace") {
      options.source_project_directory = value();
    } else if (arg == "--name") {
      options.project_name = value();
    } else {
      options.initial_dxf_paths.emplace_back(arg);
    }
  }
  // Without --static the front end comes from the folder set at build time.
  if (!options.static_dir) options.static_dir = std::string(ZV_CAM_STATIC_DIR);
  try {
    zv::cam::server::serve(std::move(options));
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
