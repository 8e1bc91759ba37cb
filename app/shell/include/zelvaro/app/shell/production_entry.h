#pragma once
// The production module's entry on the window: "DODAJ NA PRODUKCJĘ" (the production module's dialog, or a
// note that the step is not available without it) and the manager-session cache warmed at the start.
#include <functional>
#include <memory>
#include <utility>

#include "zelvaro/app/shell/dialogs.h"
#include "zelvaro/app/shell/window_ports.h"

namespace zv::production {
class ProductionClient;
}

namespace zv::app {

class ProductionEntry {
 public:
  // `open_module` opens the production module's dialog (empty: no module). `client` is the window's production
  // service client.
  ProductionEntry(Dialogs& dialogs, StatusLine& status, std::function<void()> open_module,
                  const std::shared_ptr<production::ProductionClient>& client)
      : dialogs_(dialogs), status_(status), open_module_(std::move(open_module)), client_(client) {}

  // "DODAJ NA PRODUKCJĘ".
  void open();
  // Warms the production client's manager-session cache on a daemon thread when a key is set.
  void prefetch_manager_session();

 private:
  Dialogs& dialogs_;
  StatusLine& status_;
  std::function<void()> open_module_;
  const std::shared_ptr<production::ProductionClient>& client_;
};

}  // namespace zv::app
