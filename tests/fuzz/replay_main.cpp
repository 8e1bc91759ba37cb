// Runs one fuzz target once over every file of its seed corpus, so CI replays the corpus:
//   fuzz_replay <target> <file or folder>...
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include "fuzz_replay_targets.h"

int main(int argc, char** argv) {
  // Stays null both when no target name is given and when the name matches nothing, so one check
  // below handles both. The argc test in the loop condition keeps argv[1] from being read when it
  // is absent.
  const zv::fuzz::ReplayTarget* target = nullptr;
  for (std::size_t i = 0; argc > 1 && i < zv::fuzz::kReplayTargetCount; ++i) {
    if (std::strcmp(zv::fuzz::kReplayTargets[i].name, argv[1]) == 0) target = &zv::fuzz::kReplayTargets[i];
  }
  if (target == nullptr) {
    std::cerr << "usage: fuzz_replay <target> <file or folder>...\ntargets:";
    for (std::size_t i = 0; i < zv::fuzz::kReplayTargetCount; ++i) std::cerr << ' ' << zv::fuzz::kReplayTargets[i].name;
    std::cerr << '\n';
    return 2;
  }
  std::size_t count = 0;
  for (int i = 2; i < argc; ++i) {
    std::filesystem::path root(argv[i]);
    std::vector<std::filesystem::path> files;
    // A folder is walked to any depth and only regular files are taken; any other path is used as
    // given.
    if (std::filesystem::is_directory(root)) {
      for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        if (e.is_regular_file()) files.push_back(e.path());
    } else {
      files.push_back(root);
    }
    for (const auto& f : files) {
      std::ifstream in(f, std::ios::binary);
      // The extra parentheses around the first iterator keep this from being parsed as a function
      // declaration.
      std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // The result is ignored: a target reports a broken rule by aborting, which ends the whole
      // replay before the summary line is printed.
      target->run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
      ++count;
    }
  }
  std::cout << "replayed " << count << " inputs with " << target->name << "\n";
  return 0;
}
