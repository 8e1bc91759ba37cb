#pragma once
// Stand-ins for the faces of the main window, so that its deciding parts run without a display: every box,
// status line and module call is recorded, the choosers answer from queues, and timers run when told.
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zelvaro/app/model/webview_request.h"
#include "zelvaro/app/shell/dialogs.h"
#include "zelvaro/app/shell/window_ports.h"

namespace zv::app::testing {

class FakeDialogs : public Dialogs {
 public:
  std::vector<std::string> boxes;                          // "icon|title|message"
  std::vector<std::string> asked;                          // the titles of the questions and choosers, in order
  std::deque<std::optional<std::filesystem::path>> paths;  // answers of the file and folder choosers
  std::deque<std::optional<bool>> answers;                 // answers of the yes/no(/cancel) questions

  std::optional<std::filesystem::path> ask_save_file(const std::string& title, const std::string&,
                                                     const std::vector<FileType>&) override {
    return next_path(title);
  }
  std::optional<std::filesystem::path> ask_open_file(const std::string& title, const std::vector<FileType>&) override {
    return next_path(title);
  }
  std::optional<std::filesystem::path> ask_directory(const std::string& title, const std::string&,
                                                     const std::string&) override {
    return next_path(title);
  }
  void show_error(const std::string& title, const std::string& message) override {
    boxes.push_back("error|" + title + "|" + message);
  }
  void show_message(const std::string& icon, const std::string& title, const std::string& message) override {
    boxes.push_back(icon + "|" + title + "|" + message);
  }
  bool ask_yes_no(const std::string& title, const std::string& message) override {
    return ask_yes_no_cancel(title, message).value_or(false);
  }
  std::optional<bool> ask_yes_no_cancel(const std::string& title, const std::string& message) override {
    asked.push_back(title + "|" + message);
    if (answers.empty()) return std::nullopt;
    auto a = answers.front();
    answers.pop_front();
    return a;
  }

 private:
  std::optional<std::filesystem::path> next_path(const std::string& title) {
    asked.push_back(title);
    if (paths.empty()) return std::nullopt;
    auto p = paths.front();
    paths.pop_front();
    return p;
  }
};

class FakeStatus : public StatusLine {
 public:
  std::vector<std::string> lines;
  void set_status(const std::string& text) override { lines.push_back(text); }
  std::string last() const { return lines.empty() ? std::string() : lines.back(); }
};

// The job with the window's default name; counts what it is asked to redraw.
class FakeJob : public JobPort {
 public:
  WorkspaceState ws;
  std::string name = "Nowy projekt";
  SettingsVars vars;
  int refreshes = 0, replacements = 0, view_resets = 0;

  WorkspaceState& state() override { return ws; }
  std::string project_name() const override { return name; }
  void set_project_name(const std::string& n) override { name = n; }
  SettingsVars& settings() override { return vars; }
  void refresh_all() override { ++refreshes; }
  void job_replaced() override { ++replacements; }
  void reset_view() override { ++view_resets; }
};

// Timers that run only when the test says so, in the order they were set.
class FakeTimers : public WindowTimers {
 public:
  std::deque<std::function<void()>> due;
  void schedule(int, std::function<void()> fn) override { due.push_back(std::move(fn)); }
  // Runs what is due now (what those calls schedule waits for the next round); returns how many ran.
  int run_due() {
    std::deque<std::function<void()>> now;
    now.swap(due);
    for (auto& fn : now) fn();
    return static_cast<int>(now.size());
  }
};

class FakeModules : public ModuleTabs {
 public:
  std::vector<std::string> calls;          // "loading|CAM|text", "show|CAM|title|url", "nesting", ...
  std::optional<std::string> refuse_show;  // show throws EmbeddedWindowError with this text
  void show_loading(const std::string& kind, const std::string& message) override {
    calls.push_back("loading|" + kind + "|" + message);
  }
  void show(const std::string& kind, const std::string& title, const std::string& url) override {
    if (refuse_show) throw EmbeddedWindowError(*refuse_show);
    calls.push_back("show|" + kind + "|" + title + "|" + url);
    shown = kind;
  }
  bool showing(const std::string& kind) const override { return shown == kind; }
  void activate(const std::string& kind) override { calls.push_back("activate|" + kind); }
  void end(const std::string& kind) override { calls.push_back("end|" + kind); }
  void show_nesting_view() override { calls.push_back("nesting"); }
  std::string shown;
};

class FakeFolders : public OrderFolders {
 public:
  std::optional<std::filesystem::path> project_directory;
  std::vector<std::pair<std::filesystem::path, std::string>> asked;  // order_folder's arguments
  std::optional<std::filesystem::path> active_project_directory() override { return project_directory; }
  std::filesystem::path order_folder(const std::filesystem::path& orders_root, const std::string& name) override {
    asked.emplace_back(orders_root, name);
    return orders_root / ("zlecenie " + name);
  }
};

}  // namespace zv::app::testing
