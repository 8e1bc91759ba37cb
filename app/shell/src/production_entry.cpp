// "DODAJ NA PRODUKCJĘ" and the manager-session cache of the production module.
#include "zelvaro/app/shell/production_entry.h"

#include <nlohmann/json.hpp>

#include "zelvaro/concurrency/concurrency.h"
#include "zelvaro/production/production_client.h"

namespace zv::app {

void ProductionEntry::open() {
  if (open_module_) {
    open_module_();
    return;
  }
  dialogs_.show_message("info", "DODAJ NA PRODUKCJĘ", "Wysyłanie zlecenia na produkcję nie jest jeszcze dostępne.");
  status_.set_status("Wysyłanie zlecenia na produkcję nie jest jeszcze dostępne.");
}

void ProductionEntry::prefetch_manager_session() {
  const auto& client = client_;
  if (!client || client->key().empty()) return;
  // The thread holds the client itself, never the window: it only fills the client's session cache.
  concurrency::start_daemon("zelvaro-manager-prefetch", [client] {
    try {
      client->manager_session();
    } catch (...) {
      // A failed prefetch leaves the cache empty; the panel fetches again when it opens.
    }
  });
}

}  // namespace zv::app
