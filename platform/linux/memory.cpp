#include "zelvaro/platform/memory.h"

#include <cstdlib>

namespace zv::platform {

// glibc keeps freed blocks of up to 128 bytes in "fast bins" of their heap, unmerged, until a request for a
// block of 1 KiB or more from that heap (the calling thread's) merges every one of them into the free lists;
// a free that leaves 64 KiB in one piece does the same. Until then, small requests sort the other free blocks
// one by one as well.
void merge_freed_memory() {
  void* volatile block = std::malloc(4096);  // volatile: the request must really be made
  std::free(block);
}

}  // namespace zv::platform
