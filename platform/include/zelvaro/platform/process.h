#pragma once
// Child processes, always started from an argument vector, never through a shell.
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::platform {

// Lets another thread end a run() early: stop() kills the child's whole process group (at once, or as soon
// as the child has started when it has not yet), and run() then returns with `stopped` set.
class RunStop {
 public:
  void stop();
  bool stopped() const;

 private:
  friend struct RunStopAccess;
  mutable std::mutex mutex_;
  int group_ = -1;  // while the child may be signalled
#ifdef _WIN32
  void* job_ = nullptr;  // the child's job object, while the child may be ended through it
#endif
  bool stopped_ = false;
};

struct SpawnSpec {
  // argv[0] is looked up in PATH when it has no "/". On Windows the words become one command line
  // (windows_command_line below) and the system looks the program up by its usual rules.
  std::vector<std::string> argv;
  std::optional<std::string> stdin_data;  // nullopt: /dev/null
  // Process::spawn: standard output and standard error both appended to this file (created 0600 when
  // missing); nowhere when empty.
  std::optional<std::filesystem::path> output_append;
  std::map<std::string, std::string> env_overrides;
  std::vector<std::string> env_remove;
  std::optional<std::filesystem::path> cwd;
  bool new_process_group = false;
  // Process::spawn: standard input stays an open pipe after `stdin_data` (if any) has been written; the
  // rest is given later with Process::finish_input.
  bool keep_stdin_open = false;
  // run(): a switch that ends the child's group from another thread.
  std::shared_ptr<RunStop> stop;
  // The child learns which process started it, so that end_with_parent can tie its life to that one.
  bool ends_with_parent = false;
};

// The program's own arguments (argv[0] first) as UTF-8. Windows hands `main` its arguments in the ANSI code
// page, which loses every letter outside it ("Łódź" arrives as "?\xf3d?"); there they are read from the
// program's wide command line instead. Elsewhere they are `argv` as it is.
std::vector<std::string> program_arguments(int argc, char** argv);

// One Windows command line for an argument vector, by the Microsoft C runtime convention: words are joined by
// one blank; a word that is empty or holds a blank or a tab is enclosed in double quotes; a double quote is
// written as a backslash and the quote, the backslashes directly before it doubled; backslashes at the end of a
// quoted word are doubled; every other backslash stays as it is.
std::string windows_command_line(const std::vector<std::string>& argv);

struct RunResult {
  int exit_code = -1;  // exit status, or 128 + signal
  bool timed_out = false;
  bool stopped = false;  // ended through SpawnSpec::stop
  std::string out;
  std::string err;
};

// Runs to completion (or the time-out, after which the child's group is killed; on Windows the child runs in a
// job object, and the job ends with everything in it), draining both pipes
// together. Once the child has ended, the pipes are read for at most `drain_after_exit` more, so a
// grandchild that keeps them open cannot hold the caller. Throws std::system_error when the program cannot
// be started.
RunResult run(const SpawnSpec& spec, std::chrono::milliseconds timeout = std::chrono::minutes(5),
              std::chrono::milliseconds drain_after_exit = std::chrono::seconds(5));

// Called early by a child started with SpawnSpec::ends_with_parent: the child then ends (by SIGTERM) when
// the process that started it ends, whatever way it ends (a crash and SIGKILL included), and at once when
// that one has gone already. A child that leads its own process group takes the group with it: a SIGTERM to
// it, from there or from anywhere else, is passed on to the whole group. Does nothing in any other process.
// The kernel ties the signal to the thread that started the child: children that are to end with the
// program are started from its main thread.
void end_with_parent();

// Runs the program of `argv` (argv[0] a full path) in place of this process: the same process id, standard
// streams, environment and process group. Returns only by throwing std::system_error when the program cannot
// be started. Windows has no such call: there the program runs as a child on this process's standard streams,
// and this process ends with the child's exit status.
[[noreturn]] void exec_in_place(const std::vector<std::string>& argv);

// A running child whose output goes to the given files (or nowhere).
class Process {
 public:
  Process() = default;
  Process(Process&& o) noexcept;
  Process& operator=(Process&& o) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();  // does not kill; reaps when already finished

  int pid() const { return pid_; }
  // nullopt while running, else the exit status (128 + signal for a signal).
  std::optional<int> poll();
  int wait();
  void terminate();  // SIGTERM (to the group when it has its own); Windows: ends the process (or its job)
  void kill();       // SIGKILL; Windows: as terminate

  // For a child started with keep_stdin_open: writes the rest of its input and closes its standard input.
  // Throws std::system_error when the input was closed already or cannot be written (the child has ended).
  void finish_input(std::string_view data);

  // Starts the child. With `stdin_data` the data is written to a pipe on the child's standard input,
  // which is then closed so that the child sees the end of its input; the call blocks for that write.
  // Throws std::system_error when the output file cannot be opened, the program cannot be started or the
  // input cannot be written (the child is then ended).
  static Process spawn(const SpawnSpec& spec);

 private:
  int pid_ = -1;
  bool group_ = false;
  int stdin_fd_ = -1;
  std::optional<int> status_;
#ifdef _WIN32
  void* process_ = nullptr;  // the process handle
  void* job_ = nullptr;      // its job object, for a child with a group of its own
  void* stdin_pipe_ = nullptr;
  void close_handles() noexcept;
#endif
};

}  // namespace zv::platform
