// The CAM server run whole, started as the desktop program starts it (its launch adapter) in a process of its
// own: the address it prints, its token, its hold on the data folder against a second program, and a project
// edit made through the HTTP interface that is saved and read back, also after the program was ended.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "zelvaro/fs/fs.h"
#include "zelvaro/json/json.h"
#include "zelvaro/net/http_client.h"
#include "zelvaro/parts/dxf_export.h"
#include "zelvaro/parts/dxf_parser.h"
#include "zelvaro/parts/nesting.h"
#include "zelvaro/platform/process.h"
#include "zelvaro/testing/testing.h"

namespace zv::testing {
namespace {

namespace fsys = std::filesystem;
using json::Value;
using Clock = std::chrono::steady_clock;

// Long enough for a wine process start on a machine under heavy load.
constexpr auto kStartLimit = std::chrono::minutes(4);

// One run of the CAM host program, its standard output and error in a file.
class CamProgram {
 public:
  CamProgram(const fsys::path& log, const fsys::path& data, const fsys::path& order,
             const std::vector<fsys::path>& sheets = {})
      : log_(log) {
    platform::SpawnSpec spec;
    spec.argv = {ZV_CAM_HOST_EXE, fs::to_utf8(data), fs::to_utf8(order)};
    for (const auto& s : sheets) spec.argv.push_back(fs::to_utf8(s));
    spec.output_append = log;
    spec.keep_stdin_open = true;
    process_ = platform::Process::spawn(spec);
  }
  ~CamProgram() {
    if (!process_.poll()) process_.kill();
  }

  std::string output() const {
    std::error_code ec;
    return fsys::exists(log_, ec) ? read_text(log_) : std::string();
  }

  // The port of the address line, or nothing when the program ended (or the time ran out) without one.
  std::optional<int> wait_for_address() {
    const std::string prefix = "Zelvaro CAM: http://127.0.0.1:";
    for (const auto end = Clock::now() + kStartLimit; Clock::now() < end;) {
      const std::string text = output();
      const std::size_t at = text.find(prefix);
      const std::size_t close = at == std::string::npos ? at : text.find("/", at + prefix.size());
      if (close != std::string::npos) return std::stoi(text.substr(at + prefix.size(), close - at - prefix.size()));
      if (process_.poll()) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
  }

  // The exit status, or nothing when the program is still running at the limit.
  std::optional<int> wait_for_exit(std::chrono::seconds limit = std::chrono::seconds(120)) {
    for (const auto end = Clock::now() + limit; Clock::now() < end;) {
      if (auto status = process_.poll()) return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return process_.poll();
  }

  // Ends the program as the desktop program would be ended from outside (no chance to tidy up).
  void kill() {
    process_.kill();
    process_.wait();
  }
  // Lets the program end on its own: its standard input ends.
  void close_input() { process_.finish_input(""); }

 private:
  fsys::path log_;
  platform::Process process_;
};

struct Reply {
  long status = 0;
  Value body;
};

Reply call(int port, const std::string& method, const std::string& path, const std::optional<Value>& body = {},
           const std::string& token = "") {
  net::Request request;
  request.method = method;
  request.url = "http://127.0.0.1:" + std::to_string(port) + path;
  request.schemes = {"http"};
  request.timeout = std::chrono::seconds(120);
  if (body) {
    request.body = json::write(*body);
    request.headers = {{"Content-Type", "application/json"},
                       {"Origin", "http://127.0.0.1:" + std::to_string(port)},
                       {"X-Zelvaro-CSRF", token}};
  }
  const net::Response response = net::HttpClient().perform(request);
  Reply r;
  r.status = response.status;
  if (auto parsed = json::try_parse(response.body)) r.body = *parsed;
  if (r.body.is_null()) r.body = response.body;
  return r;
}

// One sheet of the sample kitchen's white parts, written as the desktop's hand-off writes it, into a folder
// whose name has Polish letters.
fsys::path hand_off_sheet(const fsys::path& folder) {
  std::vector<fsys::path> drawings;
  for (const auto& e : fsys::directory_iterator(sample_job_dir() / fs::from_utf8("BIAŁY_18")))
    if (e.path().extension() == ".dxf" && read_text(e.path()).find("ROWEK") == std::string::npos)
      drawings.push_back(e.path());
  std::sort(drawings.begin(), drawings.end());
  std::vector<parts::PartPtr> list;
  for (const auto& f : drawings) {
    if (list.size() == 4) break;
    list.push_back(std::make_shared<parts::Part>(parts::parse_dxf(f)));
  }
  const auto layout = parts::nest_parts(list, 2800, 2070, 15, 10, false, 90);
  fsys::create_directories(folder);
  return parts::export_sheet_dxf(layout.placements, 1, folder / fs::from_utf8("BIAŁY_18_arkusz_1.dxf"), 2800, 2070, 6,
                                 18, 16);
}

TEST(CamExe, ServesItsDataFolderAloneAndKeepsAnEditAcrossARestart) {
  net::HttpClient::global_init();
  TempDir temp;
  const fsys::path order = temp / "Zlecenia" / "Kuchnia_Łódź";
  const fsys::path data = order / "Projekt cam";
  const fsys::path sheet = hand_off_sheet(temp / "cam_transfer" / "Kuchnia_Łódź");

  CamProgram first(temp / "pierwszy.log", data, order, {sheet});
  const std::optional<int> port = first.wait_for_address();
  ASSERT_TRUE(port) << first.output();
  EXPECT_NE(first.output().find("Zelvaro CAM: http://127.0.0.1:" + std::to_string(*port) + "/"), std::string::npos);

  Reply state = call(*port, "GET", "/api/state");
  ASSERT_EQ(state.status, 200) << state.body;
  EXPECT_EQ(state.body["ok"], true);
  const std::string token = state.body.value("csrf", "");
  EXPECT_EQ(token.size(), 43u);
  ASSERT_EQ(state.body["project"]["plates"].size(), 1u);
  EXPECT_EQ(state.body["project"]["plates"][0]["name"], "BIAŁY_18_arkusz_1") << "the drawing's name as it was";
  EXPECT_EQ(state.body["project"]["name"], "Kuchnia Łódź");
  // The page comes from the folder beside the program.
  const Reply page = call(*port, "GET", "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.get<std::string>().find("<html"), std::string::npos);

  // A second program over the same data folder is refused while the first one serves.
  CamProgram second(temp / "drugi.log", data, order);
  EXPECT_FALSE(second.wait_for_address()) << second.output();
  EXPECT_EQ(second.wait_for_exit(), 1);
  EXPECT_NE(second.output().find("Folder danych CAM jest już używany przez inny uruchomiony program Zelvaro"),
            std::string::npos)
      << second.output();
  EXPECT_EQ(call(*port, "GET", "/api/health").status, 200) << "the first one serves on";

  // An edit through the interface: refused without the token, saved with it.
  Value project = state.body["project"];
  const long long revision = project["revision"].get<long long>();
  project["name"] = "Kuchnia Łódź – poprawki";
  const Value edit{{"project", project}, {"base_revision", revision}};
  EXPECT_EQ(call(*port, "POST", "/api/project", edit, "obcy-token").status, 403);
  const Reply saved = call(*port, "POST", "/api/project", edit, token);
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(saved.body["project"]["revision"], revision + 1);
  const Reply read_back = call(*port, "GET", "/api/state");
  EXPECT_EQ(read_back.body["project"]["name"], "Kuchnia Łódź – poprawki");
  EXPECT_EQ(read_back.body["project"]["revision"], revision + 1);

  // Ended from outside, the first program lets go of the folder; a new start finds the edit on disk.
  first.kill();
  CamProgram third(temp / "trzeci.log", data, order);
  const std::optional<int> third_port = third.wait_for_address();
  ASSERT_TRUE(third_port) << third.output();
  const Reply after = call(*third_port, "GET", "/api/state");
  EXPECT_EQ(after.body["project"]["name"], "Kuchnia Łódź – poprawki");
  EXPECT_EQ(after.body["project"]["revision"], revision + 1);
  EXPECT_EQ(after.body["project"]["plates"].size(), 1u);
  EXPECT_NE(after.body.value("csrf", ""), token) << "a new token for every start";
  third.close_input();
  EXPECT_EQ(third.wait_for_exit(), 0);
}

}  // namespace
}  // namespace zv::testing
