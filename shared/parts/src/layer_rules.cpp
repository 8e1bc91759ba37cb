// Layer-name rules: operation, depth and requested tool diameter from the name of a drawing layer.
// The three patterns are matched by hand (no std::regex on text from outside); each matcher follows the
// leftmost-match, alternatives-in-order semantics of the patterns it stands for.
#include <array>
#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>

#include "zelvaro/parts/dxf_parser.h"
#include "zelvaro/text/number_parse.h"
#include "zelvaro/text/utf8.h"

namespace zv::parts {
namespace {

using std::size_t;
using std::string_view;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Byte length of the white-space character (Python's \s) that starts at s[i], or 0.
size_t space_len(string_view s, size_t i) {
  if (i >= s.size()) return 0;
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    return (c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F)) ? 1 : 0;
  }
  // Every non-ASCII white-space character is two or three bytes long; the text is valid UTF-8.
  char32_t cp = 0;
  size_t len = 0;
  if ((c & 0xE0) == 0xC0 && i + 1 < s.size()) {
    cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
    len = 2;
  } else if ((c & 0xF0) == 0xE0 && i + 2 < s.size()) {
    cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
         (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
    len = 3;
  } else {
    return 0;
  }
  return text::is_unicode_space(cp) ? len : 0;
}

size_t skip_spaces(string_view s, size_t i) {
  while (size_t n = space_len(s, i)) i += n;
  return i;
}

// A number of the rules: ASCII digits, optionally "." and more digits. Returns the end of the longest such
// number at i (i itself when there is none) and its value. A number too long to be finite counts as none,
// so a depth or diameter is never infinite.
size_t scan_number(string_view s, size_t i, double& value) {
  size_t j = i;
  while (j < s.size() && is_digit(s[j])) ++j;
  if (j == i) return i;
  if (j + 1 < s.size() && s[j] == '.' && is_digit(s[j + 1])) {
    j += 2;
    while (j < s.size() && is_digit(s[j])) ++j;
  }
  text::NumberGrammar g;
  g.trim = false;
  g.allow_plus = false;
  auto v = text::parse_finite(s.substr(i, j - i), g);
  if (!v) return i;
  value = *v;
  return j;
}

bool starts_with_at(string_view s, size_t i, string_view word) {
  return s.size() - i >= word.size() && s[i] == word[0] && s.compare(i, word.size(), word) == 0;
}

// Size pattern, matched against the whole name:
//   \s*(\d+(?:\.\d+)?)\s*[_\- ]\s*(\d+(?:\.\d+)?)\s*MM\s*
bool match_size(string_view s, double& diameter, double& depth) {
  size_t i = skip_spaces(s, 0);
  size_t j = scan_number(s, i, diameter);
  if (j == i) return false;
  // Between the numbers: white space, exactly one of "_", "-", , white space. A blank may be taken as
  // the separator or as white space, so a run of white space holding at least one blank also matches.
  i = j;
  size_t seps = 0;
  bool blank = false;
  while (i < s.size()) {
    if (s[i] == '_' || s[i] == '-') {
      ++seps;
      ++i;
    } else if (size_t n = space_len(s, i)) {
      blank = blank || s[i] == ' ';
      i += n;
    } else {
      break;
    }
  }
  if (!(seps == 1 || (seps == 0 && blank))) return false;
  j = scan_number(s, i, depth);
  if (j == i) return false;
  i = skip_spaces(s, j);
  if (!starts_with_at(s, i, "MM")) return false;
  i = skip_spaces(s, i + 2);
  return i == s.size();
}

struct Word {
  string_view text;
  const char* operation;
};

// Word pattern, first match anywhere:
//   (FREZOWANIE|FREZ|KIESZEN|KIESZEŃ|ROWEK|SLOT|LED|HDF)[\s_\-]*(\d+(?:\.\d+)?)\s*MM
constexpr std::array<Word, 8> kWords = {{
    {"FREZOWANIE", "inside"},
    {"FREZ", "inside"},
    {"KIESZEN", "pocket"},
    {"KIESZEŃ", "pocket"},
    {"ROWEK", "slot"},
    {"SLOT", "slot"},
    {"LED", "slot"},
    {"HDF", "slot"},
}};

bool match_word(string_view s, double& depth, const char*& operation) {
  for (size_t p = 0; p < s.size(); ++p) {
    for (const Word& w : kWords) {
      if (!starts_with_at(s, p, w.text)) continue;
      size_t i = p + w.text.size();
      while (i < s.size()) {
        if (s[i] == '_' || s[i] == '-') {
          ++i;
        } else if (size_t n = space_len(s, i)) {
          i += n;
        } else {
          break;
        }
      }
      double value = 0.0;
      size_t j = scan_number(s, i, value);
      if (j == i) continue;
      j = skip_spaces(s, j);
      if (!starts_with_at(s, j, "MM")) continue;
      depth = value;
      operation = w.operation;
      return true;
    }
  }
  return false;
}

// Depth pattern, first match anywhere: (?:DEPTH|GLEB|GŁĘB|Z)[_\- ]?(\d+(?:\.\d+)?)
constexpr std::array<string_view, 4> kDepthWords = {"DEPTH", "GLEB", "GŁĘB", "Z"};

bool match_depth(string_view s, double& depth) {
  for (size_t p = 0; p < s.size(); ++p) {
    for (string_view w : kDepthWords) {
      if (!starts_with_at(s, p, w)) continue;
      size_t i = p + w.size();
      double value = 0.0;
      size_t j = scan_number(s, i, value);
      if (j == i && i < s.size() && (s[i] == '_' || s[i] == '-' || s[i] == ' ')) {
        j = scan_number(s, i + 1, value);
        if (j == i + 1) j = i;
      }
      if (j == i) continue;
      depth = value;
      return true;
    }
  }
  return false;
}

struct KeywordGroup {
  std::array<string_view, 5> keywords;
  const char* operation;
};

constexpr std::array<KeywordGroup, 5> kKeywordGroups = {{
    {{"IGNORE", "POMIN"}, "ignore"},
    {{"OUTSIDE", "ZEWN", "OBRYS"}, "outside"},
    {{"POCKET", "KIESZEN", "KIESZEŃ", "OTWOR", "OTWÓR"}, "pocket"},  // KIESZEŃ, OTWÓR
    {{"SLOT", "ROWEK", "LED", "HDF"}, "slot"},
    {{"INSIDE", "WEWN", "FREZOWANIE", "FREZ"}, "inside"},
}};

}  // namespace

std::string normalize_layer(std::string_view layer) {
  std::string s = text::upper(layer);
  for (char& c : s) {
    if (c == ',') c = '.';
  }
  return text::trim_unicode(s);
}

namespace {

// The rules on a name that is already normalised.
LayerParams palette_params(const std::string& s) {
  LayerParams out;
  double diameter = 0.0;
  double depth = 0.0;
  if (match_size(s, diameter, depth)) {
    out.diameter = diameter;
    out.depth = depth;
    out.operation = "pocket";
    return out;
  }
  const char* op = nullptr;
  if (match_word(s, depth, op)) {
    out.depth = depth;
    out.operation = op;
  }
  return out;
}

std::optional<double> depth_of(const std::string& s, const LayerParams& palette) {
  if (palette.depth) return palette.depth;
  double depth = 0.0;
  if (match_depth(s, depth)) return depth;
  return std::nullopt;
}

std::string operation_of(const std::string& s, const LayerParams& palette) {
  if (palette.operation) return *palette.operation;
  for (const KeywordGroup& g : kKeywordGroups) {
    for (string_view k : g.keywords) {
      if (!k.empty() && s.find(k) != std::string::npos) return g.operation;
    }
  }
  return "auto";
}

}  // namespace

LayerParams palette_layer_params(std::string_view layer) { return palette_params(normalize_layer(layer)); }

std::optional<double> depth_from_layer(std::string_view layer) {
  const std::string s = normalize_layer(layer);
  return depth_of(s, palette_params(s));
}

std::optional<double> diameter_from_layer(std::string_view layer) { return palette_layer_params(layer).diameter; }

std::string op_from_layer(std::string_view layer) {
  const std::string s = normalize_layer(layer);
  return operation_of(s, palette_params(s));
}

LayerMachining layer_machining(std::string_view layer) {
  const std::string s = normalize_layer(layer);
  const LayerParams palette = palette_params(s);
  return {depth_of(s, palette), operation_of(s, palette), palette.diameter};
}

}  // namespace zv::parts
