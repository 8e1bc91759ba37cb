#pragma once
// The CAM hand-off behind the tab "CAM": writes the layout's sheets into the hand-off folder, starts the CAM
// module with them through its launch adapter and shows its page in the module host once its server reports
// its address.
#include <memory>

#include "zelvaro/app/model/cam_handoff.h"
#include "zelvaro/app/shell/module_host.h"
#include "zelvaro/app/shell/settings_page.h"
#include "zelvaro/app/shell/window_frame.h"
#include "zelvaro/app/shell/window_services.h"
#include "zelvaro/app/shell/workspace_area.h"

namespace zv::app {

class NestingApp;

class CamEntry {
 public:
  CamEntry(NestingApp& app, WindowServices& services, WindowFrame& frame, ModuleHost& host, WorkspaceArea& workspace,
           SettingsPage& settings, std::shared_ptr<CamLauncher> launcher)
      : app_(app),
        services_(services),
        frame_(frame),
        host_(host),
        workspace_(workspace),
        settings_(settings),
        launcher_(launcher ? std::move(launcher) : std::make_shared<UnavailableCamLauncher>()) {}

  void open();

 private:
  NestingApp& app_;
  WindowServices& services_;
  WindowFrame& frame_;
  ModuleHost& host_;
  WorkspaceArea& workspace_;
  SettingsPage& settings_;
  std::shared_ptr<CamLauncher> launcher_;
};

}  // namespace zv::app
