// ZelvaroBridge.exe run whole, as the workshop runs it, against a stand-in production service on 127.0.0.1:
// what it prints, what it leaves on disk and what it asks of the service.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "loopback_service.h"
#include "zelvaro/crypto/crypto.h"
#include "zelvaro/fs/fs.h"
#include "zelvaro/json/json.h"
#include "zelvaro/platform/process.h"
#include "zelvaro/production/private_store.h"
#include "zelvaro/testing/testing.h"

namespace zv::testing {
namespace {

namespace fsys = std::filesystem;
using json::Value;

constexpr const char* kKey = "klucz-maszyny-7f3a";

// The bridge side of the production service: the file list for one key and the programs behind it.
class BridgeStandIn {
 public:
  struct Program {
    std::string asset_id, order_no, name, content;
  };

  BridgeStandIn() : service_([this](const LoopbackService::Request& r) { return answer(r); }) {}

  void add(Program p) {
    std::lock_guard guard(mutex_);
    programs_.push_back(std::move(p));
  }
  std::string url() const { return service_.url(); }
  std::vector<LoopbackService::Request> requests() const { return service_.requests(); }
  void clear_requests() { service_.clear_requests(); }

 private:
  LoopbackService::Reply answer(const LoopbackService::Request& r) {
    std::lock_guard guard(mutex_);
    if (r.target == "/api/bridge/files") {
      if (r.header("x-bridge-key") != kKey) return {401, "application/json", R"({"detail": "Nieprawidłowy klucz"})"};
      Value files = Value::array();
      for (const auto& p : programs_)
        files.push_back(Value{{"asset_id", p.asset_id},
                              {"order_no", p.order_no},
                              {"name", p.name},
                              {"version", 1},
                              {"sha256", crypto::sha256_hex(p.content)},
                              {"download_url", service_.url() + "/pliki/" + p.asset_id}});
      return {200, "application/json", json::write(Value{{"files", files}})};
    }
    for (const auto& p : programs_)
      if (r.target == "/pliki/" + p.asset_id) return {200, "application/octet-stream", p.content};
    return {404, "text/plain", "brak"};
  }

  std::mutex mutex_;
  std::vector<Program> programs_;
  LoopbackService service_;
};

platform::RunResult run_bridge(const std::vector<std::string>& args,
                               const std::optional<std::string>& input = std::nullopt) {
  platform::SpawnSpec spec;
  spec.argv = {ZV_BRIDGE_EXE};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.stdin_data = input;
  // Generous: a wine process start is slow on a loaded machine.
  platform::RunResult r = platform::run(spec, std::chrono::minutes(5));
  EXPECT_FALSE(r.timed_out);
  return r;
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

fsys::path config_file() { return fs::from_utf8(env("LOCALAPPDATA")) / "ZELVARO" / "bridge.json"; }

void write_config(const std::string& api, const std::string& key, const fsys::path& output) {
  fsys::create_directories(config_file().parent_path());
  write_text(
      config_file(),
      json::write(Value{
          {"api_url", api}, {"bridge_key", key}, {"output_directory", fs::to_utf8(output)}, {"poll_seconds", 30}}));
}

// Every file under a folder, as paths relative to it in UTF-8 with "/".
std::vector<std::string> files_under(const fsys::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fsys::recursive_directory_iterator(root, ec); it != fsys::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) {
      std::string rel = fs::to_utf8(it->path().lexically_relative(root));
      std::replace(rel.begin(), rel.end(), '\\', '/');
      out.push_back(rel);
    }
  std::sort(out.begin(), out.end());
  return out;
}

int count_requests(const std::vector<LoopbackService::Request>& requests, const std::string& prefix) {
  int n = 0;
  for (const auto& r : requests) n += r.target.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

TEST(BridgeExe, HelpAndUnknownArgumentsPrintPolishTextAsWindowsWritesIt) {
  const std::string help =
      "usage: ZelvaroBridge.exe [-h] [--setup] [--once]\n"
      "\n"
      "Zelvaro Bridge — automatyczne programy CNC\n"
      "\n"
      "options:\n"
      "  -h, --help  pokaż tę pomoc i zakończ\n"
      "  --setup     Skonfiguruj Bridge\n"
      "  --once      Wykonaj jedną synchronizację\n";
  for (const char* option : {"--help", "-h", "--he"}) {
    const platform::RunResult r = run_bridge({option});
    EXPECT_EQ(r.exit_code, 0) << option;
    // UTF-8 bytes, with the text-mode line ends of a Windows program.
    EXPECT_EQ(r.out, platform_text(help)) << option;
    EXPECT_EQ(r.err, "") << option;
  }
  // An argument with letters outside the ANSI code page is named as it was typed.
  const platform::RunResult bad = run_bridge({"--once", "--zażółć"});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, platform_text("usage: ZelvaroBridge.exe [-h] [--setup] [--once]\n"
                                   "ZelvaroBridge.exe: error: nierozpoznane argumenty: --zażółć\n"));
  EXPECT_FALSE(fsys::exists(config_file())) << "no setup ran";
}

// Two rounds: the first fetches every program (names that are devices on Windows under their safe names, Polish
// letters kept), the second asks only for the list and changes nothing.
TEST(BridgeExe, SecondRoundFetchesNothingAgain) {
  BridgeStandIn service;
  service.add({"101", "2024/15", "Bok_lewy_Łódź.nc", "G0 X0 Y0\r\nM30\r\n"});
  service.add({"102", "2024/15", "CON.nc", "(CON)\r\nM30\r\n"});
  service.add({"103", "AUX", "lpt1.tap", "(AUX)\r\nM30\r\n"});
  TempDir temp;
  const fsys::path output = temp / "Maszyna Łódź";
  write_config(service.url(), kKey, output);

  const platform::RunResult first = run_bridge({"--once"});
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.err, "") << "no file failed (a device name would fail with an invalid handle)";
  const fsys::path bok = output / "2024_15" / fs::from_utf8("Bok_lewy_Łódź.nc");
  const fsys::path con = output / "2024_15" / "CON_.nc";
  const fsys::path lpt = output / "AUX_" / "lpt1_.tap";
  EXPECT_EQ(first.out, platform_text("[OK] 2024/15 -> " + fs::to_utf8(bok) + "\n[OK] 2024/15 -> " + fs::to_utf8(con) +
                                     "\n[OK] AUX -> " + fs::to_utf8(lpt) + "\n"));
  // Exactly the programs and the manifest: no temporary download left beside them.
  EXPECT_EQ(files_under(output), (std::vector<std::string>{".zelvaro_bridge_manifest.json", "2024_15/Bok_lewy_Łódź.nc",
                                                           "2024_15/CON_.nc", "AUX_/lpt1_.tap"}));
  EXPECT_EQ(read_text(bok), "G0 X0 Y0\r\nM30\r\n");
  EXPECT_EQ(read_text(con), "(CON)\r\nM30\r\n");
  EXPECT_EQ(read_text(lpt), "(AUX)\r\nM30\r\n");

  const fsys::path manifest_file = output / ".zelvaro_bridge_manifest.json";
  const std::string manifest_text = read_text(manifest_file);
  const Value manifest = json::parse(manifest_text);
  ASSERT_TRUE(manifest["files"].is_object());
  EXPECT_EQ(manifest["files"].size(), 3u);
  EXPECT_EQ(manifest["files"]["101"]["path"], fs::to_utf8(bok));
  EXPECT_EQ(manifest["files"]["102"]["path"], fs::to_utf8(con));
  EXPECT_EQ(manifest["files"]["103"]["path"], fs::to_utf8(lpt));
  EXPECT_EQ(manifest["files"]["102"]["sha256"], crypto::sha256_hex("(CON)\r\nM30\r\n"));
  // The platform's text line ends, none after the closing brace.
  EXPECT_EQ(manifest_text, platform_text(json::write(manifest, json::Layout::Pretty)));
  EXPECT_EQ(manifest_text.back(), '}');

  const auto asked = service.requests();
  EXPECT_EQ(count_requests(asked, "/api/bridge/files"), 1);
  EXPECT_EQ(count_requests(asked, "/pliki/"), 3);
  for (const auto& r : asked) {
    if (r.target.rfind("/pliki/", 0) == 0) {
      EXPECT_EQ(r.header("x-bridge-key"), "") << "the key stays with the service";
    }
  }

  service.clear_requests();
  const platform::RunResult second = run_bridge({"--once"});
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(count_requests(service.requests(), "/api/bridge/files"), 1);
  EXPECT_EQ(count_requests(service.requests(), "/pliki/"), 0) << "nothing is fetched again";
  EXPECT_EQ(read_text(manifest_file), manifest_text) << "a round that changed nothing writes nothing";
  EXPECT_EQ(files_under(output).size(), 4u);
}

TEST(BridgeExe, WrongKeyIsRefusedAndNothingIsWritten) {
  BridgeStandIn service;
  service.add({"101", "2024/15", "Bok.nc", "M30\r\n"});
  TempDir temp;
  const fsys::path output = temp / "CNC";
  write_config(service.url() + "/", "zly-klucz", output);

  const platform::RunResult r = run_bridge({"--once"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, platform_text("[BŁĄD] Serwer Bridge: HTTP 401 {\"detail\": \"Nieprawidłowy klucz\"}\n"));
  EXPECT_EQ(files_under(output), std::vector<std::string>{});
  EXPECT_EQ(count_requests(service.requests(), "/pliki/"), 0);
  // The configured address lost its final "/": the list was asked at the service's own path.
  EXPECT_EQ(count_requests(service.requests(), "/api/bridge/files"), 1);
}

// The answers piped in: the configuration lands in the user's data folder under the data protection of the
// Windows user, the default folder offered is a real folder of the user's, and the bridge then works with it.
TEST(BridgeExe, SetupFromPipedAnswersWritesTheWindowsConfiguration) {
  BridgeStandIn service;
  service.add({"7", "Kuchnia Łódź", "Front.nc", "M30\r\n"});
  const std::string home = env("USERPROFILE");
  ASSERT_FALSE(home.empty());
  const std::string folder = home + "\\ZELVARO_CNC";

  const platform::RunResult r = run_bridge({"--setup"}, service.url() + "\n" + kKey + "\n\n15\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("Folder programów CNC [" + folder + "]: "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('~'), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Odświeżanie w sekundach [30]: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(platform_text("Zapisano konfigurację: " + fs::to_utf8(config_file()) + "\n")), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find(kKey), std::string::npos) << "the key is never shown";

  // "C:\...": a drive and a backslash, as Windows names a folder.
  ASSERT_GE(folder.size(), 3u);
  EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(folder[0])) && folder[1] == ':' && folder[2] == '\\') << folder;
  const std::string stored = read_text(config_file());
  EXPECT_EQ(stored.rfind("ZELVARO-DPAPI-V1\n", 0), 0u) << "protected for the Windows user";
  EXPECT_EQ(stored.find(kKey), std::string::npos);
  const Value config = production::read_private_json(config_file());
  EXPECT_EQ(
      config,
      (Value{{"api_url", service.url()}, {"bridge_key", kKey}, {"output_directory", folder}, {"poll_seconds", 15}}));

  const platform::RunResult round = run_bridge({"--once"});
  EXPECT_EQ(round.exit_code, 0) << round.err;
  EXPECT_EQ(read_text(fs::from_utf8(folder) / fs::from_utf8("Kuchnia Łódź") / "Front.nc"), "M30\r\n");
}

}  // namespace
}  // namespace zv::testing
