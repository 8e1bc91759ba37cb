/*
 * Exercises version parsing, the manifest check, the resumable installer download and the start of
 * the installer. The network tests run a real client against a local HTTPS server whose routes are
 * replaced between calls, so one client meets several server behaviours. The download tests look
 * at the error text, the partial and finished files, and the Range header of the requests
 * together. The server's request log keeps growing within a test, so later steps compare against a
 * count taken earlier. Messages are compared word for word and must change together with the
 * client's.
 */
#include "zelvaro/update/update_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "zelvaro/crypto/crypto.h"
#include "zelvaro/net/http_client.h"
#include "zelvaro/testing/fake_server.h"
#include "zelvaro/testing/testing.h"

namespace zv::update {
namespace {

namespace fs = std::filesystem;
using testing::error_text;
using testing::FakeServer;
using testing::TempDir;

// Expected when the transfer itself fails: a dropped connection, an error status, a refused
// redirect or a failed write.
const std::string kInterrupted =
    "Pobieranie aktualizacji zostało przerwane. Spróbuj ponownie — program wznowi je od ostatniego fragmentu.";
// Expected when the reply ends normally but brings fewer bytes than the manifest declared.
const std::string kNotFinished = "Pobieranie aktualizacji nie zostało ukończone. Spróbuj ponownie, aby je wznowić.";
// Expected when the size is right but the checksum differs.
const std::string kCorrupt = "Pobrany instalator jest uszkodzony albo nie pochodzi z ZELVARO.";

TEST(VersionTuple, AcceptsAndRefusesTexts) {
  using V = std::vector<std::string>;
  // Outer blanks, one leading "v" or "V" and a suffix starting with "-" or "+" are dropped, so
  // this text gives 1, 8 and 0.
  EXPECT_EQ(version_tuple("v1.8.0-beta+7"), (V{"1", "8", "0"}));
  EXPECT_EQ(version_tuple("  V2.0\t"), (V{"2", "0"}));
  EXPECT_EQ(version_tuple("1.0+build-3"), (V{"1", "0"}));
  // Leading zeros go, so "007" becomes "7". Parts stay digit strings, which is why their length
  // has no limit.
  EXPECT_EQ(version_tuple("007.1.2.3.4.5"), (V{"7", "1", "2", "3", "4", "5"}));
  // A part may have any number of digits.
  EXPECT_EQ(version_tuple("1.12345678901234567890"), (V{"1", "12345678901234567890"}));
  // A part made of zeros alone shrinks to a single "0", not to an empty string.
  EXPECT_EQ(version_tuple("1.0000000000000000000000000"), (V{"1", "0"}));
  // Letters need a "-" or "+" before them: "1.2a" is refused while "1.8.0-beta" is cut. The
  // message quotes the input unchanged.
  for (const char* bad : {"", "1..2", "1.2.", "1.2a", "vv1", "-1", "1.x"})
    EXPECT_EQ(error_text<UpdateError>([&] { version_tuple(bad); }),
              std::string("Nieprawidłowy numer wersji: '") + bad + "'")
        << bad;
}

TEST(VersionTuple, ComparesWithZeroPadding) {
  struct Case {
    const char* available;
    const char* current;
    bool newer;
  };
  for (const Case& c :
       {Case{"1.7.3.4", "1.7.3.3", true}, Case{"1.10", "1.9", true}, Case{"1.7.3.3", "1.7.3.3.0", false},
        Case{"v2.0", "2.0", false}, Case{"2.0-rc.1", "2.0", false}, Case{"2.0", "2.0-rc.1", false},
        Case{"1.9", "1.10", false}, Case{"1.12345678901234567890", "1.9", true},
        Case{"1.99999999999999999999", "1.100000000000000000000", false},
        Case{"2.00000000000000000000000001", "2.1", false}, Case{"18446744073709551616", "18446744073709551615", true}})
    EXPECT_EQ(is_newer_version(c.available, c.current), c.newer) << c.available << " vs " << c.current;
  // The current version is parsed as strictly as the offered one, and the message names the text
  // at fault.
  EXPECT_EQ(error_text<UpdateError>([] { is_newer_version("2.0", "x"); }), "Nieprawidłowy numer wersji: 'x'");
}

// Shared fixture: an HTTPS server, a client that accepts its certificate and a temporary folder
// for downloads. The CA file is set through a free function and so outlives the fixture object;
// TearDown clears it, or later tests would keep pointing at this server's file.
class UpdateServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ZV_REQUIRE_FAKE_TLS();
    net::set_test_ca_file(server.ca_file());
  }
  void TearDown() override { net::set_test_ca_file(std::nullopt); }

  // Calling this again replaces the earlier reply, which the table tests rely on. The handler
  // keeps its own copies of body and status, so the caller's strings may go away.
  void manifest(std::string body, int status = 200) {
    server.route("GET", "/api/v1/updates/latest", [body, status](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/json");
    });
  }
  // The blanks around the address and the version are deliberate: every test using this client
  // also covers trimming. The "updates" folder does not exist yet, so the client has to create it.
  UpdateClient client(const std::string& path = "/api/v1/updates/latest?channel=stable") {
    return UpdateClient("  " + server.url() + path + " ", " 1.7.3 ", dir.path() / "updates");
  }
  // The extra members must start with a comma, since they are placed straight after the checksum
  // and before the closing brace.
  std::string manifest_with(const std::string& members) {
    return "{\"version\": \"1.8.0\", \"published_at\": \"2026-12-01\", \"notes\": \" Poprawki \", "
           "\"download_url\": \"https://example.invalid/z.exe\", \"sha256\": \"" +
           std::string(64, 'a') + "\"" + members + "}";
  }

  FakeServer server{true};
  TempDir dir;
};

TEST_F(UpdateServer, CheckReadsTheManifest) {
  // A tolerant reading is expected: blanks are trimmed, null becomes empty text, the checksum is
  // lowered, 10.9 is cut to 10 and the unknown member is ignored.
  manifest(
      "{\"version\": \" 1.8.0-rc.2 \", \"published_at\": null, \"notes\": \"\", \"download_url\": "
      "\" https://cdn.example/Z.exe \", \"sha256\": \" " +
      std::string(64, 'A') + " \", \"size_bytes\": 10.9, \"extra\": [1]}");
  UpdateClient c = client();
  UpdateInfo info = c.check();
  EXPECT_EQ(info.version, "1.8.0-rc.2");
  EXPECT_EQ(info.published_at, "");
  EXPECT_EQ(info.notes, "");
  EXPECT_EQ(info.download_url, "https://cdn.example/Z.exe");
  EXPECT_EQ(info.sha256, std::string(64, 'a'));
  EXPECT_EQ(info.size_bytes, 10u);
  EXPECT_EQ(info.display_version, "");
  // The suffix is kept in the reported version but ignored when comparing, so 1.8.0-rc.2 is no
  // update for 1.8.0.
  EXPECT_FALSE(is_newer_version(info.version, "1.8.0"));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& req = requests[0];
  EXPECT_EQ(req.target, "/api/v1/updates/latest?channel=stable");
  EXPECT_EQ(req.header("Accept"), "application/json");
  EXPECT_EQ(req.header("User-Agent"), "Zelvaro/1.7.3");

  struct SizeCase {
    const char* json;
    std::uint64_t size;
  };
  // A size of 0 means unknown to the download. Negative, empty, false and null values all end
  // there, a number in quotes is still read, and the last value needs more than 32 bits.
  for (const SizeCase& s : {SizeCase{"-5", 0}, SizeCase{"\"2048\"", 2048}, SizeCase{"\"\"", 0}, SizeCase{"false", 0},
                            SizeCase{"null", 0}, SizeCase{"123456789012", 123456789012}}) {
    manifest(manifest_with(std::string(", \"size_bytes\": ") + s.json + ", \"display_version\": \" 1.8 \""));
    UpdateInfo i = c.check();
    EXPECT_EQ(i.size_bytes, s.size) << s.json;
    EXPECT_EQ(i.display_version, "1.8");
    EXPECT_EQ(i.notes, "Poprawki");
  }
}

TEST_F(UpdateServer, CheckRefusesBadRepliesInTheirOrder) {
  const std::string incomplete = "Serwer zwrócił niepełne informacje o aktualizacji.";
  const std::string no_connection = "Nie udało się połączyć z serwerem aktualizacji.";
  const std::string bad_sum = "Serwer zwrócił nieprawidłowy podpis pliku aktualizacji.";
  const std::string unsafe = "Serwer zwrócił niebezpieczny adres pobierania.";
  const std::string good = manifest_with("");
  struct Case {
    std::string body;
    int status;
    std::string message;
  };
  // Changes the first match in a copy of the good manifest. The searched text must occur in it:
  // otherwise find returns npos and std::string::replace throws std::out_of_range.
  auto replace = [&](std::string from, std::string to) {
    std::string s = good;
    return s.replace(s.find(from), from.size(), to);
  };
  const std::vector<Case> cases = {
      {good, 404, no_connection},
      {good, 500, no_connection},
      {"", 200, no_connection},
      {"{\"version\": ", 200, no_connection},
      {"[1, 2]", 200, incomplete},
      {replace("\"notes\": \" Poprawki \", ", ""), 200, incomplete},
      {replace(std::string(64, 'a'), std::string(63, 'a')), 200, bad_sum},
      {replace(std::string(64, 'a'), std::string(65, 'a')), 200, bad_sum},
      {replace(std::string(64, 'a'), std::string(63, 'a') + "g"), 200, bad_sum},
      {replace("https://example.invalid", "http://example.invalid"), 200, unsafe},
      {replace("https://example.invalid", "file:///etc"), 200, unsafe},
      {replace("https://example.invalid", "HTTPS://example.invalid"), 200, unsafe},
      {replace("\"1.8.0\"", "\"1.8.0beta\""), 200, "Nieprawidłowy numer wersji: '1.8.0beta'"},
      {replace("\"1.8.0\"", "null"), 200, "Nieprawidłowy numer wersji: 'None'"},
      {manifest_with(", \"size_bytes\": \"dużo\""), 200, incomplete},
  };
  UpdateClient c = client();
  for (const Case& k : cases) {
    manifest(k.body, k.status);
    EXPECT_EQ(error_text<UpdateError>([&] { c.check(); }), k.message) << k.body << " " << k.status;
  }
  // Both a bad checksum and a plain-HTTP address: the checksum is reported.
  std::string both = replace("https://example.invalid", "http://example.invalid");
  both.replace(both.find(std::string(64, 'a')), 64, "zz");
  manifest(both);
  EXPECT_EQ(error_text<UpdateError>([&] { c.check(); }), bad_sum);
}

// The manifest is read up to 1 MiB: a larger body is not held in memory and fails as an unusable reply.
TEST_F(UpdateServer, ManifestIsReadUpToOneMebibyte) {
  UpdateClient c = client();
  // 900 KiB of padding is 921600 bytes, which with the other members stays below the limit of
  // 1048576.
  manifest(manifest_with(", \"padding\": \"" + std::string(900 * 1024, 'x') + "\""));
  EXPECT_EQ(c.check().version, "1.8.0");
  // The limit has to hold for error replies too, not just for a 200.
  for (int status : {200, 500}) {
    manifest(manifest_with(", \"padding\": \"" + std::string(2 * 1048576, 'x') + "\""), status);
    // The exception is copied out of the handler and its cause is read later, so a copy of
    // UpdateError has to carry the cause along.
    UpdateError caught("");
    try {
      c.check();
    } catch (const UpdateError& e) {
      caught = e;
    }
    EXPECT_EQ(std::string(caught.what()), "Nie udało się połączyć z serwerem aktualizacji.") << status;
    try {
      std::rethrow_exception(caught.cause());
    } catch (const net::HttpError& e) {
      EXPECT_EQ(e.kind(), net::HttpError::Kind::too_large) << status;
    } catch (...) {
      ADD_FAILURE() << "the cause is the size cap";
    }
  }
}

TEST_F(UpdateServer, CheckRefusesUnsafeManifestAddressesAndRedirects) {
  manifest(manifest_with(""));
  // The constructor accepts these addresses; the refusal comes from check(), before a connection
  // is opened.
  for (const std::string url : {"", "HTTPS://127.0.0.1/x", "http://127.0.0.1/x", "ftp://x"}) {
    UpdateClient c(url, "1.0", dir.path());
    EXPECT_EQ(error_text<UpdateError>([&] { c.check(); }), "Brak bezpiecznego adresu serwera aktualizacji.") << url;
  }
  EXPECT_TRUE(server.requests().empty()) << "nothing is sent for a refused address";

  // This second server speaks plain HTTP. Its request log shows whether a redirect really led the
  // client there.
  FakeServer plain;
  plain.route("GET", "/m", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(manifest_with(""), "application/json");
  });
  for (const std::string& target : {plain.url() + "/m", std::string("file:///etc/passwd")}) {
    // The target is captured by value, because the handler runs on a server thread and stays
    // registered after this loop turn.
    server.route("GET", "/moved",
                 [target](const httplib::Request&, httplib::Response& res) { res.set_redirect(target); });
    UpdateClient c = client("/moved");
    UpdateError caught("");
    try {
      c.check();
    } catch (const UpdateError& e) {
      caught = e;
    }
    EXPECT_EQ(std::string(caught.what()), "Nie udało się połączyć z serwerem aktualizacji.") << target;
    EXPECT_TRUE(caught.cause()) << "the lower-level failure is kept";
  }
  EXPECT_EQ(plain.requests().size(), 0u) << "a redirect leaves https only never";

  // The relative target is resolved against the HTTPS address, so the scheme does not change and
  // the redirect is allowed.
  server.route("GET", "/moved",
               [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/api/v1/updates/latest"); });
  EXPECT_EQ(client("/moved").check().version, "1.8.0") << "a redirect within https is followed";
}

// An installer served with Range support; `mode` changes how the server behaves.
class Download : public UpdateServer {
 protected:
  // resume honours Range, while ignore_range answers with 200 and the whole body. cut_half
  // announces the full length but drops the connection halfway; short_body announces and sends
  // just half, so at HTTP level that reply is complete.
  enum class Mode { resume, ignore_range, cut_half, short_body };

  // Stores the payload in `body`, which both the handler and info() read, so call this before
  // info(). A second call swaps payload and mode for the requests that follow.
  void serve(std::string payload, Mode mode = Mode::resume) {
    body = std::move(payload);
    server.route("GET", "/inst.exe", [this, mode](const httplib::Request& req, httplib::Response& res) {
      // A 206 reply is cut to the asked range by the server library itself.
      if (mode == Mode::resume && req.has_header("Range")) {
        // Position 6 is just after "bytes=": from "bytes=2000-" std::stoul reads 2000 and stops at
        // the dash. A start at or past the end cannot be served and gives 416.
        if (std::stoul(req.get_header_value("Range").substr(6)) >= body.size()) {
          res.status = 416;
          return;
        }
        res.status = 206;
      } else {
        res.status = 200;
      }
      std::string part = body;
      if (mode == Mode::short_body) part.resize(part.size() / 2);
      // The announced length stays part.size() while the provider stops at `cut`. For 4194304
      // bytes in cut_half mode, 2097152 are sent and the next call returns false, which breaks the
      // connection.
      const std::size_t cut = mode == Mode::cut_half ? part.size() / 2 : part.size();
      res.set_content_provider(part.size(), "application/octet-stream",
                               [part, cut](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset >= cut) return false;  // drop the connection
                                 sink.write(part.data() + offset, cut - offset);
                                 return true;
                               });
    });
  }
  // Without a checksum, the one of the current `body` is used. A size of 0 leaves the length
  // undeclared.
  UpdateInfo info(std::uint64_t size, std::string sha = "") const {
    UpdateInfo i;
    i.version = "1.8.0";
    i.download_url = server.url() + "/inst.exe";
    i.sha256 = sha.empty() ? crypto::sha256_hex(body) : sha;
    i.size_bytes = size;
    return i;
  }
  // The version is part of the file name, so partial files of different versions do not mix. The
  // partial file has the same name plus ".part".
  fs::path installer() const { return dir.path() / "updates" / "Zelvaro_Aktualizacja_1.8.0.exe"; }
  fs::path partial() const { return dir.path() / "updates" / "Zelvaro_Aktualizacja_1.8.0.exe.part"; }
  // One entry for each request in order of arrival, with an empty string where no Range was sent.
  std::vector<std::string> ranges() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(r.header("Range"));
    return out;
  }
  // The bytes depend on their position, so a block that is lost, doubled or misplaced changes the
  // result. The i / 7 term keeps the pattern from repeating every 256 bytes.
  static std::string payload(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    return s;
  }

  std::string body;
};

TEST_F(Download, FreshDownloadBecomesTheInstaller) {
  // The extra 17 bytes make the length no multiple of a usual block size, so a short last block is
  // written too.
  serve(payload(3 * 1048576 + 17));
  UpdateClient c = client();
  testing::write_text(installer(), "old installer");
  EXPECT_EQ(c.download(info(body.size())), installer());
  EXPECT_EQ(testing::read_text(installer()), body) << "an earlier installer of the version is replaced";
  EXPECT_FALSE(fs::exists(partial()));
  // A finished installer is not taken as a partial one: there is a single request and it carries
  // no Range.
  EXPECT_EQ(ranges(), std::vector<std::string>{""});
  EXPECT_EQ(server.requests()[0].header("Accept"), "application/octet-stream");
  EXPECT_EQ(server.requests()[0].header("User-Agent"), "Zelvaro/1.7.3");
}

TEST_F(Download, ResumesFromThePartialFile) {
  struct Case {
    bool size_known;
    Mode mode;
    std::vector<std::string> ranges;
  };
  const std::size_t have = 1048576 + 5;
  // In the third case the server answers the range with 200, and a whole body cannot be appended
  // to the partial file, so a second request without Range follows.
  for (const Case& k : {Case{true, Mode::resume, {"bytes=1048581-"}}, Case{false, Mode::resume, {"bytes=1048581-"}},
                        Case{true, Mode::ignore_range, {"bytes=1048581-", ""}}}) {
    // The trace number tells the cases apart: 11 for a known size, 10 for an unknown one, 21 for
    // the ignored range.
    SCOPED_TRACE(k.ranges.size() * 10 + k.size_known);
    TempDir d;
    serve(payload(5 * 1048576), k.mode);
    UpdateClient c(server.url(), "1.7.3", d.path());
    fs::path part = d.path() / "Zelvaro_Aktualizacja_1.8.0.exe.part";
    // For the ignored range the old bytes are wrong on purpose: if one of them survived the
    // restart, the checksum would fail.
    testing::write_text(part, k.mode == Mode::ignore_range ? std::string(have, 'x') : body.substr(0, have));
    // Requests of earlier cases are still in the log, so only the entries after this count are
    // compared.
    const std::size_t before = server.requests().size();
    fs::path done = c.download(info(k.size_known ? body.size() : 0));
    EXPECT_EQ(testing::read_text(done), body);
    auto all = ranges();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()), k.ranges);
  }
}

TEST_F(Download, CompletePartialFileFinishes) {
  // The file is whole (a rename failed, or the program ended just before it): the server answers the
  // range with 416, and the download starts over instead of failing for ever.
  serve(payload(2000));
  testing::write_text(partial(), body);
  UpdateClient c = client();
  EXPECT_EQ(c.download(info(body.size())), installer());
  EXPECT_EQ(testing::read_text(installer()), body);
  // Offsets of a 2000-byte file end at 1999, so a start of 2000 is refused. The empty entry is the
  // restart from the beginning.
  EXPECT_EQ(ranges(), (std::vector<std::string>{"bytes=2000-", ""}));
}

TEST_F(Download, LongerPartialFileIsDroppedBeforeAnyRequest) {
  serve(payload(1000));
  // 1001 bytes cannot be the beginning of a 1000-byte file, so asking for the rest would be
  // pointless.
  testing::write_text(partial(), std::string(1001, 'x'));
  EXPECT_EQ(testing::read_text(client().download(info(1000))), body);
  EXPECT_EQ(ranges(), std::vector<std::string>{""});
}

TEST_F(Download, BrokenConnectionKeepsWhatArrivedAndTheNextAttemptResumes) {
  serve(payload(4 * 1048576), Mode::cut_half);
  UpdateClient c = client();
  UpdateError caught("");
  try {
    c.download(info(body.size()));
  } catch (const UpdateError& e) {
    caught = e;
  }
  EXPECT_EQ(std::string(caught.what()), kInterrupted);
  EXPECT_TRUE(caught.cause());
  ASSERT_TRUE(fs::exists(partial()));
  // How much reaches the disk before the break depends on buffering. The test therefore asks for
  // some bytes, a correct prefix, and a resume from exactly this length.
  const auto kept = fs::file_size(partial());
  EXPECT_GT(kept, 0u);
  EXPECT_EQ(testing::read_text(partial()), body.substr(0, kept));

  serve(body, Mode::resume);
  EXPECT_EQ(testing::read_text(c.download(info(body.size()))), body);
  EXPECT_EQ(ranges().back(), "bytes=" + std::to_string(kept) + "-");
}

TEST_F(Download, ShortBodyAndWrongChecksum) {
  // The reply holds 5000 bytes and says so, hence the transfer succeeds. Just the comparison with
  // the 10000 declared in the manifest shows that half is missing.
  serve(payload(10000), Mode::short_body);
  UpdateClient c = client();
  EXPECT_EQ(error_text<UpdateError>([&] { c.download(info(body.size())); }), kNotFinished);
  EXPECT_EQ(fs::file_size(partial()), 5000u) << "kept for the next attempt";
  EXPECT_FALSE(fs::exists(installer()));

  serve(payload(10000));
  // With the length now right, the checksum alone decides. The partial file must go, since
  // resuming a complete but wrong file would fail again each time.
  EXPECT_EQ(error_text<UpdateError>([&] { c.download(info(body.size(), std::string(64, 'b'))); }), kCorrupt);
  EXPECT_FALSE(fs::exists(partial())) << "a corrupt file is not resumed";
  EXPECT_FALSE(fs::exists(installer())) << "nothing to start";
}

TEST_F(Download, ServerErrorsAndUnsafeRedirectsKeepThePartialFile) {
  UpdateClient c = client();
  testing::write_text(partial(), "abc");
  server.route("GET", "/inst.exe", [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
  // `body` is empty in this test, so a fixed checksum is passed. It is not reached, because both
  // replies fail before there is a complete file.
  EXPECT_EQ(error_text<UpdateError>([&] { c.download(info(0, std::string(64, 'a'))); }), kInterrupted);
  server.route("GET", "/inst.exe",
               [](const httplib::Request&, httplib::Response& res) { res.set_redirect("file:///etc/passwd"); });
  EXPECT_EQ(error_text<UpdateError>([&] { c.download(info(0, std::string(64, 'a'))); }), kInterrupted);
  EXPECT_EQ(testing::read_text(partial()), "abc");

  UpdateInfo bad = info(0, std::string(64, 'a'));
  // Path separators, a drive colon and a line break could lead the file name elsewhere or make it
  // invalid. The two logged requests are the 503 and the redirect.
  for (const char* v : {"../1.8", "1\\8", "C:8", "1.8\n"}) {
    bad.version = v;
    EXPECT_NE(error_text<UpdateError>([&] { c.download(bad); }), "<no error>") << v;
  }
  EXPECT_EQ(server.requests().size(), 2u) << "a version unfit for a file name sends nothing";
}

TEST_F(Download, UnwritablePartialFileGivesTheInterruptedMessage) {
  serve(payload(300000));
  UpdateClient c = client();
  // The partial file cannot be opened (a folder stands in its way, as a read-only folder would refuse it).
  fs::create_directories(partial());
  EXPECT_EQ(error_text<UpdateError>([&] { c.download(info(body.size())); }), kInterrupted);
  // std::filesystem::remove deletes a folder only when it is empty, so this also shows that
  // nothing was put inside.
  fs::remove(partial());

  // A full disk: writes fail part-way. The partial file gives the room back; the next attempt starts over.
  for (const std::uint64_t declared : {std::uint64_t{body.size()}, std::uint64_t{0}}) {
    SCOPED_TRACE(declared);
    testing::write_text(partial(), body.substr(0, 50000));  // an earlier attempt's bytes go too
    std::string text = error_text<UpdateError>([&] {
      // The limit lives inside the lambda and is lifted before the checks and the retry. With
      // 50000 bytes present and 100000 allowed, the 300000-byte payload cannot fit.
      testing::FileSizeLimit full_disk(100000);
      c.download(info(declared));
    });
    EXPECT_EQ(text, kInterrupted);
    EXPECT_FALSE(fs::exists(partial()));
    const std::size_t before = server.requests().size();
    EXPECT_EQ(testing::read_text(c.download(info(declared))), body) << "downloads once there is room";
    // No Range is expected, because the failed attempt removed its partial file, including the
    // 50000 bytes that were there before.
    EXPECT_EQ(ranges().at(before), "") << "from the beginning";
    fs::remove(installer());
  }
}

// A body without a declared size that never ends stops at the largest installer accepted, on a full disk
// earlier; either way nothing of it stays on the disk.
TEST_F(Download, EndlessBodyWithoutASizeStopsAtTheCapOrAFullDisk) {
  // Atomic, since the server's thread adds to it while the test's thread reads it.
  std::atomic<std::uint64_t> served{0};
  server.route("GET", "/inst.exe", [&](const httplib::Request&, httplib::Response& res) {
    // A chunked reply has no Content-Length and the manifest size is 0, so neither can end the
    // transfer. The provider goes on until a write to the closed connection fails.
    res.set_chunked_content_provider("application/octet-stream", [&](std::size_t, httplib::DataSink& sink) {
      const std::string block(65536, 'x');
      served += block.size();
      return sink.write(block.data(), block.size());
    });
  });
  const std::string too_large =
      "Plik aktualizacji jest większy niż największy instalator, jaki program przyjmuje. Pobieranie przerwano.";
  UpdateClient c = client();
  // Lowers the cap for this client object alone; `full`, created below, keeps the default.
  c.limit_installer_size(3 * 1048576);
  EXPECT_EQ(error_text<UpdateError>([&] { c.download(info(0, std::string(64, 'a'))); }), too_large);
  EXPECT_FALSE(fs::exists(partial()));
  // Only a lower bound is checked: socket buffers may take more blocks than the client ever reads.
  EXPECT_GE(served.load(), 3u * 1048576);

  // A partial file beyond the cap is dropped before any request, not resumed.
  testing::write_text(partial(), std::string(3 * 1048576 + 1, 'x'));
  const std::size_t before = server.requests().size();
  EXPECT_EQ(error_text<UpdateError>([&] { c.download(info(0, std::string(64, 'a'))); }), too_large);
  EXPECT_FALSE(fs::exists(partial()));
  // The expected log is the earlier one plus a request without Range. Resuming the oversized file
  // would have sent "bytes=3145729-".
  EXPECT_EQ(ranges(), [&] {
    auto all = ranges();
    all.resize(before);
    all.push_back("");
    return all;
  }());

  // A declared size above the cap is refused before anything is fetched.
  const std::size_t requests = server.requests().size();
  EXPECT_EQ(error_text<UpdateError>([&] { c.download(info(3 * 1048576 + 1, std::string(64, 'a'))); }), too_large);
  EXPECT_EQ(server.requests().size(), requests);
  EXPECT_FALSE(fs::exists(partial()));

  // With the program's own cap, the disk fills first.
  UpdateClient full = client();
  EXPECT_EQ(error_text<UpdateError>([&] {
              testing::FileSizeLimit full_disk(2 * 1048576);
              full.download(info(0, std::string(64, 'a')));
            }),
            kInterrupted);
  EXPECT_FALSE(fs::exists(partial()));
}

// A body longer than the declared size is cut there; an error body is read up to 64 KiB only.
TEST_F(Download, BodiesStopAtTheirBounds) {
  UpdateClient c = client();
  const std::string installer_bytes = payload(300000);
  server.route("GET", "/inst.exe", [&](const httplib::Request&, httplib::Response& res) {
    // 3 MiB of "Z" follow the real content. Keeping even one of them would change the checksum, so
    // success proves an exact cut at 300000 bytes.
    res.set_content(installer_bytes + std::string(3 * 1048576, 'Z'), "application/octet-stream");
  });
  // info() hashes `body`, so it must hold the bytes expected on disk rather than the longer reply.
  body = installer_bytes;
  EXPECT_EQ(testing::read_text(c.download(info(installer_bytes.size()))), installer_bytes);
  EXPECT_FALSE(fs::exists(partial()));

  server.route("GET", "/inst.exe", [](const httplib::Request&, httplib::Response& res) {
    res.status = 503;
    // At 1 MiB this body is far above the 64 KiB allowed, so the kept cause is the size limit and
    // not the 503.
    res.set_content(std::string(1048576, 'E'), "text/plain");
  });
  UpdateError caught("");
  try {
    c.download(info(0, std::string(64, 'a')));
  } catch (const UpdateError& e) {
    caught = e;
  }
  EXPECT_EQ(std::string(caught.what()), kInterrupted);
  try {
    std::rethrow_exception(caught.cause());
  } catch (const net::HttpError& e) {
    EXPECT_EQ(e.kind(), net::HttpError::Kind::too_large);
  } catch (...) {
    ADD_FAILURE() << "the error body is cut at its cap";
  }
}

// A link at the partial file's name is replaced by a new partial file; what it pointed to stays as it was.
TEST_F(Download, PartialFileThatIsALinkIsReplaced) {
  serve(payload(5000));
  UpdateClient c = client();
  // Creating a link needs an existing parent folder, which write_text would otherwise have made.
  fs::create_directories(partial().parent_path());
  testing::write_text(dir.path() / "victim", "do not touch");
  // The second link dangles: a plain open for writing would follow it and create "missing", which
  // the final check rules out.
  for (const fs::path& to : {dir.path() / "victim", dir.path() / "missing"}) {
    fs::create_symlink(to, partial());
    EXPECT_EQ(testing::read_text(c.download(info(body.size()))), body) << to;
    // symlink_status looks at the link itself instead of its target. A name that no longer exists
    // passes as well.
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(partial())));
    fs::remove(installer());
  }
  EXPECT_EQ(testing::read_text(dir.path() / "victim"), "do not touch");
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

TEST_F(Download, SecondDownloadWhileOneRunsIsRefused) {
  std::atomic<bool> reached{false};
  server.route("GET", "/inst.exe", [&](const httplib::Request&, httplib::Response& res) {
    // Set once the first download has reached the server, so the second call certainly starts
    // while the first is still running.
    reached = true;
    server.hang(std::chrono::seconds(20));
    res.status = 503;
  });
  UpdateClient c = client();
  const UpdateInfo i = info(0, std::string(64, 'a'));
  std::string first;
  std::thread t([&] { first = error_text<UpdateError>([&] { c.download(i); }); });
  // Waits at most about 10 seconds (1000 steps of 10 ms), so a first download that never arrives
  // cannot block the suite.
  for (int n = 0; n < 1000 && !reached; ++n) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::string second = error_text<UpdateError>([&] { c.download(i); });
  // The handler must be let go before the join, or the join would wait out the hang. `first` is
  // written by the other thread and may be read only after it.
  server.release();
  t.join();
  EXPECT_EQ(second, "Pobieranie aktualizacji już trwa. Poczekaj, aż się zakończy.");
  EXPECT_EQ(first, kInterrupted);
  // The single request shows that the second download was refused before it reached the network.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(Install, StartsTheInstallerDetachedWithItsSwitches) {
  ZV_LINUX_ONLY("the installer stands in as a POSIX shell script");
  TempDir dir;
  // The space in the folder name shows that the path reaches the installer as one argument, and
  // the upper-case extension of the script has to be accepted.
  fs::path folder = dir / "z blankami";
  fs::create_directories(folder);
  fs::path out = dir / "args.txt";
  fs::path script = folder / "Zelvaro_Aktualizacja_1.8.0.EXE";
  // The script writes its own path and its arguments, each followed by "|", to a temporary name
  // and then renames it. The waiting loop below thus never finds a half-written file.
  testing::write_text(script, "#!/bin/sh\nprintf '%s|' \"$0\" \"$@\" > '" + out.string() + ".tmp'\nmv '" +
                                  out.string() + ".tmp' '" + out.string() + "'\n");
  fs::permissions(script, fs::perms::owner_all);
  UpdateClient::install(script);
  // install() does not wait for the program it starts, so the test polls for the result for about
  // 5 seconds.
  for (int i = 0; i < 500 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(testing::read_text(out),
            script.string() + "|/SILENT|/SUPPRESSMSGBOXES|/NORESTART|/CLOSEAPPLICATIONS|/RESTARTAPPLICATIONS|");

  const std::string cannot = "Nie można uruchomić instalatora aktualizacji.";
  testing::write_text(dir / "setup.msi", "x");
  // A wrong extension, a missing file and a folder share one message and carry on to no start at
  // all.
  EXPECT_EQ(error_text<UpdateError>([&] { UpdateClient::install(dir / "setup.msi"); }), cannot);
  EXPECT_EQ(error_text<UpdateError>([&] { UpdateClient::install(dir / "missing.exe"); }), cannot);
  EXPECT_EQ(error_text<UpdateError>([&] { UpdateClient::install(folder); }), cannot);

  // A Windows installer cannot run on this system.
  fs::path windows = dir / "Zelvaro_Aktualizacja_1.9.exe";
  // The explicit length 8 keeps the zero bytes, as a plain C string would end after three. The
  // name is valid and the file executable, so the failure comes from the start itself, with
  // another message and a cause.
  testing::write_text(windows, std::string("MZ\x90\0\3\0\0\0", 8) + std::string(200, '\0'));
  fs::permissions(windows, fs::perms::owner_all);
  UpdateError caught("");
  try {
    UpdateClient::install(windows);
  } catch (const UpdateError& e) {
    caught = e;
  }
  EXPECT_EQ(std::string(caught.what()), "Nie udało się uruchomić instalatora aktualizacji.");
  EXPECT_TRUE(caught.cause());
}

TEST(UpdateClientFields, TrimsAndDefaultsTheDownloadFolder) {
  // Without a folder argument the client picks its default. Only the last two folder names are
  // checked, because what lies above them depends on the environment.
  UpdateClient c("  https://x/m \n", " 1.2 ");
  EXPECT_EQ(c.manifest_url(), "https://x/m");
  EXPECT_EQ(c.current_version(), "1.2");
  EXPECT_EQ(c.download_dir().filename(), "updates");
  EXPECT_EQ(c.download_dir().parent_path().filename(), "ZELVARO");
}

}  // namespace
}  // namespace zv::update
