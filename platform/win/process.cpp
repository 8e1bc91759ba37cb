// Child processes on Windows: CreateProcessW with a command line quoted by the C runtime convention, standard
// streams on overlapped named pipes (so one thread drains both while it watches the child and the clock), a job
// object for the child's whole tree, and only the three standard handles inherited.
#include "zelvaro/platform/process.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cwchar>
#include <cwctype>
#include <thread>
#include <system_error>

#include "win_util.h"
#include "zelvaro/platform/crypto.h"

// After windows.h (win_util.h).
#include <shellapi.h>

namespace zv::platform {

namespace fs = std::filesystem;
using win::Handle;

namespace {

// Where a child started with SpawnSpec::ends_with_parent finds the process that started it: its id and its
// creation time, so that a later process given the same id is never taken for it.
constexpr const wchar_t* kParentVariable = L"ZELVARO_PARENT_PID";

std::uint64_t creation_time(HANDLE process) {
  FILETIME created{}, ended{}, kernel{}, user{};
  if (!::GetProcessTimes(process, &created, &ended, &kernel, &user)) return 0;
  return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// Our end of a pipe (overlapped) and the child's end (inheritable, synchronous).
struct PipePair {
  Handle ours;
  Handle child;
};

PipePair make_pipe(bool child_reads) {
  static std::atomic<unsigned> counter{0};
  unsigned char rnd[8];
  random_fill(rnd, sizeof rnd);
  std::wstring name =
      L"\\\\.\\pipe\\zelvaro-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(counter++) + L"-";
  for (unsigned char c : rnd) name += std::to_wstring(c);
  PipePair p;
  p.ours = Handle(::CreateNamedPipeW(
      name.c_str(),
      (child_reads ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND) | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 65536, 65536, 0, nullptr));
  if (!p.ours) win::fail_last("CreateNamedPipe");
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  p.child = Handle(::CreateFileW(name.c_str(), child_reads ? GENERIC_READ : (GENERIC_WRITE | FILE_READ_ATTRIBUTES), 0,
                                 &sa, OPEN_EXISTING, 0, nullptr));
  if (!p.child) win::fail_last("pipe");
  return p;
}

Handle null_device(bool write) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  Handle h(::CreateFileW(L"NUL", write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                         OPEN_EXISTING, 0, nullptr));
  if (!h) win::fail_last("NUL");
  return h;
}

std::wstring upper_key(std::wstring k) {
  for (wchar_t& c : k) c = static_cast<wchar_t>(std::towupper(c));
  return k;
}

// The environment block: the program's own, less the removed names, plus the overrides (names compare without
// regard to case, as Windows compares them); sorted as Windows expects.
std::wstring build_env(const SpawnSpec& spec) {
  std::vector<std::wstring> drop{upper_key(kParentVariable)};
  for (const auto& k : spec.env_remove) drop.push_back(upper_key(win::widen(k)));
  for (const auto& [k, v] : spec.env_overrides) drop.push_back(upper_key(win::widen(k)));
  std::vector<std::wstring> entries;
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    for (const wchar_t* e = block; *e; e += std::wcslen(e) + 1) {
      std::wstring entry(e);
      const auto eq = entry.find(L'=', 1);  // names of drive folders ("=C:") begin with "="
      const std::wstring key = upper_key(entry.substr(0, eq));
      if (std::find(drop.begin(), drop.end(), key) == drop.end()) entries.push_back(entry);
    }
    ::FreeEnvironmentStringsW(block);
  }
  for (const auto& [k, v] : spec.env_overrides) entries.push_back(win::widen(k) + L"=" + win::widen(v));
  if (spec.ends_with_parent) {
    entries.push_back(std::wstring(kParentVariable) + L"=" + std::to_wstring(::GetCurrentProcessId()) + L":" +
                      std::to_wstring(creation_time(::GetCurrentProcess())));
  }
  std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    return upper_key(a.substr(0, a.find(L'=', 1))) < upper_key(b.substr(0, b.find(L'=', 1)));
  });
  std::wstring out;
  for (const auto& e : entries) {
    out += e;
    out += L'\0';
  }
  out += L'\0';
  return out;
}

struct Started {
  Handle process;
  Handle job;
  DWORD pid = 0;
};

// Starts the child with exactly the three given handles inherited. With `own_job` the child starts suspended,
// joins a new job object (its children join it too) and only then runs, so nothing escapes the job.
Started start(const SpawnSpec& spec, HANDLE in, HANDLE out, HANDLE err, bool own_job) {
  if (spec.argv.empty()) throw std::system_error(EINVAL, std::generic_category(), "empty argument vector");
  std::wstring cmd = win::widen(windows_command_line(spec.argv));
  const bool custom_env = !spec.env_overrides.empty() || !spec.env_remove.empty() || spec.ends_with_parent;
  std::wstring env = custom_env ? build_env(spec) : std::wstring();

  HANDLE inherit[3] = {in, out, err};
  std::size_t count = (out == err) ? 2 : 3;
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::string attr_buf(size, '\0');
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
  bool have_attrs = ::InitializeProcThreadAttributeList(attrs, 1, 0, &size) &&
                    ::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit,
                                                count * sizeof(HANDLE), nullptr, nullptr);

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in;
  si.StartupInfo.hStdOutput = out;
  si.StartupInfo.hStdError = err;
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW;
  if (have_attrs) {
    si.lpAttributeList = attrs;
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }
  if (own_job) flags |= CREATE_SUSPENDED;
  std::wstring cwd = spec.cwd ? spec.cwd->native() : std::wstring();
  PROCESS_INFORMATION pi{};
  const BOOL ok =
      ::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, flags, custom_env ? env.data() : nullptr,
                       spec.cwd ? cwd.c_str() : nullptr, &si.StartupInfo, &pi);
  const DWORD error = ::GetLastError();
  if (have_attrs) ::DeleteProcThreadAttributeList(attrs);
  if (!ok) win::fail(error, spec.argv[0]);
  Started s;
  s.process = Handle(pi.hProcess);
  s.pid = pi.dwProcessId;
  Handle thread(pi.hThread);
  if (own_job) {
    s.job = Handle(::CreateJobObjectW(nullptr, nullptr));
    if (!s.job || !::AssignProcessToJobObject(s.job.get(), s.process.get())) {
      const DWORD e = ::GetLastError();
      ::TerminateProcess(s.process.get(), 1);
      win::fail(e, "job object");
    }
    ::ResumeThread(thread.get());
  }
  return s;
}

// One overlapped read or write in flight on our end of a pipe.
struct Transfer {
  Handle pipe;
  Handle event{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  OVERLAPPED ov{};
  bool pending = false;
  bool open = true;
  char buf[65536];

  // Starts the next read; false when the pipe has closed.
  bool read_next() {
    ov = OVERLAPPED{};
    ov.hEvent = event.get();
    ::ResetEvent(event.get());
    if (!::ReadFile(pipe.get(), buf, sizeof buf, nullptr, &ov) && ::GetLastError() != ERROR_IO_PENDING) {
      open = false;
      return false;
    }
    pending = true;
    return true;
  }
  bool write_next(std::string_view data) {
    ov = OVERLAPPED{};
    ov.hEvent = event.get();
    ::ResetEvent(event.get());
    const DWORD n = data.size() > sizeof buf ? sizeof buf : static_cast<DWORD>(data.size());
    if (!::WriteFile(pipe.get(), data.data(), n, nullptr, &ov) && ::GetLastError() != ERROR_IO_PENDING) {
      open = false;
      return false;
    }
    pending = true;
    return true;
  }
  // The count of a finished transfer; nullopt at the end of the pipe or on an error.
  std::optional<DWORD> result() {
    pending = false;
    DWORD n = 0;
    if (!::GetOverlappedResult(pipe.get(), &ov, &n, FALSE)) return std::nullopt;
    return n;
  }
  void close() {
    if (pending) {
      ::CancelIoEx(pipe.get(), &ov);
      DWORD n = 0;
      ::GetOverlappedResult(pipe.get(), &ov, &n, TRUE);
      pending = false;
    }
    pipe.reset();
    open = false;
  }
  ~Transfer() { close(); }
};

int exit_code_of(HANDLE process) {
  DWORD code = 0;
  if (!::GetExitCodeProcess(process, &code)) return -1;
  return static_cast<int>(code);
}

void write_all_blocking(HANDLE pipe, std::string_view data) {
  // Our end of a stdin pipe is overlapped: each write waits for its own completion.
  Handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  while (!data.empty()) {
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    const DWORD n = data.size() > 0x100000 ? 0x100000 : static_cast<DWORD>(data.size());
    DWORD done = 0;
    if (!::WriteFile(pipe, data.data(), n, nullptr, &ov) && ::GetLastError() != ERROR_IO_PENDING)
      win::fail_last("stdin");
    if (!::GetOverlappedResult(pipe, &ov, &done, TRUE)) win::fail_last("stdin");
    data.remove_prefix(done);
  }
}

}  // namespace

// run()'s side of a RunStop: the job is known to the switch only while run() holds it open, so a stop never
// reaches a handle that has been closed.
struct RunStopAccess {
  static void attach(RunStop& s, HANDLE job) {
    std::lock_guard lock(s.mutex_);
    if (s.stopped_)
      ::TerminateJobObject(job, 1);
    else
      s.job_ = job;
  }
  static void detach(RunStop& s) {
    std::lock_guard lock(s.mutex_);
    s.job_ = nullptr;
  }
};

void RunStop::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  if (job_) ::TerminateJobObject(static_cast<HANDLE>(job_), 1);
}

bool RunStop::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

RunResult run(const SpawnSpec& spec, std::chrono::milliseconds timeout, std::chrono::milliseconds drain_after_exit) {
  PipePair out = make_pipe(false);
  PipePair err = make_pipe(false);
  std::optional<PipePair> in;
  Handle null_in;
  if (spec.stdin_data)
    in = make_pipe(true);
  else
    null_in = null_device(false);
  Started child = start(spec, in ? in->child.get() : null_in.get(), out.child.get(), err.child.get(), true);
  struct StopLink {
    RunStop* stop;
    ~StopLink() {
      if (stop) RunStopAccess::detach(*stop);
    }
  } stop_link{spec.stop.get()};
  if (spec.stop) RunStopAccess::attach(*spec.stop, child.job.get());
  out.child.reset();
  err.child.reset();
  if (in) in->child.reset();

  Transfer t_out, t_err, t_in;
  t_out.pipe = std::move(out.ours);
  t_err.pipe = std::move(err.ours);
  std::string_view to_write;
  if (in) {
    t_in.pipe = std::move(in->ours);
    to_write = *spec.stdin_data;
    if (to_write.empty()) t_in.close();
  } else {
    t_in.open = false;
  }

  RunResult res;
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + timeout;
  std::optional<clock::time_point> drain_until;
  bool ended = false;
  t_out.read_next();
  t_err.read_next();
  if (t_in.open) t_in.write_next(to_write);

  while (t_out.open || t_err.open || !ended) {
    const auto now = clock::now();
    if (!ended && now >= deadline) {
      // The time-out ends the child's whole tree; what they printed before stays.
      res.timed_out = true;
      ::TerminateJobObject(child.job.get(), 1);
      ::WaitForSingleObject(child.process.get(), 5000);
      ended = true;
      drain_until = clock::now() + drain_after_exit;
      t_in.close();
      continue;
    }
    if (drain_until && now >= *drain_until) break;
    HANDLE waits[4];
    Transfer* owners[4] = {};
    DWORD n = 0;
    for (Transfer* t : {&t_out, &t_err, &t_in}) {
      if (t->open && t->pending) {
        owners[n] = t;
        waits[n++] = t->event.get();
      }
    }
    const DWORD process_index = n;
    if (!ended) waits[n++] = child.process.get();
    if (n == 0) break;
    const auto until = drain_until ? *drain_until : deadline;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
    const DWORD ms = static_cast<DWORD>(std::clamp<long long>(left, 0, 200) + 1);
    const DWORD r = ::WaitForMultipleObjects(n, waits, FALSE, ms);
    if (r == WAIT_TIMEOUT) continue;
    if (r >= WAIT_OBJECT_0 + n) break;
    const DWORD i = r - WAIT_OBJECT_0;
    if (!ended && i == process_index) {
      ended = true;
      drain_until = clock::now() + drain_after_exit;
      continue;
    }
    Transfer* t = owners[i];
    const auto got = t->result();
    if (t == &t_in) {
      if (!got) {
        t_in.close();
        continue;
      }
      to_write.remove_prefix(*got);
      if (to_write.empty())
        t_in.close();
      else
        t_in.write_next(to_write);
      continue;
    }
    if (!got) {
      t->close();
      continue;
    }
    (t == &t_out ? res.out : res.err).append(t->buf, *got);
    t->read_next();
  }
  t_out.close();
  t_err.close();
  t_in.close();
  if (!ended) {
    if (::WaitForSingleObject(child.process.get(), 0) != WAIT_OBJECT_0) {
      res.timed_out = true;
      ::TerminateJobObject(child.job.get(), 1);
      ::WaitForSingleObject(child.process.get(), 5000);
    }
  }
  res.exit_code = exit_code_of(child.process.get());
  res.stopped = spec.stop && spec.stop->stopped();
  return res;
}

std::vector<std::string> program_arguments(int argc, char** argv) {
  std::vector<std::string> args;
  int count = 0;
  if (wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
    for (int i = 0; i < count; ++i) args.push_back(win::narrow(wide[i]));
    ::LocalFree(wide);
  }
  // The wide command line and `argv` are the same words; should they ever differ in number, `argv` is kept.
  if (static_cast<int>(args.size()) == argc) return args;
  args.clear();
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  return args;
}

// The child ends itself when the process that started it ends: a thread of its own waits on that process.
void end_with_parent() {
  wchar_t given[64];
  const DWORD n = ::GetEnvironmentVariableW(kParentVariable, given, 64);
  ::SetEnvironmentVariableW(kParentVariable, nullptr);
  if (n == 0 || n >= 64) return;
  wchar_t* rest = nullptr;
  const unsigned long pid = std::wcstoul(given, &rest, 10);
  if (pid == 0 || !rest || *rest != L':') return;
  const std::uint64_t created = std::wcstoull(rest + 1, nullptr, 10);
  HANDLE parent = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  // Gone already, or the id now names another process.
  if (!parent || creation_time(parent) != created || ::WaitForSingleObject(parent, 0) == WAIT_OBJECT_0) {
    ::TerminateProcess(::GetCurrentProcess(), 1);
  }
  std::thread([parent] {
    ::WaitForSingleObject(parent, INFINITE);
    ::TerminateProcess(::GetCurrentProcess(), 1);
  }).detach();
}

void exec_in_place(const std::vector<std::string>& argv) {
  SpawnSpec spec;
  spec.argv = argv;
  Started s = start(spec, ::GetStdHandle(STD_INPUT_HANDLE), ::GetStdHandle(STD_OUTPUT_HANDLE),
                    ::GetStdHandle(STD_ERROR_HANDLE), false);
  ::WaitForSingleObject(s.process.get(), INFINITE);
  const int code = exit_code_of(s.process.get());
  std::fflush(stdout);
  std::fflush(stderr);
  ::ExitProcess(static_cast<UINT>(code));
}

void Process::close_handles() noexcept {
  if (stdin_pipe_) ::CloseHandle(static_cast<HANDLE>(stdin_pipe_));
  if (job_) ::CloseHandle(static_cast<HANDLE>(job_));
  if (process_) ::CloseHandle(static_cast<HANDLE>(process_));
  stdin_pipe_ = job_ = process_ = nullptr;
}

Process::Process(Process&& o) noexcept
    : pid_(o.pid_),
      group_(o.group_),
      status_(o.status_),
      process_(o.process_),
      job_(o.job_),
      stdin_pipe_(o.stdin_pipe_) {
  o.pid_ = -1;
  o.process_ = o.job_ = o.stdin_pipe_ = nullptr;
}

Process& Process::operator=(Process&& o) noexcept {
  if (this != &o) {
    close_handles();
    pid_ = o.pid_;
    group_ = o.group_;
    status_ = o.status_;
    process_ = o.process_;
    job_ = o.job_;
    stdin_pipe_ = o.stdin_pipe_;
    o.pid_ = -1;
    o.process_ = o.job_ = o.stdin_pipe_ = nullptr;
  }
  return *this;
}

Process::~Process() { close_handles(); }

void Process::finish_input(std::string_view data) {
  if (!stdin_pipe_) throw std::system_error(EBADF, std::generic_category(), "stdin");
  Handle pipe(static_cast<HANDLE>(stdin_pipe_));
  stdin_pipe_ = nullptr;
  write_all_blocking(pipe.get(), data);
}

Process Process::spawn(const SpawnSpec& spec) {
  Handle out;
  if (spec.output_append) {
    // Created for its owner alone; appended to, never reached through a link.
    win::OwnerOnlySecurity security;
    security.attributes()->bInheritHandle = TRUE;
    out = Handle(::CreateFileW(spec.output_append->c_str(), FILE_APPEND_DATA | SYNCHRONIZE | FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, security.attributes(),
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!out) win::fail_last(win::path_text(*spec.output_append));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(out.get(), &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
      throw std::system_error(ELOOP, std::generic_category(), win::path_text(*spec.output_append));
  } else {
    out = null_device(true);
  }
  std::optional<PipePair> in;
  Handle null_in;
  if (spec.stdin_data || spec.keep_stdin_open)
    in = make_pipe(true);
  else
    null_in = null_device(false);
  Started child = start(spec, in ? in->child.get() : null_in.get(), out.get(), out.get(), spec.new_process_group);
  Process p;
  p.pid_ = static_cast<int>(child.pid);
  p.group_ = spec.new_process_group;
  p.process_ = child.process.release();
  p.job_ = child.job.release();
  if (in) {
    in->child.reset();
    try {
      if (spec.stdin_data) write_all_blocking(in->ours.get(), *spec.stdin_data);
    } catch (const std::system_error&) {
      p.kill();
      p.wait();
      throw;
    }
    if (spec.keep_stdin_open) p.stdin_pipe_ = in->ours.release();
  }
  return p;
}

std::optional<int> Process::poll() {
  if (status_ || !process_) return status_;
  if (::WaitForSingleObject(static_cast<HANDLE>(process_), 0) == WAIT_OBJECT_0)
    status_ = exit_code_of(static_cast<HANDLE>(process_));
  return status_;
}

int Process::wait() {
  if (status_ || !process_) return status_.value_or(-1);
  ::WaitForSingleObject(static_cast<HANDLE>(process_), INFINITE);
  status_ = exit_code_of(static_cast<HANDLE>(process_));
  return *status_;
}

// Windows has no polite stop signal for a console-less child: the process (or its whole job) is ended.
void Process::terminate() {
  if (!process_ || poll()) return;
  if (job_)
    ::TerminateJobObject(static_cast<HANDLE>(job_), 1);
  else
    ::TerminateProcess(static_cast<HANDLE>(process_), 1);
}

void Process::kill() { terminate(); }

}  // namespace zv::platform
