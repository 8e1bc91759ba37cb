#pragma once

namespace zv::platform {

// Call after freeing a large value (a whole project, a plate) on the thread that made it. The C library may
// keep a great many small freed blocks apart and merge them all only on the next request for a large block,
// which then costs as much as the freeing did (tens of milliseconds at the document limits); this makes that
// request here, so the cost falls where the value was dropped and not on whatever runs next.
void merge_freed_memory();

}  // namespace zv::platform
