#include "zelvaro/app/model/update_page.h"

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>
#include <vector>

#include "zelvaro/app/model/constants.h"

namespace zv::app {
namespace {

using update::UpdateError;
using update::UpdateInfo;

const std::string kFreshStatus = "Kliknij „Sprawdź aktualizacje”, aby wyszukać nową wersję.";

// The window as the workflow sees it; background work waits until the test runs it.
class FakePort : public UpdatePagePort {
 public:
  bool open = true;
  std::vector<UpdatePageView> shown;
  std::string status = "Gotowy";
  std::deque<bool> answers;
  std::vector<std::string> questions;
  std::vector<std::pair<std::string, std::string>> errors;
  std::vector<std::pair<std::string, std::function<std::function<void()>()>>> background;
  int closes = 0;

  bool page_open() override { return open; }
  void show_view(const UpdatePageView& view) override { shown.push_back(view); }
  void set_status(const std::string& text) override { status = text; }
  bool ask_yes_no(const std::string& title, const std::string& message) override {
    questions.push_back(title + "|" + message);
    bool a = answers.empty() ? false : answers.front();
    if (!answers.empty()) answers.pop_front();
    return a;
  }
  void show_error(const std::string& title, const std::string& message) override {
    errors.emplace_back(title, message);
  }
  void run_in_background(const std::string& name, std::function<std::function<void()>()> work) override {
    background.emplace_back(name, std::move(work));
  }
  void close_program_later() override { ++closes; }

  // Runs the oldest background task and hands its result back.
  void finish_next() {
    ASSERT_FALSE(background.empty());
    auto work = std::move(background.front().second);
    background.erase(background.begin());
    work()();
  }
};

UpdateInfo record(std::string version, std::string display = "", std::string published = "2026-12-01",
                  std::string notes = "Poprawki") {
  UpdateInfo i;
  i.version = std::move(version);
  i.display_version = std::move(display);
  i.published_at = std::move(published);
  i.notes = std::move(notes);
  i.download_url = "https://example.invalid/z.exe";
  i.sha256 = std::string(64, 'a');
  return i;
}

class UpdatePage : public ::testing::Test {
 protected:
  UpdatePage() {
    service.check = [this]() -> UpdateInfo {
      if (check_error) std::rethrow_exception(check_error);
      return next;
    };
    service.download = [this](const UpdateInfo& info) -> std::filesystem::path {
      downloaded.push_back(info.version);
      if (download_error) std::rethrow_exception(download_error);
      return "/tmp/Zelvaro_Aktualizacja_" + info.version + ".exe";
    };
    service.install = [this](const std::filesystem::path& p) {
      started.push_back(p);
      if (install_error) std::rethrow_exception(install_error);
    };
  }
  UpdateWorkflow& workflow() {
    if (!flow) flow = std::make_unique<UpdateWorkflow>(port, service, std::string(APP_VERSION));
    return *flow;
  }
  // A built page whose check found `found`.
  UpdateWorkflow& checked(const UpdateInfo& found) {
    UpdateWorkflow& w = workflow();
    w.build_page();
    next = found;
    w.check_for_updates();
    port.finish_next();
    return w;
  }

  FakePort port;
  UpdateService service;
  UpdateInfo next;
  std::exception_ptr check_error, download_error, install_error;
  std::vector<std::string> downloaded;
  std::vector<std::filesystem::path> started;
  std::unique_ptr<UpdateWorkflow> flow;
};

TEST(UpdatePageTexts, FreshPageAndChannel) {
  const UpdatePageView v = fresh_update_page_view();
  EXPECT_EQ(v.title, "Ostatnia aktualizacja: v1.0 · 12.11.2026");
  EXPECT_EQ(v.notes, std::string(LAST_UPDATE_NOTES));
  EXPECT_EQ(v.status, kFreshStatus);
  EXPECT_TRUE(v.check_enabled);
  EXPECT_FALSE(v.install_enabled);
  const std::string note =
      "Aktualizacje są dobrowolne. Program niczego nie pobiera ani nie instaluje bez Twojej decyzji. Kanał: ";
  EXPECT_EQ(update_channel_note("beta"), note + "testowy.");
  for (const char* other : {"stable", "", "beta ", "alpha"}) EXPECT_EQ(update_channel_note(other), note + "stabilny.");
}

TEST_F(UpdatePage, CheckShowsEachOutcome) {
  struct Case {
    UpdateInfo found;
    std::string title, notes, status, status_bar;
    bool install;
  };
  const std::vector<Case> cases = {
      {record("1.8.0", "1.8"), "Ostatnia aktualizacja: 1.8 · 2026-12-01", "Poprawki",
       "Dostępna jest wersja 1.8. Możesz ją pobrać i zainstalować teraz albo później.",
       "Dostępna aktualizacja ZELVARO 1.8.", true},
      {record("1.7.3.3.0", "", "", ""), "Ostatnia aktualizacja: 1.7.3.3.0 · data nieznana", "Brak dodatkowego opisu.",
       "Masz najnowszą wersję ZELVARO.", "ZELVARO jest aktualny.", false},
      {record("1.7.3.4-rc.1"), "Ostatnia aktualizacja: 1.7.3.4-rc.1 · 2026-12-01", "Poprawki",
       "Dostępna jest wersja 1.7.3.4-rc.1. Możesz ją pobrać i zainstalować teraz albo później.",
       "Dostępna aktualizacja ZELVARO 1.7.3.4-rc.1.", true},
      {record("1.6"), "Ostatnia aktualizacja: 1.6 · 2026-12-01", "Poprawki", "Masz najnowszą wersję ZELVARO.",
       "ZELVARO jest aktualny.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.found.version);
    port = FakePort();
    flow.reset();
    UpdateWorkflow& w = workflow();
    w.check_for_updates();  // never built: nothing happens
    EXPECT_TRUE(port.background.empty());
    w.build_page();
    next = c.found;
    w.check_for_updates();
    ASSERT_EQ(port.background.size(), 1u);
    EXPECT_EQ(port.background[0].first, "zelvaro-update-check");
    EXPECT_EQ(port.status, "Sprawdzanie aktualizacji…");
    ASSERT_EQ(port.shown.size(), 1u);
    EXPECT_EQ(port.shown[0].status, "Sprawdzanie dostępności nowej wersji…");
    EXPECT_FALSE(port.shown[0].check_enabled || port.shown[0].install_enabled);
    port.finish_next();
    const UpdatePageView& v = port.shown.back();
    EXPECT_EQ(v.title, c.title);
    EXPECT_EQ(v.notes, c.notes);
    EXPECT_EQ(v.status, c.status);
    EXPECT_TRUE(v.check_enabled);
    EXPECT_EQ(v.install_enabled, c.install);
    EXPECT_EQ(port.status, c.status_bar);
    ASSERT_TRUE(w.latest_update_info());
    EXPECT_EQ(w.latest_update_info()->version, c.found.version);
  }
}

TEST_F(UpdatePage, FailedCheckKeepsTheEarlierRecord) {
  UpdateWorkflow& w = checked(record("1.8.0"));
  // Any failure is caught in the thread, not only the client's own.
  for (std::exception_ptr e : {std::make_exception_ptr(UpdateError("Nie udało się połączyć z serwerem aktualizacji.")),
                               std::make_exception_ptr(std::runtime_error("bad_alloc-like"))}) {
    check_error = e;
    w.check_for_updates();
    port.finish_next();
    const UpdatePageView& v = port.shown.back();
    EXPECT_TRUE(v.check_enabled);
    EXPECT_FALSE(v.install_enabled);
    EXPECT_EQ(port.status, "Nie udało się sprawdzić aktualizacji.");
    EXPECT_EQ(w.latest_update_info()->version, "1.8.0");
  }
  EXPECT_EQ(port.shown.back().status, "bad_alloc-like");
  // A failure without a text still reads as a failure.
  check_error = std::make_exception_ptr(std::runtime_error(""));
  w.check_for_updates();
  port.finish_next();
  EXPECT_FALSE(port.shown.back().status.empty());
  EXPECT_EQ(port.status, "Nie udało się sprawdzić aktualizacji.");
}

TEST_F(UpdatePage, CheckResultForAClosedPageIsDropped) {
  UpdateWorkflow& w = workflow();
  w.build_page();
  next = record("1.8.0");
  w.check_for_updates();
  port.open = false;
  const std::size_t shown = port.shown.size();
  port.finish_next();
  EXPECT_EQ(port.shown.size(), shown);
  EXPECT_EQ(port.status, "Sprawdzanie aktualizacji…");
  EXPECT_FALSE(w.latest_update_info());

  // A page built again after a newer version was found starts fresh, with the record kept.
  port.open = true;
  checked(record("1.8.0"));
  EXPECT_EQ(w.build_page(), fresh_update_page_view());
  EXPECT_TRUE(w.latest_update_info());
}

TEST_F(UpdatePage, DownloadAsksThenStartsTheInstallerAndCloses) {
  UpdateWorkflow& w = workflow();
  w.build_page();
  w.install_available_update();  // nothing found yet: no question
  EXPECT_TRUE(port.questions.empty());
  checked(record("1.8.0", "1.8"));

  port.answers = {false};
  const UpdatePageView before = port.shown.back();
  const std::size_t shown = port.shown.size();
  w.install_available_update();
  ASSERT_EQ(port.questions.size(), 1u);
  EXPECT_EQ(port.questions[0],
            "ZELVARO — aktualizacja|Pobrać i zainstalować wersję 1.8?\n\nPo pobraniu ZELVARO zostanie zamknięty, a "
            "instalator uruchomi program ponownie.");
  EXPECT_EQ(port.shown.size(), shown);
  EXPECT_EQ(w.view(), before);
  EXPECT_TRUE(port.background.empty());

  port.answers = {true};
  w.install_available_update();
  ASSERT_EQ(port.background.size(), 1u);
  EXPECT_EQ(port.background[0].first, "zelvaro-update-download");
  EXPECT_EQ(port.shown.back().status, "Pobieranie i sprawdzanie instalatora…");
  EXPECT_FALSE(port.shown.back().check_enabled || port.shown.back().install_enabled);
  EXPECT_EQ(port.status, "Pobieranie aktualizacji 1.8…");

  // A check that finishes meanwhile does not change the running download.
  next = record("1.9.0");
  w.check_for_updates();
  std::swap(port.background[0], port.background[1]);
  port.finish_next();
  port.open = false;  // the page closed during the download: the installer starts all the same
  port.finish_next();
  EXPECT_EQ(downloaded, std::vector<std::string>{"1.8.0"});
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0], "/tmp/Zelvaro_Aktualizacja_1.8.0.exe");
  EXPECT_EQ(port.status, "Uruchomiono instalator aktualizacji.");
  EXPECT_EQ(port.closes, 1);
  EXPECT_TRUE(port.errors.empty());
}

TEST_F(UpdatePage, FailedDownloadOrStartKeepsTheProgramOpen) {
  const std::string interrupted =
      "Pobieranie aktualizacji zostało przerwane. Spróbuj ponownie — program wznowi je od ostatniego fragmentu.";
  const std::string cannot_start = "Nie udało się uruchomić instalatora aktualizacji.";
  struct Case {
    bool page_open;
    bool start_fails;
    std::string message;
  };
  for (const Case& c : {Case{true, false, interrupted}, Case{false, false, interrupted}, Case{true, true, cannot_start},
                        Case{false, true, cannot_start}}) {
    SCOPED_TRACE(c.message + (c.page_open ? " open" : " closed"));
    port = FakePort();
    flow.reset();
    download_error = c.start_fails ? nullptr : std::make_exception_ptr(UpdateError(interrupted));
    install_error = c.start_fails ? std::make_exception_ptr(UpdateError(cannot_start)) : nullptr;
    UpdateWorkflow& w = checked(record("1.8.0"));
    port.answers = {true};
    w.install_available_update();
    port.open = c.page_open;
    const std::size_t shown = port.shown.size();
    port.finish_next();
    if (c.page_open) {
      ASSERT_EQ(port.shown.size(), shown + 1);
      EXPECT_EQ(port.shown.back().status, c.message);
      EXPECT_TRUE(port.shown.back().check_enabled && port.shown.back().install_enabled);
    } else {
      EXPECT_EQ(port.shown.size(), shown);
    }
    EXPECT_EQ(port.status, "Aktualizacja nie została pobrana.");
    ASSERT_EQ(port.errors.size(), 1u);
    EXPECT_EQ(port.errors[0], std::make_pair(std::string("ZELVARO — aktualizacja"), c.message));
    EXPECT_EQ(port.closes, 0);
    // A new download may start from here without another check.
    port.answers = {true};
    w.install_available_update();
    EXPECT_EQ(port.background.size(), 1u);
    port.background.clear();
  }
}

}  // namespace
}  // namespace zv::app
