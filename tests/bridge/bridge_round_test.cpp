// Synchronisation rounds of the Bridge object against the fake service: what is fetched, skipped,
// withdrawn, and what survives each fault.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <sstream>
#include <thread>

#include <zelvaro/bridge/bridge.h>
#include <zelvaro/platform/console.h>
#include <zelvaro/testing/testing.h>

#include "bridge_fake.h"

namespace zv::bridge {
namespace {

namespace fsys = std::filesystem;
using json::Value;
using testing::BRIDGE_KEY;
using testing::BridgeService;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Drives a Bridge through synchronisation rounds against an HTTP service running inside the test,
// with a temporary folder as its output. A test arranges the served list and contents, calls
// sync_once(), which returns the number of programs downloaded, and then checks the files on disk,
// the manifest and the two text streams. Bridge loads the manifest when it is constructed, so a
// test that seeds one has to write it before calling make(). Later rounds of the same object work
// from the copy in memory. The polling tests run the loop on a second thread and end it through
// the console interrupt flag.
class Round : public ::testing::Test {
 protected:
  Value config() const {
    return Value{{"api_url", service.url()}, {"bridge_key", BRIDGE_KEY}, {"output_directory", out.string()}};
  }
  std::unique_ptr<Bridge> make() {
    auto b = std::make_unique<Bridge>(config(), out_text, err_text);
    // Two seconds is well below the 10 and 20 seconds for which the silent handlers hang, so those
    // tests end by the client's timeout.
    b->list_timeout = std::chrono::seconds(2);
    b->download_timeout = std::chrono::seconds(2);
    return b;
  }
  fsys::path file(const std::string& order, const std::string& name) const { return out / order / name; }
  std::string err() const { return err_text.str(); }
  std::string manifest_text() const { return read_text(out / ".zelvaro_bridge_manifest.json"); }

  // Must stay declared before out, whose initialiser uses it; members are initialised in
  // declaration order.
  TempDir dir;
  fsys::path out = dir / "cnc";
  BridgeService service;
  std::ostringstream out_text, err_text;
};

TEST_F(Round, ManifestRecordsFetchedProgramsAndUnchangedOnesAreSkipped) {
  service.add("5", "Z/1", "p.nc", "G1");
  auto b = make();
  EXPECT_EQ(b->sync_once(), 1);
  const Value m = json::parse(manifest_text());
  const Value& e = m["files"]["5"];
  EXPECT_EQ(e["order_no"], "Z/1");
  // The slash cannot stand in a folder name, so order "Z/1" is stored under Z_1 while order_no
  // keeps the original spelling.
  EXPECT_EQ(e["path"], file("Z_1", "p.nc").string());
  EXPECT_EQ(e["sha256"], crypto::sha256_hex("G1"));
  EXPECT_TRUE(e["synced_at"].is_number_integer());
  std::vector<std::string> keys;
  for (const auto& [k, v] : e.items()) keys.push_back(k);
  // The expected list is not alphabetical, so it fixes the order in which the keys are written as
  // well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"order_no", "name", "version", "sha256", "path", "synced_at"}));
  EXPECT_EQ(manifest_text().back(), '}') << "no line break after the closing brace";

  // Unchanged: one list request, no download, no manifest write.
  fsys::remove(out / ".zelvaro_bridge_manifest.json");
  // The Bridge still holds the record in memory, so removing the manifest file causes no download.
  // A needless manifest write would show up as the file coming back.
  EXPECT_EQ(b->sync_once(), 0);
  EXPECT_FALSE(fsys::exists(out / ".zelvaro_bridge_manifest.json"));
  EXPECT_EQ(service.server.count("GET", "/download/5"), 1u);

  // A locally changed file is left alone; a locally deleted one is fetched again.
  write_text(file("Z_1", "p.nc"), "edited at the machine");
  // The round compares the listed digest with the recorded one and looks whether the file exists;
  // it does not hash what is on disk, so the edit goes unnoticed.
  EXPECT_EQ(b->sync_once(), 0);
  fsys::remove(file("Z_1", "p.nc"));
  EXPECT_EQ(b->sync_once(), 1);
  EXPECT_EQ(read_text(file("Z_1", "p.nc")), "G1");

  // A digest that differs from the manifest only in letter case fetches again (and verifies).
  {
    // The service answers requests on another thread, so its entries are changed under its mutex.
    std::lock_guard lock(service.mu);
    std::string upper = service.entries[0]["sha256"];
    // std::toupper is undefined for negative values other than EOF, hence the cast through
    // unsigned char.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    service.entries[0]["sha256"] = upper;
  }
  // The comparison with the manifest is case-sensitive, so the upper-case digest counts as a
  // change. The check of the downloaded bytes has to accept either case, otherwise this call would
  // throw as it does for a wrong checksum.
  EXPECT_EQ(b->sync_once(), 1);
}

TEST_F(Round, DownloadCutHalfWayKeepsTheOldProgramAndTheRoundGoesOn) {
  service.add("1", "Z", "a.nc", "old A");
  service.add("2", "Z", "b.nc", "old B");
  auto b = make();
  ASSERT_EQ(b->sync_once(), 2);
  const std::string manifest_before = manifest_text();

  service.add("1", "Z", "a.nc", std::string(200000, 'n'), 2);
  service.add("2", "Z", "b.nc", "new B", 2);
  service.cut_downloads.insert("1");
  // Both programs changed, but only b.nc arrives. The return value counts successes, and the
  // failed one appears in last_round_failures.
  EXPECT_EQ(b->sync_once(), 1);
  EXPECT_EQ(b->last_round_failures, 1);
  EXPECT_EQ(read_text(file("Z", "a.nc")), "old A");
  EXPECT_FALSE(fsys::exists(file("Z", "a.nc.download")));
  EXPECT_EQ(read_text(file("Z", "b.nc")), "new B");
  EXPECT_EQ(err().rfind("[BŁĄD] Nie udało się pobrać pliku a.nc: ", 0), 0u) << err();
  // The record of the failed program stays as it was. Its old digest still differs from the listed
  // one, which is what makes the next round fetch a.nc again.
  EXPECT_EQ(json::parse(manifest_text())["files"]["1"], json::parse(manifest_before)["files"]["1"]);

  service.cut_downloads.clear();
  EXPECT_EQ(b->sync_once(), 1);
  EXPECT_EQ(read_text(file("Z", "a.nc")), std::string(200000, 'n'));
}

// Unlike a failed transfer, which costs one file, a wrong checksum throws out of sync_once(). With
// program 3 altered, 1 and 2 are stored, 3 is rejected, and 4 and 5 are not requested.
TEST_F(Round, DigestMismatchEndsTheRoundAndTheNextRoundResumes) {
  for (int i = 1; i <= 5; ++i)
    service.add(std::to_string(i), "Z", "p" + std::to_string(i) + ".nc", "v" + std::to_string(i));
  write_text(dir / "keep.txt", "");
  {
    std::lock_guard lock(service.mu);
    // Only the served bytes change; the listed digest still belongs to "v3", which produces the
    // mismatch.
    service.contents["3"] = "tampered";
  }
  auto b = make();
  try {
    b->sync_once();
    FAIL() << "expected a checksum error";
  } catch (const BridgeError& e) {
    EXPECT_STREQ(e.what(), "Błędna suma kontrolna pliku p3.nc.");
  }
  EXPECT_TRUE(fsys::exists(file("Z", "p2.nc")));
  EXPECT_FALSE(fsys::exists(file("Z", "p3.nc")));
  EXPECT_FALSE(fsys::exists(file("Z", "p3.nc.download")));
  EXPECT_EQ(service.server.count("GET", "/download/4"), 0u);
  // The aborted round writes no manifest, so at this point the records of programs 1 and 2 exist
  // only in the Bridge object.
  EXPECT_FALSE(fsys::exists(out / ".zelvaro_bridge_manifest.json"));

  {
    std::lock_guard lock(service.mu);
    service.contents["3"] = "v3";
  }
  // The three downloads are programs 3, 4 and 5. Programs 1 and 2 are skipped thanks to the
  // records in memory, so the request count for program 1 stays at one.
  EXPECT_EQ(b->sync_once(), 3);
  EXPECT_EQ(service.server.count("GET", "/download/1"), 1u);
  EXPECT_EQ(read_text(file("Z", "p5.nc")), "v5");
}

// A list that cannot be read says nothing about which programs were withdrawn, so each failure
// must leave both the program and the manifest untouched.
TEST_F(Round, ListFailuresDeleteNothing) {
  service.add("1", "Z", "a.nc", "A");
  auto b = make();
  ASSERT_EQ(b->sync_once(), 1);
  const std::string manifest_before = manifest_text();

  struct Case {
    std::function<void()> arrange;
    std::string message_start;
    bool exact = false;
  };
  // The first five cases answer with status 200 but no usable list: "files" missing, null or an
  // object, a body that is not JSON, and a byte that is not valid UTF-8. The last two are HTTP
  // errors, whose message carries the status and the body.
  const Case cases[] = {
      {[&] { service.raw_list = "{\"status\": \"ok\"}"; }, "Błąd połączenia Bridge: "},
      {[&] { service.raw_list = "{\"files\": null}"; }, "Błąd połączenia Bridge: "},
      {[&] { service.raw_list = "{\"files\": {\"1\": {}}}"; }, "Błąd połączenia Bridge: "},
      {[&] { service.raw_list = "<html>proxy error</html>"; }, "Błąd połączenia Bridge: "},
      {[&] { service.raw_list = "{\"files\": [], \"x\": \"\xff\"}"; }, "Błąd połączenia Bridge: "},
      {[&] {
         service.list_status = 500;
         service.list_body = "awaria";
       },
       "Serwer Bridge: HTTP 500 awaria"},
      {[&] {
         service.list_status = 503;
         service.list_body = "";
       },
       "Serwer Bridge: HTTP 503 ", true},
  };
  for (const auto& c : cases) {
    // Undoes the previous case, so that each failure comes from its own arrangement. list_body
    // needs no reset, because both cases that change the status also set the body.
    service.raw_list.clear();
    service.list_status = 200;
    c.arrange();
    try {
      b->sync_once();
      ADD_FAILURE() << "expected a list failure for " << c.message_start;
    } catch (const BridgeError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.message_start, 0), 0u) << e.what();
      // A prefix match would also accept text after "HTTP 503 ". The exact comparison shows that
      // an empty body adds nothing.
      if (c.exact) {
        EXPECT_EQ(std::string(e.what()), c.message_start);
      }
    }
    EXPECT_EQ(read_text(file("Z", "a.nc")), "A");
    EXPECT_EQ(manifest_text(), manifest_before);
  }

  // An empty list withdraws every recorded program.
  service.list_status = 200;
  service.raw_list = "{\"files\": []}";
  // Withdrawals are not part of the return value, which counts downloads.
  EXPECT_EQ(b->sync_once(), 0);
  // The order folder goes too once its last program has been removed.
  EXPECT_FALSE(fsys::exists(out / "Z"));
  EXPECT_EQ(json::parse(manifest_text())["files"], Value::object());
}

// A list larger than the cap fails as a list failure without being held whole; a number out of range fails
// only the entry it stands in, and that entry's program stays.
TEST_F(Round, OversizedListsAndOutOfRangeNumbers) {
  service.add("1", "Z", "a.nc", "A");
  service.add("2", "Z", "b.nc", "B");
  auto b = make();
  ASSERT_EQ(b->sync_once(), 2);

  // The padding alone is 64 * 1048576 = 67108864 bytes, exactly 64 MiB, and the JSON around it
  // puts the body 24 bytes over the cap. The text is valid JSON, so only its size can make it
  // fail.
  service.raw_list = "{\"files\": [], \"pad\": \"" + std::string(64u * 1048576u, 'x') + "\"}";
  b->list_timeout = std::chrono::seconds(60);  // a checked build serves 64 MiB slowly
  try {
    b->sync_once();
    ADD_FAILURE() << "an oversized list must fail";
  } catch (const BridgeError& e) {
    EXPECT_EQ(std::string(e.what()), "Błąd połączenia Bridge: odpowiedź serwera jest większa niż 64 MiB.");
  }
  EXPECT_EQ(read_text(file("Z", "b.nc")), "B");
  service.raw_list.clear();

  service.add("1", "Z", "a.nc", "A2", 2);  // a changed program 1 is fetched again
  // The list is edited as text because 1e400 is beyond the range of a double (about 1.8e308) and
  // cannot be stored in one. The compact layout matters: the search text below has no space after
  // the colon.
  std::string list = json::write(Value{{"files", service.entries}}, json::Layout::Compact);
  const std::string two = "\"asset_id\":\"2\"";
  ASSERT_NE(list.find(two), std::string::npos) << list;
  list.replace(list.find(two), two.size(), two + ",\"size\":1e400");
  service.raw_list = list;
  // Only program 1 is fetched. Entry 2 is refused for its number, yet its id still counts as
  // listed, so its file and record are kept.
  EXPECT_EQ(b->sync_once(), 1);
  EXPECT_EQ(read_text(file("Z", "a.nc")), "A2");
  EXPECT_EQ(read_text(file("Z", "b.nc")), "B") << "the refused entry is not withdrawn";
  EXPECT_EQ(b->last_round_failures, 1);
  EXPECT_NE(err().find("[BŁĄD] Nieprawidłowa pozycja listy plików: liczba poza zakresem (1e400), asset_id 2."),
            std::string::npos)
      << err();
  EXPECT_TRUE(json::parse(manifest_text())["files"].contains("2"));
}

TEST_F(Round, SilentOrStoppedServerIsAListFailure) {
  service.add("1", "Z", "a.nc", "A");
  auto b = make();
  ASSERT_EQ(b->sync_once(), 1);

  service.server.route("GET", "/api/bridge/files", [&](const httplib::Request&, httplib::Response&) {
    service.server.hang(std::chrono::seconds(10));
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(b->sync_once(), BridgeError);
  // The handler would stay silent for 10 seconds, so finishing within 8 shows that the 2 second
  // list timeout ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));

  service.server.stop();
  try {
    b->sync_once();
    FAIL();
  } catch (const BridgeError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Błąd połączenia Bridge: ", 0), 0u);
  }
  EXPECT_EQ(read_text(file("Z", "a.nc")), "A");
}

// Three programs fail in different ways: an HTTP 500, an address that is not HTTP, and an order
// folder that cannot be created. Each costs one failure and one error line, and d.nc after them
// still arrives.
TEST_F(Round, DownloadFaultsAreReportedPerFile) {
  service.add("1", "Z", "a.nc", "A");
  service.add("2", "Z", "b.nc", "B");
  service.add("3", "Y", "c.nc", "C");
  service.add("4", "Z", "d.nc", "D");
  service.download_status["1"] = 500;
  {
    std::lock_guard lock(service.mu);
    service.entries[1]["download_url"] = "file:///etc/passwd";
  }
  // A plain file named Y stops the order folder of the same name from being created.
  write_text(out / "Y", "a file where the order folder should be");
  auto b = make();
  EXPECT_EQ(b->sync_once(), 1);
  EXPECT_EQ(b->last_round_failures, 3);
  EXPECT_EQ(read_text(file("Z", "d.nc")), "D");
  EXPECT_FALSE(fsys::exists(file("Z", "a.nc")));
  EXPECT_FALSE(fsys::exists(file("Z", "b.nc")));
  std::istringstream lines(err());
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    EXPECT_EQ(line.rfind("[BŁĄD] ", 0), 0u) << line;
    EXPECT_EQ(line.find("file:///"), std::string::npos) << "addresses are not printed: " << line;
    ++count;
  }
  EXPECT_EQ(count, 3);

  // Once the faults are gone the next round repairs what it can.
  service.download_status.clear();
  fsys::remove(out / "Y");
  // The two downloads are a.nc and c.nc. Entry 2 still has its file: address, so b.nc is not among
  // them.
  EXPECT_EQ(b->sync_once(), 2);
  EXPECT_EQ(read_text(file("Y", "c.nc")), "C");
}

TEST_F(Round, SilentDownloadTimesOutAndTheRoundGoesOn) {
  service.add("1", "Z", "a.nc", "A");
  service.add("2", "Z", "b.nc", "B");
  service.server.route("GET", "/download/1", [&](const httplib::Request&, httplib::Response&) {
    service.server.hang(std::chrono::seconds(20));
  });
  auto b = make();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(b->sync_once(), 1);
  // The limit lies between the 2 second download timeout and the 20 seconds of silence, so it
  // fails if the round waits for the server.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(b->last_round_failures, 1);
  EXPECT_EQ(err().rfind("[BŁĄD] Nie udało się pobrać pliku a.nc: ", 0), 0u) << err();
  EXPECT_FALSE(fsys::exists(file("Z", "a.nc")));
  EXPECT_FALSE(fsys::exists(file("Z", "a.nc.download")));
  EXPECT_EQ(read_text(file("Z", "b.nc")), "B");
  // Lets go of the handler that is still hanging, so that it does not last the full 20 seconds.
  service.server.release();
}

// None of the ids seeded in the manifest is in the served list, so all six count as withdrawn.
// Only "old" names a file that may be deleted; the others check the reasons for leaving a path
// alone.
TEST_F(Round, WithdrawalTouchesOnlyFilesInsideTheOutputFolder) {
  const fsys::path outside = dir / "outside.nc";
  write_text(outside, "not ours");
  fsys::create_directories(out / "A" / "B");
  write_text(out / "A" / "B" / "old.nc", "old");
  write_text(out / "A" / "keep.txt", "operator's note");
  write_text(out / "shared.nc", "now listed under another id");
  Value manifest = Value::object();
  manifest["files"] = Value::object();
  auto entry = [](const fsys::path& p) { return Value{{"path", p.string()}}; };
  manifest["files"]["outside"] = entry(outside);
  manifest["files"]["self"] = entry(out);
  // This path begins with the output folder as text but resolves to a file beside it, so comparing
  // the unresolved prefix would not be enough.
  manifest["files"]["dotdot"] = entry(out / ".." / "outside.nc");
  manifest["files"]["old"] = entry(out / "A" / "B" / "old.nc");
  // The new entry downloads to this same path. Deleting the file for the old id would remove the
  // program just listed under the new one.
  manifest["files"]["same-target"] = entry(out / "Z" / "s.nc");
  manifest["files"]["nopath"] = Value::object();
  fsys::create_directories(out);
  write_text(out / ".zelvaro_bridge_manifest.json", json::write(manifest));
  service.add("new", "Z", "s.nc", "S");

  // Created only now because the constructor reads the manifest written above.
  auto b = make();
  EXPECT_EQ(b->sync_once(), 1);
  EXPECT_EQ(read_text(outside), "not ours");
  EXPECT_FALSE(fsys::exists(out / "A" / "B")) << "emptied folder pruned";
  EXPECT_TRUE(fsys::exists(out / "A" / "keep.txt")) << "pruning stops at a folder that is not empty";
  EXPECT_EQ(read_text(file("Z", "s.nc")), "S") << "a file that is now another entry's target stays";
  // A withdrawal that was not carried out must not be announced either.
  EXPECT_EQ(out_text.str().find("outside.nc"), std::string::npos);
  const Value files = json::parse(manifest_text())["files"];
  // The old records are dropped even where the file was left in place, so the next round does not
  // consider them again.
  EXPECT_EQ(files.size(), 1u);
  EXPECT_TRUE(files.contains("new"));
}

// The second server listens on another port, which makes it a different origin. The redirect is
// followed there, but the key header must stay behind.
TEST_F(Round, KeyStaysOnTheConfiguredOriginAcrossRedirects) {
  testing::FakeServer other;
  other.route("GET", "/files", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{\"files\": []}", "application/json");
  });
  service.server.route("GET", "/api/bridge/files", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(other.url() + "/files");
  });
  auto b = make();
  EXPECT_EQ(b->sync_once(), 0);
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_FALSE(other.requests()[0].has_header("X-Bridge-Key"));

  // A download address that redirects is followed to its end.
  service.server.route("GET", "/api/bridge/files", [&](const httplib::Request&, httplib::Response& res) {
    // This entry has a numeric asset_id and no sha256, and it is still expected to be downloaded.
    Value e{{"asset_id", 1},
            {"order_no", "Z"},
            {"name", "r.nc"},
            {"version", 1},
            {"download_url", service.url() + "/moved"}};
    res.set_content(json::write(Value{{"files", Value::array({e})}}), "application/json");
  });
  service.server.route("GET", "/moved", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(other.url() + "/program");
  });
  other.route("GET", "/program", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("R", "application/octet-stream");
  });
  EXPECT_EQ(b->sync_once(), 1);
  EXPECT_EQ(read_text(file("Z", "r.nc")), "R");
}

TEST_F(Round, ManifestThatIsNotJsonStartsEmpty) {
  fsys::create_directories(out);
  // The text after the byte order mark is valid JSON; the mark alone makes the parser reject it,
  // and the Bridge starts with an empty manifest.
  write_text(out / ".zelvaro_bridge_manifest.json", "\xEF\xBB\xBF{\"files\": {}}");
  auto b = make();
  EXPECT_EQ(*b->manifest, Value({{"files", Value::object()}}));
  // 0xC3 opens a two-byte UTF-8 sequence and 0x28 cannot continue it. The JSON structure is
  // otherwise intact, and this case makes the constructor throw where the one above starts empty.
  write_text(out / ".zelvaro_bridge_manifest.json", "{\"files\": {\"x\": \"\xC3\x28\"}}");
  EXPECT_THROW(make(), std::runtime_error);
}

TEST_F(Round, PollingLoopSurvivesListFailuresUntilCtrlC) {
  // The interrupt flag belongs to the whole process. One left over from another test would end the
  // loop early, so it is cleared before the thread starts and again after it has been joined.
  platform::console::clear_interrupt();
  service.list_status = 500;
  service.list_body = "chwilowa awaria";
  service.add("1", "Z", "a.nc", "A");
  auto b = make();
  b->interval = 1;
  // An exception that leaves a thread function calls std::terminate, so the interrupt that ends
  // run() is caught here.
  std::thread loop([&] {
    try {
      b->run();
    } catch (const platform::console::Interrupted&) {
    }
  });
  // first round fails, the loop goes on; repair the service while it pauses
  // (the loop's streams are read only after it has ended: they are not shared between threads)
  for (int i = 0; i < 100 && service.server.count("GET", "/api/bridge/files") == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The request may be counted before its answer is built, so the status is repaired a little
  // later. 200 ms still falls within the one second pause, and the next round already sees the
  // working service.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  {
    std::lock_guard lock(service.mu);
    service.list_status = 200;
  }
  for (int i = 0; i < 200 && !fsys::exists(file("Z", "a.nc")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  platform::console::request_interrupt();
  loop.join();
  platform::console::clear_interrupt();
  // The whole text is compared: exactly one round failed, and later rounds added no errors.
  EXPECT_EQ(err(), "[BŁĄD] Serwer Bridge: HTTP 500 chwilowa awaria\n");
  EXPECT_NE(out_text.str().find("Pobrano nowych/zaktualizowanych plików: 1\n"), std::string::npos);
}

TEST_F(Round, PollingLoopGoesOnAfterADiskErrorAndALaterRoundWritesTheManifest) {
  platform::console::clear_interrupt();
  service.add("1", "Z", "a.nc", "A");
  // A directory under the temporary manifest name makes writing that file fail, while the output
  // folder stays writable and the program can still be stored.
  const fsys::path blocker = out / ".zelvaro_bridge_manifest.tmp";
  fsys::create_directories(blocker);  // the manifest cannot be written
  auto b = make();
  b->interval = 1;
  std::thread loop([&] {
    try {
      b->run();
    } catch (const platform::console::Interrupted&) {
    }
  });
  auto wait_for = [](const std::function<bool()>& done) {
    // Polls for up to 300 * 20 ms = 6 seconds, then checks once more and returns the result, so a
    // timeout shows up as false.
    for (int i = 0; i < 300 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return done();
  };
  // The second list request means the first round has ended with its write error and the loop went on.
  const bool second_round = wait_for([&] { return service.server.count("GET", "/api/bridge/files") >= 2; });
  fsys::remove(blocker);
  // Nothing changes in the list any more, yet a later round writes what the failed write lost.
  const bool written = wait_for([&] { return fsys::exists(out / ".zelvaro_bridge_manifest.json"); });
  platform::console::request_interrupt();
  loop.join();
  platform::console::clear_interrupt();
  // The two results are asserted only after the join. A failing ASSERT returns from the test, and
  // destroying a thread that is still joinable would end the process.
  ASSERT_TRUE(second_round);
  ASSERT_TRUE(written);
  EXPECT_EQ(json::parse(manifest_text())["files"]["1"]["sha256"], crypto::sha256_hex("A"));
  // The program was downloaded in the first round, and its record stayed in memory when the
  // manifest write failed, so later rounds do not fetch it again.
  EXPECT_EQ(service.server.count("GET", "/download/1"), 1u);
  EXPECT_EQ(read_text(file("Z", "a.nc")), "A");
  EXPECT_EQ(err().rfind("[BŁĄD] ", 0), 0u) << err();
}

TEST_F(Round, HugePauseFromTheConfigurationStillWaitsForCtrlC) {
  platform::console::clear_interrupt();
  Value c = config();
  // 9e18 seconds still fits a signed 64-bit integer (about 9.22e18) but overflows once converted
  // to a finer unit. A wrapped value could turn the pause into no wait at all.
  c["poll_seconds"] = "9000000000000000000";
  Bridge b(c, out_text, err_text);
  std::thread loop([&] {
    try {
      b.run();
    } catch (const platform::console::Interrupted&) {
    }
  });
  for (int i = 0; i < 200 && service.server.count("GET", "/api/bridge/files") == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  platform::console::request_interrupt();
  loop.join();
  platform::console::clear_interrupt();
  // A single request shows that the loop was still in its first pause when the interrupt came.
  EXPECT_EQ(service.server.count("GET", "/api/bridge/files"), 1u);
}

TEST_F(Round, KeyWithALineBreakIsNeverSent) {
  Value c = config();
  // A line break ends an HTTP header, so a key sent unchanged would put the rest of its text into
  // a header of its own.
  c["bridge_key"] = std::string(BRIDGE_KEY) + "\r\nX-Injected: 1";
  Bridge b(c, out_text, err_text);
  try {
    b.sync_once();
    FAIL() << "expected a connection error";
  } catch (const BridgeError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Błąd połączenia Bridge: ", 0), 0u) << e.what();
    // The message reaches the error output, so it must not quote the key.
    EXPECT_EQ(std::string(e.what()).find(BRIDGE_KEY), std::string::npos);
  }
  EXPECT_TRUE(service.server.requests().empty());
}

}  // namespace
}  // namespace zv::bridge

namespace zv::bridge {
namespace {

TEST(RoundTls, VerifiesTheServiceCertificate) {
  TempDir dir;
  BridgeService service(true);
  service.add("1", "Z", "a.nc", "A");
  const Value config{
      {"api_url", service.url()}, {"bridge_key", BRIDGE_KEY}, {"output_directory", (dir / "cnc").string()}};
  std::ostringstream out, err;
  Bridge untrusted(config, out, err);
  EXPECT_THROW(untrusted.sync_once(), BridgeError) << "a certificate of an unknown authority is refused";

  net::ClientOptions options;
  // The same service and configuration now succeed; the only difference is that the client is told
  // which authority signed the certificate.
  options.ca_file = service.server.ca_file();
  Bridge trusted(config, out, err, options);
  EXPECT_EQ(trusted.sync_once(), 1);
  EXPECT_EQ(read_text(dir / "cnc" / "Z" / "a.nc"), "A");
}

TEST(RoundInterrupt, CtrlCDuringADownloadStopsAtOnce) {
  platform::console::clear_interrupt();
  TempDir dir;
  BridgeService service;
  service.add("1", "Z", "a.nc", "A");
  service.server.route("GET", "/download/1", [&](const httplib::Request&, httplib::Response&) {
    service.server.hang(std::chrono::seconds(20));
  });
  const Value config{
      {"api_url", service.url()}, {"bridge_key", BRIDGE_KEY}, {"output_directory", (dir / "cnc").string()}};
  std::ostringstream out, err;
  Bridge bridge(config, out, err);
  // Raises the interrupt after half a second, when the download is waiting on a handler that would
  // hang for 20 seconds.
  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    platform::console::request_interrupt();
  });
  const auto start = std::chrono::steady_clock::now();
  // Interrupted has to leave sync_once() itself. Counted as a failed download, it would let the
  // round go on.
  EXPECT_THROW(bridge.sync_once(), platform::console::Interrupted);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // Joined before the flag is cleared, so that a late request cannot set it again for the next
  // test.
  stopper.join();
  platform::console::clear_interrupt();
  service.server.release();
  EXPECT_FALSE(fsys::exists(dir / "cnc" / "Z" / "a.nc"));
  EXPECT_FALSE(fsys::exists(dir / "cnc" / ".zelvaro_bridge_manifest.json"));
}

}  // namespace
}  // namespace zv::bridge
