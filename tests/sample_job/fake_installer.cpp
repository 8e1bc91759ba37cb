// A stand-in for the update's installer: writes the words of its command line, one a line in UTF-8, to the file
// named by ZV_FAKE_INSTALLER_RECORD (through a temporary name, so a reader sees all of them or nothing), and ends.
#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> command_words(int argc, char** argv) {
#ifdef _WIN32
  (void)argc;
  (void)argv;
  std::vector<std::string> out;
  int n = 0;
  wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  for (int i = 0; words && i < n; ++i) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, words[i], -1, nullptr, 0, nullptr, nullptr);
    std::string word(size > 0 ? size - 1 : 0, '\0');
    if (size > 1) ::WideCharToMultiByte(CP_UTF8, 0, words[i], -1, word.data(), size, nullptr, nullptr);
    out.push_back(std::move(word));
  }
  if (words) ::LocalFree(words);
  return out;
#else
  return std::vector<std::string>(argv, argv + argc);
#endif
}

std::filesystem::path record_path() {
#ifdef _WIN32
  const wchar_t* v = ::_wgetenv(L"ZV_FAKE_INSTALLER_RECORD");
  return v ? std::filesystem::path(v) : std::filesystem::path();
#else
  const char* v = std::getenv("ZV_FAKE_INSTALLER_RECORD");
  return v ? std::filesystem::path(v) : std::filesystem::path();
#endif
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path record = record_path();
  if (record.empty()) return 2;
  std::filesystem::path partial = record;
  partial += ".tmp";
  {
    std::ofstream out(partial, std::ios::binary);
    for (const auto& word : command_words(argc, argv)) out << word << '\n';
    if (!out) return 3;
  }
  std::filesystem::rename(partial, record);
  return 0;
}
