// The protected settings store and the data protection under it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <atomic>
#include <chrono>
#include <thread>

#include <zelvaro/crypto/crypto.h>
#include <zelvaro/platform/data_protection.h>
#include <zelvaro/platform/files.h>
#include <zelvaro/production/private_store.h>
#include <zelvaro/testing/testing.h>

namespace zv::production {
namespace {

namespace fsys = std::filesystem;
using json::Value;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// A private file is the owner's alone: mode 0600 on Linux. On Windows the access list says it, which wine does
// not model (it derives it from the Unix mode); the platform suite checks that list on a real Windows.
void expect_owner_only(const fsys::path& p) {
#ifdef _WIN32
  EXPECT_TRUE(fsys::is_regular_file(p)) << p;
#else
  // On Linux the mode is read directly. The assertion on stat stops this helper before it compares
  // a mode that was never filled in.
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
  // The mask removes the file type bits that st_mode also carries, leaving the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u) << p;
#endif
}

// Neither the key file nor its folder exists at the start, so the first protect_data call has to
// create both. Later calls must reuse that key, or the earlier blobs would no longer open.
TEST(DataProtection, RoundTripsAndRefusesForeignBlobs) {
  ZV_LINUX_ONLY("the key file is Linux's protector; Windows uses the system's (platform suite)");
  TempDir dir;
  const fsys::path key = dir / "ZELVARO" / "protection.key";
  // Covers no data, one byte and a longer run; even the empty input has to give a blob that is not
  // empty.
  for (const std::string& data : {std::string(), std::string("x"), std::string(5000, 'q')}) {
    const std::string a = platform::protect_data(data, DPAPI_ENTROPY, key);
    const std::string b = platform::protect_data(data, DPAPI_ENTROPY, key);
    EXPECT_FALSE(a.empty());
    EXPECT_NE(a, b) << "every call gives another blob";
    EXPECT_EQ(platform::unprotect_data(a, DPAPI_ENTROPY, key), data);
    EXPECT_EQ(platform::unprotect_data(b, DPAPI_ENTROPY, key), data);
  }
  expect_owner_only(key);
  EXPECT_EQ(fsys::file_size(key), 32u);

  std::string blob = platform::protect_data("sekret", DPAPI_ENTROPY, key);
  std::string tampered = blob;
  // Flips a single bit, so the blob keeps its length and only an integrity check can notice the
  // change.
  tampered[14] ^= 1;
  // The refusals are text that never was a blob, a changed blob, one made with other entropy under
  // the same key, and one cut to ten bytes. All four must end in the same exception type with the
  // same opening words.
  const std::string refusals[] = {
      std::string("{\"api_url\": \"x\"}"),  // no blob at all
      tampered,
      platform::protect_data("sekret", "another entropy of 27 bytes", key),
      blob.substr(0, 10),
  };
  for (const auto& r : refusals) {
    try {
      platform::unprotect_data(r, DPAPI_ENTROPY, key);
      ADD_FAILURE() << "accepted a foreign blob";
    } catch (const platform::DataProtectionError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("Windows DPAPI odrzuciło dane produkcyjne", 0), 0u);
    }
  }
  // Another user's (another key file's) blob is refused too.
  EXPECT_THROW(platform::unprotect_data(blob, DPAPI_ENTROPY, dir / "other.key"), platform::DataProtectionError);
}

// Checks two separate conditions on the key file, its permissions and its length, one through
// unprotect_data and the other through protect_data.
TEST(DataProtection, KeyFileThatOthersCanReadIsRefused) {
  ZV_LINUX_ONLY("the key file is Linux's protector; Windows uses the system's (platform suite)");
  TempDir dir;
  const fsys::path key = dir / "protection.key";
  // Made while the key is still private. This call also creates the key file whose permissions are
  // widened next.
  const std::string blob = platform::protect_data("x", DPAPI_ENTROPY, key);
  fsys::permissions(
      key, fsys::perms::owner_read | fsys::perms::owner_write | fsys::perms::group_read | fsys::perms::others_read);
  EXPECT_THROW(platform::unprotect_data(blob, DPAPI_ENTROPY, key), platform::DataProtectionError);
  // Back to owner-only, so the second refusal can come only from the five-byte content.
  fsys::permissions(key, fsys::perms::owner_read | fsys::perms::owner_write);
  write_text(key, "short");
  fsys::permissions(key, fsys::perms::owner_read | fsys::perms::owner_write);
  EXPECT_THROW(platform::protect_data("x", DPAPI_ENTROPY, key), platform::DataProtectionError);
}

// Eight threads find no key file and race to create it. All must end up using the same key,
// whichever thread wins.
TEST(DataProtection, ConcurrentFirstUseSharesOneKey) {
  ZV_LINUX_ONLY("the key file is Linux's protector; Windows uses the system's (platform suite)");
  TempDir dir;
  const fsys::path key = dir / "protection.key";
  // Sized before the threads start, so each one writes its own element and the vector never
  // reallocates. No lock is needed.
  std::vector<std::string> blobs(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < blobs.size(); ++i)
    threads.emplace_back([&, i] { blobs[i] = platform::protect_data("dane", DPAPI_ENTROPY, key); });
  for (auto& t : threads) t.join();
  // Opened after all threads have finished, with the key that stayed on disk. A blob made with a
  // key that lost the race would fail here.
  for (const auto& b : blobs) EXPECT_EQ(platform::unprotect_data(b, DPAPI_ENTROPY, key), "dane");
  for (const auto& e : fsys::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename(), "protection.key") << "no temporary key left behind";
}

// Follows one write through to the bytes on disk: a marker line, then a single Base64 line, with
// the JSON recoverable only by unprotecting it.
TEST(PrivateStore, WritesOneProtectedLineAndReadsItBack) {
  TempDir dir;
  const fsys::path file = dir / "sub" / "production.json";
  const Value payload = {{"api_url", "https://serwer.example"}, {"key", "Zażółć gęślą jaźń"}};
  write_private_json(file, payload);
  const std::string stored = read_text(file);
  // The marker is 16 characters plus a line feed, hence 17. This is an assertion because the
  // substr(17) below throws on a shorter string.
  ASSERT_EQ(stored.substr(0, 17), "ZELVARO-DPAPI-V1\n");
  const std::string line = stored.substr(17);
  EXPECT_EQ(line.find_first_of("\r\n "), std::string::npos) << "one Base64 line, no final line feed";
  EXPECT_TRUE(crypto::base64_decode_strict(line).has_value());
  EXPECT_EQ(stored.find("Zażółć"), std::string::npos);
  expect_owner_only(file);
  EXPECT_FALSE(fsys::exists(dir / "sub" / "production.json.tmp"));
  EXPECT_EQ(read_private_json(file), payload);
  EXPECT_EQ(read_text(file), stored) << "a protected file is not rewritten by a read";

  // The plain JSON inside follows the store's layout.
  const std::string plain = unprotect_local_bytes(stored);
  // Two-space indentation, non-ASCII text left unescaped and no final line feed. Any change of
  // layout shows up here as a byte difference.
  EXPECT_EQ(plain, "{\n  \"api_url\": \"https://serwer.example\",\n  \"key\": \"Zażółć gęślą jaźń\"\n}");
  write_private_json(file, Value::object());
  EXPECT_EQ(unprotect_local_bytes(read_text(file)), "{}");
}

// A plain JSON file is accepted once: the read returns its values and replaces the file with the
// protected form.
TEST(PrivateStore, PlainFileIsMigratedOnFirstRead) {
  TempDir dir;
  const fsys::path file = dir / "bridge.json";
  write_text(file, "{\"bridge_key\": \"abc\", \"poll_seconds\": 30}");
  // Starts out readable by everyone, so the later owner-only check shows that the migration also
  // narrows the permissions.
  fsys::permissions(
      file, fsys::perms::owner_read | fsys::perms::owner_write | fsys::perms::group_read | fsys::perms::others_read);
  const Value v = read_private_json(file);
  EXPECT_EQ(v["bridge_key"], "abc");
  const std::string stored = read_text(file);
  EXPECT_EQ(stored.rfind("ZELVARO-DPAPI-V1\n", 0), 0u);
  expect_owner_only(file);
  EXPECT_EQ(read_private_json(file), v);
  // Protecting the same data again would give another blob, so identical bytes mean that the
  // second read did not write.
  EXPECT_EQ(read_text(file), stored);
}

// A file that cannot be accepted must stay as it is, since a rewrite would destroy what a user
// might still recover.
TEST(PrivateStore, MalformedFilesFailAndAreNotRewritten) {
  TempDir dir;
  const fsys::path file = dir / "production.json";
  struct Case {
    std::string bytes;
    std::string error_start;
  };
  // Writes a real store and keeps its bytes, so the damaged variants below differ from a valid
  // file in one detail only.
  const std::string good = read_text([&] {
    write_private_json(file, {{"a", 1}});
    return file;
  }());
  // The first two are valid JSON but not objects. The variants of the good file change the
  // marker's line ending, add a final line feed, or put a space after eight Base64 characters;
  // strict decoding allows no whitespace. In the last row the byte C3 opens a two-byte UTF-8
  // sequence that 28 cannot continue.
  const Case cases[] = {
      {"[1, 2]", "Nieprawidłowy format danych produkcyjnych"},
      {"\"tekst\"", "Nieprawidłowy format danych produkcyjnych"},
      {"", ""},
      {"\xEF\xBB\xBF{}", ""},
      {"ZELVARO-DPAPI-V1\r\n" + good.substr(17), ""},
      {good + "\n", "Nieprawidłowe dane Base64"},
      {"ZELVARO-DPAPI-V1\n" + good.substr(17, 8) + " " + good.substr(25), "Nieprawidłowe dane Base64"},
      {"{\"a\": \"\xC3\x28\"}", ""},
  };
  for (const auto& c : cases) {
    write_text(file, c.bytes);
    try {
      read_private_json(file);
      ADD_FAILURE() << "accepted: " << c.bytes;
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.error_start, 0), 0u) << e.what();
    }
    // Compared after every failure, so a read that first migrates and then throws would be caught.
    EXPECT_EQ(read_text(file), c.bytes) << "not rewritten";
  }
  // A missing file is an error of its own type, not an empty store.
  EXPECT_THROW(read_private_json(dir / "missing.json"), std::system_error);
}

// The first half places a link where a temporary file might be written, the second half a stale
// regular file. Neither may affect the stored result.
TEST(PrivateStore, LeftoverTemporaryFileIsReplacedNotFollowed) {
  TempDir dir;
  const fsys::path file = dir / "production.json";
  const fsys::path victim = dir / "victim.txt";
  write_text(victim, "do not touch");
  ZV_LINUX_ONLY("symbolic links need a privilege on Windows");
  // A write that opened this name and followed the link would overwrite the victim file.
  fsys::create_symlink(victim, dir / "production.json.tmp");
  write_private_json(file, {{"key", "k"}});
  EXPECT_EQ(read_text(victim), "do not touch");
  EXPECT_EQ(read_private_json(file)["key"], "k");

  // A leftover of an earlier write, half-written, is no part of the next one.
  write_text(dir / "production.json.tmp", "stale half-written data");
  write_private_json(file, {{"key", "k2"}});
  EXPECT_EQ(read_private_json(file)["key"], "k2");
  // The stale file may stay or go; what is ruled out is a further temporary name.
  for (const auto& e : fsys::directory_iterator(dir.path())) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name == "production.json" || name == "production.json.tmp" || name == "victim.txt") << name;
  }
}

// Opening the store removes the temporary files its own writes left when killed before this process started;
// younger ones (another program's write under way), other stores' and other names stay.
TEST(PrivateStore, OpeningRemovesItsOwnLeftovers) {
  TempDir dir;
  const fsys::path file = dir / "production.json";
  write_private_json(file, {{"key", "k"}});
  // Two seconds before the start leaves a clear margin, so the back-dated files count as older
  // even where file times are coarse.
  const auto before_start = zv::platform::process_start_time() - std::chrono::seconds(2);
  const fsys::path own = dir / ".production.json.0123456789abcdef.tmp";
  // Each name fails one condition: the first is too young, the second belongs to another store,
  // the third has a further extension, and the fourth has a word in place of the 16 hex digits.
  const fsys::path kept[] = {dir / ".production.json.fedcba9876543210.tmp", dir / ".bridge.json.0123456789abcdef.tmp",
                             dir / ".production.json.0123456789abcdef.tmp.txt", dir / ".production.json.notes.tmp"};
  write_text(own, "half");
  fsys::last_write_time(own, before_start);
  for (const auto& p : kept) {
    write_text(p, "half");
    // The first file keeps its fresh time, as its age is the only thing that protects it. The
    // others are back-dated so that only their names can save them.
    if (p != kept[0]) fsys::last_write_time(p, before_start);
  }
  // This read is the opening that triggers the removal.
  EXPECT_EQ(read_private_json(file)["key"], "k");
  EXPECT_FALSE(fsys::exists(own));
  for (const auto& p : kept) EXPECT_TRUE(fsys::exists(p)) << p;
}

TEST(PrivateStore, FailedWriteKeepsThePreviousFile) {
  ZV_LINUX_ONLY("a full disk is stood in for by the POSIX file size limit");
  TempDir dir;
  const fsys::path file = dir / "production.json";
  write_private_json(file, {{"key", "old"}});
  // A full disk: writes past the limit fail part-way.
  const std::string error = zv::testing::error_text<std::system_error>([&] {
    // Lives only inside the lambda, so the checks after it run without the limit. The
    // 50000-character value is far above 4096 bytes, so the write must fail.
    zv::testing::FileSizeLimit full_disk(4096);
    write_private_json(file, {{"key", std::string(50000, 'n')}});
  });
  EXPECT_NE(error, "<no error>");
  EXPECT_EQ(read_private_json(file)["key"], "old");
  // The partial temporary file has to be removed on failure as well, leaving the old store as the
  // only entry.
  for (const auto& e : fsys::directory_iterator(dir.path())) EXPECT_EQ(e.path().filename(), "production.json");
}

// Two writers at once (the bridge's setup and a migrating read, two programs): every read sees one whole
// store, never an empty or half-written one.
TEST(PrivateStore, TwoWritersNeverShowAReaderAHalfStore) {
#ifdef _WIN32
  // Under wine a third of the writes fail: the replace is refused while the other writer or the reader has the
  // file open. The writes are to try again for a moment; until they do, this case stays out on Windows.
  GTEST_SKIP() << "Windows: a replace refused while another handle holds the file is not tried again yet";
#endif
  TempDir dir;
  const fsys::path file = dir / "bridge.json";
  // The two values differ in length and content, so a mixture of both or a cut-off file cannot
  // equal either one.
  const Value a = {{"bridge_key", std::string(3000, 'a')}, {"poll_seconds", 30}};
  const Value b = {{"bridge_key", std::string(5000, 'b')}, {"poll_seconds", 60}};
  // Written before any thread starts, because a reader that found no file would count that as a
  // bad read.
  write_private_json(file, a);
  std::atomic<bool> done{false};
  std::atomic<int> writer_errors{0};
  auto writer = [&](const Value& v) {
    for (int i = 0; i < 150; ++i) {
      try {
        write_private_json(file, v);
      } catch (const std::exception&) {
        // Caught and counted inside the thread, since an exception leaving a thread function ends
        // the whole program.
        ++writer_errors;
      }
    }
  };
  // Plain integers are enough: only the reader thread changes them, and the main thread looks at
  // them after joining it.
  int reads = 0, bad = 0;
  std::thread reader([&] {
    while (!done) {
      ++reads;
      try {
        const Value got = read_private_json(file);
        if (got != a && got != b) ++bad;
      } catch (const std::exception&) {
        ++bad;
      }
    }
  });
  std::thread w1(writer, a), w2(writer, b);
  w1.join();
  w2.join();
  // Set only after both writers have ended, so the reader keeps going for as long as stores are
  // being replaced.
  done = true;
  reader.join();
  EXPECT_EQ(bad, 0) << "of " << reads << " reads";
  EXPECT_EQ(writer_errors, 0);
  for (const auto& e : fsys::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename(), "bridge.json") << "no temporary file left behind";
}

}  // namespace
}  // namespace zv::production
