#pragma once
// The CAM hand-off behind the tab "CAM": writes the layout's sheets into the hand-off folder, starts the CAM
// module with them through its launch adapter and shows its page among the module tabs once its server
// reports its address.
#include <filesystem>
#include <memory>

#include "zelvaro/app/model/cam_handoff.h"
#include "zelvaro/app/shell/dialogs.h"
#include "zelvaro/app/shell/window_ports.h"

namespace zv::post {
class PostprocessorManager;
}

namespace zv::app {

class CamEntry {
 public:
  // What the hand-off uses of the window.
  struct Ports {
    Dialogs& dialogs;
    JobPort& job;
    StatusLine& status;
    ModuleTabs& modules;
    OrderFolders& folders;
    WindowTimers& timers;
    std::filesystem::path user_data_dir;  // the hand-off folder "cam_transfer" is made in it
    // The window's current postprocessor manager (it may be replaced after the entry is made).
    const std::shared_ptr<post::PostprocessorManager>& postprocessors;
  };

  CamEntry(Ports ports, std::shared_ptr<CamLauncher> launcher)
      : ports_(std::move(ports)),
        launcher_(launcher ? std::move(launcher) : std::make_shared<UnavailableCamLauncher>()) {}

  void open();

 private:
  Ports ports_;
  std::shared_ptr<CamLauncher> launcher_;
};

}  // namespace zv::app
