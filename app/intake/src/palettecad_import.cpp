/*
 * Runs an external import engine on a folder of SVG files and a specification, then unpacks the
 * archive that it leaves and reports where the results are. The inputs are checked first, a
 * project name free in the output folder is chosen, and the engine is started with that name and
 * the archive path. Its exit state and archive are checked before extraction, and extraction
 * checks all entries before it writes the first. A JSON summary is picked out of the engine's
 * mixed text output by a scanner that remembers earlier outcomes.
 */
#include "zelvaro/app/intake/palettecad_import.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "zelvaro/app/model/file_names.h"
#include "zelvaro/fs/fs.h"
#include "zelvaro/platform/paths.h"
#include "zelvaro/platform/process.h"
#include "zelvaro/text/number_format.h"
#include "zelvaro/text/utf8.h"
#include "zelvaro/zip/zip_reader.h"

namespace zv::app {

namespace fs = std::filesystem;

namespace {

std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The extension of a file name: from its last dot, unless that dot is the first or the last character.
std::string extension_of(const std::string& name) {
  // "spec.xml" gives ".xml", while ".xml" and "spec." give an empty string, which the caller
  // refuses as a wrong type.
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
  return name.substr(dot);
}

// Whole-path absolute form: "~" expanded, relative to the current folder, links followed.
fs::path absolute_input(const std::string& text) {
  // The home folder must be expanded before the path is made absolute, or "~" would become a
  // folder name below the current one. The weak canonical form also accepts a path whose last
  // parts do not exist yet, as an output folder may not.
  fs::path p = platform::expand_home(zv::fs::from_utf8(text));
  return fs::weakly_canonical(fs::absolute(p));
}

// Only the extension of the file is folded, so callers must pass theirs in lower case with the
// dot, as in ".svg".
bool has_extension_ci(const fs::path& p, std::string_view ext) {
  return text::casefold(zv::fs::to_utf8(p.extension())) == ext;
}

// True when a regular file with the extension lies below the folder; folder links are not entered.
bool any_file_below(const fs::path& root, std::string_view ext) {
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    // The state of one entry gets its own error code. A file that cannot be examined is passed
    // over, while an error in the walk itself, held in ec, ends the loop.
    std::error_code sec;
    if (it->is_regular_file(sec) && has_extension_ci(it->path(), ext)) return true;
  }
  return false;
}

std::size_t count_files_below(const fs::path& root, std::string_view ext) {
  std::error_code ec;
  // A missing folder gives 0 and no error; the import then reports that there are no DXF files.
  if (!fs::is_directory(root, ec)) return 0;
  std::size_t n = 0;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (has_extension_ci(it->path(), ext)) ++n;
  }
  return n;
}

// Path components compared exactly, as the file system compares them here.
bool lies_within(const fs::path& child, const fs::path& root) {
  // Comparing whole components keeps "/out/ab" from passing as a child of "/out/a", which a
  // comparison of text prefixes would allow. A path lies within itself.
  auto c = child.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++c) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (c == child.end() || *c != *r) return false;
  }
  return true;
}

// Where an entry's name (with "/" separators) leads under the root: "." parts dropped and every folder on the
// way that exists resolved with its links, also after a name that does not exist yet. An entry with a ".."
// part has no place: even inside the root it could reach another order's files or the archive itself.
std::optional<fs::path> entry_place(const fs::path& root, std::string_view name) {
  fs::path place = root;
  std::size_t pos = 0;
  while (pos <= name.size()) {
    std::size_t slash = name.find('/', pos);
    if (slash == std::string_view::npos) slash = name.size();
    const std::string_view part = name.substr(pos, slash - pos);
    pos = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    place /= zv::fs::from_utf8(part);
    std::error_code ec;
    // symlink_status looks at the link itself, so a link with a missing target still counts as
    // existing. It then goes on to canonical, which fails, and the entry gets no place. Names that
    // do not exist at all have no link to resolve and are simply appended.
    if (fs::symlink_status(place, ec).type() == fs::file_type::not_found) continue;
    // The resolved folder replaces the path so far, and the next part is added to the real
    // location. A link that leads out of the root therefore shows in the result, where the
    // caller's lies_within test catches it.
    place = fs::canonical(place, ec);
    if (ec) return std::nullopt;
  }
  return place;
}

std::string last_code_points(const std::string& text, std::size_t n) {
  // Counts code points and not bytes, so the cut cannot fall inside a UTF-8 sequence.
  std::u32string u = text::to_u32(text);
  if (u.size() <= n) return text;
  return text::from_u32(std::u32string_view(u).substr(u.size() - n));
}

std::string trim_white(std::string_view s) { return std::string(text::trim_unicode_view(s)); }

}  // namespace

std::string safe_project_name(std::optional<std::string_view> value) {
  return safe_project_name(value.value_or(std::string_view()));
}

// The name must be free both as a folder and as a ".zip", because the archive and the folder
// extracted from it lie side by side under the same name. If "order" is taken in either form,
// "order_2" is tried next, then "order_3". Nothing is reserved here: the name is free only as of
// this check.
std::string unique_project_name(const fs::path& output_directory, std::string_view requested) {
  const std::string base = safe_project_name(requested);
  std::string candidate = base;
  auto taken = [&](const std::string& name) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(output_directory / zv::fs::from_utf8(name), ec)) ||
           fs::exists(fs::symlink_status(output_directory / zv::fs::from_utf8(name + ".zip"), ec));
  };
  for (long long number = 2; taken(candidate); ++number) candidate = base + "_" + text::integer(number);
  return candidate;
}

// Splits on blanks, with quotes honoured only at the start of a word. The returned word includes
// its quotes, and backslashes are kept as they are, so Windows paths pass unchanged. In the text
// a"b c" the quote is an ordinary character, and the words are a"b and c". An opening quote
// without its partner throws std::invalid_argument.
std::vector<std::string> split_command_words(std::string_view text) {
  std::vector<std::string> words;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && blank(text[i])) ++i;
    if (i >= text.size()) break;
    std::string word;
    if (text[i] == '"' || text[i] == '\'') {
      char quote = text[i];
      auto close = text.find(quote, i + 1);
      if (close == std::string_view::npos) throw std::invalid_argument("No closing quotation");
      word.assign(text.substr(i, close - i + 1));
      i = close + 1;
      // A word does not run on after its closing quote.
    } else {
      while (i < text.size() && !blank(text[i])) word.push_back(text[i++]);
    }
    words.push_back(std::move(word));
  }
  return words;
}

// A command from the environment variable takes precedence over the engine in the application
// folder. A variable that is unset or blank counts as not given.
std::vector<std::string> default_engine_command(const fs::path& app_dir) {
  const char* env = std::getenv(kSorterCommandVariable);
  // getenv returns null for an unset variable, and a string must not be built from null.
  std::string value = trim_white(env ? env : "");
  if (!value.empty()) {
    auto words = split_command_words(value);
    if (!words.empty()) return words;
  }
  fs::path engine = app_dir / "engine" / kEngineName;
  std::error_code ec;
  if (fs::is_regular_file(engine, ec)) return {zv::fs::to_utf8(fs::absolute(engine))};
  throw PaletteCadImportError("Nie znaleziono silnika importu PaletteCAD. Zainstaluj pełny pakiet ZELVARO.");
}

namespace {

// Where a "{" of the engine's output leads: unknown yet, no JSON value, or an object that ends at `end` and
// nests `depth` containers deep.
struct BraceMark {
  // The defaults describe a failure, so a plain BraceMark{} means that no valid object starts at
  // that brace. On success, end is one past the closing brace. The depth counts the object itself:
  // {"a":1} has depth 1 and {"a":[]} has depth 2.
  bool ok = false;
  std::size_t end = 0;
  int depth = 0;
};

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Recognises the JSON value that begins at `start` (a "{") the way a reader that stops after one value does.
// Every object met on the way is context-free: an object nested inside this one that closed is a valid
// object from its own "{", and one that was still open where the scan failed fails from its own "{" at the
// same place. Those outcomes are kept in `marks`, and a later scan that meets a known "{" takes its outcome
// instead of reading it again, so each character is read by a bounded number of scans.
BraceMark scan_value(std::string_view s, std::size_t start, std::unordered_map<std::size_t, BraceMark>& marks) {
  struct Frame {
    bool object;
    std::size_t start;
    int depth;  // containers below this one, deepest chain
  };
  // What the grammar allows next. With this state and the explicit stack the scan needs no
  // recursion, so deeply nested output cannot exhaust the call stack. The separate "or_close"
  // states exist because a container may close right after it opens but not after a comma.
  enum class Want { value, key_or_close, key, colon, value_or_close, comma_or_close };
  std::vector<Frame> stack;
  const std::size_t n = s.size();
  std::size_t i = start;
  Want want = Want::value;
  int last_depth = 0;  // depth of the value just finished (0 for a scalar)

  // Every object still open fails at this same place when it is read from its own brace, so all of
  // them are recorded at once. Arrays are left out because later scans begin at a "{" alone.
  auto fail = [&]() -> BraceMark {
    for (const Frame& f : stack)
      if (f.object) marks[f.start] = BraceMark{};
    return BraceMark{};
  };
  auto skip_space = [&] {
    while (i < n && json_space(s[i])) ++i;
  };
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // A string from its opening quote; false when it is not one.
  auto string = [&]() -> bool {
    ++i;
    while (i < n) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c == '"') {
        ++i;
        return true;
      }
      // JSON forbids raw control characters in a string, so a line break in the log text ends the
      // attempt here. Bytes above the ASCII range pass without a check of their encoding.
      if (c < 0x20) return false;
      if (c == '\\') {
        if (i + 1 >= n) return false;
        const char e = s[i + 1];
        if (e == 'u') {
          // The escape takes six characters, the backslash, the "u" and four hex digits, and the
          // bound is tested before they are read.
          if (i + 6 > n) return false;
          for (std::size_t k = 2; k < 6; ++k)
            if (!hex(s[i + k])) return false;
          i += 6;
          continue;
        }
        if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) return false;
        i += 2;
        continue;
      }
      ++i;
    }
    return false;
  };
  auto number = [&]() -> bool {
    if (s[i] == '-') ++i;
    if (i >= n || !digit(s[i])) return false;
    // After a leading zero no further digit belongs to the number. For "012" the number ends after
    // "0", and the "1" then fails where a comma or a closing bracket is expected.
    if (s[i] == '0') {
      ++i;
    } else {
      while (i < n && digit(s[i])) ++i;
    }
    if (i < n && s[i] == '.') {
      ++i;
      if (i >= n || !digit(s[i])) return false;
      while (i < n && digit(s[i])) ++i;
    }
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
      ++i;
      if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
      if (i >= n || !digit(s[i])) return false;
      while (i < n && digit(s[i])) ++i;
    }
    return true;
  };
  auto literal = [&](std::string_view word) -> bool {
    if (s.substr(i, word.size()) != word) return false;
    i += word.size();
    return true;
  };

  while (true) {
    bool value_done = false;
    switch (want) {
      case Want::value:
      case Want::value_or_close: {
        if (want == Want::value_or_close) {
          skip_space();
          // Reached only directly after "[". Following a comma the state is value, where "]"
          // matches nothing, so "[1,]" fails.
          if (i < n && s[i] == ']') {
            ++i;
            last_depth = stack.back().depth + 1;
            stack.pop_back();
            value_done = true;
            break;
          }
        } else if (!stack.empty()) {
          skip_space();
        }
        if (i >= n) return fail();
        const char c = s[i];
        if (c == '{') {
          if (i != start) {
            // An inner object that was scanned before is not read again. A valid one is skipped in
            // one step to its end with its depth taken over, and a failed one fails the outer
            // value as well.
            if (auto known = marks.find(i); known != marks.end()) {
              if (!known->second.ok) return fail();
              i = known->second.end;
              last_depth = known->second.depth;
              value_done = true;
              break;
            }
          }
          stack.push_back({true, i, 0});
          ++i;
          want = Want::key_or_close;
        } else if (c == '[') {
          stack.push_back({false, i, 0});
          ++i;
          want = Want::value_or_close;
        } else if (c == '"') {
          if (!string()) return fail();
          last_depth = 0;
          value_done = true;
        } else if (c == '-' || digit(c)) {
          if (!number()) return fail();
          last_depth = 0;
          value_done = true;
        } else if (literal("true") || literal("false") || literal("null")) {
          last_depth = 0;
          value_done = true;
        } else {
          return fail();
        }
        break;
      }
      case Want::key_or_close:
      case Want::key: {
        skip_space();
        if (i >= n) return fail();
        // The empty object closes here. After a comma the state is key, so a trailing comma as in
        // {"a":1,} fails.
        if (want == Want::key_or_close && s[i] == '}') {
          ++i;
          const Frame f = stack.back();
          stack.pop_back();
          last_depth = f.depth + 1;
          // Only nested objects are recorded. The outcome of the outermost one goes back to the
          // caller directly.
          if (!stack.empty()) marks[f.start] = BraceMark{true, i, last_depth};
          value_done = true;
          break;
        }
        if (s[i] != '"' || !string()) return fail();
        want = Want::colon;
        break;
      }
      case Want::colon:
        skip_space();
        if (i >= n || s[i] != ':') return fail();
        ++i;
        want = Want::value;
        break;
      case Want::comma_or_close: {
        skip_space();
        if (i >= n) return fail();
        Frame& f = stack.back();
        if (s[i] == ',') {
          ++i;
          want = f.object ? Want::key : Want::value;
          break;
        }
        if (s[i] != (f.object ? '}' : ']')) return fail();
        ++i;
        // A copy is needed because f refers to the top of the stack, which pop_back removes.
        const Frame done = f;
        stack.pop_back();
        last_depth = done.depth + 1;
        if (done.object && !stack.empty()) marks[done.start] = BraceMark{true, i, last_depth};
        value_done = true;
        break;
      }
    }
    if (!value_done) continue;
    // The scan ends with the outermost value, and whatever text follows it is not looked at.
    if (stack.empty()) return BraceMark{true, i, last_depth};
    Frame& parent = stack.back();
    // The parent keeps the deepest of its children. In {"a":[1]} the number has depth 0, the array
    // 1 and the object 2.
    parent.depth = std::max(parent.depth, last_depth);
    want = Want::comma_or_close;
  }
}

}  // namespace

// Tries each "{" from left to right and returns the first one that parses as an object. In the
// output: start {x} {"output":3}, the first brace fails at the x and the second gives the summary.
// After a failure the search moves on by one character, so an object inside a broken one can still
// be found. With no match the result is an empty object, never null.
json::Value summary_from_stdout(std::string_view out) {
  std::unordered_map<std::size_t, BraceMark> marks;
  for (std::size_t start = out.find('{'); start != std::string_view::npos; start = out.find('{', start + 1)) {
    BraceMark mark;
    if (auto known = marks.find(start); known != marks.end())
      mark = known->second;
    else
      mark = scan_value(out, start, marks);
    // The depth is compared before the text is given to the parser. An object nested too deeply is
    // passed over, and the search goes on with the braces inside it.
    if (!mark.ok || mark.depth > json::kMaxDepth) continue;
    auto parsed = json::try_parse(out.substr(start, mark.end - start));
    if (parsed && parsed->is_object()) return *parsed;
  }
  return json::Value::object();
}

// Decodes with replacement of invalid bytes and then unifies line ends: "a\r\nb\rc" becomes three
// lines divided by "\n". Working byte by byte is sound, because a carriage return never occurs
// inside a UTF-8 sequence.
std::string decode_engine_output(std::string_view bytes) {
  std::string s = text::decode_utf8_replace(bytes);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Works in two passes. All entries are checked and their places collected first, and writing
// starts only when none was refused, so a refused archive leaves no files behind. The archive must
// hold a single top folder named expected_root.
fs::path extract_archive(const fs::path& archive_path, const fs::path& output_directory,
                         const std::string& expected_root) {
  const fs::path root = fs::weakly_canonical(fs::absolute(output_directory));
  const fs::path project = root / zv::fs::from_utf8(expected_root);
  std::error_code ec;
  if (fs::exists(fs::symlink_status(project, ec)))
    throw PaletteCadImportError("Folder wynikowy już istnieje: " + zv::fs::to_utf8(fs::absolute(project)));
  zip::Reader reader = zip::Reader::open(archive_path);
  const auto& entries = reader.entries();
  if (entries.empty()) throw PaletteCadImportError("Silnik importu utworzył puste archiwum.");
  std::vector<std::vector<std::string>> places;
  places.reserve(entries.size());
  for (const auto& e : entries) {
    std::string name = e.name;
    // Entry names may use backslashes as separators. Turning them into "/" first makes the
    // structure test and the search for ".." parts see the same components.
    std::replace(name.begin(), name.end(), '\\', '/');
    std::string bare = name;
    while (!bare.empty() && bare.back() == '/') bare.pop_back();
    // The "/" in the prefix keeps a sibling such as "order_2/a" from passing as part of "order".
    // The bare form lets the entry of the root folder itself through, written "order/".
    if (bare != expected_root && name.rfind(expected_root + "/", 0) != 0)
      throw PaletteCadImportError("Archiwum wynikowe ma nieprawidłową strukturę projektu.");
    if (e.is_symlink()) throw PaletteCadImportError("Archiwum wynikowe zawiera niedozwolony dowiązany plik.");
    const std::optional<fs::path> place = entry_place(root, bare);
    if (!place || !lies_within(*place, root))
      throw PaletteCadImportError("Archiwum wynikowe zawiera niebezpieczną ścieżkę.");
    std::vector<std::string> components;
    // The place is stored as components relative to the root, after links were resolved, so
    // extraction does not interpret the entry's name again.
    for (const auto& c : place->lexically_relative(root))
      if (!c.empty() && c != ".") components.push_back(zv::fs::to_utf8(c));
    places.push_back(std::move(components));
  }
  // Every entry goes to exactly the place that was checked.
  for (std::size_t i = 0; i < entries.size(); ++i) reader.extract_entry(entries[i].index, root, places[i]);
  // An archive whose one entry is a plain file with the project's name passes the checks above,
  // and this test refuses it.
  if (!fs::is_directory(project, ec))
    throw PaletteCadImportError("W archiwum nie znaleziono oczekiwanego folderu projektu „" + expected_root + "”.");
  return project;
}

PaletteCadImportResult run_palettecad_import(const std::string& svg_directory, const std::string& specification_path,
                                             const std::string& output_directory, const std::string& project_name,
                                             const ImportOptions& options) {
  auto status = [&](const std::string& text) {
    if (options.status_callback) options.status_callback(text);
  };
  // All three paths are made absolute before they are handed over, so their meaning does not
  // depend on the folder in which the engine runs.
  const fs::path svg = absolute_input(svg_directory);
  const fs::path spec = absolute_input(specification_path);
  const fs::path root = absolute_input(output_directory);
  std::error_code ec;
  if (!fs::is_directory(svg, ec)) throw PaletteCadImportError("Wybrany folder SVG nie istnieje.");
  if (!any_file_below(svg, ".svg")) throw PaletteCadImportError("W wybranym folderze nie znaleziono plików SVG.");
  if (!fs::is_regular_file(spec, ec)) throw PaletteCadImportError("Wybrany plik specyfikacji nie istnieje.");
  const std::string ext = lower_ascii(extension_of(zv::fs::to_utf8(spec.filename())));
  if (ext != ".xml" && ext != ".xls")
    throw PaletteCadImportError("Specyfikacja PaletteCAD musi być plikiem Excel XML (.xml lub .xls).");
  // Comes after the input checks, so wrong input does not leave an empty output folder behind.
  fs::create_directories(root);
  // One name serves three ends: the archive file, the last argument of the engine, and the top
  // folder that extract_archive expects. They must stay equal, or the extraction refuses the
  // result.
  const std::string name = unique_project_name(root, project_name);
  const fs::path archive = root / zv::fs::from_utf8(name + ".zip");

  // A command given in the options bypasses the search for the default engine, which throws when
  // no engine is found. The application folder falls back to that of the running program.
  std::vector<std::string> argv = options.engine_command
                                      ? *options.engine_command
                                      : default_engine_command(options.app_dir.value_or(platform::executable_dir()));
  argv.insert(argv.end(), {"--cli", zv::fs::to_utf8(svg), zv::fs::to_utf8(spec), zv::fs::to_utf8(archive), name});
  platform::SpawnSpec run_spec;
  run_spec.argv = argv;
  run_spec.new_process_group = true;  // the time-out kills the engine with everything it started
  run_spec.stop = options.stop;
  status("Uruchamianie silnika importu…");
  platform::RunResult ran;
  try {
    ran = platform::run(run_spec, options.timeout);
  } catch (const std::system_error& e) {
    throw PaletteCadImportError("Nie można uruchomić silnika importu: " + e.code().message());
  }
  // A stop and a time-out are tested before the exit code, so the user reads the cause and not the
  // exit state of a process that was ended early.
  if (ran.stopped) throw PaletteCadImportError("Import PaletteCAD został przerwany.");
  if (ran.timed_out) throw PaletteCadImportError("Import PaletteCAD przekroczył limit 30 minut.");
  const std::string out = decode_engine_output(ran.out);
  const std::string err = decode_engine_output(ran.err);
  if (ran.exit_code != 0) {
    // The error stream is preferred, then the normal output, then a fixed text, so the message
    // never ends empty. Of a long text the last 1800 code points are kept.
    std::string details = trim_white(err);
    if (details.empty()) details = trim_white(out);
    if (details.empty()) details = "brak szczegółów";
    throw PaletteCadImportError("Silnik importu zakończył pracę błędem:\n" + last_code_points(details, 1800));
  }
  // A failed file_size returns the largest value and not 0, so the error code has to be tested as
  // well. It stands last because the calls before it set it.
  if (!fs::is_regular_file(archive, ec) || fs::file_size(archive, ec) == 0 || ec)
    throw PaletteCadImportError("Silnik importu nie utworzył archiwum wynikowego.");
  status("Rozpakowywanie archiwum…");
  // The archive is not removed if this throws. A later import under the same name then finds the
  // ".zip" taken and moves on to the next number.
  const fs::path project = extract_archive(archive, root, name);
  const fs::path nesting = project / "NESTING";
  const std::size_t dxf_count = count_files_below(nesting, ".dxf");
  if (dxf_count == 0) throw PaletteCadImportError("W wyniku importu nie znaleziono plików DXF do nestingu.");

  // The documents collected below are optional. A missing one leaves its field empty and does not
  // fail the import, unlike missing DXF files.
  auto file_if = [&](const fs::path& p) -> std::optional<fs::path> {
    std::error_code e2;
    if (fs::is_regular_file(p, e2)) return p;
    return std::nullopt;
  };
  PaletteCadImportResult result;
  result.project_name = name;
  result.archive_path = archive;
  result.project_directory = project;
  result.nesting_directory = nesting;
  if (fs::is_directory(project / "OBROBKI_DODATKOWE", ec)) result.additional_directory = project / "OBROBKI_DODATKOWE";
  result.labels_pdf = file_if(project / "ETYKIETY" / "ETYKIETY_80X80.pdf");
  result.specification_pdf = file_if(project / "SPECYFIKACJA_PRODUKCYJNA.pdf");
  result.technical_specification_pdf = file_if(project / "SPECYFIKACJA_ELEMENTOW.pdf");
  result.report_xlsx = file_if(project / "RAPORT_SORTOWANIA.xlsx");
  result.log_path = file_if(project / "LOG.txt");
  json::Value summary = summary_from_stdout(out);
  // The engine's own "output" entry wins, and the number of DXF files found is used only when it
  // is absent. The insertion is valid even without a summary, because summary_from_stdout then
  // returns an empty object.
  if (!summary.contains("output")) summary["output"] = dxf_count;
  result.summary = std::move(summary);
  return result;
}

}  // namespace zv::app
