// A production service on 127.0.0.1 for trying the desktop program by hand: prints its address and the
// manager page, and with --write-config stores that address and its key in this user's "production.json".
// Runs until interrupted.
//   zv_fake_production [--write-config] [--put-delay-ms N]
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include <unistd.h>

#include "zelvaro/production/production_client.h"
#include "zelvaro/testing/fake_production_service.h"
#include "zelvaro/text/number_parse.h"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  bool write_config = false;
  int delay = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--write-config") {
      write_config = true;
    } else if (a == "--put-delay-ms" && i + 1 < argc) {
      delay = static_cast<int>(zv::text::parse_int(argv[++i]).value_or(0));
    } else {
      std::fprintf(stderr, "użycie: zv_fake_production [--write-config] [--put-delay-ms N]\n");
      return 2;
    }
  }
  zv::testing::FakeProductionService service;
  service.set_put_delay_ms(delay);
  if (write_config) zv::production::ProductionClient(service.url(), service.key()).save();
  std::printf("%s\n%s\n", service.url().c_str(), service.manager_page().c_str());
  std::fflush(stdout);
  for (;;) ::pause();
}
