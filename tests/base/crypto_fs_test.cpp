/*
 * Exercises hashing, random identifiers, strict base64, atomic saves and their leftovers, file
 * copies, folder walks, name mapping, a thread queue and a parallel loop. The file tests work on
 * real files in temporary folders and judge a save by what is on disk afterwards: the target's
 * text and the exact set of names beside it. Two of them stop a save at a chosen step through the
 * save-step hook. That hook outlives the call that sets it, so one test sets it only in a forked
 * child and the other clears it after each round.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string_view>
#include <set>
#include <string>
#include <stdexcept>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "zelvaro/concurrency/concurrency.h"
#include "zelvaro/crypto/crypto.h"
#include "zelvaro/fs/file_set.h"
#include "zelvaro/fs/fs.h"
#include "zelvaro/platform/files.h"
#include "zelvaro/testing/testing.h"

namespace fs = std::filesystem;

TEST(Crypto, Sha256KnownValues) {
  EXPECT_EQ(zv::crypto::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(zv::crypto::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  zv::testing::TempDir dir;
  zv::testing::write_text(dir / "f", "abc");
  EXPECT_EQ(zv::crypto::sha256_file_hex(dir / "f"), zv::crypto::sha256_hex("abc"));
  // A file that cannot be opened must raise an error, since a digest of nothing would look like a
  // valid result.
  EXPECT_THROW(zv::crypto::sha256_file_hex(dir / "missing"), std::system_error);
}

TEST(Crypto, RandomFormats) {
  std::string u = zv::crypto::uuid4();
  // An assertion that stops the test, because the indexes below would run past the end of a
  // shorter string.
  ASSERT_EQ(u.size(), 36u);
  // The groups are 8, 4, 4, 4 and 12 digits, so index 8+1+4+1 = 14 is the version digit. Index 19
  // opens the next group, whose top two bits are fixed to 10, which leaves 8, 9, a or b.
  EXPECT_EQ(u[14], '4');
  EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos);
  // The argument counts random bytes, not characters: 32 bytes are 256 bits, which need 43 base64
  // characters without padding, and 4 bytes give 8 hex digits.
  EXPECT_EQ(zv::crypto::random_token_urlsafe(32).size(), 43u);
  EXPECT_EQ(zv::crypto::random_hex(4).size(), 8u);
  EXPECT_NE(zv::crypto::uuid4(), u);
}

TEST(Crypto, StrictBase64) {
  // Lengths 0 to 6 pass through each padding case twice or more. The last value carries an
  // explicit length because it starts with a zero byte, at which a plain C string would end.
  for (const std::string& s :
       std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\0\xff\x10", 3)}) {
    auto d = zv::crypto::base64_decode_strict(zv::crypto::base64_encode(s));
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, s);
  }
  // Each text breaks one rule of the canonical form. "Zh==" is the subtle one: h is 33, binary
  // 100001, and its low four bits fall outside the single byte, so a lenient decoder would read it
  // as "f", just like "Zg==".
  for (const char* bad : {"Zg", "Zg=", "Zh==", "Z===", "Zm9v\n", "Zm 9v", "Zg==Zg==", "Zm9-", "=Zm9"})
    EXPECT_FALSE(zv::crypto::base64_decode_strict(bad)) << bad;
  // The bits 11111011 11111111 split into 62, 63 and 60 (the last filled with two zero bits),
  // which are '-', '_' and '8' in the URL alphabet.
  EXPECT_EQ(zv::crypto::base64url_encode_nopad("\xfb\xff"), "-_8");
}

TEST(Files, AtomicWriteReplacesAndKeepsTargetOnFailure) {
  zv::testing::TempDir dir;
  fs::path target = dir / "data.json";
  zv::fs::atomic_write(target, "one");
  zv::fs::AtomicWriteOptions keep_backup;
  keep_backup.backup_suffix = ".bak";
  // The target already exists here, so the backup must receive the text that is being replaced.
  zv::fs::atomic_write(target, "two", keep_backup);
  EXPECT_EQ(zv::fs::read_file(target), "two");
  EXPECT_EQ(zv::fs::read_file(dir / "data.json.bak"), "one");
  zv::fs::AtomicWriteOptions fixed_private;
  fixed_private.temp_name = "data.json.tmp";
  fixed_private.owner_only = true;
  // A file planted at the fixed temporary name as a second name of another file is never written through.
  zv::testing::write_text(dir / "victim", "ofiara");
  fs::create_hard_link(dir / "victim", dir / "data.json.tmp");
  zv::fs::atomic_write(target, "three", fixed_private);
  EXPECT_EQ(zv::fs::read_file(dir / "victim"), "ofiara");
  EXPECT_EQ(zv::fs::read_file(target), "three");
  // Removed so that the listing at the end holds only names the saves themselves produced.
  fs::remove(dir / "victim");
#ifndef _WIN32  // Windows keeps the owner's access in an access list; the platform tests check that
  // Masking with perms::all drops the set-id and sticky bits, so only the nine access bits are
  // compared.
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
#endif
  // A target that is a directory cannot be replaced: the write fails and leaves no temporary file.
  fs::create_directories(dir / "sub" / "x");
  EXPECT_THROW(zv::fs::atomic_write(dir / "sub", "data"), std::system_error);
  std::set<std::string> names;
  for (auto& e : fs::directory_iterator(dir.path())) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"data.json", "data.json.bak", "sub"}));
}

// Killed writes leave temporary files: those of this program's own naming left before this process started
// go; anything else (other names, files changed since, links and what they point at) stays.
TEST(Files, LeftoversOfKilledWritesAreRemoved) {
  zv::testing::TempDir dir;
  const auto before_start = zv::platform::process_start_time() - std::chrono::seconds(2);
  // A name qualifies only with exactly 16 lowercase hex digits between prefix and suffix. The rows
  // miss that by one digit either way, by upper case, by other text or by the leading dot; the
  // young row has a fitting name and is kept for its age alone.
  struct Case {
    const char* name;
    bool old;
    bool removed;
  } cases[] = {
      {".save-0123456789abcdef", true, true},   {".save-0123456789abcdef", false, false},
      {".save-0123456789abcde", true, false},   {".save-0123456789ABCDEF", true, false},
      {".save-notes.txt", true, false},         {"save-0123456789abcdef", true, false},
      {".save-0123456789abcdef0", true, false},
  };
  for (const auto& c : cases) {
    // A fresh folder for each row, as two rows share one name and differ only in age.
    zv::testing::TempDir sub;
    zv::testing::write_text(sub / c.name, "x");
    if (c.old) fs::last_write_time(sub / c.name, before_start);
    zv::fs::remove_leftovers(sub.path(), ".save-", "");
    EXPECT_EQ(fs::exists(sub / c.name), !c.removed) << c.name << (c.old ? " old" : " young");
  }
  ZV_LINUX_ONLY("symbolic links need a privilege on Windows");
  zv::testing::write_text(dir / "target.txt", "keep");
  fs::last_write_time(dir / "target.txt", before_start);
  fs::create_symlink(dir / "target.txt", dir / ".p.json.fedcba9876543210.tmp");
  // The link's name fits the pattern and the latest possible cutoff rules out its age, so being a
  // link is the only thing that can keep it.
  zv::fs::remove_leftovers(dir.path(), ".p.json.", ".tmp", fs::file_time_type::max());
  EXPECT_TRUE(fs::is_symlink(dir / ".p.json.fedcba9876543210.tmp"));
  EXPECT_EQ(zv::fs::read_file(dir / "target.txt"), "keep");
  zv::fs::remove_leftovers(dir / "missing", ".p.json.", ".tmp");  // a missing folder is fine
}

// A write killed at any step leaves its target old or new and nothing beside it that the sweep of its own
// leftovers does not remove: every name a save gives for a while is one of the names it sweeps.
TEST(Files, KilledWriteLeavesOnlyWhatItsSweepRemoves) {
#ifdef _WIN32
  GTEST_SKIP() << "fork";
#else
  for (const bool backup : {false, true}) {
    // The loop has no fixed end: it stops once the child finishes its save before reaching
    // crash_at, so steps added to a save are covered without changing the test.
    for (int crash_at = 1;; ++crash_at) {
      zv::testing::TempDir dir;
      const fs::path target = dir / "ustawienia.json";
      zv::fs::atomic_write(target, "stary");
      zv::fs::AtomicWriteOptions options;
      if (backup) options.backup_suffix = ".bak";
      // The hook is set in the child's copy of memory, so the parent's own saves in later rounds
      // run without it.
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        int seen = 0;
        zv::fs::detail::set_save_step_hook([&](std::string_view, const fs::path&) {
          // _exit runs no destructors, so the child neither tidies up its temporary file nor
          // deletes the folder the parent is about to inspect. Exit code 0 means stopped at the
          // step, 1 means the save completed, 2 means it threw.
          if (++seen == crash_at) ::_exit(0);
        });
        try {
          zv::fs::atomic_write(target, "nowy", options);
        } catch (...) {
          ::_exit(2);
        }
        ::_exit(1);  // the save ended before the crash point
      }
      int status = 0;
      ::waitpid(pid, &status, 0);
      ASSERT_TRUE(WIFEXITED(status)) << crash_at;
      ASSERT_NE(WEXITSTATUS(status), 2) << crash_at;
      if (WEXITSTATUS(status) == 1) {
        // Ending at crash_at means crash_at - 1 steps were seen. At least three are required, or a
        // hook that is not called would let the test pass without stopping anything.
        EXPECT_GT(crash_at, 3) << "no step seen";
        break;
      }
      const std::string text = zv::fs::read_file(target);
      EXPECT_TRUE(text == "stary" || text == "nowy") << crash_at;
      // Everything counts as left before a later start here.
      const fs::path dir_path = dir.path();
      // Two sweeps, because a save's short-lived names may end in .tmp or directly after the hex
      // digits.
      const auto sweep_all = [&] {
        const std::string prefix = ".ustawienia.json.";
        zv::fs::remove_leftovers(dir_path, prefix, ".tmp", fs::file_time_type::max());
        zv::fs::remove_leftovers(dir_path, prefix, "", fs::file_time_type::max());
      };
      sweep_all();
      std::set<std::string> names;
      for (auto& e : fs::directory_iterator(dir_path)) names.insert(e.path().filename().string());
      std::set<std::string> expected = {"ustawienia.json"};
      // Whether the backup exists yet depends on the step reached, so it is accepted when present
      // and not demanded.
      if (backup && names.count("ustawienia.json.bak") != 0) expected.insert("ustawienia.json.bak");
      EXPECT_EQ(names, expected) << (backup ? "backup, step " : "step ") << crash_at;
    }
  }
#endif
}

// A copy keeps the source's modification time; a copy that fails at any step (an unreadable source, a step
// of the save, a target that cannot be replaced) leaves the previous target whole and no temporary file.
TEST(Files, FailedCopyLeavesTheTargetAndNoTemporaryFile) {
  zv::testing::TempDir dir;
  zv::testing::write_text(dir / "source.pdf", "nowy");
  // Thirty hours back, so a copy stamped with the current time could not pass for one that kept
  // the source's time.
  const auto modified = fs::file_time_type::clock::now() - std::chrono::hours(30);
  fs::last_write_time(dir / "source.pdf", modified);
  fs::create_directories(dir / "out");
  zv::fs::copy_file_keep_mtime(dir / "source.pdf", dir / "out" / "kopia.pdf");
  EXPECT_EQ(zv::fs::read_file(dir / "out" / "kopia.pdf"), "nowy");
  // Both times are read back from disk, since a file system may store a coarser value than the one
  // set.
  EXPECT_EQ(fs::last_write_time(dir / "out" / "kopia.pdf"), fs::last_write_time(dir / "source.pdf"));

  // The target now differs from the source, so any part of a failed copy that got through would
  // show in its text.
  zv::testing::write_text(dir / "out" / "kopia.pdf", "stary");
  fs::create_directories(dir / "out" / "folder" / "inside");
  const auto only_targets = [&](const char* what) {
    std::set<std::string> names;
    for (auto& e : fs::directory_iterator(dir / "out")) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"kopia.pdf", "folder"})) << what;
    EXPECT_EQ(zv::fs::read_file(dir / "out" / "kopia.pdf"), "stary") << what;
  };
  EXPECT_ANY_THROW(zv::fs::copy_file_keep_mtime(dir / "missing.pdf", dir / "out" / "kopia.pdf"));
  only_targets("missing source");
  EXPECT_ANY_THROW(zv::fs::copy_file_keep_mtime(dir / "source.pdf", dir / "out" / "folder"));
  only_targets("target a folder");
  // The old text is expected even after a throw at the last steps listed. A step name that the
  // save does not report would cause no throw and fail the check below, so these strings must
  // match the names the save uses.
  for (const char* step : {"save-temp", "save-flush", "save-written", "save-renamed", "folder-flush"}) {
    // Clears the hook at the end of every round, however the round is left; otherwise the throwing
    // hook would reach saves in later tests.
    struct Guard {
      ~Guard() { zv::fs::detail::set_save_step_hook({}); }
    } guard;
    zv::fs::detail::set_save_step_hook([step](std::string_view now, const fs::path&) {
      if (now == step) throw std::runtime_error("brak miejsca");
    });
    EXPECT_THROW(zv::fs::copy_file_keep_mtime(dir / "source.pdf", dir / "out" / "kopia.pdf"), std::runtime_error)
        << step;
    only_targets(step);
  }
}

TEST(Files, WalkSkipsLinksAndSorts) {
  ZV_LINUX_ONLY("symbolic links need a privilege on Windows");
  zv::testing::TempDir dir;
  zv::testing::write_text(dir / "b/2.txt", "x");
  zv::testing::write_text(dir / "a.txt", "x");
  fs::create_directory_symlink(dir / "b", dir / "link");
  fs::create_symlink(dir / "a.txt", dir / "c.txt");
  auto files = zv::fs::walk_files(dir.path());
  // Following the links would add c.txt and a second 2.txt under link.
  ASSERT_EQ(files.size(), 2u);
  // Order goes by path, not by file name alone, which would put 2.txt first.
  EXPECT_EQ(files[0].filename(), "a.txt");
  EXPECT_EQ(files[1].filename(), "2.txt");
  // One byte against a limit of zero must throw, not return shortened text.
  EXPECT_THROW(zv::fs::read_file_limited(dir / "a.txt", 0), std::length_error);
  EXPECT_EQ(zv::fs::to_utf8(zv::fs::from_utf8("Dąb/ż.dxf")), "Dąb/ż.dxf");
}

// Only the part before the first dot counts, without regard to case or trailing spaces, and the
// underscore goes right after the device name: "NUL .txt" becomes "NUL_ .txt". COM and LPT are
// reserved with a single digit 1 to 9, so COM0 and COM10 stay as they are.
TEST(Files, DeviceNamesGetAFileOfTheirOwn) {
  struct Case {
    const char* name;
    const char* saved;
  } cases[] = {
      {"CON.nc", "CON_.nc"},
      {"con", "con_"},
      {"Aux.tar.gz", "Aux_.tar.gz"},
      {"NUL .txt", "NUL_ .txt"},
      {"prn", "prn_"},
      {"COM1.nc", "COM1_.nc"},
      {"com9", "com9_"},
      {"LPT1.pdf", "LPT1_.pdf"},
      {"lpt9.x", "lpt9_.x"},
      {"COM0.nc", "COM0.nc"},
      {"COM10.nc", "COM10.nc"},
      {"LPT.nc", "LPT.nc"},
      {"CONSOLE.nc", "CONSOLE.nc"},
      {"ICON.nc", "ICON.nc"},
      {"Bok_CON.nc", "Bok_CON.nc"},
      {".CON", ".CON"},
      {"", ""},
      {"ŁÓDŹ.nc", "ŁÓDŹ.nc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zv::fs::device_safe_name(c.name), c.saved) << c.name;
    // The two functions must agree: a name is reserved exactly when its safe form differs. The
    // std::string makes this a comparison of text, not of pointers.
    EXPECT_EQ(zv::fs::is_reserved_device_name(c.name), std::string(c.name) != c.saved) << c.name;
  }
}

// Polish letters reach the file system and come back whole (on Windows they pass no ANSI code page).
TEST(Files, PolishNamesKeepTheirLetters) {
  zv::testing::TempDir dir;
  const std::string folder = "Kuchnia_Łódź/NESTING/BIAŁY_18";
  fs::create_directories(dir.path() / zv::fs::from_utf8(folder));
  zv::fs::atomic_write(dir.path() / zv::fs::from_utf8(folder + "/Bok_lewy.dxf"), "x");
  zv::fs::write_file(dir.path() / zv::fs::from_utf8("DĄB_SONOMA_18.txt"), "y");
  std::vector<std::string> found;
  for (const auto& f : zv::fs::walk_files(dir.path()))
    found.push_back(zv::fs::to_utf8(f.lexically_relative(dir.path())));
  // The native separator is a wide character on Windows, hence the cast before it joins the UTF-8
  // text.
  const std::string sep(1, static_cast<char>(fs::path::preferred_separator));
  EXPECT_EQ(found, (std::vector<std::string>{"DĄB_SONOMA_18.txt", "Kuchnia_Łódź" + sep + "NESTING" + sep + "BIAŁY_18" +
                                                                      sep + "Bok_lewy.dxf"}));
  EXPECT_EQ(zv::fs::read_file(dir.path() / zv::fs::from_utf8(folder) / "Bok_lewy.dxf"), "x");
}

TEST(Concurrency, QueueHandsOverFromThreads) {
  zv::concurrency::Queue<int> q;
  {
    // The thread lives in an inner block so that it is finished before the queue is drained;
    // try_pop does not wait, and a producer still running would leave the sum short.
    zv::concurrency::NamedThread t("zelvaro-production-transfer", [&] {
      for (int i = 0; i < 100; ++i) q.push(i);
    });
    EXPECT_EQ(t.name(), "zelvaro-production-transfer");
  }
  int sum = 0;
  while (auto v = q.try_pop()) sum += *v;
  // 0 + 1 + ... + 99 = 99 * 100 / 2 = 4950, so a lost or repeated item would normally change the
  // sum.
  EXPECT_EQ(sum, 4950);
  EXPECT_FALSE(q.pop_for(std::chrono::milliseconds(1)));
}

// Every task runs exactly once, call after call on the kept helpers, from two callers at once and from inside
// a task; a task's exception reaches the caller after the others have run.
TEST(Concurrency, ParallelForRunsEveryTaskOnce) {
  // One atomic counter per index tells a skipped task (0) from a repeated one (2), which a single
  // total could hide.
  auto check = [](std::size_t count, unsigned threads) {
    std::vector<std::atomic<int>> runs(count);
    zv::concurrency::parallel_for(
        count, [&](std::size_t i) { ++runs[i]; }, threads);
    for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(runs[i].load(), 1) << count << " " << threads << " " << i;
  };
  for (int round = 0; round < 20; ++round) {
    for (std::size_t count : {0, 1, 3, 100}) {
      for (unsigned threads : {0u, 1u, 4u}) check(count, threads);
    }
  }
  {
    // This thread and the loop below call parallel_for at the same time, so tasks of one call must
    // not be mixed up with those of the other.
    zv::concurrency::NamedThread other("other-caller", [&] {
      for (int round = 0; round < 50; ++round) check(40, 0);
    });
    for (int round = 0; round < 50; ++round) check(40, 0);
  }
  std::atomic<int> inner{0};
  zv::concurrency::parallel_for(8,
                                [&](std::size_t) { zv::concurrency::parallel_for(5, [&](std::size_t) { ++inner; }); });
  // 8 outer tasks times 5 inner ones; a nested call that waited for helpers already busy with the
  // outer tasks could hang here.
  EXPECT_EQ(inner.load(), 40);
  std::atomic<int> ran{0};
  EXPECT_THROW(zv::concurrency::parallel_for(30,
                                             [&](std::size_t i) {
                                               // Counted before the throw, so the failing task is
                                               // included and the total must reach all 30.
                                               ++ran;
                                               if (i == 7) throw std::runtime_error("x");
                                             }),
               std::runtime_error);
  EXPECT_EQ(ran.load(), 30);
}
