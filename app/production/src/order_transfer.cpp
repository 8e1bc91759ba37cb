/*
 * Checks what the operator typed, gathers the order's files and carries out the transfer, with no
 * tie to a window. run_order_transfer must send the package first, since the upload needs the
 * order id from the reply; it then lists the files and uploads them, blocking its caller until the
 * end. The remaining functions turn results into display texts and build the manager page address.
 * Nothing is kept between calls here, so a repeated send goes through the same steps again.
 */
#include "zelvaro/app/production/order_transfer.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <set>
#include <system_error>

#include "zelvaro/text/number_parse.h"
#include "zelvaro/text/url.h"
#include "zelvaro/text/utf8.h"

namespace zv::app {
namespace {

namespace fsys = std::filesystem;
using json::Value;

// Refuses empty text, signs and spaces. number() relies on this check having passed.
bool digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return !s.empty();
}

// Expects digits and nothing else. The date parts passed in have at most four of them, so the int
// cannot overflow.
int number(std::string_view s) {
  int n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

// Makes two spellings of one location compare equal by resolving links and dots; the tail of the
// path need not exist. When resolving fails, the path is compared as given.
fsys::path identity(const fsys::path& p) {
  std::error_code ec;
  fsys::path resolved = fsys::weakly_canonical(fsys::absolute(p, ec), ec);
  return ec ? p : resolved;
}

// A status without a translation is shown unchanged.
std::string status_word(const std::string& status) {
  if (status == "uploaded") return "wysłano";
  if (status == "unchanged") return "bez zmian";
  if (status == "failed") return "błąd";
  return status;
}

}  // namespace

// The length and the dashes are tested first, so the fixed positions below are valid, and the
// month range is tested before it indexes the table. For 2024-02-30 the year is leap, the limit is
// 28 + 1 = 29, and the date is refused; 1900 is not leap, so there the limit stays 28.
bool valid_due_date(std::string_view t) {
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return false;
  const auto y = t.substr(0, 4), m = t.substr(5, 2), d = t.substr(8, 2);
  if (!digits(y) || !digits(m) || !digits(d)) return false;
  const int year = number(y), month = number(m), day = number(d);
  if (year < 1 || month < 1 || month > 12 || day < 1) return false;
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= days[month - 1] + (month == 2 && leap ? 1 : 0);
}

// Entries are trimmed before they are tested, so blanks alone count as empty. The accepted values
// are written on success and left untouched by a refusal.
std::optional<SendRefusal> check_send_inputs(bool has_parts, std::string_view client, std::string_view due,
                                             OrderInputs* accepted) {
  if (!has_parts) return SendRefusal{"Brak projektu", "Najpierw zaimportuj projekt PaletteCAD."};
  const std::string c = text::trim_unicode(client);
  const std::string d = text::trim_unicode(due);
  if (c.empty() || d.empty()) return SendRefusal{"Brak danych zlecenia", "Wpisz klienta oraz termin realizacji."};
  if (!valid_due_date(d)) return SendRefusal{"Nieprawidłowy termin", "Wpisz termin w formacie RRRR-MM-DD."};
  if (accepted) *accepted = {c, d};
  return std::nullopt;
}

std::vector<fsys::path> order_folders(const std::optional<fsys::path>& workspace,
                                      const std::optional<fsys::path>& order_folder) {
  std::vector<fsys::path> out;
  if (workspace) out.push_back(*workspace);
  std::error_code ec;
  if (order_folder && fsys::is_directory(*order_folder, ec)) {
    // Compared by resolved path: the order folder is often the workspace itself under another
    // spelling, and listing it twice would search it twice.
    const bool known = workspace && identity(*workspace) == identity(*order_folder);
    if (!known) out.push_back(*order_folder);
  }
  return out;
}

std::vector<production::TransferFile> transfer_list(const std::vector<fsys::path>& folders, const Value& elements) {
  std::vector<production::TransferFile> out;
  // Shared by all folders, so a file reachable through two of them keeps the record from the
  // first. The order of the folders therefore decides which record is sent.
  std::set<fsys::path> seen;
  for (const fsys::path& folder : folders) {
    for (auto& record : production::discover_project_files(folder, elements, folders)) {
      if (seen.insert(identity(record.path)).second) out.push_back(std::move(record));
    }
  }
  return out;
}

TransferResult run_order_transfer(production::ProductionClient& client, const Value& package,
                                  const std::vector<fsys::path>& folders, const production::ProgressFn& progress) {
  const Value reply = client.send_package(package);
  TransferResult result;
  // Accepts 19, 19.0 and "19" as the same id. A value such as 19.5 leaves it empty and leads to
  // the exception below. The bound of 9.2e18 lies just under the largest long long, because
  // converting a larger double would be undefined.
  std::optional<long long> id;
  if (reply.is_object() && reply.contains("order_id")) {
    const Value& raw = reply["order_id"];
    if (raw.is_number_integer()) id = raw.get<long long>();
    // A number with a whole value (19.0) is that integer.
    if (raw.is_number_float()) {
      const double v = raw.get<double>();
      if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 9.2e18) id = static_cast<long long>(v);
    }
    if (raw.is_string()) id = text::parse_int(text::trim_unicode(raw.get<std::string>()));
  }
  // At this point the service has already received the package, but no file has been collected or
  // uploaded.
  if (!id) throw production::ProductionClientError("Serwer Produkcji nie podał numeru zlecenia (order_id).");
  result.order_id = *id;
  // A missing, null or empty mode keeps the default "created".
  if (reply.contains("update_mode") && json::truthy(reply["update_mode"])) {
    result.update_mode = json::py_str(reply["update_mode"]);
  }
  // A package without elements still has its files collected, matched against an empty list.
  const Value elements = package.contains("elements") ? package["elements"] : Value::array();
  const auto files = transfer_list(folders, elements);
  result.summary = client.upload_files(result.order_id, files, production::DEFAULT_PARALLEL_UPLOADS,
                                       production::DEFAULT_UPLOAD_ATTEMPTS, progress);
  return result;
}

std::string progress_line(int done, int total, const std::string& name, const std::string& status) {
  return "Pliki " + std::to_string(done) + "/" + std::to_string(total) + ": " + name + " — " + status_word(status);
}

// "files_only" means the order is already in production and just its files changed. Any other mode
// gets the text for an order handed to the manager.
TransferReport transfer_report(const TransferResult& r) {
  const std::string sent = std::to_string(r.summary.uploaded);
  const std::string skipped = std::to_string(r.summary.skipped);
  const std::string summary = "Wysłane: " + sent + "\nBez zmian (pominięte): " + skipped +
                              "\nŁącznie w paczce: " + std::to_string(r.summary.total);
  const std::string id = std::to_string(r.order_id);
  TransferReport out;
  if (r.update_mode == "files_only") {
    out.progress = r.summary.uploaded != 0 ? "Zaktualizowano " + sent + " plików; pominięto " + skipped + " bez zmian."
                                           : "Pliki są aktualne — niczego nie trzeba było ponownie wysyłać.";
    out.message = "Zlecenie jest już W PRODUKCJI.\n\nID: " + id + "\n" + summary +
                  "\n\nDane obiegu nie zostały zmienione. Nowe wersje dokumentów i programów CNC są dostępne w "
                  "chmurze, a Bridge pobierze najnowsze programy.";
  } else {
    out.progress = "Przekazano zlecenie: wysłano " + sent + ", pominięto " + skipped + " bez zmian.";
    out.message = "Zlecenie zostało przekazane do panelu kierownika jako PRZYGOTOWANE.\n\nID: " + id + "\n" + summary +
                  "\n\nKierownik może je teraz sprawdzić i kliknąć URUCHOM PRODUKCJĘ.";
  }
  return out;
}

// The session goes behind the "#", a part of the address that browsers do not send to the server.
// With the base "page#old", the token "a b" and the company "Z" the result is
// "page#session=a+b&company=Z". Without a "#" the find gives npos and the whole base is kept; a
// missing company leaves its value empty.
std::string manager_panel_address(std::string_view production_url, const Value& session) {
  const Value* token = session.is_object() && session.contains("token") ? &session["token"] : nullptr;
  if (!token || token->is_null() || (token->is_string() && token->get<std::string>().empty())) {
    throw production::ProductionClientError(production::MSG_INVALID_REPLY);
  }
  std::string company;
  if (session.contains("company") && !session["company"].is_null()) company = json::py_str(session["company"]);
  const std::string_view base = production_url.substr(0, production_url.find('#'));
  return std::string(base) + "#session=" + text::quote_plus(json::py_str(*token)) +
         "&company=" + text::quote_plus(company);
}

}  // namespace zv::app
