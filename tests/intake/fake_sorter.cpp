// A stand-in for the sorter engine. Command line: fake_sorter <mode> [<source folder>] --cli <svg folder>
// <parts list> <archive> <project name>. The mode picks what it writes:
//   ok        the project folder with NESTING/<material>/*.dxf copied from the source folder, labels and a log
//   nodxf     a project folder without drawings
//   slip      an entry climbing out of the import root through ".."
//   backslash the same climb written with backslashes
//   drive     an entry named from a drive prefix
//   prefix    entries under a folder that only begins like the project name
//   link      a symbolic link entry
//   sizelie   an entry whose data is longer than it declares
//   bomb      a deflated entry that declares a few bytes and inflates to 16 MiB
//   many      10 000 small drawings
//   empty     an archive without entries
//   none      exit 0 without an archive
//   existing  an archive, and the project folder created beside it
//   fail      exit 1 with 5000 characters on standard error
//   hang      start a child that keeps the output pipes open, then sleep; with a source argument, write "<own
//             process id> <child's process id>" to that file first
// Names are UTF-8 text on every system (on Windows the command line is read as UTF-16 and converted).
#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "raw_zip.h"

namespace fs = std::filesystem;
using zv::testing::RawEntry;

namespace {

RawEntry utf8(RawEntry e) {
  for (unsigned char c : e.name)
    if (c >= 0x80) e.flags |= 0x0800;
  return e;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

fs::path path_of(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }
std::string utf8_of(const fs::path& p) {
  const std::u8string s = p.generic_u8string();
  return std::string(s.begin(), s.end());
}

// A label document that PDF readers accept: one empty 80 x 80 mm page.
std::string empty_label_pdf() {
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 226.77 226.77] /Resources << >> >>"};
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t o : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

std::vector<std::string> arguments(int argc, char** argv) {
#ifdef _WIN32
  (void)argc;
  (void)argv;
  std::vector<std::string> out;
  int n = 0;
  wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  for (int i = 1; words && i < n; ++i) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, words[i], -1, nullptr, 0, nullptr, nullptr);
    std::string word(size > 0 ? size - 1 : 0, '\0');
    if (size > 1) ::WideCharToMultiByte(CP_UTF8, 0, words[i], -1, word.data(), size, nullptr, nullptr);
    out.push_back(std::move(word));
  }
  if (words) ::LocalFree(words);
  return out;
#else
  return std::vector<std::string>(argv + 1, argv + argc);
#endif
}

// Starts a child that inherits the standard streams and sleeps for ten minutes; its process id.
long start_sleeping_child() {
#ifdef _WIN32
  std::wstring self(32768, L'\0');
  self.resize(::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  std::wstring command = L"\"" + self + L"\" sleep";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return -1;
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return static_cast<long>(pi.dwProcessId);
#else
  const pid_t child = fork();
  if (child == 0) {
    execlp("sleep", "sleep", "600", static_cast<char*>(nullptr));
    _exit(127);
  }
  return static_cast<long>(child);
#endif
}

[[noreturn]] void sleep_long() {
#ifdef _WIN32
  ::Sleep(600 * 1000);
  std::exit(0);
#else
  execlp("sleep", "sleep", "600", static_cast<char*>(nullptr));
  std::exit(127);
#endif
}

long own_process_id() {
#ifdef _WIN32
  return static_cast<long>(::GetCurrentProcessId());
#else
  return static_cast<long>(::getpid());
#endif
}

int write_archive(const std::string& path, const std::vector<RawEntry>& entries) {
  std::ofstream out(path_of(path), std::ios::binary);
  out << zv::testing::compose_zip(entries);
  return out ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args = arguments(argc, argv);
  if (args.size() == 1 && args[0] == "sleep") sleep_long();
  std::size_t cli = 0;
  while (cli < args.size() && args[cli] != "--cli") ++cli;
  if (args.empty() || cli + 5 != args.size()) {
    std::fprintf(stderr, "usage: fake_sorter <mode> [source] --cli svg parts-list archive name\n");
    return 2;
  }
  const std::string mode = args[0];
  const std::string archive = args[cli + 3];
  const std::string name = args[cli + 4];
  std::vector<RawEntry> entries;
  auto file = [&](const std::string& rel, const std::string& data) {
    entries.push_back(utf8(RawEntry::stored(name + "/" + rel, data)));
  };

  if (mode == "fail") {
    std::string err(4999, 'x');
    err.push_back('E');
    std::fputs(err.c_str(), stderr);
    return 1;
  }
  if (mode == "none") return 0;
  if (mode == "hang") {
    std::puts("working");
    std::fflush(stdout);
    const long child = start_sleeping_child();
    if (cli > 1) {
      const fs::path record = path_of(args[1]);
      {
        std::ofstream out(path_of(args[1] + ".tmp"));
        out << own_process_id() << ' ' << child << '\n';
      }
      fs::rename(path_of(args[1] + ".tmp"), record);
    }
    sleep_long();
  }
  if (mode == "empty") return write_archive(archive, {});

  entries.push_back(utf8(RawEntry::directory(name + "/")));
  if (mode == "ok" || mode == "existing") {
    const fs::path source = args.size() > 1 && args[1] != "--cli" ? path_of(args[1]) : fs::path();
    int count = 0;
    if (!source.empty()) {
      std::vector<fs::path> files;
      for (const auto& e : fs::recursive_directory_iterator(source))
        if (e.is_regular_file()) files.push_back(e.path());
      for (const auto& f : files) {
        file("NESTING/" + utf8_of(fs::relative(f, source)), slurp(f));
        ++count;
      }
    }
    file("ETYKIETY/ETYKIETY_80X80.pdf", empty_label_pdf());
    file("LOG.txt", "sorted\n");
    entries.push_back(utf8(RawEntry::directory(name + "/OBROBKI_DODATKOWE/")));
    std::printf("log line {not json} {\"a\":\n{\"labels\": 5, \"additionalOutput\": 2}\ntrailing {\"output\": 99}\n");
    if (mode == "existing") fs::create_directory(path_of(archive).parent_path() / path_of(name));
    return write_archive(archive, entries);
  }
  if (mode == "nodxf") {
    file("LOG.txt", "nothing\n");
    return write_archive(archive, entries);
  }
  if (mode == "many") {
    for (int i = 0; i < 10000; ++i) file("NESTING/MAT/p" + std::to_string(i) + ".dxf", "0\nEOF\n");
    return write_archive(archive, entries);
  }
  file("NESTING/MAT/a.dxf", "0\nEOF\n");
  if (mode == "slip") entries.push_back(RawEntry::stored(name + "/../../outside.txt", "escaped"));
  if (mode == "backslash") entries.push_back(RawEntry::stored(name + "\\..\\..\\outside.txt", "escaped"));
  if (mode == "drive") entries.push_back(RawEntry::stored("C:\\" + name + "\\outside.txt", "escaped"));
  if (mode == "prefix") entries.push_back(RawEntry::stored(name + "X/outside.txt", "escaped"));
  if (mode == "link") entries.push_back(RawEntry::symlink(name + "/NESTING/MAT/link.dxf", "/etc/passwd"));
  if (mode == "sizelie") {
    RawEntry lie = RawEntry::stored(name + "/NESTING/MAT/lie.dxf", std::string(4096, 'L'));
    lie.declared_size = 16;
    entries.push_back(lie);
  }
  if (mode == "bomb") {
    RawEntry bomb = RawEntry::deflated(name + "/NESTING/MAT/bomb.dxf", std::string(16u << 20, '\0'));
    bomb.declared_size = 10;
    entries.push_back(bomb);
  }
  return write_archive(archive, entries);
}
