/*
 * Turns a plate and a machine description into an analysis, then into JSON. The plate checks run
 * first and supply messages, holding aids and the jobs; with no errors and paths requested, the
 * jobs are ordered and simulated into segments and a timing. The result can leave as a document
 * value or as text appended straight to a string, which avoids building a value for every segment.
 * Both forms write the same members in the same order, so a change to one must be made in the
 * other as well.
 */
#include "zelvaro/cam/analysis.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <unordered_set>

#include "zelvaro/cam/errors.h"
#include "zelvaro/cam/fingerprint.h"
#include "zelvaro/cam/plate_checks.h"
#include "zelvaro/text/number_format.h"

namespace zv::cam {

using toolpaths::check_plate;
using toolpaths::CheckResult;
using toolpaths::HoldingAid;
using toolpaths::HoldingType;
using toolpaths::mode_name;
using toolpaths::order_jobs;
using toolpaths::PathSegment;
using toolpaths::SegmentOwner;
using toolpaths::simulate_jobs;
using toolpaths::stage_name;
using toolpaths::Timing;

namespace {

// Keeps the first occurrence of each text and the order in which the texts came: a, b, a becomes
// a, b. The set only answers whether a text was seen, the vector carries the order.
std::vector<std::string> without_repeats(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& t : texts) {
    if (seen.insert(t).second) out.push_back(t);
  }
  return out;
}

Value xyz(const std::array<double, 3>& p) { return Value::array({p[0], p[1], p[2]}); }

Value timing_value(const Timing& t) {
  Value v = Value::object();
  v["drilling"] = t.drilling;
  v["milling"] = t.milling;
  v["rapid"] = t.rapid;
  v["tool_change"] = t.tool_change;
  v["total"] = t.total;
  return v;
}

// Only the holding aids come from the analysis. The other members are fixed settings, written even
// when the analysis has errors or no segments.
Value material_removal_value(const PlateAnalysis& a) {
  Value aids = Value::array();
  for (const auto& aid : a.holding_aids) aids.push_back(holding_aid_value(aid));
  Value v = Value::object();
  v["enabled"] = true;
  v["mode"] = "heightmap_2_5d";
  v["max_cells"] = MATERIAL_REMOVAL_MAX_CELLS;
  v["holding_aids"] = std::move(aids);
  return v;
}

}  // namespace

// Problems with the plate come back in the errors of the result. Groups and holding aids are
// filled in before the early returns, so a plate with errors still reports them, with no segments.
PlateAnalysis analyse_plate(const Value& plate, const Value& machine, bool include_paths) {
  CheckResult checked = check_plate(plate, machine);
  PlateAnalysis result;
  result.errors = without_repeats(checked.errors);
  result.warnings = without_repeats(checked.warnings);
  result.groups = operation_groups(plate);
  result.holding_aids = std::move(checked.holding_aids);
  // Jobs of a plate that failed a check are not simulated. A caller that wants only the checks
  // passes include_paths as false and also skips the error about an empty job list below.
  if (!result.errors.empty() || !include_paths) return result;
  if (checked.jobs.empty()) {
    result.errors.push_back("Brak aktywnych obróbek nestingu do symulacji.");
    return result;
  }
  // The order has to be settled before the simulation, which receives the same job list and fills
  // segments and timing from it.
  order_jobs(checked.jobs, plate);
  try {
    // The simulation writes directly into the result, so an exception can leave it half filled.
    // The handler records the message and drops the partial paths and times; exceptions other than
    // CamError pass on to the caller.
    simulate_jobs(checked.jobs, plate, machine, result.segments, result.timing);
  } catch (const CamError& e) {
    result.errors.push_back(e.what());
    result.segments.clear();
    // Clearing a vector keeps its capacity, so this asks for the memory of the abandoned segments
    // to be given back.
    result.segments.shrink_to_fit();
    result.timing = Timing{};
  }
  return result;
}

Value segment_value(const PathSegment& s) {
  Value v = Value::object();
  v["from"] = xyz(s.from);
  v["to"] = xyz(s.to);
  v["mode"] = std::string(mode_name(s.mode));
  v["stage"] = std::string(stage_name(s.stage));
  // A segment may have no owner. Its texts are then empty and its diameter 0.0, so the members are
  // present in every segment.
  v["tool_id"] = s.owner ? s.owner->tool_id : std::string();
  v["tool_diameter"] = s.owner ? s.owner->tool_diameter : 0.0;
  v["kind"] = s.owner ? s.owner->kind : std::string();
  v["operation_id"] = s.owner ? s.owner->operation_id : std::string();
  v["element_id"] = s.owner ? s.owner->element_id : std::string();
  v["seconds"] = s.seconds;
  v["start"] = s.start;
  v["end"] = s.end;
  return v;
}

Value holding_aid_value(const HoldingAid& aid) {
  Value v = Value::object();
  v["element_id"] = aid.element_id;
  v["operation_id"] = aid.operation_id;
  // The members depend on the type: an onion skin has a thickness, while any other type is written
  // as tabs with count, width and height.
  if (aid.type == HoldingType::OnionSkin) {
    v["type"] = "onion_skin";
    v["thickness"] = aid.thickness;
  } else {
    v["type"] = "tabs";
    v["count"] = aid.count;
    v["width"] = aid.width;
    v["height"] = aid.height;
  }
  return v;
}

Value analysis_value(const PlateAnalysis& a) {
  Value v = Value::object();
  v["errors"] = a.errors;
  v["warnings"] = a.warnings;
  // The groups are dereferenced without a check, so an analysis built elsewhere must have them
  // set, as analyse_plate does.
  v["groups"] = *a.groups;
  Value segments = Value::array();
  segments.get_ref<Value::array_t&>().reserve(a.segments.size());
  for (const auto& s : a.segments) segments.push_back(segment_value(s));
  v["segments"] = std::move(segments);
  v["timing"] = timing_value(a.timing);
  v["estimated"] = true;
  v["machine_ready"] = false;
  v["scope"] = std::string(ANALYSIS_SCOPE);
  v["material_removal"] = material_removal_value(a);
  return v;
}

std::string analysis_json(const PlateAnalysis& a, zv::json::Layout layout) {
  std::string out;
  append_analysis_json(out, a, layout);
  return out;
}

// Appends to the text already in out and leaves that text in place. Small parts go through the
// JSON writer, while segments are written by hand, number by number, because there can be very
// many of them.
void append_analysis_json(std::string& out, const PlateAnalysis& a, zv::json::Layout layout) {
  const bool compact = layout == zv::json::Layout::Compact;
  // Any layout other than Compact is written on one line, with a space after commas and colons.
  // The nested values must use the same choice as the separators below, or the text would mix two
  // styles.
  const zv::json::Layout values = compact ? zv::json::Layout::Compact : zv::json::Layout::OneLine;
  const char* comma = compact ? "," : ", ";
  const char* colon = compact ? ":" : ": ";
  // The name is written without escaping, so it must be a plain literal with no quotes or
  // backslashes.
  auto key = [&](std::string& out, const char* name) {
    out += '"';
    out += name;
    out += '"';
    out += colon;
  };
  auto point = [&](std::string& out, const std::array<double, 3>& p) {
    out += '[';
    for (int i = 0; i < 3; ++i) {
      if (i > 0) out += comma;
      zv::text::append_py_float_repr(out, p[static_cast<std::size_t>(i)]);
    }
    out += ']';
  };

  // An estimate to avoid repeated growth, not a limit: 1000 segments reserve 330256 bytes beyond
  // the present text.
  out.reserve(out.size() + 256 + a.segments.size() * 330);
  out += '{';
  key(out, "errors");
  out += zv::json::write(Value(a.errors), values);
  out += comma;
  key(out, "warnings");
  out += zv::json::write(Value(a.warnings), values);
  out += comma;
  key(out, "groups");
  out += zv::json::write(*a.groups, values);
  out += comma;
  key(out, "segments");
  out += '[';
  // The owner's texts are written once per job and reused for its segments.
  const SegmentOwner* cached = nullptr;
  std::string owner_text;
  for (std::size_t i = 0; i < a.segments.size(); ++i) {
    const PathSegment& s = a.segments[i];
    if (i > 0) out += comma;
    out += '{';
    key(out, "from");
    point(out, s.from);
    out += comma;
    key(out, "to");
    point(out, s.to);
    out += comma;
    key(out, "mode");
    out += '"';
    out += mode_name(s.mode);
    out += '"';
    out += comma;
    key(out, "stage");
    out += '"';
    out += stage_name(s.stage);
    out += '"';
    out += comma;
    // The empty test matters for a first segment without an owner: its null pointer equals the
    // initial cached value, and the comparison alone would leave the owner members out.
    if (s.owner.get() != cached || owner_text.empty()) {
      const SegmentOwner empty;
      const SegmentOwner& o = s.owner ? *s.owner : empty;
      owner_text.clear();
      key(owner_text, "tool_id");
      owner_text += zv::json::write(Value(o.tool_id), values);
      owner_text += comma;
      key(owner_text, "tool_diameter");
      zv::text::append_py_float_repr(owner_text, o.tool_diameter);
      owner_text += comma;
      key(owner_text, "kind");
      owner_text += zv::json::write(Value(o.kind), values);
      owner_text += comma;
      key(owner_text, "operation_id");
      owner_text += zv::json::write(Value(o.operation_id), values);
      owner_text += comma;
      key(owner_text, "element_id");
      owner_text += zv::json::write(Value(o.element_id), values);
      owner_text += comma;
      cached = s.owner.get();
    }
    // This text already ends with a comma, so the next key follows directly.
    out += owner_text;
    key(out, "seconds");
    zv::text::append_py_float_repr(out, s.seconds);
    out += comma;
    key(out, "start");
    zv::text::append_py_float_repr(out, s.start);
    out += comma;
    key(out, "end");
    zv::text::append_py_float_repr(out, s.end);
    out += '}';
  }
  out += ']';
  out += comma;
  key(out, "timing");
  out += zv::json::write(timing_value(a.timing), values);
  out += comma;
  key(out, "estimated");
  out += "true";
  out += comma;
  key(out, "machine_ready");
  out += "false";
  out += comma;
  key(out, "scope");
  out += zv::json::write(Value(std::string(ANALYSIS_SCOPE)), values);
  out += comma;
  key(out, "material_removal");
  out += zv::json::write(material_removal_value(a), values);
  out += '}';
}

}  // namespace zv::cam
