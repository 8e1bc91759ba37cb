// Discovery of an order's files and the stations of an element.

#include "zelvaro/production/production_client.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

#include <zelvaro/fs/fs.h>
#include <zelvaro/text/utf8.h>

namespace zv::production {
namespace fsys = std::filesystem;
using json::Value;

namespace {

// A value that json::truthy rejects becomes empty text instead of json::py_str's text for it, so
// callers need only test for an empty string.
std::string text_or_empty(const Value& v) { return json::truthy(v) ? json::py_str(v) : std::string(); }

// A missing member and a non-object both give a null Value, so callers can read optional members
// without checking the shape first.
Value member(const Value& obj, const char* name) {
  if (!obj.is_object()) return Value();
  auto it = obj.find(name);
  return it == obj.end() ? Value() : *it;
}

// Resolves links in the part of the path that exists, so that the containment tests compare real
// locations. It reports no error: if resolution fails, the absolute path is only tidied lexically.
fsys::path resolved(const fsys::path& p) {
  std::error_code ec;
  fsys::path abs = fsys::absolute(p, ec);
  if (ec) abs = p;
  fsys::path r = fsys::weakly_canonical(abs, ec);
  return ec ? abs.lexically_normal() : r;
}

// Splitting into whole components keeps "/a/bc" from counting as inside "/a/b", which a plain
// string prefix test would allow. The empty component left by a trailing slash is dropped, so
// "/a/b/" and "/a/b" compare equal.
std::vector<std::string> parts_of(const fsys::path& p) {
  std::vector<std::string> out;
  for (const auto& c : p) {
    std::string s = fs::to_utf8(c);
    if (!s.empty()) out.push_back(s);
  }
  return out;
}

// Identity and containment follow this system's file names: exact.
bool inside_or_equal(const fsys::path& p, const fsys::path& root) {
  auto a = parts_of(p), b = parts_of(root);
  // std::equal reads as many items from `a` as `b` holds, so a shorter `a` must be turned away
  // first.
  if (a.size() < b.size()) return false;
  return std::equal(b.begin(), b.end(), a.begin());
}

// Names and patterns match without regard to letter case.
bool name_matches(const std::string& name, const std::string& wanted) {
  return text::casefold(name) == text::casefold(wanted);
}

bool has_extension(const std::string& name, const std::string& ext) {  // ext like ".pdf"
  // A name that is nothing but the extension, such as ".pdf", does not match. The test also keeps
  // the subtraction below from wrapping round.
  if (name.size() <= ext.size()) return false;
  return text::casefold(name.substr(name.size() - ext.size())) == text::casefold(ext);
}

// Sort key of the walking rows: path components, lower-cased, compared by code point.
std::vector<std::string> sort_key(const fsys::path& p) {
  std::vector<std::string> key;
  for (const auto& s : parts_of(p)) key.push_back(text::lower(s));
  return key;
}

// Each key is built once per path rather than in every comparison. The paths are moved out into
// the pairs and moved back in sorted order.
void sort_paths(std::vector<fsys::path>& paths) {
  std::vector<std::pair<std::vector<std::string>, fsys::path>> keyed;
  keyed.reserve(paths.size());
  for (auto& p : paths) keyed.emplace_back(sort_key(p), std::move(p));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    // Paths that differ only in letter case have equal keys; the native form then decides, so the
    // result does not depend on the order in which the system lists a folder.
    return a.second.native() < b.second.native();
  });
  for (std::size_t i = 0; i < keyed.size(); ++i) paths[i] = std::move(keyed[i].second);
}

// Entries of `dir` named `name` (any letter case) that satisfy `want`: the exact name first, then the rest
// in code-point order.
std::vector<fsys::path> children_named(const fsys::path& dir, const std::string& name, bool want_dir) {
  std::vector<fsys::path> exact, others;
  std::error_code ec;
  if (!fsys::is_directory(dir, ec)) return {};
  // An error while listing ends the loop quietly, and the entries found so far are still returned.
  for (fsys::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string n = fs::to_utf8(it->path().filename());
    if (!name_matches(n, name)) continue;
    std::error_code e2;
    // A link to a folder counts as a non-folder here, so a chain of folder names never passes
    // through a link.
    const bool is_dir = it->is_directory(e2) && !it->is_symlink(e2);
    if (want_dir != is_dir) continue;
    (n == name ? exact : others).push_back(it->path());
  }
  std::sort(others.begin(), others.end(),
            [](const fsys::path& a, const fsys::path& b) { return fs::to_utf8(a) < fs::to_utf8(b); });
  exact.insert(exact.end(), others.begin(), others.end());
  return exact;
}

// Folders reached by a chain of names below `base`.
std::vector<fsys::path> folders(const fsys::path& base, const std::vector<std::string>& chain) {
  // An empty chain returns `base` itself. Each name can match several folders that differ in
  // letter case, and all of them are carried on to the next name.
  std::vector<fsys::path> current{base};
  for (const auto& name : chain) {
    std::vector<fsys::path> next;
    for (const auto& d : current) {
      auto found = children_named(d, name, true);
      next.insert(next.end(), found.begin(), found.end());
    }
    current = std::move(next);
  }
  // The final sort replaces the exact-name-first order of children_named with path order.
  sort_paths(current);
  return current;
}

// Entries directly in `dir` or at all depths (never descending into linked folders); files and links.
std::vector<fsys::path> list_files(const fsys::path& dir, bool all_depths) {
  std::vector<fsys::path> out;
  std::error_code ec;
  if (all_depths) {
    for (fsys::recursive_directory_iterator it(dir, fsys::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
      std::error_code e2;
      // Only real folders are left out. A link to a folder stays in the list, and callers drop it
      // later with their is_regular_file test.
      if (it->is_directory(e2) && !it->is_symlink(e2)) continue;
      if (it->is_symlink(e2)) it.disable_recursion_pending();
      out.push_back(it->path());
    }
  } else {
    for (fsys::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code e2;
      if (it->is_directory(e2) && !it->is_symlink(e2)) continue;
      out.push_back(it->path());
    }
  }
  sort_paths(out);
  return out;
}

std::string stem_of(const fsys::path& p) { return fs::to_utf8(p.stem()); }

// Turns a folder name into a readable label: "_wiertarka-1" becomes "wiertarka 1".
std::string clean_label(const std::string& s) {
  std::string out = s;
  for (char& c : out) {
    if (c == '_' || c == '-') c = ' ';
  }
  return text::trim_unicode(out);
}

// One way to recognise an element: `token` is the normalised text looked for at the start of a
// file stem, `code` is the element code reported on a match, and the highest `score` wins.
struct Token {
  std::string token;
  std::string code;
  std::size_t score;
};

}  // namespace

// The filter works on bytes, so letters outside ASCII vanish instead of being transliterated:
// "Półka 12-A" gives "pka12a". Names and file stems must both go through here to be comparable.
std::string match_key(const Value& value) {
  const std::string folded = text::casefold(text_or_empty(value));
  std::string out;
  for (char c : folded) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
  }
  return out;
}

// The order of the steps below matters, because the first step to add a file fixes its kind,
// station and element code. A missing project folder gives an empty list; a CNC_PROGRAMS.json that
// parses but has the wrong shape throws ProductionClientError.
std::vector<TransferFile> discover_project_files(const fsys::path& project_directory, const Value& elements_in,
                                                 const std::optional<std::vector<fsys::path>>& allowed_roots) {
  std::vector<TransferFile> result;
  std::error_code ec;
  if (!fsys::is_directory(project_directory, ec)) return result;
  const fsys::path root = resolved(project_directory);
  std::vector<fsys::path> allowed;
  if (allowed_roots) {
    for (const auto& r : *allowed_roots) allowed.push_back(resolved(r));
  } else {
    allowed.push_back(root);
  }
  const Value elements = elements_in.is_array() ? elements_in : Value::array();

  std::set<std::string> listed;
  // Registers a file once, keyed by its resolved path, so a link and its target count as one.
  // Since links are resolved before the containment test, a link inside the project that points
  // outside every allowed folder is refused. Refusals are silent.
  auto add = [&](const fsys::path& candidate, const std::string& kind, std::optional<std::string> station,
                 std::optional<std::string> element_code) {
    const fsys::path r = resolved(candidate);
    const std::string key = fs::to_utf8(r);
    std::error_code e;
    if (listed.count(key) || !fsys::is_regular_file(r, e)) return;
    const bool ok = std::any_of(allowed.begin(), allowed.end(),
                                [&](const fsys::path& a) { return inside_or_equal(r, a) && r != a; });
    if (!ok) return;
    listed.insert(key);
    result.push_back(TransferFile{r, kind, std::move(station), std::move(element_code)});
  };
  // Takes at most one file: the first match in the first folder that has one. The search ends
  // there even if `add` refuses that file.
  auto single = [&](const std::vector<std::string>& folder_chain, const std::string& name, const std::string& kind) {
    for (const auto& d : folders(project_directory, folder_chain)) {
      auto files = children_named(d, name, false);
      if (!files.empty()) {
        add(files.front(), kind, std::nullopt, std::nullopt);
        return;
      }
    }
  };

  // Element codes and tokens.
  std::set<std::string> codes;
  std::vector<Token> tokens;
  for (const Value& e : elements) {
    // Kept untrimmed, because the codes in CNC_PROGRAMS.json are compared with this set exactly.
    // The tokens below use the trimmed code.
    codes.insert(text_or_empty(member(e, "code")));
    const std::string code = text::trim_unicode(text_or_empty(member(e, "code")));
    const std::string ncode = match_key(Value(code));
    const std::string nname = match_key(member(e, "name"));
    // The bonus ranks a code match above a name match: code "A12" scores 100003, while the name
    // "Bok lewy" scores 7. Between two codes the longer one wins.
    if (!ncode.empty()) tokens.push_back({ncode, code, ncode.size() + 100000});
    if (!nname.empty()) tokens.push_back({nname, code, nname.size()});
  }
  auto match_element = [&](const fsys::path& p) -> std::optional<std::string> {
    const std::string stem = match_key(Value(stem_of(p)));
    std::optional<std::string> best;
    long long best_score = -1;
    for (const auto& t : tokens) {
      const std::size_t n = t.token.size();
      const bool prefix = stem.compare(0, n, t.token) == 0 && stem.size() >= n;
      // With token "a12", the stems "a12", "a12w", "a12z" and "a12pgr18" match, but "a123" does
      // not, so a short code does not claim the files of a longer one. `prefix` must be tested
      // first: it guarantees that `n` lies within the stem, and compare throws when it does not.
      const bool hit = prefix && (stem.size() == n || (stem.size() == n + 1 && (stem[n] == 'w' || stem[n] == 'z')) ||
                                  stem.compare(n, 3, "pgr") == 0);
      // The strict comparison keeps the earlier element when two tokens score the same.
      if (hit && static_cast<long long>(t.score) > best_score) {
        best = t.code;
        best_score = static_cast<long long>(t.score);
      }
    }
    return best;
  };
  // Resolved once here, because cnc_station compares them with resolved file paths.
  const std::vector<fsys::path> cnc_roots = [&] {
    std::vector<fsys::path> r;
    for (const auto& d : folders(project_directory, {"PROGRAMY_CNC"})) r.push_back(resolved(d));
    return r;
  }();
  // Derives the station from the folders between a PROGRAMY_CNC root and the file.
  // "wiertarka_1/x.mpr" gives "CNC – WIERTARKA 1"; a file directly in the root, or outside all
  // roots, gives plain "CNC".
  auto cnc_station = [&](const fsys::path& p) -> std::string {
    const fsys::path r = resolved(p);
    std::vector<std::string> parts;
    for (const auto& cr : cnc_roots) {
      if (inside_or_equal(r, cr) && r != cr) {
        auto all = parts_of(r);
        parts.assign(all.begin() + static_cast<std::ptrdiff_t>(parts_of(cr).size()), all.end());
        break;
      }
    }
    if (parts.empty()) return "CNC";
    std::string label = parts.size() >= 2 ? clean_label(parts[0]) : std::string("CNC");
    // `parts` ends with the file name. Below a "CAM" folder the label comes from deeper down:
    // "CAM/a/x.mpr" uses "a" and "CAM/a/b/x.mpr" uses "b". "CAM/x.mpr" has no deeper folder and
    // keeps "CAM".
    if (text::casefold(label) == "cam" && parts.size() >= 3) {
      label = clean_label(parts.size() >= 4 ? parts[2] : parts[1]);
    }
    if (label.empty() || text::casefold(label) == "cnc") return "CNC";
    return "CNC – " + text::upper(label);
  };
  // An empty `ext` accepts every file. With `cnc` set, the station comes from the file's location
  // and `station` is ignored; with `matched` set, the element code comes from the file name.
  auto walk = [&](const std::vector<std::string>& chain, const std::string& ext, bool all_depths,
                  const std::string& kind, std::optional<std::string> station, bool matched, bool cnc) {
    for (const auto& d : folders(project_directory, chain)) {
      for (const auto& f : list_files(d, all_depths)) {
        const std::string n = fs::to_utf8(f.filename());
        if (!ext.empty() && !has_extension(n, ext)) continue;
        std::optional<std::string> code = matched ? match_element(f) : std::nullopt;
        add(f, kind, cnc ? std::optional<std::string>(cnc_station(f)) : station, code);
      }
    }
  };

  single({}, "SPECYFIKACJA_PRODUKCYJNA.pdf", "document");
  single({}, "SPECYFIKACJA_ELEMENTOW.pdf", "document");
  single({"ETYKIETY"}, "ETYKIETY_80X80.pdf", "labels");
  single({}, "RAPORT_SORTOWANIA.xlsx", "report");
  // ETYKIETY_80X80.pdf was already added above, so this walk picks up only the other label files.
  walk({"ETYKIETY"}, ".pdf", false, "labels", std::nullopt, false, false);

  // Programs bound to labels.
  {
    auto files = children_named(project_directory, "CNC_PROGRAMS.json", false);
    std::optional<std::string> bytes;
    if (!files.empty()) bytes = fs::try_read_file(files.front());
    std::optional<Value> doc;
    // A file that is missing, unreadable, not UTF-8 or not JSON is skipped without an error. The
    // checks below throw only once the text has parsed.
    if (bytes && text::is_valid_utf8(*bytes)) doc = json::try_parse(*bytes);
    if (doc) {
      const std::string bad =
          "Nieprawidłowy format pliku CNC_PROGRAMS.json w folderze " + fs::to_utf8(project_directory) + ".";
      if (!doc->is_object()) throw ProductionClientError(bad);
      const Value programs = doc->contains("programs") ? (*doc)["programs"] : Value::array();
      if (!programs.is_array()) throw ProductionClientError(bad);
      for (const Value& p : programs) {
        if (!p.is_object()) throw ProductionClientError(bad);
        const Value code = member(p, "element_code");
        // Programs for elements outside this order are skipped before their path is checked, so a
        // bad path there does not stop the discovery.
        if (!code.is_string() || !codes.count(code.get<std::string>())) continue;
        const Value path = member(p, "path");
        if (!path.is_string()) throw ProductionClientError(bad);
        fsys::path candidate = fs::from_utf8(path.get<std::string>());
        if (candidate.is_relative()) candidate = project_directory / candidate;
        // Runs before the PROGRAMY_CNC walk, so the element code stated in the file takes
        // precedence over one guessed from the file name. `add` still applies the allowed folders
        // to the given path.
        add(candidate, "cnc", cnc_station(candidate), code.get<std::string>());
      }
    }
  }

  walk({"PLAN_ROZKROJU"}, ".pdf", true, "document", std::nullopt, false, false);
  walk({"NESTING"}, ".dxf", true, "dxf", std::nullopt, true, false);
  walk({"OBROBKI_DODATKOWE"}, ".dxf", true, "dxf", std::string("CNC"), true, false);
  walk({"PROGRAMY_CNC"}, "", true, "cnc", std::nullopt, true, true);

  if (!folders(project_directory, {"Elementy pogrubiane"}).empty()) {
    const std::string eb = "Elementy pogrubiane";
    walk({eb, "02 Etykiety robocze"}, ".pdf", false, "labels", std::string("Nesting"), false, false);
    walk({eb, "03 Listy kompletacyjne"}, ".json", false, "report", std::string("Klejenie"), false, false);
    walk({eb, "04 Projekty CAM - obrobka finalna"}, ".dxf", false, "dxf", std::string("CNC"), true, false);
    // These files lie outside the PROGRAMY_CNC roots, so the fixed station "CNC" is passed instead
    // of one derived from folders.
    walk({eb, "05 Pliki CNC"}, "", true, "cnc", std::string("CNC"), true, false);
    walk({eb, "06 Dokumentacja"}, ".json", false, "report", std::string("Klejenie"), false, false);
  }
  return result;
}

namespace {

// Containers count by whether they hold anything, other values by their text. Placeholders count
// as no value in any letter case and with surrounding spaces, so " Brak " is treated like an empty
// string.
bool has_value(const Value& v) {
  if (v.is_array() || v.is_object()) return !v.empty();
  static const std::set<std::string> none = {"", "brak", "0", "-", "false", "[]", "none"};
  return !none.count(text::casefold(text::trim_unicode(text_or_empty(v))));
}

}  // namespace

std::vector<std::string> infer_element_operations(const std::optional<fsys::path>& project_directory,
                                                  const std::string& element_code) {
  return infer_element_operations(project_directory, element_code, Value::object());
}

std::vector<std::string> infer_element_operations(const std::optional<fsys::path>& project_directory,
                                                  const std::string& element_code, const Value& metadata_in) {
  static const std::vector<std::string> known = {"panel_saw", "quality", "edgebanding", "cutting", "cnc", "nesting"};
  const Value metadata = metadata_in.is_object() ? metadata_in : Value::object();
  const Value declared = member(metadata, "operations");
  // A declared list overrides all inference and keeps its own order. Unknown and repeated names
  // are dropped: ["CNC ", "cnc", "laser"] gives just "cnc". If nothing known remains, the route is
  // inferred as if no list had been given.
  if (declared.is_array()) {
    std::vector<std::string> taken;
    for (const Value& item : declared) {
      const std::string id = text::casefold(text::trim_unicode(json::py_str(item)));
      if (std::find(known.begin(), known.end(), id) != known.end() &&
          std::find(taken.begin(), taken.end(), id) == taken.end()) {
        taken.push_back(id);
      }
    }
    if (!taken.empty()) return taken;
  }
  // The inferred route always starts with "nesting" and ends with "quality"; "edgebanding" and
  // then "cnc" come between them when there is evidence for them.
  std::vector<std::string> route = {"nesting"};
  if (has_value(member(metadata, "bandedEdges")) || has_value(member(metadata, "banded_edges")))
    route.push_back("edgebanding");
  bool cnc = json::truthy(member(metadata, "selectedHasMachining")) || has_value(member(metadata, "additionalSide")) ||
             has_value(member(metadata, "machinedEdges"));
  const std::string token = match_key(Value(element_code));
  // The folders are searched only when the metadata shows no machining. An empty token must be
  // kept out, because find would report it in every file name.
  if (!cnc && project_directory && !token.empty()) {
    for (const char* name : {"OBROBKI_DODATKOWE", "PROGRAMY_CNC"}) {
      for (const auto& d : folders(*project_directory, {name})) {
        for (const auto& f : list_files(d, true)) {
          std::error_code ec;
          if (!fsys::is_regular_file(f, ec)) continue;
          // The token may stand anywhere in the stem, which is looser than the prefix rule used by
          // discover_project_files. One matching file is enough, so the breaks leave all three
          // loops.
          if (match_key(Value(stem_of(f))).find(token) != std::string::npos) {
            cnc = true;
            break;
          }
        }
        if (cnc) break;
      }
      if (cnc) break;
    }
  }
  if (cnc) route.push_back("cnc");
  route.push_back("quality");
  return route;
}

}  // namespace zv::production
