/*
 * Turns a plate and a machine into an analysis result and renders that result as JSON. The plate
 * is checked first, and only when the check gives no errors are its jobs ordered and simulated
 * into path segments and a timing. The result can then leave in two ways: as a tree of values
 * built by small helpers, or as text appended straight to a string, which avoids building a value
 * for each segment. Both ways list the same members in the same order, so a member added to one
 * has to be added to the other by hand.
 */
#include "zelvaro/cam/analysis.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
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

// Keeps the first occurrence of each text and its place: a, b, a gives a, b. The set only answers
// whether a text was seen, since its own order is unspecified.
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

// Only the holding aids come from the analysis; the other members are the same for every plate.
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

// Groups and holding aids are filled in before the early returns, so a result with errors, or one
// asked for without paths, still carries them. Its segments are then empty.
PlateAnalysis analyse_plate(const Value& plate, const Value& machine, bool include_paths) {
  CheckResult checked = check_plate(plate, machine);
  PlateAnalysis result;
  result.errors = without_repeats(checked.errors);
  result.warnings = without_repeats(checked.warnings);
  result.groups = operation_groups(plate);
  result.holding_aids = std::move(checked.holding_aids);
  if (!result.errors.empty() || !include_paths) return result;
  if (checked.jobs.empty()) {
    result.errors.push_back("Brak aktywnych obróbek nestingu do symulacji.");
    return result;
  }
  // Has to come before the simulation, which takes the jobs in the order they are left in here.
  order_jobs(checked.jobs, plate);
  try {
    simulate_jobs(checked.jobs, plate, machine, result.segments, result.timing);
  } catch (const CamError& e) {
    // The simulation writes directly into the result, so a throw can leave part of a path there.
    // Segments and timing are reset so that a result with this error never shows an incomplete
    // path. Only CamError becomes an error text; any other exception passes to the caller.
    result.errors.push_back(e.what());
    result.segments.clear();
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
  // A segment may have no owner. Its members are still written, with empty texts and a zero
  // diameter, so readers find the same keys in every segment.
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
  // Each type has its own members: a thickness here, or count, width and height below. Any type
  // other than OnionSkin is written as tabs.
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
  // Dereferenced without a check, so `groups` must be set, as analyse_plate does on every path.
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

// Appends after whatever `out` already holds. Segments are assembled by hand because they can be
// numerous; the remaining values go through the JSON writer.
void append_analysis_json(std::string& out, const PlateAnalysis& a, zv::json::Layout layout) {
  const bool compact = layout == zv::json::Layout::Compact;
  const zv::json::Layout values = compact ? zv::json::Layout::Compact : zv::json::Layout::OneLine;
  const std::string_view comma = compact ? "," : ", ";
  const std::string_view colon = compact ? ":" : ": ";
  // The name is not escaped, so it must be a plain literal, as all callers pass.
  auto key = [&](std::string& out, std::string_view name) {
    out += '"';
    out += name;
    out += '"';
    out += colon;
  };

  // An estimate that saves regrowth, not a limit: 1000 segments reserve 330256 bytes beyond the
  // present text.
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

  // The fixed text between a segment's values, made once for the layout.
  const auto joined = [](std::initializer_list<std::string_view> parts) {
    std::string text;
    for (const std::string_view part : parts) text.append(part.data(), part.size());
    return text;
  };
  const std::string between[] = {
      joined({"{\"from\"", colon, "["}),
      joined({"]", comma, "\"to\"", colon, "["}),
      joined({"]", comma, "\"mode\"", colon, "\""}),
      joined({"\"", comma, "\"stage\"", colon, "\""}),
      joined({"\"", comma}),
      joined({comma, "\"start\"", colon}),
  };
  const std::string seconds_text = joined({"\"seconds\"", colon});
  const std::string end_text = joined({comma, "\"end\"", colon});
  // One segment's text apart from its owner's is built here and appended at once; its longest parts are
  // nine numbers and the two names.
  std::string piece;
  piece.reserve(512);
  // Copies without a bounds check; the resize of `piece` for each segment is what guarantees the
  // room.
  const auto put = [&](char*& o, std::string_view text) {
    std::memcpy(o, text.data(), text.size());
    o += text.size();
  };
  // A path's segments repeat their numbers (one segment's start point and time are the last one's end, a
  // straight pass keeps its other coordinates), so the text of recent numbers is kept by their bits.
  struct RecentNumber {
    std::uint64_t bits = 0;
    std::uint8_t size = 0;  // 0: empty
    char text[zv::text::PY_FLOAT_REPR_MAX];
  };
  std::vector<RecentNumber> recent(64);
  const auto number = [&](char*& o, double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    // The shift leaves the top 6 bits, an index from 0 to 63, so it must change together with the
    // 64 slots. Numbers that share a slot simply replace each other.
    RecentNumber& slot = recent[(bits * 0x9E3779B97F4A7C15ULL) >> 58];
    // The size test matters for 0.0: its bits are all zero, so it lands in slot 0 and would match
    // the bits of an empty slot, writing no digits. Comparing bits rather than values also keeps
    // -0.0 apart from 0.0.
    if (slot.size == 0 || slot.bits != bits) {
      slot.size = static_cast<std::uint8_t>(zv::text::write_py_float_repr(slot.text, value) - slot.text);
      slot.bits = bits;
    }
    std::memcpy(o, slot.text, slot.size);
    o += slot.size;
  };
  const auto point = [&](char*& o, const std::array<double, 3>& p) {
    number(o, p[0]);
    put(o, comma);
    number(o, p[1]);
    put(o, comma);
    number(o, p[2]);
  };
  // Room for either part: the fixed texts, the separators of the points and the closing brace.
  std::size_t fixed_size = end_text.size() + 5 * comma.size() + 1;
  // The five commas counted above are two inside each of the two points and one before the
  // segment. `seconds_text` is not counted because it goes into `owner_text`.
  for (const auto& b : between) fixed_size += b.size();

  // The owner's texts are written once per job and reused for its segments.
  const SegmentOwner* cached = nullptr;
  std::string owner_text;
  for (std::size_t i = 0; i < a.segments.size(); ++i) {
    const PathSegment& s = a.segments[i];
    // The test for an empty text covers a first segment without an owner: its null pointer equals
    // the initial `cached`, and the owner's members would otherwise be left out.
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
      // The owner's text ends with the key of the seconds, so the second part of the segment can
      // begin directly with the number.
      owner_text += seconds_text;
      cached = s.owner.get();
    }
    const std::string_view mode = mode_name(s.mode);
    const std::string_view stage = stage_name(s.stage);
    // An upper bound, with nine numbers for six coordinates and three times. `o` is taken after
    // the resize because growing may move the buffer.
    piece.resize(fixed_size + mode.size() + stage.size() + 9 * zv::text::PY_FLOAT_REPR_MAX);
    char* o = piece.data();
    if (i > 0) put(o, comma);
    put(o, between[0]);
    point(o, s.from);
    put(o, between[1]);
    point(o, s.to);
    put(o, between[2]);
    put(o, mode);
    put(o, between[3]);
    put(o, stage);
    put(o, between[4]);
    out.append(piece.data(), static_cast<std::size_t>(o - piece.data()));
    out += owner_text;
    // The first part is already in `out`, so the buffer is reused from its start for the times.
    o = piece.data();
    number(o, s.seconds);
    put(o, between[5]);
    number(o, s.start);
    put(o, end_text);
    number(o, s.end);
    *o++ = '}';
    out.append(piece.data(), static_cast<std::size_t>(o - piece.data()));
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
  // Uses the same helper as analysis_value, so this member cannot differ between the two forms.
  out += zv::json::write(material_removal_value(a), values);
  out += '}';
}

}  // namespace zv::cam
