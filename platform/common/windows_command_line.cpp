/*
 * Joins arguments into one command line in a single pass, holding back each run of backslashes
 * until what follows it shows whether they must be doubled.
 */
#include <string>
#include <vector>

#include "zelvaro/platform/process.h"

namespace zv::platform {

std::string windows_command_line(const std::vector<std::string>& argv) {
  std::string out;
  for (const std::string& arg : argv) {
    if (!out.empty()) out += ' ';
    const bool quote = arg.empty() || arg.find_first_of(" \t") != std::string::npos;
    if (quote) out += '"';
    std::size_t backslashes = 0;
    for (char c : arg) {
      if (c == '\\') {
        ++backslashes;
      } else if (c == '"') {
        out.append(backslashes * 2, '\\');
        backslashes = 0;
        out += "\\\"";
      } else {
        out.append(backslashes, '\\');
        backslashes = 0;
        out += c;
      }
    }
    out.append(backslashes, '\\');
    if (quote) {
      // Second copy of the trailing run: `a b\` becomes `"a b\\"`, so the last quote still closes
      // the word.
      out.append(backslashes, '\\');
      out += '"';
    }
  }
  return out;
}

}  // namespace zv::platform
