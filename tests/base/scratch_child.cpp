// A program that works in a scratch space the way the desktop program does: it takes its own folder in the
// scratch root given as its argument, unpacks something into a folder inside it, prints that folder and
// waits until it is killed or its standard input ends.
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

#include "zelvaro/fs/fs.h"
#include "zelvaro/fs/scratch.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  try {
    zv::fs::ScratchSpace space(zv::fs::from_utf8(argv[1]));
    const auto unpacking = space.make_folder("unpacking-");
    zv::fs::write_file(unpacking / "main.py", "x = 1\n");
    std::cout << zv::fs::to_utf8(unpacking) << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
