// The CAM page in headless Chromium against a running CAM server.
#include <gtest/gtest.h>

#include <cstdlib>

#include "server_support.h"
#include "zelvaro/platform/process.h"

namespace zv::cam::testing {
namespace {

namespace stdfs = std::filesystem;

constexpr const char* kChromium = "/usr/bin/chromium";

// The page's DOM after its scripts ran; `log` gets the browser's log with the page's console messages.
std::string dump_dom(const std::string& url, const stdfs::path& profile, std::string& log) {
  zv::platform::SpawnSpec spec;
  spec.argv = {kChromium,
               "--headless",
               "--no-sandbox",
               "--disable-gpu",
               "--disable-background-networking",
               "--disable-component-update",
               "--disable-sync",
               "--no-first-run",
               "--enable-logging=stderr",
               "--v=0",
               "--user-data-dir=" + profile.string(),
               "--virtual-time-budget=5000",
               "--dump-dom",
               url};
  const auto result = zv::platform::run(spec, std::chrono::seconds(90));
  log = result.err;
  return result.exit_code == 0 && !result.timed_out ? result.out : std::string();
}

TEST(CamPage, ListsThePlatesOfTheHandedOverSheets) {
  if (!stdfs::exists(kChromium)) {
    if (!std::getenv("CI")) GTEST_SKIP() << "no " << kChromium;
    FAIL() << kChromium << " is missing";
  }
  zv::testing::TempDir temp;
  const stdfs::path sheet = temp / "Płyta biała 1.dxf";
  zv::testing::write_text(sheet, "arkusz");
  server::ServeOptions options;
  options.initial_dxf_paths = {sheet};
  options.project_name = "Kuchnia testowa";
  RunningServer server(std::move(options));

  std::string log;
  const std::string dom = dump_dom("http://127.0.0.1:" + std::to_string(server.port()) + "/", temp / "profile", log);
  ASSERT_FALSE(dom.empty()) << log;
  // A script error of the page fails the test.
  EXPECT_EQ(log.find("Uncaught"), std::string::npos) << log;
  // The list shows the plate with its size, element count and state; the header shows the project.
  EXPECT_NE(dom.find("<div class=\"plate-name\">Płyta biała 1</div>"), std::string::npos) << dom;
  EXPECT_NE(dom.find("2800 × 2070 × 18 mm · elementy: 1"), std::string::npos) << dom;
  EXPECT_NE(dom.find("<span class=\"badge idle\">Niezatwierdzona</span>"), std::string::npos) << dom;
  EXPECT_NE(dom.find("Kuchnia testowa · rewizja 1 · płyty: 1"), std::string::npos) << dom;
  // The plate is opened and its actions are enabled.
  EXPECT_NE(dom.find("<button id=\"analyse\" class=\"primary\">Analizuj</button>"), std::string::npos) << dom;
  EXPECT_EQ(dom.find("Nie udało się"), std::string::npos) << dom;
}

}  // namespace
}  // namespace zv::cam::testing
