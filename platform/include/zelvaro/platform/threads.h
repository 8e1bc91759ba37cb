#pragma once
#include <string>
#include <string_view>

namespace zv::platform {

// Names the calling thread for debuggers and system tools (cut to what the system allows).
void set_current_thread_name(std::string_view name);
// Ignores SIGPIPE for the whole process (writes to closed sockets return an error instead).
void ignore_sigpipe();

}  // namespace zv::platform
