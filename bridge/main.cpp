/*
 * Readies process-wide state (signals, console encoding, interrupt handler, HTTP library) before
 * handing the command line to bridge_main, whose result becomes the exit code after both streams
 * are flushed.
 */
#include <iostream>
#include <string>
#include <vector>

#include <zelvaro/bridge/bridge.h>
#include <zelvaro/net/http_client.h>
#include <zelvaro/platform/console.h>
#include <zelvaro/platform/process.h>
#include <zelvaro/platform/threads.h>

int main(int argc, char** argv) {
  zv::platform::ignore_sigpipe();
  zv::platform::console::use_utf8_output();
  zv::platform::console::install_interrupt_handler();
  zv::net::HttpClient::global_init();
  const std::vector<std::string> args = zv::platform::program_arguments(argc, argv);
  int code = zv::bridge::bridge_main(args, std::cout, std::cerr);
  std::cout.flush();
  std::cerr.flush();
  return code;
}
