/*
 * Drives the update page from check to download to installer start. UpdateWorkflow changes view_
 * and hands it to the port through show, while the slow work runs in jobs given to
 * run_in_background. A job returns a function that carries its result or error text to the
 * matching finish method. An empty error text with a result means success. build_page must come
 * first, or check_for_updates does nothing, and a successful check must fill latest_ before an
 * install can start.
 */
#include "zelvaro/app/model/update_page.h"

#include <exception>
#include <utility>

#include "zelvaro/app/model/constants.h"

namespace zv::app {

namespace {

const char* const kUnknownFailure = "Wystąpił nieoczekiwany błąd aktualizacji.";

// The text a background failure is reported with; never empty, since an empty text means success.
std::string failure_text() {
  // Rethrows the exception being handled, so this must be called from inside a catch block; with
  // none active the bare throw ends the program.
  try {
    throw;
  } catch (const std::exception& e) {
    std::string text = e.what();
    return text.empty() ? kUnknownFailure : text;
  } catch (...) {
    return kUnknownFailure;
  }
}

bool newer_than(const update::UpdateInfo& info, const std::string& current) {
  try {
    return update::is_newer_version(info.version, current);
  } catch (const update::UpdateError&) {
    // A version that cannot be compared counts as not newer, so it is not offered.
    return false;
  }
}

}  // namespace

UpdatePageView fresh_update_page_view() {
  UpdatePageView v;
  v.title = "Ostatnia aktualizacja: " + std::string(APP_DISPLAY_VERSION) + " · " + std::string(LAST_UPDATE_DATE);
  v.notes = std::string(LAST_UPDATE_NOTES);
  v.status = "Kliknij „Sprawdź aktualizacje”, aby wyszukać nową wersję.";
  v.check_enabled = true;
  v.install_enabled = false;
  return v;
}

// Any channel other than "beta" is shown as the stable one.
std::string update_channel_note(std::string_view channel) {
  return std::string(
             "Aktualizacje są dobrowolne. Program niczego nie pobiera ani nie instaluje bez Twojej decyzji. "
             "Kanał: ") +
         (channel == "beta" ? "testowy" : "stabilny") + ".";
}

std::string shown_version(const update::UpdateInfo& info) {
  return info.display_version.empty() ? info.version : info.display_version;
}

// The check and download closures share ownership of the client, so it lives at least as long as
// either of them. install is static and needs no client.
UpdateService update_service(std::shared_ptr<update::UpdateClient> client) {
  UpdateService s;
  s.check = [client] { return client->check(); };
  s.download = [client](const update::UpdateInfo& info) { return client->download(info); };
  s.install = [](const std::filesystem::path& installer) { update::UpdateClient::install(installer); };
  return s;
}

UpdateWorkflow::UpdateWorkflow(UpdatePagePort& port, UpdateService service, std::string current_version)
    : port_(port), service_(std::move(service)), current_version_(std::move(current_version)) {}

void UpdateWorkflow::show() { port_.show_view(view_); }

// Resets the view but leaves latest_ as it was.
const UpdatePageView& UpdateWorkflow::build_page() {
  built_ = true;
  view_ = fresh_update_page_view();
  return view_;
}

void UpdateWorkflow::check_for_updates() {
  if (!built_) return;
  view_.check_enabled = false;
  view_.install_enabled = false;
  view_.status = "Sprawdzanie dostępności nowej wersji…";
  show();
  port_.set_status("Sprawdzanie aktualizacji…");
  // check is copied into the job, but this is captured as a bare pointer, so the workflow must
  // outlive both the job and the function it returns.
  port_.run_in_background(std::string(kUpdateCheckThread), [this, check = service_.check]() -> std::function<void()> {
    std::optional<update::UpdateInfo> info;
    std::string error;
    try {
      info = check();
    } catch (...) {
      error = failure_text();
    }
    return [this, info = std::move(info), error = std::move(error)]() mutable {
      finish_update_check(std::move(info), std::move(error));
    };
  });
}

void UpdateWorkflow::finish_update_check(std::optional<update::UpdateInfo> info, std::string error) {
  // A result that arrives after the page is closed is dropped, and latest_ keeps its former value.
  if (!port_.page_open()) return;
  view_.check_enabled = true;
  if (!error.empty() || !info) {
    view_.status = error.empty() ? kUnknownFailure : error;
    show();
    port_.set_status("Nie udało się sprawdzić aktualizacji.");
    return;
  }
  // Stored even when it is not newer, which is why install_available_update compares versions
  // again.
  latest_ = std::move(info);
  const update::UpdateInfo& record = *latest_;
  const std::string shown = shown_version(record);
  view_.title = "Ostatnia aktualizacja: " + shown + " · " +
                (record.published_at.empty() ? std::string("data nieznana") : record.published_at);
  view_.notes = record.notes.empty() ? std::string("Brak dodatkowego opisu.") : record.notes;
  if (newer_than(record, current_version_)) {
    view_.status = "Dostępna jest wersja " + shown + ". Możesz ją pobrać i zainstalować teraz albo później.";
    view_.install_enabled = true;
    show();
    port_.set_status("Dostępna aktualizacja ZELVARO " + shown + ".");
  } else {
    view_.status = "Masz najnowszą wersję ZELVARO.";
    view_.install_enabled = false;
    show();
    port_.set_status("ZELVARO jest aktualny.");
  }
}

void UpdateWorkflow::install_available_update() {
  if (!latest_ || !newer_than(*latest_, current_version_)) return;
  // A copy keeps the version asked about and the one downloaded the same, even if latest_ is
  // replaced meanwhile.
  const update::UpdateInfo record = *latest_;
  const std::string shown = shown_version(record);
  if (!port_.ask_yes_no(std::string(kUpdateBoxTitle),
                        "Pobrać i zainstalować wersję " + shown +
                            "?\n\nPo pobraniu ZELVARO zostanie zamknięty, a instalator uruchomi program ponownie.")) {
    return;
  }
  view_.check_enabled = false;
  view_.install_enabled = false;
  view_.status = "Pobieranie i sprawdzanie instalatora…";
  if (port_.page_open()) show();
  port_.set_status("Pobieranie aktualizacji " + shown + "…");
  port_.run_in_background(std::string(kUpdateDownloadThread),
                          [this, download = service_.download, record]() -> std::function<void()> {
                            std::optional<std::filesystem::path> installer;
                            std::string error;
                            try {
                              installer = download(record);
                            } catch (...) {
                              error = failure_text();
                            }
                            return [this, installer = std::move(installer), error = std::move(error)]() mutable {
                              finish_update_download(std::move(installer), std::move(error));
                            };
                          });
}

// Unlike a finished check, a finished download is acted on with the page closed: the error box
// still appears and a good installer still starts.
void UpdateWorkflow::finish_update_download(std::optional<std::filesystem::path> installer, std::string error) {
  if (!error.empty() || !installer) {
    if (error.empty()) error = kUnknownFailure;
    if (port_.page_open()) {
      view_.check_enabled = true;
      view_.install_enabled = true;
      view_.status = error;
      show();
    }
    port_.set_status("Aktualizacja nie została pobrana.");
    port_.show_error(std::string(kUpdateBoxTitle), error);
    return;
  }
  try {
    // If this throws, the nested call gets no installer and a non-empty text, so it takes the
    // error branch and returns without installing again.
    service_.install(*installer);
  } catch (...) {
    // An installer that cannot be started is reported like a failed download; the program stays open.
    finish_update_download(std::nullopt, failure_text());
    return;
  }
  port_.set_status("Uruchomiono instalator aktualizacji.");
  port_.close_program_later();
}

}  // namespace zv::app
