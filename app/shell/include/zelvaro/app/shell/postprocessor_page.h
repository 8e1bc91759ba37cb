#pragma once
// The utility page "Postprocesory": the installed packages and "ZAINSTALUJ PACZKĘ ZIP" (file dialog,
// installation, status line, message and the page again).
#include "zelvaro/app/shell/utility_dialog.h"
#include "zelvaro/app/shell/window_ports.h"
#include "zelvaro/app/shell/window_services.h"

namespace zv::app {

class PostprocessorPage {
 public:
  PostprocessorPage(WindowServices& services, UtilityDialog& dialog, StatusLine& status)
      : services_(services), dialog_(dialog), status_(status) {}

  // The page in the utility dialog's body.
  void build_page();
  // "ZAINSTALUJ PACZKĘ ZIP".
  void install_package();

 private:
  void label(const std::string& text, const std::string& style, int wrap, const std::string& pady);

  WindowServices& services_;
  UtilityDialog& dialog_;
  StatusLine& status_;
};

}  // namespace zv::app
