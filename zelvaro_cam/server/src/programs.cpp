// Plate analysis, the review package and the machine-program export.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <system_error>

#include "zelvaro/cam/fingerprint.h"
#include "zelvaro/cam/server/application.h"
#include "zelvaro/cam/server/download_names.h"
#include "zelvaro/crypto/crypto.h"
#include "zelvaro/fs/fs.h"
#include "zelvaro/fs/scratch.h"
#include "zelvaro/json/json.h"
#include "zelvaro/platform/paths.h"
#include "zelvaro/post/postprocessor_manager.h"
#include "zelvaro/text/number_format.h"
#include "zelvaro/text/number_parse.h"
#include "zelvaro/text/utf8.h"
#include "zelvaro/zip/zip_writer.h"
#include "zelvaro/platform/calendar.h"
#include "value_members.h"

namespace zv::cam::server {

namespace stdfs = std::filesystem;

namespace {

// Joins at most `limit` entries with " | "; an entry that is not a string goes through py_str.
// With limit 3 and five entries, the last two are dropped without a mark, and an empty array gives
// an empty string.
std::string joined_texts(const Value& texts, std::size_t limit) {
  std::string out;
  std::size_t n = 0;
  for (const auto& t : texts) {
    if (n == limit) break;
    // `n` is still zero for the first entry only, so the separator falls between entries and never
    // in front.
    if (n++) out += " | ";
    out += t.is_string() ? t.get<std::string>() : zv::json::py_str(t);
  }
  return out;
}

std::string pretty(const Value& v) { return zv::json::write(v, zv::json::Layout::Pretty); }

std::string padded_two(int v) {
  std::string s = zv::text::integer(v);
  return s.size() < 2 ? "0" + s : s;
}

// Local date and time as YYYYmmdd_HHMMSS.
std::string local_stamp() {
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  const std::tm tm = zv::platform::local_calendar(t);
  // tm_year counts from 1900 and tm_mon from 0: 5 March 2024, 09:07:03 gives 20240305_090703. The
  // fixed widths let folder names sort by time.
  return zv::text::integer(tm.tm_year + 1900) + padded_two(tm.tm_mon + 1) + padded_two(tm.tm_mday) + "_" +
         padded_two(tm.tm_hour) + padded_two(tm.tm_min) + padded_two(tm.tm_sec);
}

// Accepts several forms of the count: null is 0, a boolean is 0 or 1, a finite float loses its
// fraction (3.9 gives 3) and text is parsed as an integer. Other values, such as an array or text
// that does not parse, throw.
long long generated_count(const Value& result) {
  const Value& v = member(result, "generated");
  if (v.is_null()) return 0;
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_float() && std::isfinite(v.get<double>())) return static_cast<long long>(v.get<double>());
  if (v.is_string()) {
    if (auto n = zv::text::parse_int(v.get<std::string>())) return *n;
  }
  throw std::runtime_error("Nieprawidłowa liczba wygenerowanych programów: " + zv::json::py_str(v));
}

// Removes a folder tree when it goes out of scope.
struct RemoveTree {
  // The object owns this tree. A copy of the object would remove the same folder at its own end,
  // so keep a single one.
  stdfs::path path;
  ~RemoveTree() {
    // The error_code form reports a failed removal here instead of throwing, since an exception
    // leaving a destructor ends the program.
    std::error_code ec;
    if (!path.empty()) stdfs::remove_all(path, ec);
  }
};

// Copies folders and regular files below `from` into the new folder `to`; links are not followed.
void copy_tree(const stdfs::path& from, const stdfs::path& to) {
  stdfs::create_directories(to);
  // The iterator yields a folder before its contents, so the parent of each copied file already
  // exists under `to`.
  for (auto it = stdfs::recursive_directory_iterator(from); it != stdfs::recursive_directory_iterator(); ++it) {
    const stdfs::path rel = stdfs::relative(it->path(), from);
    // symlink_status describes the link itself, so a link matches neither branch below and is
    // skipped; status() would report what it points to.
    const auto status = it->symlink_status();
    if (stdfs::is_directory(status)) {
      stdfs::create_directories(to / rel);
    } else if (stdfs::is_regular_file(status)) {
      zv::fs::copy_file_keep_mtime(it->path(), to / rel);
    }
  }
}

// The stored plate of that id; refused when there is none.
const Value& stored_plate(const Value& project, const std::string& plate_id) {
  // The result refers into `project`, so it holds only while that value is unchanged; the callers
  // here keep lock_ while they use it. The first plate with the id wins.
  for (const auto& plate : project["plates"]) {
    if (plate.value("id", std::string()) == plate_id) return plate;
  }
  throw CamError("Nie znaleziono płyty.");
}

}  // namespace

// --- analysis and review package -------------------------------------------------------------------------

Value CamApplication::analyse(const std::string& plate_id) const {
  // Held for the whole analysis, because `found` and `machine` are used by reference until the
  // result has copied them.
  std::lock_guard guard(lock_);
  const Value* found = &stored_plate(store_.project(), plate_id);
  const Value& machine = store_.machine();
  if (!engine_.analyse_plate) throw CamError("Analiza płyty jest niedostępna.");
  Value analysis = engine_.analyse_plate(*found, machine);
  return Value{{"plate", *found}, {"machine", machine}, {"analysis", std::move(analysis)}};
}

std::string CamApplication::analyse_text(const std::string& plate_id, const Value& trailing) const {
  std::string out;
  analyse_text(plate_id, trailing, out);
  return out;
}

// Writes the object that analyse returns, plus the members of `trailing`, straight as text. Plate
// and machine are written under the lock, the analysis after its release. With trailing {"a":1}
// the text ends in ,"a":1}. If this throws, `out` may hold an unfinished object.
void CamApplication::analyse_text(const std::string& plate_id, const Value& trailing, std::string& out) const {
  constexpr auto compact = zv::json::Layout::Compact;
  out.clear();
  // Declared outside the locked block because it runs after the lock is released. A writer must
  // therefore own its data and not refer to the store, which may have changed by then.
  CamEngine::AnalysisWriter writer;
  {
    std::lock_guard guard(lock_);
    const Value* found = &stored_plate(store_.project(), plate_id);
    const Value& machine = store_.machine();
    // plan_plate is preferred when set; analyse_plate is the fallback, and without either the call
    // is refused.
    if (engine_.plan_plate) {
      writer = engine_.plan_plate(*found, machine);
    } else if (engine_.analyse_plate) {
      // The capture runs analyse_plate now, under the lock, and the closure owns the result; only
      // turning it into text is left for later.
      writer = [analysis = engine_.analyse_plate(*found, machine)](std::string& text) {
        text += zv::json::write(analysis, zv::json::Layout::Compact);
      };
    } else {
      throw CamError("Analiza płyty jest niedostępna.");
    }
    out += "{\"plate\":";
    out += zv::json::write(*found, compact);
    out += ",\"machine\":";
    out += zv::json::write(machine, compact);
  }
  out += ",\"analysis\":";
  writer(out);
  // `trailing` must be an object, or null to add nothing. Its keys are not compared with plate,
  // machine and analysis, so they must differ from these to keep the members unique.
  for (auto it = trailing.begin(); it != trailing.end(); ++it) {
    out += ',';
    // Wrapping the key in a Value lets the JSON writer add the quotes and escapes.
    out += zv::json::write(Value(it.key()), compact);
    out += ':';
    out += zv::json::write(it.value(), compact);
  }
  out += '}';
}

// The gate for both the review package and the machine programs. A plate passes only if its saved
// fingerprint equals one computed now from the plate and this machine. The first plate that fails
// ends the call, so there is no partial list. Entries keep the order of the project's plates.
Value CamApplication::analysed_plates(const Value& project, const Value& machine) const {
  if (!engine_.analyse_plate) throw CamError("Analiza płyty jest niedostępna.");
  Value analyses = Value::array();
  for (const auto& plate : project["plates"]) {
    const std::string name = plate.value("name", std::string());
    const std::string saved = plate.value("saved_fingerprint", std::string());
    if (saved.empty() || saved != plate_fingerprint(plate, machine))
      throw CamError("Najpierw zapisz sprawdzoną płytę: " + name + ".");
    Value analysis = engine_.analyse_plate(plate, machine);
    // Only a non-empty array blocks the export; the message quotes its first three entries.
    const Value& errors = member(analysis, "errors");
    if (errors.is_array() && !errors.empty()) throw CamError(name + ": " + joined_texts(errors, 3));
    Value entry = {{"plate_id", plate.value("id", std::string())}, {"plate_name", name}};
    // Analysis members go in after the id and name, so a member called plate_id or plate_name
    // would replace the value set above.
    for (auto it = analysis.begin(); it != analysis.end(); ++it) entry[it.key()] = it.value();
    analyses.push_back(std::move(entry));
  }
  return analyses;
}

Download CamApplication::review_zip() const {
  std::lock_guard guard(lock_);
  const Value project = store_.project();
  const Value machine = store_.machine();
  if (project["plates"].empty()) throw CamError("Projekt nie zawiera płyt.");
  const Value analyses = analysed_plates(project, machine);

  const std::string message = "Pakiet do weryfikacji. Nie jest programem do uruchomienia na maszynie CNC.";
  Value plates = Value::array();
  for (const auto& a : analyses) {
    plates.push_back(Value{{"id", a["plate_id"]},
                           {"name", a["plate_name"]},
                           {"timing_estimated_seconds", member(a, "timing")},
                           {"warnings", member(a, "warnings")}});
  }
  // machine_ready is false here and in each review file, while machine_report sets it to true.
  // Keep the two apart: this package holds analysis data, not postprocessor output.
  const Value report = {{"format", "Zelvaro CAM review package"},
                        {"version", 1},
                        {"machine_ready", false},
                        {"message", message},
                        {"project_id", project["id"]},
                        {"project_revision", project["revision"]},
                        {"plates", std::move(plates)}};

  zv::zip::Writer zip = zv::zip::Writer::to_memory();
  zip.add_bytes("UWAGA.txt", message + "\n");
  zip.add_bytes("projekt.zvcam.json", pretty(project));
  zip.add_bytes("profil-maszyny.json", pretty(machine));
  zip.add_bytes("raport.json", pretty(report));
  std::size_t n = 0;
  for (const auto& a : analyses) {
    ++n;
    const Value review = {{"machine_ready", false},
                          {"scope", member(a, "scope")},
                          {"timing", member(a, "timing")},
                          {"warnings", member(a, "warnings")},
                          {"segments", member(a, "segments")}};
    // Numbers follow plate order from 1: 01, 02, 12, 100. Plates that share a name still get
    // separate files.
    std::string number = zv::text::integer(static_cast<long long>(n));
    if (number.size() < 2) number = "0" + number;
    zip.add_bytes("sciezki/płyta-" + number + ".review.json", pretty(review));
  }
  // A ZIP archive ends with its central directory, so it is closed before the bytes are taken.
  zip.close();
  return Download{zip.bytes(), ascii_safe_project_name(project.value("name", std::string())) + "-PODGLAD.zip"};
}

// --- machine programs ------------------------------------------------------------------------------------

CamApplication::GenerationContext CamApplication::machine_program_context(const Value& data) const {
  if (!postprocessor_manager_)
    throw CamError("Menedżer postprocesorów jest niedostępny. Uruchom CAM z głównej aplikacji Zelvaro.");
  // All refusals in this method come before the callers create any output folder. Both callers
  // already hold lock_.
  GenerationContext ctx;
  ctx.nesting_id = text_value(member(data, "nesting_postprocessor_id"), "Postprocesor nestingu");
  ctx.edge_id = text_value(member(data, "edge_postprocessor_id"), "Postprocesor krawędzi");
  const Value available = available_postprocessors();
  // The first entry with the id decides: if it lacks the role the answer is false, and later
  // entries are not searched.
  auto has_role = [&](const std::string& id, const char* role) {
    for (const auto& item : available) {
      if (item["id"] != id) continue;
      for (const auto& r : item["roles"])
        if (r == role) return true;
      return false;
    }
    return false;
  };
  if (!has_role(ctx.nesting_id, "nesting"))
    throw CamError("Wybierz zainstalowany i przypisany postprocesor maszyny nestingowej.");
  if (!has_role(ctx.edge_id, "edge"))
    throw CamError("Wybierz zainstalowany i przypisany postprocesor obróbki krawędzi.");
  // The context keeps its own project and machine, so the analyses, both processors and the names
  // built later use the same state.
  ctx.project = store_.project();
  ctx.machine = store_.machine();
  if ((*ctx.project)["plates"].empty()) throw CamError("Projekt nie zawiera płyt.");
  ctx.analyses = analysed_plates(*ctx.project, *ctx.machine);
  return ctx;
}

// Runs nesting first, then edge, each in root/NESTING/<id> or root/KRAWEDZIE/<id>.
// machine_programs_to_project builds the same paths again to find the files, so change both places
// together.
std::pair<Value, Value> CamApplication::run_machine_processors(const stdfs::path& root,
                                                               const GenerationContext& ctx) const {
  Value nesting = postprocessor_manager_->run_cam(ctx.nesting_id, *ctx.project, *ctx.machine, *ctx.analyses,
                                                  root / "NESTING" / zv::fs::from_utf8(ctx.nesting_id));
  Value edge = postprocessor_manager_->run_cam_edge(ctx.edge_id, *ctx.project, *ctx.machine, *ctx.analyses,
                                                    root / "KRAWEDZIE" / zv::fs::from_utf8(ctx.edge_id), source_);
  return {std::move(nesting), std::move(edge)};
}

// Returns a copy in which strings naming old_root, or a path below it, name new_root instead:
// /p/.CAM_NOWE_ab/NESTING/x becomes /p/CAM/NESTING/x. Objects and arrays are walked recursively;
// object keys stay as they are.
Value CamApplication::relocate_result_paths(const Value& value, const stdfs::path& old_root,
                                            const stdfs::path& new_root) {
  const std::string old_text = zv::fs::to_utf8(old_root);
  const std::string new_text = zv::fs::to_utf8(new_root);
  const char sep = static_cast<char>(stdfs::path::preferred_separator);
  if (value.is_object()) {
    Value out = Value::object();
    for (auto it = value.begin(); it != value.end(); ++it)
      out[it.key()] = relocate_result_paths(it.value(), old_root, new_root);
    return out;
  }
  if (value.is_array()) {
    Value out = Value::array();
    for (const auto& item : value) out.push_back(relocate_result_paths(item, old_root, new_root));
    return out;
  }
  if (value.is_string()) {
    const std::string& s = value.get_ref<const std::string&>();
    if (s == old_text) return new_text;
    // The character after the prefix must be a separator. With old root /a/CAM, /a/CAM/x is
    // changed but /a/CAM2/x is not. The size test comes first so that this character exists.
    if (s.size() > old_text.size() && s.compare(0, old_text.size(), old_text) == 0 && s[old_text.size()] == sep)
      return new_text + s.substr(old_text.size());
  }
  return value;
}

// Results are stored as given, so a caller that will move the folder must relocate their paths
// first.
Value CamApplication::machine_report(const std::string& nesting_id, const std::string& edge_id,
                                     const Value& nesting_result, const Value& edge_result) {
  return Value{{"format", "Zelvaro CAM machine package"},
               {"version", 1},
               {"machine_ready", true},
               {"nesting_postprocessor", nesting_id},
               {"edge_postprocessor", edge_id},
               {"nesting_result", nesting_result},
               {"edge_result", edge_result}};
}

// Generates into a temporary folder and builds the archive in memory, so the download no longer
// needs the folder when RemoveTree deletes it, on return or on an exception.
Download CamApplication::machine_programs_zip(const Value& data) const {
  std::lock_guard guard(lock_);
  const GenerationContext ctx = machine_program_context(data);
  // In the program's own temporary folder: what a kill leaves there goes at the next start.
  RemoveTree temp{zv::fs::process_scratch().make_folder("cam-export-")};
  auto [nesting, edge] = run_machine_processors(temp.path, ctx);
  const Value report = machine_report(ctx.nesting_id, ctx.edge_id, nesting, edge);

  struct Entry {
    // Lower-case path parts, compared one by one, keep a folder's files together. As plain text,
    // a-b/x would sort before a/x because '-' is below '/'; by parts, a comes before a-b.
    std::vector<std::string> key;
    std::string name;
    stdfs::path file;
  };
  std::vector<Entry> entries;
  for (const auto& file : zv::fs::walk_files(temp.path)) {
    Entry e;
    e.file = file;
    for (const auto& part : stdfs::relative(file, temp.path)) {
      const std::string text = zv::fs::to_utf8(part);
      e.key.push_back(zv::text::lower(text));
      // ZIP entry names use "/" on every platform, so the name is not taken from the native path.
      if (!e.name.empty()) e.name += "/";
      e.name += text;
    }
    entries.push_back(std::move(e));
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.key != b.key) return a.key < b.key;
    // Names that differ only in case have equal keys; their spelling then fixes the order.
    return a.name < b.name;
  });
  zv::zip::Writer zip = zv::zip::Writer::to_memory();
  zip.add_bytes("RAPORT_GENEROWANIA.json", pretty(report));
  for (const auto& e : entries) zip.add_file(e.name, e.file);
  zip.close();
  return Download{zip.bytes(),
                  ascii_safe_project_name(ctx.project->value("name", std::string())) + "-PROGRAMY-CNC.zip"};
}

// Generates into a staging folder, swaps it in as PROGRAMY_CNC/CAM, calls export_project, then
// copies each role to its configured folder. A failure during generation leaves the existing CAM
// folder untouched; a failure after the swap leaves the new one in place.
Value CamApplication::machine_programs_to_project(const Value& data) {
  std::lock_guard guard(lock_);
  if (!output_) throw CamError("Brak docelowego folderu zlecenia głównego Zelvaro.");
  const GenerationContext ctx = machine_program_context(data);
  const stdfs::path cnc = *output_ / "PROGRAMY_CNC";
  stdfs::create_directories(cnc);
  const stdfs::path target = cnc / "CAM";
  // Staging sits beside the target so that the swap is a rename within one parent folder. The
  // random part keeps it apart from leftovers of other runs.
  const stdfs::path staging = cnc / (".CAM_NOWE_" + zv::crypto::random_hex(6));
  std::optional<stdfs::path> previous;
  Value nesting, edge;
  try {
    std::tie(nesting, edge) = run_machine_processors(staging, ctx);
    // Done before the rename, because the report is written inside staging but must name the final
    // location.
    nesting = relocate_result_paths(nesting, staging, target);
    edge = relocate_result_paths(edge, staging, target);
    // Covers the case where neither processor created the folder; the report needs it.
    stdfs::create_directories(staging);
    zv::fs::write_file(staging / "RAPORT_GENEROWANIA.json",
                       pretty(machine_report(ctx.nesting_id, ctx.edge_id, nesting, edge)) + "\n");
    // The existing folder is moved aside rather than deleted, since a folder cannot be renamed
    // onto one that has contents.
    if (stdfs::exists(target)) {
      previous = cnc / ("CAM_POPRZEDNIE_" + local_stamp() + "_" + zv::crypto::random_hex(2));
      stdfs::rename(target, *previous);
    }
    try {
      stdfs::rename(staging, target);
    } catch (...) {
      std::error_code ec;
      // Puts the earlier folder back only if it was moved and nothing stands at the target. The
      // error_code forms keep a failed restore from replacing the exception rethrown below.
      if (previous && stdfs::exists(*previous, ec) && !stdfs::exists(target, ec)) stdfs::rename(*previous, target, ec);
      throw;
    }
  } catch (...) {
    std::error_code ec;
    // Reached from generation, report writing and the swap alike; removal errors are ignored so
    // that the first exception is the one passed on.
    stdfs::remove_all(staging, ec);
    throw;
  }

  export_project(Value::object());

  Value configured = Value::object();
  const std::string folder_name =
      folder_safe_project_name(ctx.project->value("name", std::string()), ctx.project->value("id", std::string()));
  const std::pair<const char*, stdfs::path> roles[] = {
      {"nesting", target / "NESTING" / zv::fs::from_utf8(ctx.nesting_id)},
      {"edge", target / "KRAWEDZIE" / zv::fs::from_utf8(ctx.edge_id)},
  };
  for (const auto& [role, source] : roles) {
    const std::string configured_path =
        zv::text::trim_unicode(zv::json::py_str(member(member(*ctx.machine, "output_paths"), role)));
    // A blank path or the text None means no folder is set for this role, and the role is then
    // left out of `configured`.
    if (configured_path.empty() || configured_path == "None") continue;
    const stdfs::path root = stdfs::absolute(zv::platform::expand_home(zv::fs::from_utf8(configured_path)));
    stdfs::create_directories(root);
    const stdfs::path destination = root / zv::fs::from_utf8(folder_name);
    // The copy is made under a temporary name in the same root, so the destination keeps its
    // earlier contents until the copy is complete and then changes by renames.
    const stdfs::path temp = root / zv::fs::from_utf8("." + folder_name + "_NOWE_" + zv::crypto::random_hex(4));
    std::error_code ec;
    stdfs::remove_all(temp, ec);
    copy_tree(source, temp);
    if (stdfs::exists(destination)) {
      const std::string base = folder_name + "_POPRZEDNIE_" + local_stamp();
      stdfs::path backup = root / zv::fs::from_utf8(base);
      // Two copies moved aside within one second (both roles on one folder) get numbered names.
      for (int n = 2; stdfs::exists(backup); ++n) backup = root / zv::fs::from_utf8(base + "_" + zv::text::integer(n));
      stdfs::rename(destination, backup);
    }
    stdfs::rename(temp, destination);
    // Recorded only after the rename, so a listed folder holds the finished copy.
    configured[role] = zv::fs::to_utf8(destination);
  }

  // previous_output_directory is null when no CAM folder existed before. The counts are read last,
  // so a count that generated_count rejects throws after the folders are already in place.
  return Value{{"output_directory", zv::fs::to_utf8(target)},
               {"previous_output_directory", previous ? Value(zv::fs::to_utf8(*previous)) : Value()},
               {"nesting_postprocessor", ctx.nesting_id},
               {"edge_postprocessor", ctx.edge_id},
               {"nesting_generated", generated_count(nesting)},
               {"edge_generated", generated_count(edge)},
               {"configured_output_directories", std::move(configured)}};
}

}  // namespace zv::cam::server
