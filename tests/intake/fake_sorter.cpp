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
//   hang      start a child that keeps the output pipes open, then sleep
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdio>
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

// Paths are UTF-8 text here, as the import passes them, on every system.
fs::path path_of(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string text_of(const fs::path& p) {
  const std::u8string u = p.generic_u8string();
  return std::string(u.begin(), u.end());
}

int write_archive(const std::string& path, const std::vector<RawEntry>& entries) {
  std::ofstream out(path_of(path), std::ios::binary);
  out << zv::testing::compose_zip(entries);
  return out ? 0 : 3;
}

}  // namespace

// Starts this program again as a child that only sleeps and holds the output pipes it inherits.
void start_sleeping_child() {
#ifdef _WIN32
  wchar_t self[32768];
  if (GetModuleFileNameW(nullptr, self, 32768) == 0) return;
  std::wstring line = L"\"" + std::wstring(self) + L"\" sleep";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
#else
  if (fork() == 0) {
    execlp("sleep", "sleep", "600", static_cast<char*>(nullptr));
    _exit(127);
  }
#endif
}

int sorter_main(const std::vector<std::string>& args) {
  if (args.size() == 1 && args[0] == "sleep") {
#ifdef _WIN32
    Sleep(600000);
#else
    sleep(600);
#endif
    return 0;
  }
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
    start_sleeping_child();
    return sorter_main({"sleep"});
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
        file("NESTING/" + text_of(fs::relative(f, source)), slurp(f));
        ++count;
      }
    }
    file("ETYKIETY/ETYKIETY_80X80.pdf", "%PDF-1.4\n");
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

#ifdef _WIN32
// The arguments as UTF-8, whatever the code page (the import's names and paths hold Polish letters).
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string a(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, a.data(), n, nullptr, nullptr);
    args.push_back(a);
  }
  return sorter_main(args);
}
#else
int main(int argc, char** argv) { return sorter_main(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
