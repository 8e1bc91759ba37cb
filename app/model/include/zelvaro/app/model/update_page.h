#pragma once
// The updates page "Aktualizacje" as a model: what the page shows, what a click on "SPRAWDŹ AKTUALIZACJE" or
// "POBIERZ I ZAINSTALUJ" does, and how the results of the background check and download are shown. The window
// supplies the drawing, the message boxes, the background threads and the hand-back to its own thread
// (UpdatePagePort); the update client supplies the work (UpdateService). Everything except the background work
// runs on the user-interface thread.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zelvaro/update/update_client.h"

namespace zv::app {

inline constexpr std::string_view kUpdatesPageName = "Aktualizacje";
inline constexpr std::string_view kUpdateBoxTitle = "ZELVARO — aktualizacja";
inline constexpr std::string_view kUpdateCheckThread = "zelvaro-update-check";
inline constexpr std::string_view kUpdateDownloadThread = "zelvaro-update-download";

// The texts and button states of one built page.
struct UpdatePageView {
  std::string title;   // "Ostatnia aktualizacja: ..."
  std::string notes;   // the release note
  std::string status;  // the page's status line
  bool check_enabled = true;
  bool install_enabled = false;
  bool operator==(const UpdatePageView&) const = default;
};

// The page as it is built: the installed release and both buttons in their first state.
UpdatePageView fresh_update_page_view();
// "Aktualizacje są dobrowolne. ... Kanał: testowy." ("testowy" only for the channel "beta").
std::string update_channel_note(std::string_view channel);
// The version a record shows: its display version, else its version.
std::string shown_version(const update::UpdateInfo& info);

// What the page needs of the window.
class UpdatePagePort {
 public:
  virtual ~UpdatePagePort() = default;
  // True while the utility dialog shows the page "Aktualizacje" and its window exists.
  virtual bool page_open() = 0;
  // Shows the view on the page built last.
  virtual void show_view(const UpdatePageView& view) = 0;
  // The main window's status bar line.
  virtual void set_status(const std::string& text) = 0;
  // A yes/no question over the utility dialog.
  virtual bool ask_yes_no(const std::string& title, const std::string& message) = 0;
  // An error box over the main window.
  virtual void show_error(const std::string& title, const std::string& message) = 0;
  // Runs `work` on a daemon thread called `name`; the function it returns then runs on the user-interface
  // thread from a zero-delay timer, unless the window has gone meanwhile.
  virtual void run_in_background(const std::string& name, std::function<std::function<void()>()> work) = 0;
  // Closes the program 300 ms from now.
  virtual void close_program_later() = 0;
};

// The update client's work, as the page calls it. Copies are handed to the background threads.
struct UpdateService {
  std::function<update::UpdateInfo()> check;
  std::function<std::filesystem::path(const update::UpdateInfo&)> download;
  std::function<void(const std::filesystem::path&)> install;
};
// The service of one client; the threads keep the client alive while they use it.
UpdateService update_service(std::shared_ptr<update::UpdateClient> client);

class UpdateWorkflow {
 public:
  UpdateWorkflow(UpdatePagePort& port, UpdateService service, std::string current_version);

  // A new page: the fresh view, whatever earlier checks found.
  const UpdatePageView& build_page();
  // "SPRAWDŹ AKTUALIZACJE": nothing before the page was ever built.
  void check_for_updates();
  // The check's hand-back: a record with an empty error, or no record and the error's text.
  void finish_update_check(std::optional<update::UpdateInfo> info, std::string error);
  // "POBIERZ I ZAINSTALUJ": asks, then downloads in the background.
  void install_available_update();
  // The download's hand-back: the installer with an empty error, or no installer and the error's text.
  void finish_update_download(std::optional<std::filesystem::path> installer, std::string error);

  const std::optional<update::UpdateInfo>& latest_update_info() const { return latest_; }
  const UpdatePageView& view() const { return view_; }
  bool page_built() const { return built_; }

 private:
  void show();

  UpdatePagePort& port_;
  UpdateService service_;
  std::string current_version_;
  std::optional<update::UpdateInfo> latest_;
  UpdatePageView view_;
  bool built_ = false;
};

}  // namespace zv::app
