/*
 * Writes the output files of a nested order: sheet drawings, the lamination package, PDFs and,
 * when a postprocessor is chosen, CNC programs. generate_order_outputs drives the steps in a fixed
 * order and does not call check_layout_for_outputs, so a caller who wants the refusals must ask
 * for them first. StepClock reports each finished step under a name that
 * order_output_progress_text turns into a status line. The results gather in an OrderOutputReport,
 * whose methods word them for the operator.
 */
#include "zelvaro/app/outputs/order_outputs.h"

#include <nlohmann/json.hpp>
#include <chrono>
#include <stdexcept>

#include "zelvaro/app/documents/preview.h"
#include "zelvaro/app/model/sheet_queries.h"
#include "zelvaro/app/model/layout_rules.h"
#include "zelvaro/fs/fs.h"
#include "zelvaro/labels/laminated_elements.h"
#include "zelvaro/parts/dxf_export.h"
#include "zelvaro/post/postprocessor_manager.h"
#include "zelvaro/text/number_format.h"
#include "zelvaro/text/number_parse.h"
#include "zelvaro/text/utf8.h"

namespace zv::app {

namespace stdfs = std::filesystem;
using json::Value;
using parts::PartPtr;
using parts::PlacementPtr;

namespace {

// A settings value as a number: numbers as they are, numeric text read like the settings fields.
double number_value(const Value& v, std::string_view what) {
  // Booleans count as 1 or 0. Null, arrays, objects and text that does not parse fall through to
  // the exception, which quotes the value; dump() serves the non-strings there, since
  // get<std::string> would throw on them.
  if (v.is_number()) return v.get<double>();
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_string()) {
    if (auto d = text::parse_double(text::trim_unicode(v.get<std::string>()))) return *d;
  }
  throw std::invalid_argument("Nieprawidłowa wartość „" + std::string(what) +
                              "”: " + (v.is_string() ? v.get<std::string>() : v.dump()));
}

struct SheetMaterial {
  double thickness;
  bool grain;
};

// Starts from the general thickness with grain on, then overrides each key separately. With a
// default of 18 and an entry {"grain": false} the result is 18 and no grain. A thickness that is
// present but not readable as a number throws rather than falling back.
SheetMaterial material_of(const WorkspaceState& ws, const std::string& material, const OutputSettings& s) {
  SheetMaterial m{s.material_thickness, true};
  const Value& settings = *ws.material_settings;
  if (!settings.is_object()) return m;
  auto entry = settings.find(material);
  if (entry == settings.end() || !entry->is_object()) return m;
  if (auto t = entry->find("thickness"); t != entry->end()) m.thickness = number_value(*t, "thickness");
  if (auto g = entry->find("grain"); g != entry->end()) m.grain = json::truthy(*g);
  return m;
}

// Null, {} and [] all count as no lamination. A value of another kind, even plain text, counts as
// lamination and is refused later by lamination_number, which needs an object.
bool has_lamination(const parts::Part& part) {
  if (!part.attrs.lamination) return false;
  const Value& lam = **part.attrs.lamination;
  return !lam.is_null() && !(lam.is_object() && lam.empty()) && !(lam.is_array() && lam.empty());
}

// Call this after has_lamination returned true: the optional is dereferenced here without a test.
double lamination_number(const parts::Part& part, const char* key) {
  const Value& lam = **part.attrs.lamination;
  if (!lam.is_object() || !lam.contains(key)) {
    throw std::invalid_argument("Element " + part.name + ": brak wartości „" + key + "” klejenia.");
  }
  return number_value(lam[key], key);
}

// Measures the time between calls of done, the first one from construction. It keeps a reference
// to the request, which must therefore outlive it. The new start is the moment before the callback
// ran, so time spent in the callback counts towards the next step.
class StepClock {
 public:
  explicit StepClock(const OrderOutputRequest& r) : r_(r), start_(std::chrono::steady_clock::now()) {}
  void done(std::string_view step) {
    const auto now = std::chrono::steady_clock::now();
    if (r_.on_step) r_.on_step(step, std::chrono::duration<double>(now - start_).count());
    start_ = now;
  }

 private:
  const OrderOutputRequest& r_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace

// The checks follow the order of the operator's work, so the message names the earliest step still
// open. The validation text comes from the caller, and an empty one means the layout has no
// reported error. No value returned means the outputs may be generated.
std::optional<OutputRefusal> check_layout_for_outputs(const WorkspaceState& ws, std::string_view validation) {
  if (ws.parts.empty()) return OutputRefusal{"info", "Brak projektu", "Najpierw użyj przycisku IMPORT PALETTECAD."};
  if (ws.placements.empty()) {
    return OutputRefusal{"info", "Brak nestingu",
                         "Najpierw użyj „GENERUJ NESTINGI”, a następnie sprawdź lub popraw układ."};
  }
  if (!ws.unplaced.empty()) {
    std::string names;
    // Lists at most 12 names to keep the message box readable; with 20 unplaced elements the first
    // 12 appear. A null entry adds an empty name.
    for (std::size_t i = 0; i < ws.unplaced.size() && i < 12; ++i) {
      if (i) names += ", ";
      names += ws.unplaced[i] ? ws.unplaced[i]->name : std::string();
    }
    return OutputRefusal{"warning", "Nie wszystkie elementy są rozmieszczone",
                         "Nie wygenerowano plików. Najpierw umieść wszystkie elementy.\n\nBrakujące: " + names};
  }
  if (!validation.empty()) return OutputRefusal{"error", "Błędny układ", std::string(validation)};
  return std::nullopt;
}

// Reads the operations from file names alone, without opening the drawings. "E1_w.dxf" has the
// stem "E1_w": its second-last character is an underscore and its last becomes 'W', so "W" is
// added under "E1". Names of another shape or with a letter outside the accepted set are skipped,
// and no workspace or folder gives an empty result.
AdditionalOperations additional_operations_for_pdf(const std::optional<stdfs::path>& workspace) {
  AdditionalOperations out;
  if (!workspace) return out;
  const stdfs::path folder = *workspace / "OBROBKI_DODATKOWE";
  std::error_code ec;
  if (!stdfs::is_directory(folder, ec)) return out;
  for (const auto& file : fs::walk_files(folder)) {
    const std::string name = fs::to_utf8(file.filename());
    if (name.size() < 4 || text::lower(name.substr(name.size() - 4)) != ".dxf") continue;
    const std::string stem = name.substr(0, name.size() - 4);
    if (stem.size() < 2 || stem[stem.size() - 2] != '_') continue;
    // toupper is undefined for negative values, which a byte of a UTF-8 name can be where char is
    // signed; hence the cast to unsigned char.
    const char side = static_cast<char>(std::toupper(static_cast<unsigned char>(stem.back())));
    if (std::string_view("WZPLGD").find(side) == std::string_view::npos) continue;
    out[stem.substr(0, stem.size() - 2)].push_back(std::string(1, side));
  }
  return out;
}

std::string sheet_drawing_name(std::string_view material, double thickness, int sheet_no) {
  std::string number = text::integer(sheet_no);
  // Pads to two digits so that names sort by sheet: 7 becomes "07", while 12 and 123 stay as they
  // are.
  if (number.size() < 2) number.insert(0, 2 - number.size(), '0');
  return safe_filename(material) + "_" + text::general(thickness) + "mm_plyta_" + number + ".dxf";
}

// Turns each run of other characters into one underscore, so "A/ /7" gives "A_7". An underscore
// already in the id is kept and ends the run, so "a_/b" gives "a__b". A multi-byte letter is one
// run and leaves one underscore.
std::string set_id_for_file_name(std::string_view set_id) {
  std::string out;
  bool in_run = false;
  for (char ch : set_id) {
    const bool keep = (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || ch == '.' ||
                      ch == '_' || ch == '-';
    if (keep) {
      out += ch;
      in_run = false;
    } else if (!in_run) {
      out += '_';
      in_run = true;
    }
  }
  return out;
}

// The fixed 1 is the cutting plan, which is written for each order. Waste labels share one
// document however many there are: 3 copied files, 5 waste labels and cards make 3 + 1 + 1 + 1 =
// 6.
int OrderOutputReport::pdf_documents() const {
  return static_cast<int>(copied.size()) + 1 + (waste_labels > 0 ? 1 : 0) + (cards ? 1 : 0);
}

// The keys must match the names passed to StepClock::done; a step that is not in the table yields
// the opening text alone.
std::string order_output_progress_text(std::string_view finished_step) {
  static constexpr std::pair<std::string_view, std::string_view> kDone[] = {
      {"lamination", "pakiet klejenia gotowy"},
      {"sheets", "rysunki płyt gotowe"},
      {"final_parts", "elementy gotowe"},
      {"cutting_plan", "plan cięcia gotowy"},
      {"waste_labels", "etykiety odpadów gotowe"},
      {"cards", "karty formatek gotowe"},
      {"working_copies", "kopie robocze gotowe"},
      {"postprocessor", "programy CNC gotowe"},
      {"working_copies_again", "kopie robocze gotowe"},
  };
  std::string out = "Generowanie plików…";
  for (const auto& [step, done] : kDone) {
    if (step == finished_step) {
      out += ' ';
      out += done;
    }
  }
  return out;
}

std::string OrderOutputReport::status_text() const { return "Gotowe: " + text::integer(sheets) + " płyt, PDF i DXF"; }

std::string OrderOutputReport::summary() const {
  // Takes the path by value because make_preferred changes it in place, and the report's own paths
  // must stay as they are.
  auto shown = [](stdfs::path p) { return fs::to_utf8(p.make_preferred()); };
  std::string s = "Gotowe nestingi: " + shown(paths.nesting) + "\n";
  s += "Dokumenty PDF: " + text::integer(pdf_documents()) + "\n";
  s += "Etykiety regularnych odpadów: " + text::integer(waste_labels);
  if (programs) s += "\nProgramy CNC: " + *programs;
  s += "\n\nFolder zlecenia: " + shown(paths.project);
  return s;
}

// Steps are not rolled back: when one throws, the files of the earlier ones remain on disk.
OrderOutputReport generate_order_outputs(const OrderOutputRequest& request) {
  if (!request.ws) throw std::invalid_argument("Brak stanu obszaru roboczego.");
  const WorkspaceState& ws = *request.ws;
  const OutputSettings& s = request.settings;
  OrderOutputReport report;
  report.paths = final_output_paths(request.orders_root, request.project_name);
  const FinalOutputPaths& paths = report.paths;
  StepClock clock(request);

  prepare_final_output(paths);

  // Laminated final parts get a package of their own.
  std::vector<PartPtr> laminated;
  for (const auto& part : ws.final_parts) {
    if (part && has_lamination(*part)) laminated.push_back(part);
  }
  // Written before the sheets because its folders receive copies of the drawings made in the two
  // loops below. It stays empty when nothing is laminated, yet the step is still reported, so the
  // progress sequence is the same for each order.
  std::optional<labels::LaminationPackage> package;
  if (!laminated.empty())
    package = labels::write_lamination_documents(laminated, paths.project / "Elementy pogrubiane");
  clock.done("lamination");

  report.sheets = sheet_count(ws);
  for (int sheet = 1; sheet <= report.sheets; ++sheet) {
    const std::string material = sheet_material(ws, sheet);
    const SheetMaterial m = material_of(ws, material, s);
    bool holds_layer = false;
    for (const auto& p : ws.placements) {
      if (!p || p->sheet != sheet || !p->part) continue;
      // This writes through the shared pointers into the workspace's own parts, although ws is
      // const. The values remain after the call and are what later readers of these parts will
      // see.
      p->part->attrs.material_thickness = m.thickness;
      p->part->attrs.material_grain = m.grain;
      holds_layer = holds_layer || p->part->attrs.lamination_role.value_or("") == "layer";
    }
    const stdfs::path drawing = paths.nesting / fs::from_utf8(sheet_drawing_name(material, m.thickness, sheet));
    parts::export_sheet_dxf(ws.placements, sheet, drawing, s.sheet_w, s.sheet_h, s.internal_depth, m.thickness,
                            s.spoilboard_thickness);
    // A sheet with at least one laminated layer also belongs in the lamination package, so its
    // finished drawing is copied there under the same name.
    if (package && holds_layer) {
      fs::copy_file_keep_mtime(drawing, package->folder("nesting") / drawing.filename());
    }
  }
  clock.done("sheets");

  if (package) {
    for (const auto& part : laminated) {
      const double allowance = lamination_number(*part, "allowance");
      const double final_thickness = lamination_number(*part, "final_thickness");
      // Each laminated part gets a drawing of its own, on a sheet larger by the allowance on all
      // sides. A 600 x 400 part with an allowance of 10 is placed at 10, 10 on a sheet of 620 x
      // 420.
      auto placement = std::make_shared<parts::Placement>(part, 1, allowance, allowance, 0, part->width, part->height);
      const std::string name =
          safe_filename(part->name) + "_" + set_id_for_file_name(part->attrs.lamination_set_id.value_or("")) + ".dxf";
      parts::export_sheet_dxf({placement}, 1, package->folder("cam") / fs::from_utf8(name), part->width + 2 * allowance,
                              part->height + 2 * allowance, s.internal_depth, final_thickness, s.spoilboard_thickness);
    }
  }
  clock.done("final_parts");

  // An empty path becomes "no workspace"; joined with a folder name it would otherwise point into
  // the current directory.
  std::optional<stdfs::path> workspace;
  if (!request.workspace.empty()) workspace = request.workspace;
  export_operator_pdf(ws.placements, paths.pdf / "PLAN_ROZKROJU.pdf", s.sheet_w, s.sheet_h, request.project_name,
                      additional_operations_for_pdf(workspace));
  clock.done("cutting_plan");

  report.waste_labels = export_waste_labels_pdf(ws.placements, paths.pdf / "ETYKIETY_ODPADY_UZYTKOWE.pdf", s.sheet_w,
                                                s.sheet_h, request.project_name);
  clock.done("waste_labels");

  // Cards are made for placements whose part carries a technology note; with none, no file is
  // written and the document count stays lower.
  std::vector<PlacementPtr> noted;
  for (const auto& p : ws.placements) {
    if (p && p->part && !p->part->attrs.technology_note.value_or("").empty()) noted.push_back(p);
  }
  if (!noted.empty()) {
    export_labels_pdf(noted, paths.pdf / "ETYKIETY_FORMATKI_TECHNOLOGICZNE.pdf");
    report.cards = true;
  }
  clock.done("cards");

  report.copied = copy_working_pdfs(request.workspace, paths.pdf);
  copy_working_manifest(request.workspace, paths.project);
  clock.done("working_copies");

  // The postprocessor runs last, after the drawings and PDFs are written, so a missing manager or
  // a failing run still leaves those in place. The id reported by the manager, not the requested
  // text, names the output folder.
  if (request.postprocessor_id && !request.postprocessor_id->empty()) {
    if (!request.manager) throw std::invalid_argument("Brak menedżera postprocesorów.");
    const std::string id = request.manager->get(*request.postprocessor_id).postprocessor_id;
    const Value result = request.manager->run(id, request.workspace, paths.cnc / fs::from_utf8(id));
    // The count as the package gave it: a number, or whatever text it returned in its place.
    std::string generated = "0";
    // A result without "generated" counts as "0". Setting programs at all is what makes the CNC
    // line appear in the summary.
    if (result.is_object() && result.contains("generated")) {
      const Value& g = result["generated"];
      generated = g.is_string() ? g.get<std::string>() : json::py_str(g);
    }
    report.programs = generated;
    clock.done("postprocessor");
    // The workspace is copied again so that changes made during the run reach the order folder.
    // The list is replaced, not extended, or the same documents would be counted twice.
    report.copied = copy_working_pdfs(request.workspace, paths.pdf);
    copy_working_manifest(request.workspace, paths.project);
    clock.done("working_copies_again");
  }
  return report;
}

}  // namespace zv::app
