#pragma once
// The updates page "Aktualizacje" on the window: the update address and the program's one update client,
// the page's widgets in the utility dialog, and the window side (UpdatePagePort) of the update workflow.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "zelvaro/app/model/settings.h"
#include "zelvaro/app/model/update_page.h"
#include "zelvaro/app/shell/utility_dialog.h"
#include "zelvaro/app/shell/window_ports.h"
#include "zelvaro/app/shell/window_services.h"

namespace zv::app {

class UpdatesPage {
 public:
  // The address and channel come from the settings as they are now. `start_installer` starts a downloaded
  // installer (the update client's own start when empty); `close_program` ends the program after it.
  UpdatesPage(WindowServices& services, UtilityDialog& dialog, StatusLine& status, const SettingsVars& vars,
              std::function<void(const std::filesystem::path&)> start_installer, std::function<void()> close_program);
  ~UpdatesPage();
  UpdatesPage(const UpdatesPage&) = delete;
  UpdatesPage& operator=(const UpdatesPage&) = delete;

  // The page in the utility dialog's body.
  void build_page();

  const std::string& manifest_url() const { return manifest_url_; }  // the address the client is built with
  const std::string& channel() const { return channel_; }
  // The program's one update client; the page's threads share it.
  const std::shared_ptr<update::UpdateClient>& client() const { return client_; }
  // The last check result the page showed.
  const std::optional<update::UpdateInfo>& latest_update_info() const { return workflow_->latest_update_info(); }

  // The variables and buttons of the page built last.
  const tk::StringVar& title_var() const { return title_var_; }
  const tk::StringVar& notes_var() const { return notes_var_; }
  const tk::StringVar& status_var() const { return status_var_; }
  const std::string& check_button() const { return check_button_; }
  const std::string& install_button() const { return install_button_; }

 private:
  class Port;
  void label(const std::string& parent, tk::Words options, const tk::Words& pack);

  WindowServices& services_;
  tk::TkApp& tk_;
  UtilityDialog& dialog_;
  std::string manifest_url_;
  std::string channel_;
  std::shared_ptr<update::UpdateClient> client_;
  std::unique_ptr<Port> port_;
  std::unique_ptr<UpdateWorkflow> workflow_;
  tk::StringVar title_var_, notes_var_, status_var_;
  std::string check_button_, install_button_;
};

}  // namespace zv::app
