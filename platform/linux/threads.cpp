/*
 * Names the calling thread, cut to the 15 bytes Linux accepts, and turns SIGPIPE into ordinary
 * write errors.
 */
#include "zelvaro/platform/threads.h"

#include <pthread.h>
#include <csignal>
#include <string>

namespace zv::platform {

void set_current_thread_name(std::string_view name) {
  std::string n(name.substr(0, 15));
  pthread_setname_np(pthread_self(), n.c_str());
}

void ignore_sigpipe() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace zv::platform
