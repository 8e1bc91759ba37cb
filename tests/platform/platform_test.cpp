#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <thread>

#include <csignal>

#include "zelvaro/platform/files.h"
#include "zelvaro/platform/paths.h"
#include "zelvaro/platform/process.h"
#include "zelvaro/testing/testing.h"

namespace fs = std::filesystem;
using namespace zv::platform;

TEST(Paths, UserDataFollowsLocalAppDataOrHome) {
  const std::string saved = getenv("LOCALAPPDATA");
  zv::testing::set_env("LOCALAPPDATA", "/x/local");
  EXPECT_EQ(user_data_dir(), fs::path("/x/local/ZELVARO"));
  EXPECT_EQ(cam_default_data_dir(), fs::path("/x/local/ZELVARO_CAM"));
  zv::testing::set_env("LOCALAPPDATA", "");  // empty counts as missing
  EXPECT_EQ(user_data_dir(), home_dir() / "ZELVARO");
  EXPECT_EQ(cam_default_data_dir(), home_dir() / ".local/share/ZELVARO_CAM");
  zv::testing::set_env("LOCALAPPDATA", saved);
  EXPECT_EQ(expand_home("~/a"), home_dir() / "a");
  EXPECT_EQ(expand_home("x/~"), fs::path("x/~"));
  // A folder offered to the user is one the system understands: "~" only where the program expands it.
  EXPECT_EQ(expand_home(offered_home_folder("ZELVARO_CNC")), home_dir() / "ZELVARO_CNC");
#ifdef _WIN32
  EXPECT_EQ(offered_home_folder("ZELVARO_CNC"), home_dir() / "ZELVARO_CNC");
  EXPECT_TRUE(offered_home_folder("ZELVARO_CNC").is_absolute());
#else
  EXPECT_EQ(offered_home_folder("ZELVARO_CNC"), fs::path("~/ZELVARO_CNC"));
#endif
  ASSERT_TRUE(executable_path());
  EXPECT_TRUE(executable_path()->is_absolute());
}

TEST(Paths, ProgramFileIsKnownByTheNamesOfItsSystem) {
  struct Case {
    const char* file;
    bool is_program;
  } cases[] = {
#ifdef _WIN32
      {"C:\\Program Files\\ZELVARO\\Zelvaro.exe", true},
      {"Zelvaro.exe", true},
      {"zelvaro.EXE", true},
      {"Zelvaro", false},
      {"Zelvaro.exe.bak", false},
      {"ZelvaroBridge.exe", false},
      {"Zelvar.exe", false},
#else
      {"/opt/zelvaro/Zelvaro", true}, {"Zelvaro", true},        {"zelvaro", false},
      {"Zelvaro.exe", false},         {"ZelvaroBridge", false}, {"Zelvar", false},
#endif
  };
  for (const auto& c : cases) EXPECT_EQ(is_program_file(fs::path(c.file), "Zelvaro"), c.is_program) << c.file;
}

TEST(Files, ExclusiveTempNeverReusesOrFollowsLinks) {
  ZV_LINUX_ONLY("symbolic links need a privilege on Windows");
  zv::testing::TempDir dir;
  auto a = create_exclusive_temp(dir.path(), ".x-", ".tmp");
  auto b = create_exclusive_temp(dir.path(), ".x-", ".tmp");
  EXPECT_NE(a.path, b.path);
  fs::create_symlink(dir / "elsewhere", dir / "trap");
  EXPECT_THROW(create_exclusive(dir / "trap"), std::system_error);
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
}

// Exclusive creation never opens anything that is already there: a regular file (also a second name of a file
// elsewhere) is refused and keeps its content, like a link is, whichever way the name is given.
TEST(Files, ExclusiveCreationRefusesEveryExistingName) {
  struct Existing {
    const char* what;
    std::function<void(const fs::path& name, const fs::path& victim)> make;
  };
  const Existing existing[] = {
      {"regular file", [](const fs::path& name, const fs::path&) { zv::testing::write_text(name, "stare"); }},
      {"second name of a file",
       [](const fs::path& name, const fs::path& victim) { fs::create_hard_link(victim, name); }},
#ifndef _WIN32  // the Windows runtime here cannot make symbolic links (an existing name is refused all the same)
      {"link to a file", [](const fs::path& name, const fs::path& victim) { fs::create_symlink(victim, name); }},
      {"dangling link", [](const fs::path& name,
                           const fs::path& victim) { fs::create_symlink(victim.parent_path() / "missing.txt", name); }},
#endif
  };
  struct Creator {
    const char* what;
    std::function<FileHandle(const fs::path& dir, const std::string& name)> create;
  };
  const Creator creators[] = {
      {"by path", [](const fs::path& dir, const std::string& name) { return create_exclusive(dir / name); }},
      {"in a folder",
       [](const fs::path& dir, const std::string& name) { return Folder::open(dir).create_exclusive(name); }},
  };
  for (const Creator& creator : creators) {
    for (const Existing& e : existing) {
      zv::testing::TempDir dir;
      fs::create_directories(dir / "elsewhere");
      const fs::path victim = dir / "elsewhere" / "victim.txt";
      zv::testing::write_text(victim, "ofiara");
      e.make(dir / "name", victim);
      const std::string before = fs::exists(dir / "name") ? zv::testing::read_text(dir / "name") : "";
      try {
        creator.create(dir.path(), "name");
        ADD_FAILURE() << creator.what << ", " << e.what << ": created";
      } catch (const std::system_error&) {
      }
      EXPECT_EQ(zv::testing::read_text(victim), "ofiara") << creator.what << ", " << e.what;
      if (!before.empty()) {
        EXPECT_EQ(zv::testing::read_text(dir / "name"), before) << creator.what << ", " << e.what;
      }
      EXPECT_FALSE(fs::exists(dir / "elsewhere" / "missing.txt")) << creator.what << ", " << e.what;
    }
    // A free name is created, empty.
    zv::testing::TempDir dir;
    EXPECT_TRUE(creator.create(dir.path(), "new").valid()) << creator.what;
    EXPECT_EQ(zv::testing::read_text(dir / "new"), "") << creator.what;
  }
}

TEST(Files, SecondNameOfAFileNeverReplacesAnythingNorNamesALink) {
  ZV_LINUX_ONLY("symbolic links need a privilege on Windows");
  zv::testing::TempDir dir;
  zv::testing::write_text(dir / "doc", "treść");
  const fs::path a = link_exclusive_temp(dir / "doc", dir.path(), ".b-");
  const fs::path b = link_exclusive_temp(dir / "doc", dir.path(), ".b-");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.filename().string().rfind(".b-", 0), 0u);
  EXPECT_EQ(zv::testing::read_text(a), "treść");
  EXPECT_EQ(fs::hard_link_count(dir / "doc"), 3u);
  fs::create_symlink(dir / "doc", dir / "link");
  EXPECT_THROW(link_exclusive_temp(dir / "link", dir.path(), ".b-"), std::system_error);
  EXPECT_THROW(link_exclusive_temp(dir / "missing", dir.path(), ".b-"), std::system_error);
  EXPECT_EQ(fs::hard_link_count(dir / "doc"), 3u);
}

// A text given in pieces is written whole and in order: more pieces than one system call takes, empty ones,
// and one far larger than the rest.
TEST(Files, GatheredWriteIsThePiecesJoined) {
  zv::testing::TempDir dir;
  std::vector<std::string> texts;
  for (int i = 0; i < 2500; ++i) texts.push_back(i % 7 == 0 ? std::string() : std::to_string(i) + ",");
  texts[1234] = std::string(3 << 20, 'x');
  std::vector<std::string_view> pieces(texts.begin(), texts.end());
  std::string joined;
  for (const auto& t : texts) joined += t;
  TempFile file = create_exclusive_temp(dir.path(), ".g-");
  write_all(file.handle, pieces);
  start_writeback(file.handle);
  start_writeback(file.handle, 4096, 1 << 20);  // a part of it
  start_writeback(file.handle, 0, 0);           // nothing
  flush_to_device(file.handle);
  file.handle.close();
  EXPECT_EQ(zv::testing::read_text(file.path), joined);
}

// A held file keeps its content readable after its name is gone (Linux); a missing name or a link holds
// nothing.
TEST(Files, HeldContentOutlivesItsName) {
  zv::testing::TempDir dir;
  zv::testing::write_text(dir / "doc", "treść");
  EXPECT_FALSE(hold_content(dir / "missing").valid());
#ifdef _WIN32
  EXPECT_FALSE(hold_content(dir / "doc").valid());
#else
  fs::create_symlink(dir / "doc", dir / "link");
  EXPECT_FALSE(hold_content(dir / "link").valid());
  FileHandle held = hold_content(dir / "doc");
  ASSERT_TRUE(held.valid());
  zv::testing::write_text(dir / "new", "nowa");
  replace_file(dir / "new", dir / "doc");
  char buf[16] = {};
  EXPECT_EQ(std::string(buf, read_some(held, buf, sizeof buf)), "treść");
#endif
}

// The lock shuts out another handle of this process and another process (util-linux flock, which exits 7
// here instead of waiting) until it is let go.
TEST(Files, FolderLockShutsOutEveryOtherHolderUntilLetGo) {
  zv::testing::TempDir dir;
  const std::vector<std::string> other_process = {"flock", "--nonblock",        "--conflict-exit-code",
                                                  "7",     dir.path().string(), "true"};
  FileHandle held = try_lock_folder(dir.path());
  ASSERT_TRUE(held.valid());
  EXPECT_FALSE(try_lock_folder(dir.path()).valid());
  EXPECT_FALSE(try_lock_folder(dir / "." / "").valid());  // the same folder by another spelling
#ifndef _WIN32
  EXPECT_EQ(zv::testing::run_command(other_process).exit_code, 7);
#endif
  held.close();
#ifndef _WIN32
  EXPECT_EQ(zv::testing::run_command(other_process).exit_code, 0);
#endif
  EXPECT_TRUE(try_lock_folder(dir.path()).valid());
  zv::testing::write_text(dir / "file", "");
  EXPECT_THROW(try_lock_folder(dir / "file"), std::system_error);
  EXPECT_THROW(try_lock_folder(dir / "missing"), std::system_error);
}

TEST(Process, RunCapturesOutputAndStatus) {
  ZV_LINUX_ONLY("uses the POSIX shell and tools");
  std::string input = "hello";
  auto r = zv::testing::run_command({"sh", "-c", "cat; echo err >&2; exit 3"}, &input);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "hello");
  EXPECT_EQ(r.err, "err\n");
  // Arguments are never interpreted by a shell.
  auto e = zv::testing::run_command({"echo", "$HOME; [x]"});
  EXPECT_EQ(e.out, "$HOME; [x]\n");
  SpawnSpec slow;
  slow.argv = {"sleep", "10"};
  auto t = run(slow, std::chrono::milliseconds(200));
  EXPECT_TRUE(t.timed_out);
  EXPECT_THROW(zv::testing::run_command({"/nonexistent/program"}), std::system_error);
}

TEST(Process, SpawnFeedsInputAndAppendsBothStreamsToOneFile) {
  ZV_LINUX_ONLY("uses the POSIX shell and tools");
  zv::testing::TempDir dir;
  const auto log = dir / "worker.log";
  SpawnSpec spec;
  spec.argv = {"sh", "-c", "cat; echo \" err\" >&2"};
  spec.output_append = log;
  for (const char* input : {"first", "second"}) {
    spec.stdin_data = input;
    // The child sees the end of its input, or `cat` would never end.
    EXPECT_EQ(Process::spawn(spec).wait(), 0);
  }
  EXPECT_EQ(zv::testing::read_text(log), "first err\nsecond err\n");
  EXPECT_EQ(std::filesystem::status(log).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The log is never written through a link planted in its place.
  const auto target = dir / "elsewhere";
  zv::testing::write_text(target, "");
  std::filesystem::create_symlink(target, dir / "linked.log");
  spec.output_append = dir / "linked.log";
  EXPECT_THROW(Process::spawn(spec), std::system_error);
  EXPECT_EQ(zv::testing::read_text(target), "");
}

TEST(Process, InputKeptOpenIsFinishedLaterOnce) {
  ZV_LINUX_ONLY("uses the POSIX tools cat and true");
#ifndef _WIN32
  std::signal(SIGPIPE, SIG_IGN);
#endif
  zv::testing::TempDir dir;
  SpawnSpec spec;
  spec.argv = {"cat"};
  spec.output_append = dir / "out.txt";
  spec.stdin_data = "first ";
  spec.keep_stdin_open = true;
  Process cat = Process::spawn(spec);
  // Still waiting for the rest of its input.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(cat.poll());
  // A moved process keeps the input.
  Process moved = std::move(cat);
  moved.finish_input("second");
  EXPECT_EQ(moved.wait(), 0);
  EXPECT_EQ(zv::testing::read_text(dir / "out.txt"), "first second");
  EXPECT_THROW(moved.finish_input("again"), std::system_error);

  // A child that has ended without reading: the write fails instead of killing the caller.
  spec.argv = {"true"};
  spec.stdin_data.reset();
  Process gone = Process::spawn(spec);
  gone.wait();
  EXPECT_THROW(gone.finish_input(std::string(1 << 20, 'x')), std::system_error);
}

TEST(Process, GrandchildHoldingThePipesCannotHoldTheCaller) {
  ZV_LINUX_ONLY("uses the POSIX shell and tools");
  // The child ends at once; a grandchild that left the group keeps both pipes open for a minute.
  SpawnSpec leaves;
  leaves.argv = {"sh", "-c", "setsid sleep 60 & echo done; exit 4"};
  auto start = std::chrono::steady_clock::now();
  auto r = run(leaves, std::chrono::seconds(30), std::chrono::milliseconds(300));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.out, "done\n");
  // A hanging child whose own child holds the pipes: the whole group dies at the time-out, and what was
  // printed before is kept.
  SpawnSpec hangs;
  hangs.argv = {"sh", "-c", "echo started; sleep 60 & sleep 60"};
  start = std::chrono::steady_clock::now();
  auto h = run(hangs, std::chrono::milliseconds(300), std::chrono::milliseconds(300));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(h.timed_out);
  EXPECT_EQ(h.out, "started\n");
}
