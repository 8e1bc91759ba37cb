#include "zelvaro/fs/scratch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "zelvaro/fs/fs.h"
#include "zelvaro/platform/process.h"
#include "zelvaro/testing/testing.h"

namespace zv::fs {
namespace {

namespace stdfs = std::filesystem;

// A program with a scratch space of its own in `root`, running until it is killed or told to end.
struct ScratchProgram {
  platform::Process process;
  stdfs::path unpacking;  // the folder it unpacked into

  ScratchProgram(const stdfs::path& root, const stdfs::path& output) {
    platform::SpawnSpec spec;
    spec.argv = {ZV_SCRATCH_CHILD_EXE, to_utf8(root)};
    spec.output_append = output;
    spec.keep_stdin_open = true;
    process = platform::Process::spawn(spec);
    for (int i = 0; i < 6000; ++i) {
      std::string text = stdfs::exists(output) ? testing::read_text(output) : std::string();
      if (const auto nl = text.find('\n'); nl != std::string::npos) {
        // Windows ends the printed line with CR LF.
        const std::size_t end = nl > 0 && text[nl - 1] == '\r' ? nl - 1 : nl;
        unpacking = from_utf8(text.substr(0, end));
        return;
      }
      if (process.poll()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the program did not start: " << (stdfs::exists(output) ? testing::read_text(output) : "");
  }
};

stdfs::path make_run_folder(const stdfs::path& root, const std::string& hex) {
  const stdfs::path folder = root / ("run-" + hex);
  testing::write_text(folder / "unpacking-1" / "main.py", "x");
  return folder;
}

// Two programs run in one scratch root; one is killed. The next start removes what the killed one left and
// nothing else: not the folder of the one still running, not its own, not folders of other names or links.
TEST(Scratch, TheNextStartRemovesWhatAKilledProgramLeftAndNothingElse) {
  testing::TempDir dir;
  const stdfs::path root = dir / "tmp";
  ScratchProgram running(root, dir / "running.txt");
  ScratchProgram killed(root, dir / "killed.txt");
  ASSERT_FALSE(killed.unpacking.empty());
  ASSERT_FALSE(running.unpacking.empty());
  killed.process.kill();
  killed.process.wait();
  ASSERT_TRUE(stdfs::exists(killed.unpacking / "main.py")) << "a kill leaves its folder";

  ScratchSpace mine(root);
  const stdfs::path own_unpacking = mine.make_folder("postprocessor-");
  testing::write_text(dir / "outside" / "keep.txt", "keep");
#ifndef _WIN32
  stdfs::create_directory_symlink(dir / "outside", root / "run-00112233445566ff");
#endif
  testing::write_text(root / "obcy" / "plik.txt", "x");
  testing::write_text(root / "run-0011223344556677x" / "plik.txt", "x");  // not a name a program gives
  testing::write_text(root / "run-0123456789abcdef", "a file");

  const auto started = stdfs::file_time_type::clock::now() + std::chrono::seconds(1);
  EXPECT_EQ(sweep_scratch(root, started), 1u);
  EXPECT_FALSE(stdfs::exists(killed.unpacking.parent_path()));
  EXPECT_TRUE(stdfs::exists(running.unpacking / "main.py")) << "held by a running program";
  EXPECT_TRUE(stdfs::is_directory(own_unpacking));
  EXPECT_EQ(testing::read_text(dir / "outside" / "keep.txt"), "keep");
#ifndef _WIN32
  EXPECT_TRUE(stdfs::is_symlink(root / "run-00112233445566ff"));
#endif
  EXPECT_TRUE(stdfs::exists(root / "obcy" / "plik.txt"));
  EXPECT_TRUE(stdfs::exists(root / "run-0011223344556677x" / "plik.txt"));
  EXPECT_TRUE(stdfs::is_regular_file(root / "run-0123456789abcdef"));

  // A free folder changed since the sweeping program started may belong to a program that has not locked it
  // yet: it stays until a later start.
  const stdfs::path young = make_run_folder(root, "a0a1a2a3a4a5a6a7");
  const auto made = stdfs::last_write_time(young);
  EXPECT_EQ(sweep_scratch(root, made), 0u);
  EXPECT_TRUE(stdfs::exists(young / "unpacking-1" / "main.py"));
  EXPECT_EQ(sweep_scratch(root, made + std::chrono::seconds(1)), 1u);
  EXPECT_FALSE(stdfs::exists(young));

  // A program that ends on its own removes its folder; the running one is ended so.
  running.process.finish_input("");
  EXPECT_EQ(running.process.wait(), 0);
  EXPECT_FALSE(stdfs::exists(running.unpacking.parent_path()));
  EXPECT_EQ(sweep_scratch(dir / "missing", started), 0u);
}

TEST(Scratch, ThisProcessWorksInItsOwnFolderUnderTheUserDataFolder) {
  const ScratchSpace& space = process_scratch();
  EXPECT_EQ(space.folder().parent_path(), scratch_root());
  EXPECT_EQ(&space, &process_scratch());
  const stdfs::path a = space.make_folder("postprocessor-");
  const stdfs::path b = space.make_folder("postprocessor-");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.parent_path(), space.folder());
#ifndef _WIN32
  EXPECT_EQ(stdfs::status(a).permissions() & stdfs::perms::all, stdfs::perms::owner_all);
#endif
  EXPECT_EQ(sweep_scratch(scratch_root(), stdfs::file_time_type::clock::now() + std::chrono::hours(1)), 0u)
      << "held while the process runs";
  EXPECT_TRUE(stdfs::exists(a));
  stdfs::remove_all(a);
  stdfs::remove_all(b);
}

}  // namespace
}  // namespace zv::fs
