// The child of the process tests, the same program on every system. Its first argument is the mode:
//   args A B ...   prints each further argument on a line of its own, in brackets
//   cat            copies standard input to standard output
//   exit N TEXT    writes TEXT to standard error and exits with N
//   tree MARKER    starts a grandchild ("late MARKER"), prints "started" and sleeps a minute
//   late MARKER    sleeps two seconds, then creates the file MARKER
//   lines          reads standard input line by line through the console service, printing each in brackets
//   orphan MARKER  starts a child ("heir MARKER") that is to end with it, prints "started" and exits
//   heir MARKER    ties its life to the process that started it, then does as "late MARKER"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "zelvaro/fs/fs.h"
#include "zelvaro/platform/console.h"
#include "zelvaro/platform/paths.h"
#include "zelvaro/platform/process.h"

namespace {

int child_main(const std::vector<std::string>& args) {
  if (args.size() < 2) return 2;
  const std::string& mode = args[1];
  if (mode == "args") {
    for (std::size_t i = 2; i < args.size(); ++i) std::printf("[%s]\n", args[i].c_str());
    return 0;
  }
  if (mode == "cat") {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) std::fwrite(buf, 1, n, stdout);
    return 0;
  }
  if (mode == "exit" && args.size() >= 3) {
    if (args.size() >= 4) std::fputs(args[3].c_str(), stderr);
    return std::atoi(args[2].c_str());
  }
  if (mode == "tree" && args.size() >= 3) {
    zv::platform::SpawnSpec grandchild;
    grandchild.argv = {zv::fs::to_utf8(*zv::platform::executable_path()), "late", args[2]};
    zv::platform::Process::spawn(grandchild);
    std::printf("started\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
  }
  if (mode == "lines") {
    while (auto line = zv::platform::console::read_line()) std::printf("[%s]\n", line->c_str());
    return 0;
  }
  if (mode == "orphan" && args.size() >= 3) {
    zv::platform::SpawnSpec heir;
    heir.argv = {zv::fs::to_utf8(*zv::platform::executable_path()), "heir", args[2]};
    heir.ends_with_parent = true;
    zv::platform::Process::spawn(heir);
    std::printf("started\n");
    std::fflush(stdout);
    return 0;
  }
  if (mode == "heir" && args.size() >= 3) zv::platform::end_with_parent();
  if ((mode == "late" || mode == "heir") && args.size() >= 3) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::ofstream(zv::fs::from_utf8(args[2])) << "late\n";
    return 0;
  }
  return 2;
}

}  // namespace

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

// The C runtime splits the command line; the wide arguments keep every character.
int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(zv::fs::to_utf8(std::filesystem::path(argv[i])));
  return child_main(args);
}
#else
int main(int argc, char** argv) { return child_main(std::vector<std::string>(argv, argv + argc)); }
#endif
