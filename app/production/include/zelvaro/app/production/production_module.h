#pragma once
// The production module on the main window: the production dialog of "DODAJ NA PRODUKCJĘ" (connection key,
// client, due date, the transfer on its own thread with its progress in the dialog and the status line) and
// the manager panel of the tab "PRODUKCJA", shown in the embedded view with its session in the address
// fragment. Tk thread only; the session fetches and the transfer run on named daemon threads.
#include <string>

#include "zelvaro/app/shell/app_options.h"
#include "zelvaro/app/shell/window_ports.h"
#include "zelvaro/app/production/production_package.h"

namespace zv::app {

// Builds and shows a new, independent production dialog; returns its window path.
std::string open_production_dialog(ProductionWindow& window);

// The command of the tab "PRODUKCJA" (and of a finished transfer): the running panel again, or a fresh
// session and a new panel.
void open_manager_panel(ProductionWindow& window);

// The job as the package builder reads it.
PackageSource production_package_source(ProductionWindow& window);

// The manager page address: ZELVARO_PRODUCTION_URL when set, else the built-in one.
std::string production_url(ProductionWindow& window);

// Connects the module to the main window's buttons.
void install_production(AppHooks& hooks);

}  // namespace zv::app
