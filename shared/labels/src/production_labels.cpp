/*
 * Ties the CNC programs reported by a postprocessor to the elements of an order and makes the
 * order's labels anew with that knowledge. The entry point finds the order folder and holds its
 * mutex while the whole update runs. The update reads the label data, keeps the reported files
 * that exist, binds them to label codes, and then writes the program list, the element list and
 * the label PDFs in that order. Each file is replaced on its own, so an exception leaves the files
 * written before it in place. Without the label data file nothing is changed.
 */
#include "zelvaro/labels/production_labels.h"

#include <climits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "text_files.h"
#include "zelvaro/fs/fs.h"
#include "zelvaro/labels/label_layout.h"
#include "zelvaro/text/number_format.h"
#include "zelvaro/text/url.h"
#include "zelvaro/text/utf8.h"

namespace zv::labels {
namespace {

namespace stdfs = std::filesystem;
using json::Value;

// These names serve both as files in the order folder and as the prefix of error messages.
constexpr std::string_view kLabelData = "ETYKIETY_DANE.json";
constexpr std::string_view kPrograms = "CNC_PROGRAMS.json";
constexpr std::string_view kElements = "ELEMENTY_PRODUKCJA.json";

// Codes from the label data, the postprocessor result and the element list are all brought to this
// form before they are compared, so strings and numbers can meet as text.
std::string label_text_form(const Value& v) { return v.is_string() ? v.get<std::string>() : json::py_str(v); }

// `where` names the source in the message, so the operator can see which file or result is
// damaged. The reference points into `map`.
const Value& required(const Value& map, std::string_view key, std::string_view where) {
  if (!map.is_object()) {
    throw std::invalid_argument(std::string(where) + ": oczekiwano obiektu z kluczem „" + std::string(key) + "”.");
  }
  auto it = map.find(key);
  if (it == map.end()) {
    throw std::invalid_argument(std::string(where) + ": brak klucza „" + std::string(key) + "”.");
  }
  return *it;
}

// A null pointer means that the key is absent; a key holding JSON null gives a pointer to that
// null, so callers that treat both alike test for both.
const Value* optional_field(const Value& map, std::string_view key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &*it;
}

// Turns a parse error into an invalid_argument that names the file, as the other checks of these
// documents do.
Value read_json_file(const stdfs::path& p, std::string_view name) {
  const std::string bytes = fs::read_file(p);
  try {
    return json::parse(bytes);
  } catch (const json::ParseError& e) {
    throw std::invalid_argument("Nieprawidłowy plik " + std::string(name) + ": " + e.what());
  }
}

void write_json_file(const stdfs::path& p, const Value& doc) {
  // Replaced in one step: a crash or a full disk never leaves a file cut short.
  fs::atomic_write(p, detail::platform_line_ends(json::write(doc, json::Layout::Pretty)));
}

// One mutex per project folder: the Tk thread and CAM request threads may bind the same order.
std::mutex& folder_mutex(const stdfs::path& folder) {
  static std::mutex registry_mutex;
  // The map is not freed, so a returned reference stays valid until the process ends, even while
  // other statics are being destroyed.
  static auto* registry = new std::map<std::string, std::unique_ptr<std::mutex>>;
  std::error_code ec;
  // Different spellings of one folder, such as a relative path or one with "..", lead to the same
  // key and so to the same mutex.
  stdfs::path key = stdfs::weakly_canonical(stdfs::absolute(folder, ec), ec);
  if (ec) key = folder;
  // Guards the lookup alone and is released on return; the caller locks the folder's mutex itself,
  // so work on different folders can overlap.
  std::lock_guard lock(registry_mutex);
  auto& slot = (*registry)[fs::to_utf8(key)];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

// Brings paths to one form so that they can be compared as text, with links resolved where the
// path exists. If the file system cannot answer, the path is only tidied as text.
stdfs::path resolved(const stdfs::path& p) {
  std::error_code ec;
  stdfs::path abs = stdfs::absolute(p, ec);
  if (ec) return p.lexically_normal();
  stdfs::path canon = stdfs::weakly_canonical(abs, ec);
  return ec ? abs.lexically_normal() : canon;
}

// The last component of a label file path from the sorter's data, accepted only as a plain file name.
std::string label_file_name(const std::string& code, const std::string& stored) {
  // Both separators count on every platform, because the stored path may come from another system:
  // "C:\out\A1.pdf" gives "A1.pdf".
  const auto cut = stored.find_last_of("/\\");
  const std::string name = cut == std::string::npos ? stored : stored.substr(cut + 1);
  bool ok = !name.empty() && name != "." && name != "..";
  // Read as unsigned char so that UTF-8 bytes of letters such as "Ł" are not negative and taken
  // for control characters.
  for (unsigned char ch : name) {
    if (ch < 0x20 || ch == 0x7F || ch == ':') ok = false;
#ifdef _WIN32
    if (std::string_view("<>\"|?*").find(static_cast<char>(ch)) != std::string_view::npos) ok = false;
#endif
  }
  if (!ok) {
    throw std::invalid_argument("Element " + code + ": nieprawidłowa nazwa pliku etykiet „" + name + "”.");
  }
  // A device name ("CON.pdf") would send the labels to a device on Windows: such a name gets a file of its own.
  return fs::device_safe_name(name);
}

// Largest number of units (label pages) of one element.
constexpr long long kMaxUnitCount = 10000;

// Python int() of the stored quantity; empty values count as 1, and the result is at least 1.
long long unit_count(const Value* q, const std::string& code) {
  const std::string bad = "Element " + code + ": nieprawidłowa liczba sztuk.";
  long long n = 1;
  if (q == nullptr || !json::truthy(*q)) {
    n = 1;
  } else if (q->is_boolean()) {
    n = 1;
  } else if (q->is_number_integer()) {
    // Checked before the conversion, which could not hold such a value.
    if (q->is_number_unsigned() && q->get<unsigned long long>() > static_cast<unsigned long long>(LLONG_MAX)) {
      throw std::invalid_argument(bad);
    }
    n = q->get<long long>();
  } else if (q->is_number_float()) {
    const double d = q->get<double>();
    if (d < 1.0) return 1;  // whatever its size, a count below 1 is raised to 1
    // Written as a negation so that NaN is refused too: it passes the test above, as every
    // comparison with it is false.
    if (!(d < 9.2e18)) throw std::invalid_argument(bad);
    n = static_cast<long long>(d);  // truncates toward zero
  } else if (q->is_string()) {
    const std::string t = text::trim_unicode(q->get_ref<const std::string&>());
    std::size_t i = 0;
    bool negative = false;
    // A sign is allowed, but there must be something after it. "-3" is read as -3 and raised to 1
    // at the end.
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    if (i >= t.size()) throw std::invalid_argument(bad);
    unsigned long long value = 0;
    bool too_big = false;
    bool last_digit = false;
    for (; i < t.size(); ++i) {
      const char ch = t[i];
      if (ch >= '0' && ch <= '9') {
        if (!too_big) {
          value = value * 10 + static_cast<unsigned>(ch - '0');
          too_big = value > static_cast<unsigned long long>(LLONG_MAX);
        }
        // An underscore is taken only between two digits: "1_000" is 1000, while "_5", "5_" and
        // "1__0" are refused.
        last_digit = true;
      } else if (ch == '_' && last_digit && i + 1 < t.size() && t[i + 1] >= '0' && t[i + 1] <= '9') {
        last_digit = false;
      } else {
        throw std::invalid_argument(bad);
      }
    }
    if (too_big) {
      if (!negative) throw std::invalid_argument(bad);
      return 1;  // far below 1
    }
    n = negative ? -static_cast<long long>(value) : static_cast<long long>(value);
  } else {
    throw std::invalid_argument(bad);
  }
  // One label page per unit: an absurd count from a damaged file would exhaust memory and take the whole
  // program (and the operator's unsaved work) down, so it is refused like an unreadable one.
  if (n > kMaxUnitCount) {
    throw std::invalid_argument("Element " + code + ": nieprawidłowa liczba sztuk (" + text::integer(n) +
                                "; najwięcej " + text::integer(kMaxUnitCount) + ").");
  }
  return n < 1 ? 1 : n;
}

// One program file tied to one label code. The path is in resolved form, and `filename` is its
// last component, which is what the labels and the element list carry.
struct Bound {
  std::string code;
  stdfs::path path;
  std::string filename;
};

// Records that go into the same PDF. Several elements may name one label file and then share a
// group.
struct Group {
  stdfs::path target;
  std::vector<Value> records;
};

// The distinct file names bound to one element code, in binding order.
std::vector<std::string> names_for(const std::vector<Bound>& bound, const std::string& code) {
  std::vector<std::string> names;
  for (const auto& b : bound) {
    if (b.code != code) continue;
    bool seen = false;
    // Compared by file name without the folder, so files of the same name in two folders count as
    // one program.
    for (const auto& n : names) seen = seen || n == b.filename;
    if (!seen) names.push_back(b.filename);
  }
  return names;
}

// The caller must hold the mutex of `folder`, because the files are read, changed and written back
// here.
void update_locked(const stdfs::path& folder, const Value& result, std::string_view postprocessor_id) {
  const stdfs::path data_path = folder / kLabelData;
  std::error_code ec;
  // An order without label data has nothing to update; a failed check of the path counts as
  // absent.
  if (!stdfs::is_regular_file(data_path, ec)) return;

  const Value data = read_json_file(data_path, kLabelData);
  const Value& labels = required(data, "labels", kLabelData);
  if (!labels.is_array()) throw std::invalid_argument(std::string(kLabelData) + ": „labels” musi być listą.");
  const Value& job_name = required(data, "jobName", kLabelData);
  if (!job_name.is_string()) throw std::invalid_argument(std::string(kLabelData) + ": „jobName” musi być tekstem.");

  // Label codes.
  std::vector<std::string> codes;
  // `codes` stays parallel to `labels`, duplicates included, since codes[i] is used for labels[i]
  // below; the set answers whether a code exists.
  std::unordered_set<std::string> code_set;
  for (const auto& label : labels) {
    const std::string code = label_text_form(required(required(label, "part", kLabelData), "number", kLabelData));
    codes.push_back(code);
    code_set.insert(code);
  }

  // Produced files: existing regular files of the result, resolved, each once, in the result's order.
  if (!result.is_object()) throw std::invalid_argument("Wynik postprocesora nie jest obiektem JSON.");
  std::vector<stdfs::path> produced;
  std::unordered_set<std::string> produced_set;
  // A missing or null list counts as no files: no program gets bound, and the labels are still
  // made.
  if (const Value* files = optional_field(result, "files"); files && !files->is_null()) {
    if (!files->is_array()) throw std::invalid_argument("Wynik postprocesora: „files” musi być listą.");
    for (const auto& entry : *files) {
      if (!entry.is_string()) throw std::invalid_argument("Wynik postprocesora: ścieżka pliku musi być tekstem.");
      const stdfs::path p = resolved(fs::from_utf8(entry.get_ref<const std::string&>()));
      // A reported file that is not on disk is passed over silently, so no label can point to it.
      if (!stdfs::is_regular_file(p, ec)) continue;
      if (produced_set.insert(fs::to_utf8(p)).second) produced.push_back(p);
    }
  }

  // Candidate bindings, then the bound programs.
  struct Candidate {
    // Kept optional because a missing code is an error only if the path turns out to be a produced
    // file.
    std::optional<Value> code;
    Value path;
  };
  std::vector<Candidate> candidates;
  const Value* programs = optional_field(result, "programs");
  // Without a program list the binding is worked out from the file names.
  if (programs == nullptr || programs->is_null()) {
    for (const auto& file : produced) {
      const std::string stem = fs::to_utf8(file.stem());
      std::string match;
      int matches = 0;
      for (const auto& code : code_set) {
        // The stem must be the code itself or the code with "_w" or "_z" added, so "A1_w.nc"
        // belongs to A1.
        if (stem == code || stem == code + "_w" || stem == code + "_z") {
          match = code;
          ++matches;
        }
      }
      // An ambiguous file stays unbound: with both "A1" and "A1_w" among the codes, "A1_w.nc"
      // matches twice.
      if (matches == 1) candidates.push_back({Value(match), Value(fs::to_utf8(file))});
    }
  } else {
    if (!programs->is_array()) throw std::invalid_argument("Wynik postprocesora: „programs” musi być listą.");
    for (const auto& entry : *programs) {
      const Value& path = required(entry, "path", "Program w wyniku postprocesora");
      const Value* code = optional_field(entry, "element_code");
      candidates.push_back({code ? std::optional<Value>(*code) : std::nullopt, path});
    }
  }
  std::vector<Bound> bound;
  for (const auto& c : candidates) {
    if (!c.path.is_string()) throw std::invalid_argument("Program w wyniku postprocesora: ścieżka musi być tekstem.");
    const stdfs::path p = resolved(fs::from_utf8(c.path.get_ref<const std::string&>()));
    // Both sides went through resolved(), so the same file matches even if the result spells its
    // path in two ways.
    if (!produced_set.contains(fs::to_utf8(p))) continue;
    if (!c.code) throw std::invalid_argument("Program w wyniku postprocesora: brak klucza „element_code”.");
    const std::string code = label_text_form(*c.code);
    // Programs of elements that have no label here are left out of the list as well.
    if (!code_set.contains(code)) continue;
    bound.push_back({code, p, fs::to_utf8(p.filename())});
  }

  // CNC_PROGRAMS.json
  Value programs_doc = Value::object();
  programs_doc["postprocessor"] = std::string(postprocessor_id);
  Value list = Value::array();
  for (const auto& b : bound) {
    Value item = Value::object();
    item["element_code"] = b.code;
    item["path"] = fs::to_utf8(b.path);
    item["filename"] = b.filename;
    list.push_back(std::move(item));
  }
  programs_doc["programs"] = std::move(list);
  // Written even when nothing was bound, so an earlier program list does not remain. It comes
  // before the check for several programs, so the list is already stored when that check throws.
  write_json_file(folder / kPrograms, programs_doc);

  // Label records, one per physical unit, grouped by their target PDF.
  const std::string job = job_name.get<std::string>();
  const std::string job_quoted = text::quote(job);
  std::vector<Group> groups;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const Value& label = labels[i];
    const std::string& code = codes[i];
    const auto names = names_for(bound, code);
    // A label record has room for one program name, so the update stops here, before the element
    // list or a PDF is touched.
    if (names.size() > 1) {
      throw std::invalid_argument("Element " + code + " ma kilka programów CNC. Nie można wybrać jednego kodu QR.");
    }
    // Empty when the element has no program; its labels are still printed.
    const std::string program = names.empty() ? std::string() : names.front();

    const Value& part = required(label, "part", kLabelData);
    const Value& info = required(label, "info", kLabelData);
    const Value& stored_file = required(required(info, "files", kLabelData), "labels", kLabelData);
    if (!stored_file.is_string()) {
      throw std::invalid_argument("Element " + code + ": ścieżka pliku etykiet musi być tekstem.");
    }
    // Just the file name comes from the stored path; its folders are ignored, so the PDF always
    // lands in ETYKIETY of this order.
    const stdfs::path target =
        folder / "ETYKIETY" / fs::from_utf8(label_file_name(code, stored_file.get<std::string>()));
    const Value& operations = required(info, "operations", kLabelData);
    const Value& nesting = required(operations, "nesting", kLabelData);
    const Value& dims = required(part, "dimensionsMm", kLabelData);
    if (!dims.is_array() || dims.size() < 2) {
      throw std::invalid_argument("Element " + code + ": „dimensionsMm” musi mieć dwa wymiary.");
    }
    const long long count = unit_count(optional_field(part, "quantity"), code);

    // Looked up afresh for each label, because adding a group can move the vector and leave an
    // older pointer invalid.
    Group* group = nullptr;
    for (auto& g : groups) {
      if (g.target == target) group = &g;
    }
    if (!group) {
      groups.push_back({target, {}});
      group = &groups.back();
    }
    auto or_null = [](const Value& map, std::string_view key) {
      const Value* v = optional_field(map, key);
      return v ? *v : Value();
    };
    // The part shared by all units of the element; the unit number is added in the loop. For order
    // 15, code A1, nesting A and unit 2 the text is "ZV1|15|A1|A|2".
    const std::string payload_head =
        "ZV1|" + job_quoted + "|" + text::quote(code) + "|" + label_text_form(nesting) + "|";
    const Value* thickness = optional_field(part, "thicknessMm");
    const Value* banded = optional_field(part, "bandedEdges");
    // A quantity of 3 gives three records with instance_no 1 to 3 that differ in that number and
    // in the end of the QR text.
    for (long long unit = 1; unit <= count; ++unit) {
      Value r = Value::object();
      r["order_no"] = job;
      r["code"] = code;
      r["name"] = or_null(part, "objectName");
      r["quantity"] = count;
      r["instance_no"] = unit;
      r["side"] = nesting;
      r["qr"] = payload_head + text::integer(unit);
      r["cnc_filename"] = program;
      r["width"] = dims[0];
      r["height"] = dims[1];
      r["decor"] = or_null(part, "material");
      r["thickness"] = thickness && json::truthy(*thickness) ? *thickness : Value(0);
      r["cabinet"] = or_null(part, "cabinetNumber");
      r["notes"] = or_null(part, "notes");
      // A missing list becomes an empty one, while a stored null is passed on as null.
      r["banded_edges"] = banded ? *banded : Value::array();
      r["additional_side"] = or_null(operations, "additionalSide");
      r["machined_edges"] = or_null(operations, "machinedEdges");
      group->records.push_back(std::move(r));
    }
  }

  // The element list of the sorter: every element gets the file name of its one program.
  const stdfs::path elements_path = folder / kElements;
  // This file is optional. It is changed in place in memory, so the other keys of the document are
  // kept.
  if (stdfs::is_regular_file(elements_path, ec)) {
    Value doc = read_json_file(elements_path, kElements);
    if (!doc.is_object()) throw std::invalid_argument(std::string(kElements) + ": oczekiwano obiektu JSON.");
    auto elements = doc.find("elements");
    if (elements != doc.end() && !elements->is_null()) {
      if (!elements->is_array()) throw std::invalid_argument(std::string(kElements) + ": „elements” musi być listą.");
      for (auto& element : *elements) {
        if (!element.is_object()) continue;
        const std::string code = label_text_form(required(element, "code", kElements));
        // Holds at most one name here, since a labelled element with several programs has already
        // stopped the update. An element without a bound program gets an empty name, which clears
        // one left by an earlier run.
        const auto names = names_for(bound, code);
        auto meta = element.find("label_metadata");
        if (meta == element.end() || meta->is_null()) {
          element["label_metadata"] = Value::object();
          // Searched again because inserting the key does not move the old iterator, which still
          // stands at the end.
          meta = element.find("label_metadata");
        }
        if (!meta->is_object()) {
          throw std::invalid_argument(std::string(kElements) + ": „label_metadata” elementu " + code +
                                      " nie jest obiektem.");
        }
        (*meta)["cnc_filename"] = names.size() == 1 ? names.front() : std::string();
      }
    }
    write_json_file(elements_path, doc);
  }

  // Label PDFs, each through "<stem>.pdf.tmp" beside it.
  for (const auto& g : groups) {
    stdfs::create_directories(g.target.parent_path());
    // The whole PDF is built in memory first, so an error while drawing leaves the previous label
    // file as it was.
    const std::string bytes = labels_pdf(g.records);
    fs::AtomicWriteOptions options;
    options.temp_name = fs::to_utf8(g.target.stem()) + ".pdf.tmp";
    fs::atomic_write(g.target, bytes, options);
  }
}

}  // namespace

void update_program_labels(const stdfs::path& project, const Value& result, std::string_view postprocessor_id) {
  stdfs::path folder = project;
  // A path ending in a separator has an empty last component; "orders/15/" becomes "orders/15", so
  // the name test below sees the real folder.
  if (!folder.has_filename() && folder.has_parent_path()) folder = folder.parent_path();
  // The project may be given as the subfolder for additional machining; the label data belongs to
  // its parent. Letter case does not matter.
  if (text::casefold(fs::to_utf8(folder.filename())) == "obrobki_dodatkowe") folder = folder.parent_path();
  // Taken after the folder is settled, so calls through the order folder and through its subfolder
  // wait for each other.
  std::lock_guard lock(folder_mutex(folder));
  update_locked(folder, result, postprocessor_id);
}

}  // namespace zv::labels
