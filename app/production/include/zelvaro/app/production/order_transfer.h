#pragma once
// The order transfer without the window: the checks of the send, the folders and files of the order, the
// transfer itself (package, then the parallel upload of the files) and the texts the dialog shows. A failed
// transfer keeps everything for the next send, which uploads only what the service does not hold yet.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelvaro/json/json.h"
#include "zelvaro/production/production_client.h"

namespace zv::app {

// A warning box that ends the send before anything is sent.
struct SendRefusal {
  std::string title;
  std::string message;
  bool operator==(const SendRefusal&) const = default;
};

// The client and due date as they are sent (trimmed).
struct OrderInputs {
  std::string client_name;
  std::string due_date;
};

// A date written YYYY-MM-DD (ASCII digits, year 0001-9999, Gregorian).
bool valid_due_date(std::string_view text);

// The checks on the job and the dialog's entries, in the send's order.
std::optional<SendRefusal> check_send_inputs(bool has_parts, std::string_view client, std::string_view due,
                                             OrderInputs* accepted = nullptr);

// The import workspace (when there is one), then the order folder when it exists and is not the same.
std::vector<std::filesystem::path> order_folders(const std::optional<std::filesystem::path>& workspace,
                                                 const std::optional<std::filesystem::path>& order_folder);

// The order's files in those folders, each file once (by its resolved path), only files inside them.
std::vector<production::TransferFile> transfer_list(const std::vector<std::filesystem::path>& folders,
                                                    const json::Value& elements);

struct TransferResult {
  long long order_id = 0;
  production::UploadSummary summary;
  std::string update_mode = "created";
};

// Sends the package, collects the files and uploads them (progress on the calling thread, once per file).
// Failures leave as production::ProductionClientError or the error of collecting the files.
TransferResult run_order_transfer(production::ProductionClient& client, const json::Value& package,
                                  const std::vector<std::filesystem::path>& folders,
                                  const production::ProgressFn& progress = {});

// Progress line of one finished file: "Pliki 3/10: E1.nc — wysłano".
std::string progress_line(int done, int total, const std::string& name, const std::string& status);

// What the dialog shows after a successful transfer.
struct TransferReport {
  std::string progress;  // the progress line
  std::string message;   // the information box
};
TransferReport transfer_report(const TransferResult& result);

inline constexpr const char* kReadyText = "Gotowy do przekazania zlecenia.";
inline constexpr const char* kPreparingText = "Przygotowywanie paczki produkcyjnej…";
inline constexpr const char* kFailedText = "Przekazanie nie powiodło się.";
inline constexpr const char* kPanelFailedText = "Nie udało się otworzyć panelu kierownika.";

// The manager page address with the session in its fragment: base up to its first "#", then
// "#session=<token>&company=<company>", form-encoded. A session without a usable token is refused with
// production::ProductionClientError (the invalid-reply text).
std::string manager_panel_address(std::string_view production_url, const json::Value& session);

}  // namespace zv::app
