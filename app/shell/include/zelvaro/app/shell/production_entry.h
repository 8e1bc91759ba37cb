#pragma once
// The production module's entry on the window: "DODAJ NA PRODUKCJĘ" (the production module's dialog, or a
// note that the step is not available without it) and the manager-session cache warmed at the start.
#include "zelvaro/app/shell/window_services.h"

namespace zv::app {

class NestingApp;

class ProductionEntry {
 public:
  ProductionEntry(NestingApp& app, WindowServices& services, tk::StringVar& status)
      : app_(app), services_(services), status_(status) {}

  // "DODAJ NA PRODUKCJĘ".
  void open();
  // Warms the production client's manager-session cache on a daemon thread when a key is set.
  void prefetch_manager_session();

 private:
  NestingApp& app_;
  WindowServices& services_;
  tk::StringVar& status_;
};

}  // namespace zv::app
