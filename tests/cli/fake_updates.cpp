// The desktop window with a local update server, for trying "AKTUALIZACJE" by hand: an https server on
// 127.0.0.1 offers version 99.0 with a small installer, and the window's update client trusts that server's
// certificate. The window's settings, downloads and logs live in a temporary folder, removed on exit.
//   zv_fake_updates
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "zelvaro/app/model/constants.h"
#include "zelvaro/app/shell/nesting_app.h"
#include "zelvaro/crypto/crypto.h"
#include "zelvaro/net/http_client.h"
#include "zelvaro/platform/threads.h"
#include "zelvaro/testing/fake_server.h"
#include "zelvaro/testing/testing.h"
#include "zelvaro/app/tk/tk_app.h"

int main(int, char** argv) {
  zv::platform::ignore_sigpipe();
  try {
    zv::net::HttpClient::global_init();
    zv::testing::TempDir dir;
    // The update client downloads under LOCALAPPDATA.
    ::setenv("LOCALAPPDATA", (dir.path() / "local").c_str(), 1);
    zv::testing::FakeServer server(true);
    zv::net::set_test_ca_file(server.ca_file());
    const std::string installer = "#!/bin/sh\necho 'Zelvaro 99.0'\n";
    server.route("GET", "/api/v1/updates/latest", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          "{\"version\": \"99.0.0\", \"display_version\": \"99.0\", \"published_at\": \"2026-12-01\", "
          "\"notes\": \"Wersja próbna z lokalnego serwera aktualizacji.\", \"download_url\": \"" +
              server.url() + "/pliki/instalator.exe\", \"sha256\": \"" + zv::crypto::sha256_hex(installer) +
              "\", \"size_bytes\": " + std::to_string(installer.size()) + "}",
          "application/json");
    });
    server.route("GET", "/pliki/instalator.exe", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(installer, "application/octet-stream");
    });
    const auto data_dir = dir.path() / "data";
    zv::testing::write_text(data_dir / "settings.json",
                            "{\"update_manifest_url\": \"" + server.url() + "/api/v1/updates/latest\"}");
    std::printf("update server: %s/api/v1/updates/latest\n", server.url().c_str());
    std::fflush(stdout);

    zv::tk::TkApp tk(argv[0]);
    zv::app::AppOptions options;
    options.constants = zv::app::compute_app_constants(dir.path() / "bin" / "Zelvaro", data_dir, std::nullopt);
    zv::app::NestingApp app(tk, std::move(options));
    tk.main_loop();
    server.stop();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zv_fake_updates: %s\n", e.what());
    return 1;
  }
  return 0;
}
