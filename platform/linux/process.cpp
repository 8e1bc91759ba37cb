/*
 * Starts child processes with posix_spawn and follows them to their end, in two ways. run() puts
 * the child in its own group, feeds its stdin and collects its output in one poll loop, and
 * returns when the child is reaped, killing the group on a timeout or a RunStop. Process::spawn()
 * instead returns an object through which the owner polls, waits and signals. Both go through
 * start(), which sets up descriptors, signals and environment. end_with_parent() is the child's
 * half of ends_with_parent and reads the parent id that build_env() passed on.
 */
#include "zelvaro/platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <system_error>

extern char** environ;

namespace zv::platform {

namespace {

// A child ended by a signal gives 128 plus the signal number, as in a shell: SIGKILL (9) becomes
// 137.
int decode_status(int st) {
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return -1;
}

// Where a child started with SpawnSpec::ends_with_parent finds the id of the process that started it.
constexpr const char* kParentVariable = "ZELVARO_PARENT_PID";

// Keys to be overridden are dropped from the inherited entries first, so none appears twice;
// env_remove affects inherited entries alone, so a key in both lists ends up set. An inherited
// parent id is dropped as well, since it names this process's parent and not the child's.
std::vector<std::string> build_env(const SpawnSpec& spec) {
  std::vector<std::string> env;
  std::set<std::string> drop(spec.env_remove.begin(), spec.env_remove.end());
  for (const auto& [k, v] : spec.env_overrides) drop.insert(k);
  drop.insert(kParentVariable);
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    std::string key = entry.substr(0, entry.find('='));
    if (!drop.count(key)) env.push_back(entry);
  }
  for (const auto& [k, v] : spec.env_overrides) env.push_back(k + "=" + v);
  if (spec.ends_with_parent) env.push_back(std::string(kParentVariable) + "=" + std::to_string(::getpid()));
  return env;
}

// Set by end_with_parent() before it installs the handler that reads it.
volatile sig_atomic_t leads_group = 0;

// SIGTERM of a process that leads its group ends the whole group; the handler runs once (SA_RESETHAND), so
// the signal it sends itself then ends it by the default action. A process in another's group sends it to
// itself alone: the handler has taken the first one, which would otherwise leave it running.
void end_group(int) {
  if (leads_group)
    ::kill(0, SIGTERM);
  else
    ::raise(SIGTERM);
}

// O_CLOEXEC keeps both ends out of children that other threads start meanwhile; the dup onto 0, 1
// or 2 yields a descriptor without the flag. An end that was closed or handed over must be set to
// -1, or the destructor closes that number again.
struct Pipe {
  int r = -1, w = -1;
  Pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    r = fds[0];
    w = fds[1];
  }
  ~Pipe() {
    if (r >= 0) ::close(r);
    if (w >= 0) ::close(w);
  }
};

// Writes all of `data` (SIGPIPE is ignored by every process of the program, so a closed pipe is EPIPE).
void write_all(int fd, std::string_view data) {
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t w = ::write(fd, data.data() + off, data.size() - off);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) throw std::system_error(errno, std::generic_category(), "stdin");
    off += static_cast<std::size_t>(w);
  }
}

// Starts the child; in/out/err are descriptors to dup onto 0/1/2 (-1 = /dev/null).
pid_t start(const SpawnSpec& spec, int in, int out, int err) {
  if (spec.argv.empty()) throw std::system_error(EINVAL, std::generic_category(), "empty argument vector");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  auto map_fd = [&](int fd, int target, int flags) {
    if (fd >= 0)
      posix_spawn_file_actions_adddup2(&fa, fd, target);
    else
      posix_spawn_file_actions_addopen(&fa, target, "/dev/null", flags, 0);
  };
  map_fd(in, 0, O_RDONLY);
  map_fd(out, 1, O_WRONLY);
  map_fd(err, 2, O_WRONLY);
  // File actions run in the order they were added, so this must follow the dups, whose sources are
  // closed here too.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  if (spec.cwd) posix_spawn_file_actions_addchdir_np(&fa, spec.cwd->c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Ignored signals and the signal mask survive an exec; without the reset the child would go on
  // ignoring SIGPIPE as this program does.
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  sigset_t def, mask;
  sigemptyset(&def);
  sigaddset(&def, SIGPIPE);
  sigaddset(&def, SIGINT);
  sigaddset(&def, SIGTERM);
  sigemptyset(&mask);
  posix_spawnattr_setsigdefault(&attr, &def);
  posix_spawnattr_setsigmask(&attr, &mask);
  if (spec.new_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // 0 makes the child's own pid the group id, which is why kill(-pid) reaches the child and
    // those of its descendants that stay in the group.
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);
  std::vector<char*> argv;
  for (const auto& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // envp points into these strings and argv into spec, so both must stay unchanged until the spawn
  // call is over.
  std::vector<std::string> env = build_env(spec);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // posix_spawnp() returns its error code and does not report it through errno.
  if (rc != 0) throw std::system_error(rc, std::generic_category(), spec.argv[0]);
  return pid;
}

}  // namespace

// run()'s side of a RunStop: the group is known to the switch only between the start and the reaping of the
// child, so a stop never signals a group id that the system may have given to someone else.
struct RunStopAccess {
  // A stop() that came before the start had no group to signal, so its kill is made up for here.
  static void attach(RunStop& s, int group) {
    std::lock_guard lock(s.mutex_);
    if (s.stopped_)
      ::kill(-group, SIGKILL);
    else
      s.group_ = group;
  }
  template <class Reap>
  static void reap_detached(RunStop* s, Reap&& reap) {
    if (!s) {
      reap();
      return;
    }
    // The lock is held during waitpid, and stop() waits for it that long. run() therefore reaps
    // without WNOHANG only straight after a SIGKILL.
    std::lock_guard lock(s->mutex_);
    if (reap()) s->group_ = -1;
  }
};

void RunStop::stop() {
  std::lock_guard lock(mutex_);
  // Nothing here clears the flag: a run() started later with the same switch is killed in
  // attach().
  stopped_ = true;
  if (group_ > 0) ::kill(-group_, SIGKILL);
}

bool RunStop::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

RunResult run(const SpawnSpec& spec, std::chrono::milliseconds timeout, std::chrono::milliseconds drain_after_exit) {
  Pipe out, err;
  std::optional<Pipe> in;
  if (spec.stdin_data) in.emplace();
  SpawnSpec s = spec;
  s.new_process_group = true;
  pid_t pid = start(s, in ? in->r : -1, out.w, err.w);
  if (spec.stop) RunStopAccess::attach(*spec.stop, pid);
  ::close(out.w);
  // With a write end still open in this process, the pipe would never report end of file.
  out.w = -1;
  ::close(err.w);
  err.w = -1;
  std::size_t in_off = 0;
  if (in) {
    ::close(in->r);
    in->r = -1;
    // A child may fill its output pipe before it reads its input; a blocking write here would then
    // leave both sides waiting for each other.
    fcntl(in->w, F_SETFL, O_NONBLOCK);
    // Empty input still means a pipe, closed at once, so that the child reads end of file.
    if (spec.stdin_data->empty()) {
      ::close(in->w);
      in->w = -1;
    }
  }
  RunResult res;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Once the child has ended (by itself or killed), what is left in the pipes is read for a bounded time
  // only: a grandchild may still hold them open.
  std::optional<std::chrono::steady_clock::time_point> drain_until;
  bool reaped = false;
  int st = 0;
  bool out_open = true, err_open = true;
  char buf[65536];
  auto reap = [&](int flags) {
    if (reaped) return;
    RunStopAccess::reap_detached(spec.stop.get(), [&] {
      pid_t got;
      while ((got = ::waitpid(pid, &st, flags)) < 0 && errno == EINTR) {
      }
      if (got == pid) reaped = true;
      return reaped;
    });
    // The drain time counts from the first successful reap and is not extended by later output.
    if (reaped && !drain_until) drain_until = std::chrono::steady_clock::now() + drain_after_exit;
  };
  while (out_open || err_open || (in && in->w >= 0)) {
    auto now = std::chrono::steady_clock::now();
    if (!reaped && now >= deadline) {
      res.timed_out = true;
      ::kill(-pid, SIGKILL);
      reap(0);
      // A killed child takes no more input; the loop goes on only for the output left in the
      // pipes.
      if (in && in->w >= 0) {
        ::close(in->w);
        in->w = -1;
      }
      continue;
    }
    if (drain_until && now >= *drain_until) break;
    auto until = drain_until ? *drain_until : deadline;
    // While the child runs, wake up now and then to notice its end even when a grandchild keeps the
    // pipes open.
    auto slice = std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::milliseconds(200));
    // The cast cuts off fractions, so one is added: 0.4 ms left gives 1 and not a busy loop with
    // 0; a full slice gives 201.
    int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(slice).count()) + 1;
    pollfd fds[3];
    int n = 0;
    int idx_out = -1, idx_err = -1, idx_in = -1;
    if (out_open) {
      fds[n] = {out.r, POLLIN, 0};
      idx_out = n++;
    }
    if (err_open) {
      fds[n] = {err.r, POLLIN, 0};
      idx_err = n++;
    }
    if (in && in->w >= 0) {
      fds[n] = {in->w, POLLOUT, 0};
      idx_in = n++;
    }
    int pr = ::poll(fds, static_cast<nfds_t>(n), ms);
    if (pr < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (pr == 0) {
      // Short of a timeout, the child's end is looked for only when no pipe has anything to
      // report, so the drain time does not start while output keeps coming.
      reap(WNOHANG);
      continue;
    }
    auto drain = [&](int idx, int fd, std::string& dst, bool& open) {
      // A hangup also leads to a read: bytes still in the pipe come first, and only a read of 0
      // marks it as closed. One read per pass lets both outputs and the input take turns.
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t got = ::read(fd, buf, sizeof buf);
      if (got > 0)
        dst.append(buf, static_cast<std::size_t>(got));
      else if (got == 0 || errno != EINTR)
        open = false;
    };
    drain(idx_out, out.r, res.out, out_open);
    drain(idx_err, err.r, res.err, err_open);
    if (idx_in >= 0 && (fds[idx_in].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const std::string& data = *spec.stdin_data;
      ssize_t w = ::write(in->w, data.data() + in_off, data.size() - in_off);
      if (w > 0) in_off += static_cast<std::size_t>(w);
      // A child may close its stdin before reading everything (EPIPE); the rest then counts as
      // sent and the run goes on.
      if (w < 0 && errno != EAGAIN && errno != EINTR) in_off = data.size();
      if (in_off >= data.size()) {
        ::close(in->w);
        in->w = -1;
      }
    }
    if (!(out_open || err_open)) break;
  }
  // The pipes closed first: the child is ending; past the deadline it is killed with its group.
  while (!reaped) {
    reap(WNOHANG);
    if (reaped) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      res.timed_out = true;
      ::kill(-pid, SIGKILL);
      reap(0);
      break;
    }
    ::usleep(20000);
  }
  res.exit_code = decode_status(st);
  // Also true if the switch was thrown after the child had ended by itself.
  res.stopped = spec.stop && spec.stop->stopped();
  return res;
}

// The source loses its pid and descriptor, so its destructor neither closes the pipe nor reaps the
// child.
Process::Process(Process&& o) noexcept : pid_(o.pid_), group_(o.group_), stdin_fd_(o.stdin_fd_), status_(o.status_) {
  o.pid_ = -1;
  o.stdin_fd_ = -1;
}

Process& Process::operator=(Process&& o) noexcept {
  if (this != &o) {
    if (stdin_fd_ >= 0) ::close(stdin_fd_);
    pid_ = o.pid_;
    group_ = o.group_;
    stdin_fd_ = o.stdin_fd_;
    status_ = o.status_;
    o.pid_ = -1;
    o.stdin_fd_ = -1;
  }
  return *this;
}

// Does not wait for the child or end it: one that is still running goes on, one that has ended is
// reaped by the poll.
Process::~Process() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  if (pid_ > 0 && !status_) poll();
}

void Process::finish_input(std::string_view data) {
  if (stdin_fd_ < 0) throw std::system_error(EBADF, std::generic_category(), "stdin");
  const int fd = stdin_fd_;
  // Given up before the write, so the pipe is closed exactly once whether the write succeeds or
  // throws, and a second call gets EBADF. The close is what gives the child end of file.
  stdin_fd_ = -1;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  write_all(fd, data);
}

Process Process::spawn(const SpawnSpec& spec) {
  int out = -1;
  if (spec.output_append) {
    // stdout and stderr share this descriptor, and O_APPEND puts each write at the current end of
    // the file. A symbolic link as the last path component is refused; 0600 applies only to a file
    // created here.
    out = ::open(spec.output_append->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0) throw std::system_error(errno, std::generic_category(), spec.output_append->string());
  }
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } out_closer{out};
  std::optional<Pipe> in;
  if (spec.stdin_data || spec.keep_stdin_open) in.emplace();
  Process p;
  p.pid_ = start(spec, in ? in->r : -1, out, out);
  p.group_ = spec.new_process_group;
  if (in) {
    ::close(in->r);
    // If this process kept a read end, a write to a child that is gone could block on a full pipe
    // and would not fail with EPIPE.
    in->r = -1;
    try {
      // Blocks until the child has read all but what the pipe can hold. On failure the child is
      // killed and reaped, because the caller gets no Process to do it with.
      write_all(in->w, spec.stdin_data ? std::string_view(*spec.stdin_data) : std::string_view());
    } catch (const std::system_error&) {
      p.kill();
      p.wait();
      throw;
    }
    if (spec.keep_stdin_open) {
      // The Process owns the write end from here on; otherwise it is closed on return and the
      // child reads end of file.
      p.stdin_fd_ = in->w;
      in->w = -1;
    }
  }
  return p;
}

std::optional<int> Process::poll() {
  // waitpid hands out a child's status once, so it is kept, and the pid is not asked about again.
  if (status_ || pid_ <= 0) return status_;
  int st = 0;
  pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == pid_) status_ = decode_status(st);
  return status_;
}

// Gives -1 when there is no child or waitpid fails; an interrupted wait is resumed.
int Process::wait() {
  if (status_ || pid_ <= 0) return status_.value_or(-1);
  int st = 0;
  while (::waitpid(pid_, &st, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  status_ = decode_status(st);
  return *status_;
}

void end_with_parent() {
  const char* given = std::getenv(kParentVariable);
  // Converted before unsetenv(), as the pointer leads into the environment. A missing variable or
  // one without a number gives 0, and the process is left as it was.
  const long parent = given ? std::strtol(given, nullptr, 10) : 0;
  ::unsetenv(kParentVariable);
  if (parent <= 0) return;
  leads_group = ::getpgrp() == ::getpid() ? 1 : 0;
  struct sigaction action {};
  action.sa_handler = end_group;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  ::sigaction(SIGTERM, &action, nullptr);
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // The parent may have gone before the death signal was asked for.
  if (::getppid() != static_cast<pid_t>(parent)) ::raise(SIGTERM);
}

std::vector<std::string> program_arguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  return args;
}

// Returns only by throwing. Unlike start(), it takes argv[0] as a path without searching PATH, and
// open descriptors without O_CLOEXEC carry over to the new program.
void exec_in_place(const std::vector<std::string>& argv) {
  if (argv.empty()) throw std::system_error(EINVAL, std::generic_category(), "exec");
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execv(args[0], args.data());
  throw std::system_error(errno, std::generic_category(), "exec " + argv[0]);
}

// poll() comes first because a reaped child's pid may belong to another process; until it is
// reaped the number stays taken. Once the child itself has ended, its group is not signalled
// either.
void Process::terminate() {
  if (pid_ > 0 && !poll()) ::kill(group_ ? -pid_ : pid_, SIGTERM);
}

void Process::kill() {
  if (pid_ > 0 && !poll()) ::kill(group_ ? -pid_ : pid_, SIGKILL);
}

}  // namespace zv::platform
