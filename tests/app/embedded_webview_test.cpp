#include "zelvaro/app/model/embedded_webview.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "zelvaro/app/model/constants.h"
#include "zelvaro/platform/process.h"
#include "zelvaro/testing/testing.h"

namespace zv::app {
namespace {

TEST(EmbeddedWebView, LaunchHandsTheRequestOnStandardInputAndLogsTheOutput) {
  ZV_LINUX_ONLY("the stand-in worker is the POSIX shell");
  testing::TempDir dir;
  const auto logs = dir / "logs";
  // A stand-in worker that echoes its input into the log.
  const std::vector<std::string> echo = {"sh", "-c", "cat; echo"};
  auto worker = launch_native_window("  Zelvaro CAM  ", "http://127.0.0.1:5000/#session=t", 0, 5000, logs, echo);
  EXPECT_EQ(worker->wait(), 0);
  auto again = launch_native_window("", "https://p.pl/m.html", 500, 100, logs, echo);
  EXPECT_EQ(again->wait(), 0);
  // Both workers append to the one log; the request is one JSON line in the order title, url, width, height.
  EXPECT_EQ(testing::read_text(logs / "webview-worker.log"),
            "{\"title\": \"Zelvaro CAM\", \"url\": \"http://127.0.0.1:5000/#session=t\", \"width\": 1560, "
            "\"height\": 1600}\n"
            "{\"title\": \"Zelvaro\", \"url\": \"https://p.pl/m.html\", \"width\": 960, \"height\": 700}\n");
}

TEST(EmbeddedWebView, LaunchFailures) {
  testing::TempDir dir;
  // An address that is refused makes nothing: no log folder, no process.
  EXPECT_EQ(testing::error_text<EmbeddedWindowError>(
                [&] { launch_native_window("CAM", "http://cam.example/", 1660, 980, dir / "logs", {"true"}); }),
            "Nieszyfrowane okno może otwierać wyłącznie lokalny moduł CAM.");
  EXPECT_FALSE(std::filesystem::exists(dir / "logs"));
  const std::string start_error = testing::error_text<EmbeddedWindowError>(
      [&] { launch_native_window("CAM", "http://localhost/", 1660, 980, dir / "logs", {"/nonexistent/zelvaro"}); });
  EXPECT_EQ(start_error.rfind("Nie udało się otworzyć okna Zelvaro: ", 0), 0u) << start_error;
}

// The worker is its own program in the desktop program's folder; without it (or without a known program
// path) no worker can start.
TEST(EmbeddedWebView, TheWorkerProgramIsFoundBesideTheProgram) {
  testing::TempDir dir;
  const auto program = dir / "bin" / "Zelvaro";
  std::filesystem::create_directories(program.parent_path());
  testing::write_text(program, "");
  const std::string missing = "Nie znaleziono pliku wykonywalnego Zelvaro.";
  EXPECT_EQ(testing::error_text<EmbeddedWindowError>([&] { worker_command_beside(program); }), missing);
  testing::write_text(dir / "bin" / std::string(WORKER_PROGRAM), "");
  EXPECT_EQ(
      worker_command_beside(program),
      (std::vector<std::string>{(dir / "bin" / std::string(WORKER_PROGRAM)).string(), "--zelvaro-native-window"}));
  EXPECT_EQ(testing::error_text<EmbeddedWindowError>([&] { worker_command_beside(std::nullopt); }), missing);
  EXPECT_EQ(testing::error_text<EmbeddedWindowError>([&] { worker_command_beside(dir / "gone" / "Zelvaro"); }),
            missing);
}

TEST(EmbeddedWebView, APreparedWorkerTakesTheNextRequest) {
  ZV_LINUX_ONLY("the stand-in worker is the POSIX shell");
  testing::TempDir dir;
  const auto logs = dir / "logs";
  WorkerWindows windows(logs, {"sh", "-c", "cat; echo"});
  const auto spare = windows.prepare();
  ASSERT_TRUE(spare);
  EXPECT_EQ(windows.prepare(), spare) << "one waiting worker at a time";
  EXPECT_FALSE(spare->poll()) << "it waits for its request";

  // A refused request leaves the prepared worker waiting.
  EXPECT_THROW(windows.launch("CAM", "http://cam.example/", 1660, 980), EmbeddedWindowError);
  EXPECT_FALSE(spare->poll());
  auto worker = windows.launch("CAM", "http://127.0.0.1:5000/", 1660, 980);
  EXPECT_EQ(worker, spare);
  EXPECT_EQ(worker->wait(), 0);
  // The next launch has no prepared worker and starts its own; a prepared one that has ended is replaced.
  auto own = windows.launch("CAM", "http://127.0.0.1:5001/", 1660, 980);
  EXPECT_NE(own, spare);
  EXPECT_EQ(own->wait(), 0);
  auto ended = windows.prepare();
  ended->kill();
  ended->wait();
  auto fresh = windows.launch("CAM", "http://127.0.0.1:5002/", 1660, 980);
  EXPECT_NE(fresh, ended);
  EXPECT_EQ(fresh->wait(), 0);
  const std::string log = testing::read_text(logs / "webview-worker.log");
  for (const char* port : {"5000", "5001", "5002"}) {
    EXPECT_NE(log.find(std::string("http://127.0.0.1:") + port + "/"), std::string::npos) << log;
  }
  EXPECT_EQ(log.find("cam.example"), std::string::npos);
}

TEST(EmbeddedWebView, WindowsOfAProcessWithoutOne) {
  ZV_LINUX_ONLY("the process without a window is the POSIX sleep program");
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
  platform::SpawnSpec sleeper;
  sleeper.argv = {"sleep", "30"};
  platform::Process process = platform::Process::spawn(sleeper);
  EXPECT_EQ(embed_process_window(process, 0, 100, 100), std::nullopt);
  process.kill();
  process.wait();
  EXPECT_EQ(testing::error_text<EmbeddedWindowError>([] { resize_embedded_window(0x7ffffff0u, 0, -5); }),
            "Osadzony widok CAM został zamknięty.");
}

}  // namespace
}  // namespace zv::app
