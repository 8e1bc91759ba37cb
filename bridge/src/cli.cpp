// Command line, interactive setup and start of the bridge.

#include "zelvaro/bridge/bridge.h"

#include <nlohmann/json.hpp>

#include <ostream>

#include <zelvaro/fs/fs.h>
#include <zelvaro/platform/console.h>
#include <zelvaro/platform/paths.h>
#include <zelvaro/production/private_store.h>
#include <zelvaro/text/utf8.h>

namespace zv::bridge {
namespace fsys = std::filesystem;
namespace console = platform::console;

namespace {

// setup and once may both be set; bridge_main then saves the configuration and returns without a
// round.
struct Options {
  bool setup = false;
  bool once = false;
  bool help = false;
  std::vector<std::string> unknown;
};

std::string usage(const std::string& prog) { return "usage: " + prog + " [-h] [--setup] [--once]\n"; }

std::string help_text(const std::string& prog) {
  return usage(prog) +
         "\n"
         "Zelvaro Bridge — automatyczne programy CNC\n"
         "\n"
         "options:\n"
         "  -h, --help  pokaż tę pomoc i zakończ\n"
         "  --setup     Skonfiguruj Bridge\n"
         "  --once      Wykonaj jedną synchronizację\n";
}

// args[0] is the program name and is skipped. Help returns at once, and bridge_main tests it
// first, so unknown arguments beside it go unreported.
Options parse(const std::vector<std::string>& args) {
  Options o;
  static const char* longs[] = {"--help", "--setup", "--once"};
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h") {
      o.help = true;
      return o;
    }
    std::vector<std::string> hits;
    // A long option may be shortened to a prefix: "--s" selects --setup. The size test keeps a
    // bare "--" from matching all three.
    if (a.size() > 2 && a.rfind("--", 0) == 0 && a.find('=') == std::string::npos) {
      for (const char* l : longs) {
        if (std::string(l).rfind(a, 0) == 0) hits.push_back(l);
      }
    }
    if (hits.size() != 1) {
      o.unknown.push_back(a);
      continue;
    }
    if (hits[0] == "--help") {
      o.help = true;
      return o;
    }
    if (hits[0] == "--setup") o.setup = true;
    if (hits[0] == "--once") o.once = true;
  }
  return o;
}

// End of input throws, while an empty line comes back as an empty string, which lets setup apply
// its default.
std::string ask(std::ostream& out, const std::string& prompt, bool secret = false) {
  out << prompt << std::flush;
  auto line = console::read_line(secret);
  if (!line) throw std::runtime_error("Brak danych wejściowych (koniec strumienia) przy pytaniu: " + prompt);
  return text::trim_unicode(*line);
}

void setup(std::ostream& out) {
  out << "Konfiguracja Zelvaro Bridge\n" << std::flush;
  std::string api = ask(out, "API [" + default_api() + "]: ");
  if (api.empty()) api = default_api();
  // The key is not shown while it is typed (when the input is a terminal).
  std::string key = ask(out, "Klucz Bridge z panelu kierownika: ", true);
  std::string folder = ask(out, "Folder programów CNC [" + default_output_directory() + "]: ");
  if (folder.empty()) folder = default_output_directory();
  std::string poll = ask(out, "Odświeżanie w sekundach [30]: ");
  if (poll.empty()) poll = "30";
  // Checked before the folder and file are written, so a missing key leaves an existing
  // configuration untouched.
  if (key.empty()) throw BridgeError("Klucz Bridge jest wymagany.");
  platform::create_private_dirs(platform::user_data_dir());
  // Text that does not convert throws here, before the file is written. The number is stored as
  // typed: 5 is saved as 5, and poll_interval raises it to 10 when the Bridge is built.
  const long long seconds = to_integer(json::Value(poll));
  json::Value config = json::Value::object();
  config["api_url"] = api;
  config["bridge_key"] = key;
  config["output_directory"] = folder;
  config["poll_seconds"] = seconds;
  production::write_private_json(config_path(), config);
  out << "Zapisano konfigurację: " << fs::to_utf8(fsys::absolute(config_path())) << '\n' << std::flush;
}

}  // namespace

int bridge_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const std::string prog = args.empty() ? std::string("ZelvaroBridge") : fs::to_utf8(fs::from_utf8(args[0]).filename());
  const Options opt = parse(args);
  if (opt.help) {
    out << help_text(prog) << std::flush;
    return 0;
  }
  if (!opt.unknown.empty()) {
    std::string list;
    for (const auto& u : opt.unknown) list += (list.empty() ? "" : " ") + u;
    err << usage(prog) << prog << ": error: nierozpoznane argumenty: " << list << '\n' << std::flush;
    return 2;
  }
  try {
    std::error_code ec;
    // A missing configuration starts the setup and then goes on to the rounds, whereas --setup
    // ends after saving. With the error code overload a failed check counts as no file instead of
    // throwing.
    if (opt.setup || !fsys::is_regular_file(config_path(), ec)) {
      setup(out);
      if (opt.setup) return 0;
    }
    const json::Value config = production::read_private_json(config_path());
    Bridge bridge(config, out, err);
    // A single round reports files that failed but were skipped through exit code 1, which scripts
    // can test.
    if (opt.once) {
      bridge.sync_once();
      // Ctrl+C after the round's last request still stops the program the usual way.
      if (console::interrupted()) throw console::Interrupted();
      return bridge.last_round_failures > 0 ? 1 : 0;
    }
    // run() handles BridgeError and std::system_error itself; other exceptions, such as the
    // std::runtime_error for a malformed manifest, end the loop and arrive below.
    bridge.run();
  } catch (const console::Interrupted&) {
    // Ctrl+C counts as a normal end, so the exit code is 0 even when it cuts a --once round short.
    out << "\nBridge zatrzymany.\n" << std::flush;
    return 0;
  } catch (const std::exception& e) {
    err << "[BŁĄD] " << text::visible_controls(e.what()) << '\n' << std::flush;
    return 1;
  }
  return 1;  // not reached: run() ends only by an exception
}

}  // namespace zv::bridge
