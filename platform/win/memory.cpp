#include "zelvaro/platform/memory.h"

namespace zv::platform {

// The Windows heap leaves no merging of this kind for a later request.
void merge_freed_memory() {}

}  // namespace zv::platform
