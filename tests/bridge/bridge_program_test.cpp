// The real ZelvaroBridge program against a fake production service on 127.0.0.1.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <poll.h>
#include <pty.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <zelvaro/crypto/crypto.h>
#include <zelvaro/fs/fs.h>
#include <zelvaro/platform/paths.h>
#include <zelvaro/platform/process.h>
#include <zelvaro/production/private_store.h>
#include <zelvaro/testing/testing.h>

#include "bridge_fake.h"

namespace zv::testing {
namespace {

namespace fsys = std::filesystem;
using json::Value;

struct BridgeRun {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs the program to its end, with input as its standard input. Exceeding 60 seconds is recorded
// as a failure, but the result is still returned and the calling test goes on.
BridgeRun run_bridge(const std::vector<std::string>& args, const std::optional<std::string>& input = std::nullopt) {
  platform::SpawnSpec spec;
  spec.argv = {ZV_BRIDGE_EXE};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.stdin_data = input;
  auto r = platform::run(spec, std::chrono::seconds(60));
  EXPECT_FALSE(r.timed_out);
  return {r.exit_code, r.out, r.err};
}

fsys::path config_file() { return platform::user_data_dir() / "bridge.json"; }

// Writes plain JSON, without the protection that setup applies, and replaces whatever is there.
// The program accepts this form and protects it on its first read.
void write_config(const Value& config) {
  fsys::create_directories(platform::user_data_dir());
  write_text(config_file(), json::write(config));
}

Value config_for(const std::string& api, const fsys::path& out) {
  return Value{{"api_url", api}, {"bridge_key", BRIDGE_KEY}, {"output_directory", out.string()}, {"poll_seconds", 30}};
}

// The key must not appear in either stream, neither in a success message nor in an error.
void expect_no_secret(const BridgeRun& r) {
  EXPECT_EQ(r.out.find(BRIDGE_KEY), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find(BRIDGE_KEY), std::string::npos) << r.err;
}

// A bridge started in the background with its output in files, for Ctrl+C and resource-limit tests.
struct Background {
  // Stays above zero only while the child still has to be reaped; wait_exit() resets it so that
  // the destructor does not signal a process id that may have been reused.
  pid_t pid = -1;
  fsys::path out_file, err_file;
  // Write end of the child's standard input. Held open, it keeps a prompt waiting; closed, it
  // would give the prompt an end of input.
  int stdin_fd = -1;

  static Background start(const TempDir& dir, const std::vector<std::string>& args, long file_size_limit = -1) {
    Background b;
    b.out_file = dir / "stdout.txt";
    b.err_file = dir / "stderr.txt";
    std::vector<std::string> argv{ZV_BRIDGE_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    // These pointers lead into argv's strings, so argv must not change from here on. The array and
    // the two paths are prepared before the fork because allocating memory in the child is not
    // async-signal-safe.
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    const std::string out_path = b.out_file.string(), err_path = b.err_file.string();
    int in[2];
    if (::pipe(in) != 0) throw std::runtime_error("pipe");
    b.pid = ::fork();
    if (b.pid == 0) {  // only async-signal-safe calls until exec
      ::dup2(in[0], 0);
      ::close(in[1]);
      int o = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(o, 1);
      ::dup2(e, 2);
      if (file_size_limit >= 0) {
        ::signal(SIGXFSZ, SIG_IGN);  // writes past the limit fail with EFBIG, as on a full disk
        // The limit applies to each file the program writes, its redirected output included. Both
        // the limit and the ignored signal survive execv, so they act on the bridge itself.
        rlimit rl{static_cast<rlim_t>(file_size_limit), static_cast<rlim_t>(file_size_limit)};
        ::setrlimit(RLIMIT_FSIZE, &rl);
      }
      ::execv(cargv[0], cargv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    // Only the write end is kept; the child has its own copy of the read end.
    b.stdin_fd = in[1];
    return b;
  }
  // Gives an empty string while the file cannot be read, for example before the child has created
  // it.
  std::string out() const { return fs::try_read_file(out_file).value_or(""); }
  std::string err() const { return fs::try_read_file(err_file).value_or(""); }
  // Reads the whole output again every 50 ms, so text that arrived before the call is found too.
  // Returns false once the limit has passed.
  bool wait_for_output(const std::string& needle, std::chrono::seconds limit = std::chrono::seconds(20)) const {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (out().find(needle) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // Polls without blocking so that a hanging child cannot hang the test. A child ended by a signal
  // gives 128 plus its number, so SIGKILL gives 137. On timeout the result is -1 and pid is kept,
  // leaving the child to the destructor.
  int wait_exit(std::chrono::seconds limit = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  // Covers tests that leave early through a failed assertion: the child is killed and then reaped,
  // so it neither keeps running nor stays a zombie.
  ~Background() {
    if (stdin_fd >= 0) ::close(stdin_fd);
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

TEST(BridgeProgram, HelpAndCommandLineErrors) {
  BridgeRun help = run_bridge({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("Zelvaro Bridge — automatyczne programy CNC"), std::string::npos);
  EXPECT_NE(help.out.find("[-h] [--setup] [--once]"), std::string::npos);
  EXPECT_NE(help.out.find("Wykonaj jedną synchronizację"), std::string::npos);

  // Unknown arguments are collected and reported together, "--bogus plik", while the valid --once
  // is not among them.
  BridgeRun bad = run_bridge({"--once", "--bogus", "plik"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_NE(bad.err.find("usage:"), std::string::npos);
  EXPECT_NE(bad.err.find("--bogus plik"), std::string::npos);
  EXPECT_FALSE(fsys::exists(config_file())) << "nothing runs before the arguments are accepted";
}

TEST(BridgeProgram, SetupWritesProtectedConfigurationWithoutShowingTheKey) {
  TempDir dir;
  // "--set" is an unambiguous abbreviation of --setup; --once next to it runs no round.
  BridgeRun r = run_bridge({"--set", "--once"}, std::string("http://127.0.0.1:1/\n  ") + BRIDGE_KEY + "  \n" +
                                                    (dir / "cnc").string() + "\n15\n");
  ASSERT_EQ(r.code, 0) << r.err;
  expect_no_secret(r);
  EXPECT_NE(r.out.find("Konfiguracja Zelvaro Bridge"), std::string::npos);
  EXPECT_NE(r.out.find("Zapisano konfigurację: " + config_file().string()), std::string::npos);
  EXPECT_FALSE(fsys::exists(dir / "cnc")) << "setup neither creates nor checks the folder";

  // The stored file starts with the header line, and the key cannot be found in it as plain text.
  const std::string stored = read_text(config_file());
  EXPECT_EQ(stored.rfind("ZELVARO-DPAPI-V1\n", 0), 0u);
  EXPECT_EQ(stored.find(BRIDGE_KEY), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(config_file().c_str(), &st), 0);
  // Only the owner may read or write the file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const Value config = production::read_private_json(config_file());
  // Comparing the compact text also pins the field order and types. The spaces typed around the
  // key are gone, the trailing slash of the address is kept, and the interval is a number, not a
  // string.
  EXPECT_EQ(json::write(config, json::Layout::Compact), "{\"api_url\":\"http://127.0.0.1:1/\",\"bridge_key\":\"" +
                                                            std::string(BRIDGE_KEY) + "\",\"output_directory\":\"" +
                                                            (dir / "cnc").string() + "\",\"poll_seconds\":15}");
}

// A pseudo-terminal is needed because a pipe echoes nothing, so hiding the key could not be
// observed there. The master side receives prompts and echoed input alike, and seen collects both.
TEST(BridgeProgram, KeyTypedOnATerminalIsNotEchoed) {
  std::vector<std::string> argv{ZV_BRIDGE_EXE, "--setup"};
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::execv(cargv[0], cargv.data());
    ::_exit(127);
  }
  std::string seen;
  // Searches everything received so far, so each prompt needs text that has not appeared before.
  // The 100 ms poll lets the deadline be checked while the program is silent; a failed or empty
  // read means the other side has closed.
  auto read_until = [&](const std::string& needle) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (seen.find(needle) == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 100) > 0) {
        char buf[512];
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, static_cast<std::size_t>(n));
      }
    }
    return seen.find(needle) != std::string::npos;
  };
  // A failed assertion leaves only this lambda, not the test around it.
  auto type = [&](const std::string& line) {
    ASSERT_EQ(::write(master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  };
  ASSERT_TRUE(read_until("API ["));
  type("https://widoczny.example\n");
  // Waiting for the prompt matters: a key typed earlier could be echoed by the terminal before the
  // program has switched echo off.
  ASSERT_TRUE(read_until("Klucz Bridge z panelu kierownika: "));
  type(std::string(BRIDGE_KEY) + "\n");
  ASSERT_TRUE(read_until("Folder programów CNC"));
  type("/tmp/cnc-widoczny\n");
  ASSERT_TRUE(read_until("Odświeżanie"));
  // An empty line accepts the default interval.
  type("\n");
  EXPECT_TRUE(read_until("Zapisano konfigurację: "));
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Shows that echo was on for ordinary answers; without this, the missing key below would prove
  // nothing.
  EXPECT_NE(seen.find("https://widoczny.example"), std::string::npos) << "other answers are echoed";
  EXPECT_EQ(seen.find(BRIDGE_KEY), std::string::npos) << seen;
  // The hidden answer still has to arrive intact.
  EXPECT_EQ(production::read_private_json(config_file())["bridge_key"], BRIDGE_KEY);
}

TEST(BridgeProgram, SetupRefusalsWriteNothing) {
  struct Case {
    std::string input;
    std::string error;
  };
  // The cases are an empty key, an interval that is not a whole number, and input that ends before
  // the folder is given. The blank first line accepts the default address. Even with only the last
  // answer wrong, nothing may be saved.
  const Case cases[] = {
      {"\n\n\n\n", "[BŁĄD] Klucz Bridge jest wymagany."},
      {"\nklucz\n\npół minuty\n", "[BŁĄD] Nieprawidłowa liczba całkowita"},
      {"\nklucz\n", "[BŁĄD] Brak danych wejściowych"},
  };
  for (const auto& c : cases) {
    BridgeRun r = run_bridge({"--setup"}, c.input);
    EXPECT_EQ(r.code, 1) << c.input;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_FALSE(fsys::exists(config_file())) << c.input;
  }
}

TEST(BridgeProgram, FirstStartAsksForTheConfigurationAndRunsWithIt) {
  TempDir dir;
  BridgeService service;
  service.add("11", "2024/15", "Bok lewy.nc", "G0 X0 Y0\n");
  const fsys::path out = dir / "cnc";
  // With no configuration present, --once asks the setup questions first and then runs its round.
  // The slash in the order number becomes an underscore, so "2024/15" is one folder and not two
  // levels.
  BridgeRun r = run_bridge({"--once"}, service.url() + "\n" + BRIDGE_KEY + "\n" + out.string() + "\n\n");
  ASSERT_EQ(r.code, 0) << r.err;
  expect_no_secret(r);
  EXPECT_EQ(read_text(out / "2024_15" / "Bok lewy.nc"), "G0 X0 Y0\n");
  EXPECT_TRUE(fsys::exists(config_file()));
}

TEST(BridgeProgram, OnceDownloadsVerifiesAndWithdrawsPrograms) {
  TempDir dir;
  BridgeService service;
  service.add("1", "Z-100", "a.nc", "program A");
  service.add("2", "Z-200", "b.nc", "program B");
  const fsys::path out = dir / "cnc";
  // The extra slashes check that the address is joined cleanly; the recorded target further down
  // must still be /api/bridge/files.
  write_config(config_for(service.url() + "//", out));

  BridgeRun first = run_bridge({"--once"});
  ASSERT_EQ(first.code, 0) << first.err;
  expect_no_secret(first);
  // The exact comparison pins one line per program, in the order of the service's list.
  EXPECT_EQ(first.out, "[OK] Z-100 -> " + (out / "Z-100" / "a.nc").string() + "\n[OK] Z-200 -> " +
                           (out / "Z-200" / "b.nc").string() + "\n");
  EXPECT_EQ(read_text(out / "Z-200" / "b.nc"), "program B");
  EXPECT_TRUE(fsys::exists(out / ".zelvaro_bridge_manifest.json"));
  for (const auto& req : service.server.requests()) {
    if (req.path == "/api/bridge/files") {
      EXPECT_EQ(req.header("X-Bridge-Key"), BRIDGE_KEY);
      EXPECT_EQ(req.target, "/api/bridge/files");
    } else {
      EXPECT_FALSE(req.has_header("X-Bridge-Key")) << "downloads never carry the key";
    }
  }
  // The configuration was plain JSON: the first read protected it.
  EXPECT_EQ(read_text(config_file()).rfind("ZELVARO-DPAPI-V1\n", 0), 0u);

  // Taking the entry off the list is what makes the program outdated. The second round prints just
  // the removal, since the other program is unchanged.
  service.remove("2");
  BridgeRun second = run_bridge({"--once"});
  ASSERT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(second.out, "[USUNIĘTO] Nieaktualny program CNC: " + (out / "Z-200" / "b.nc").string() + "\n");
  EXPECT_FALSE(fsys::exists(out / "Z-200")) << "the emptied order folder is pruned";
  EXPECT_EQ(read_text(out / "Z-100" / "a.nc"), "program A");
  // The count covers both rounds, so one request means the second round used the file it already
  // had.
  EXPECT_EQ(service.server.count("GET", "/download/1"), 1u) << "an unchanged program is not fetched again";
}

// Links and second names of files planted in the output folder by someone else who can write there: nothing is
// written through them, an order folder or program that is a link is reported and left alone, and the other
// programs still arrive.
TEST(BridgeProgram, LinksPlantedInTheOutputFolderAreNeverWrittenThrough) {
  struct Case {
    const char* what;
    std::string link;          // relative to the output folder
    bool to_folder;            // the link points at a folder outside (else at a file outside)
    const char* reported;      // start of the error line, or "" when the round simply replaces the link
    bool second_name = false;  // a second name (hard link) of the file outside instead of a link
  };
  const Case cases[] = {
      {"temporary download file", "Z-1/a.nc.download", false, ""},
      {"manifest's temporary file", ".zelvaro_bridge_manifest.tmp", false, ""},
      {"temporary download file as a second name", "Z-1/a.nc.download", false, "", true},
      {"manifest's temporary file as a second name", ".zelvaro_bridge_manifest.tmp", false, "", true},
      {"program", "Z-1/a.nc", false, "[BŁĄD] Program "},
      {"order folder", "Z-1", true, "[BŁĄD] Folder zlecenia "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    BridgeService service;
    service.add("1", "Z-1", "a.nc", "program A");
    service.add("2", "Z-2", "b.nc", "program B");
    const fsys::path out = dir / "cnc";
    const fsys::path outside = dir / "elsewhere";
    fsys::create_directories(outside);
    write_text(outside / "victim.txt", "keep me");
    // The link's parent has to exist first: the order folder for "Z-1/a.nc", but only the output
    // folder for "Z-1" itself, which must stay free for the link.
    fsys::create_directories((out / c.link).parent_path());
    if (c.second_name) {
      // A hard link is an ordinary file to any check for symlinks, yet writing into it in place
      // would change victim.txt. The name has to be replaced, not opened and overwritten.
      fsys::create_hard_link(outside / "victim.txt", out / c.link);
    } else if (c.to_folder) {
      fsys::create_directory_symlink(outside, out / c.link);
    } else {
      fsys::create_symlink(outside / "victim.txt", out / c.link);
    }
    write_config(config_for(service.url(), out));

    BridgeRun r = run_bridge({"--once"});
    EXPECT_EQ(read_text(outside / "victim.txt"), "keep me");
    // Together with the count below, this shows that the outside folder holds its one original
    // file and that nothing was created through the link.
    EXPECT_EQ(fsys::directory_iterator(outside)->path().filename(), "victim.txt");
    EXPECT_EQ(std::distance(fsys::directory_iterator(outside), fsys::directory_iterator()), 1);
    EXPECT_EQ(read_text(out / "Z-2" / "b.nc"), "program B");
    if (*c.reported) {
      EXPECT_EQ(r.code, 1) << "a reported program fails the single round";
      EXPECT_EQ(r.err.rfind(c.reported, 0), 0u) << r.err;
      EXPECT_EQ(r.out.find("[OK] Z-1 "), std::string::npos) << r.out;
      // is_symlink looks at the name itself, so a folder or file put in the link's place would
      // fail here.
      EXPECT_TRUE(fsys::is_symlink(out / c.link)) << "left alone";
    } else {
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(read_text(out / "Z-1" / "a.nc"), "program A");
      // symlink_status does not follow links, so a dangling link left under the temporary name
      // would be noticed as well.
      EXPECT_FALSE(fsys::exists(fsys::symlink_status(out / "Z-1" / "a.nc.download")));
    }
  }
}

// Text from the service reaches the console with its control characters shown as escapes, so an order number
// or an error body cannot forge a line or drive the terminal; the manifest keeps the text as it came.
TEST(BridgeProgram, ServiceTextOnTheConsoleCannotForgeLinesOrDriveTheTerminal) {
  TempDir dir;
  BridgeService service;
  // Holds a line feed, an escape sequence, a carriage return and the two-byte form of U+009B.
  // Printed raw, the part after the line feed would look like a removal message of its own.
  const std::string order = "Z-1\n[USUNIĘTO] Nieaktualny program CNC: /etc/passwd\x1b[2J\r\xc2\x9b";
  service.add("1", order, "a.nc", "program A");
  const fsys::path out = dir / "cnc";
  write_config(config_for(service.url(), out));

  BridgeRun r = run_bridge({"--once"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("[OK] Z-1\\n[USUNIĘTO] Nieaktualny program CNC: /etc/passwd\\x1b[2J\\r\\x9b -> ", 0), 0u)
      << r.out;
  // The one line feed is the program's own line end, so the order number added no second line.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
  EXPECT_EQ(json::parse(read_text(out / ".zelvaro_bridge_manifest.json"))["files"]["1"]["order_no"], order);

  // The body of a failed list request takes another path to the console, the error stream, and
  // needs the same escaping.
  service.list_status = 500;
  service.list_body = "awaria\n[OK] fałszywy\x1b]0;tytuł\x07";
  r = run_bridge({"--once"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "[BŁĄD] Serwer Bridge: HTTP 500 awaria\\n[OK] fałszywy\\x1b]0;tytuł\\x07\n");
}

TEST(BridgeProgram, StartRefusalsEndWithExitCodeOne) {
  TempDir dir;
  struct Case {
    std::string config;
    std::string error;
  };
  const std::string out = (dir / "cnc").string();
  // The third case has no bridge_key either, yet the number is what gets reported: the interval is
  // read before the key is required. The last two carry the header of a protected file and fail at
  // different stages, decoding and decryption.
  const Case cases[] = {
      {"{\"output_directory\": \"" + out + "\"}", "[BŁĄD] Brak bridge_key w konfiguracji."},
      {"{\"bridge_key\": \"k\", \"output_directory\": \"\"}", "[BŁĄD] Brak output_directory w konfiguracji."},
      {"{\"output_directory\": \"" + out + "\", \"poll_seconds\": \"co minutę\"}", "[BŁĄD] Nieprawidłowa liczba"},
      {"[1, 2]", "[BŁĄD] Nieprawidłowy format danych produkcyjnych"},
      {"ZELVARO-DPAPI-V1\nAAAA\n", "[BŁĄD] Nieprawidłowe dane Base64"},
      {"ZELVARO-DPAPI-V1\nAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "[BŁĄD] Windows DPAPI odrzuciło dane produkcyjne"},
  };
  for (const auto& c : cases) {
    fsys::create_directories(platform::user_data_dir());
    write_text(config_file(), c.config);
    BridgeRun r = run_bridge({"--once"});
    EXPECT_EQ(r.code, 1) << c.config;
    // The error must open the error stream, and standard output must stay empty, so no round has
    // reported anything before the refusal.
    EXPECT_EQ(r.err.rfind(c.error, 0), 0u) << c.config << " -> " << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST(BridgeProgram, RejectedKeyReportsAndKeepsPrograms) {
  TempDir dir;
  BridgeService service;
  service.add("1", "Z", "a.nc", "A");
  const fsys::path out = dir / "cnc";
  write_config(config_for(service.url(), out));
  // This round puts the program on disk, so the rejected one has something to lose.
  ASSERT_EQ(run_bridge({"--once"}).code, 0);

  Value wrong = config_for(service.url(), out);
  wrong["bridge_key"] = "inny-klucz-1234";
  write_config(wrong);
  BridgeRun r = run_bridge({"--once"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.rfind("[BŁĄD] Serwer Bridge: HTTP 401 ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find("inny-klucz-1234"), std::string::npos);
  // A refused list must not be taken for an empty one; otherwise every program would count as
  // withdrawn and be deleted.
  EXPECT_EQ(read_text(out / "Z" / "a.nc"), "A");
}

TEST(BridgeProgram, CtrlCStopsThePollingLoop) {
  TempDir dir;
  BridgeService service;
  service.add("1", "Z", "a.nc", "A");
  write_config(config_for(service.url(), dir / "cnc"));
  auto bg = Background::start(dir, {});
  // This text closes the first round, so the signal below arrives in the pause and not in the
  // middle of a download.
  ASSERT_TRUE(bg.wait_for_output("Pobrano nowych/zaktualizowanych plików: 1\n")) << bg.out() << bg.err();
  EXPECT_EQ(bg.out().rfind("Zelvaro Bridge uruchomiony. Folder: " + (dir / "cnc").string() +
                               "\nOdświeżanie co 30 s. Ctrl+C kończy pracę.\n",
                           0),
            0u);
  ::kill(bg.pid, SIGINT);  // during the pause
  // Exit code 0 means the program handled the signal itself; ended by SIGINT, it would give 128 +
  // 2 = 130.
  EXPECT_EQ(bg.wait_exit(), 0);
  const std::string out = bg.out();
  // The closing message is 20 bytes long with its two line feeds, so this compares the very end of
  // the output.
  EXPECT_EQ(out.substr(out.size() - 20), "\nBridge zatrzymany.\n");
  EXPECT_EQ(bg.err(), "");
}

TEST(BridgeProgram, CtrlCAtASetupPromptWritesNothing) {
  TempDir dir;
  auto bg = Background::start(dir, {"--setup"});
  // Answers the address question and leaves the input open, so the program is still waiting for
  // the key when the signal comes.
  ASSERT_EQ(::write(bg.stdin_fd, "https://x\n", 10), 10);
  ASSERT_TRUE(bg.wait_for_output("Klucz Bridge z panelu kierownika: "));
  ::kill(bg.pid, SIGINT);
  EXPECT_EQ(bg.wait_exit(), 0);
  EXPECT_NE(bg.out().find("\nBridge zatrzymany.\n"), std::string::npos);
  EXPECT_FALSE(fsys::exists(config_file()));
}

TEST(BridgeProgram, FullDiskLeavesNoPartialProgramAndFetchesTheRest) {
  TempDir dir;
  BridgeService service;
  const fsys::path out = dir / "cnc";
  write_config(config_for(service.url(), out));
  service.add("1", "Z", "small.nc", "short");
  ASSERT_EQ(run_bridge({"--once"}).code, 0);

  // Replaces the entry in place with version 2, so the list order stays 1, 2, 3 and the oversized
  // program sits between two small ones.
  service.add("1", "Z", "small.nc", "short v2", 2);
  service.add("2", "Z", "big.nc", std::string(300000, 'x'));
  service.add("3", "Z", "other.nc", "other");
  // The limit of 100000 bytes per file stops the 300000-byte program and leaves room for the
  // others. It applies to this run alone.
  auto bg = Background::start(dir, {"--once"}, 100000);
  EXPECT_EQ(bg.wait_exit(), 1);
  EXPECT_NE(bg.err().find("[BŁĄD] "), std::string::npos);
  EXPECT_FALSE(fsys::exists(out / "Z" / "big.nc"));
  // The partly written temporary file must be gone too, not just absent under its final name.
  EXPECT_FALSE(fsys::exists(out / "Z" / "big.nc.download"));
  EXPECT_EQ(read_text(out / "Z" / "small.nc"), "short v2");
  // This program is listed after the one that failed, so its arrival shows that one failure does
  // not end the round.
  EXPECT_EQ(read_text(out / "Z" / "other.nc"), "other");

  // With room again, the next round fetches what is missing and nothing else.
  BridgeRun again = run_bridge({"--once"});
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.out, "[OK] Z -> " + (out / "Z" / "big.nc").string() + "\n");
}

}  // namespace
}  // namespace zv::testing
