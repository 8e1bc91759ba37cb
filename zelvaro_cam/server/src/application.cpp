// The application object: state, project, plate, element and machine operations.
#include "zelvaro/cam/server/application.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <ctime>
#include <system_error>

#include "zelvaro/cam/field_limits.h"
#include "zelvaro/cam/fingerprint.h"
#include "zelvaro/cam/server/download_names.h"
#include "zelvaro/fs/fs.h"
#include "zelvaro/json/json.h"
#include "zelvaro/platform/paths.h"
#include "zelvaro/post/postprocessor_manager.h"
#include "zelvaro/text/number_format.h"
#include "zelvaro/text/number_parse.h"
#include "zelvaro/text/utf8.h"
#include "zelvaro/platform/calendar.h"
#include "value_members.h"

namespace zv::cam::server {

namespace stdfs = std::filesystem;

namespace {

// A number of a request with the label and range of its entry in the field limits table.
double field_number(const Value& value, const limits::NumberField& f) {
  return number(value, f.label, f.minimum, f.maximum);
}

// The path is made absolute here so that it no longer depends on the working directory.
// `weakly_canonical` accepts a path whose last parts do not exist yet. When `absolute` fails the
// path is taken as given, with "~" unexpanded; when canonicalising fails the absolute form is
// returned. No failure is reported to the caller.
std::optional<stdfs::path> resolved(const std::optional<stdfs::path>& p) {
  if (!p) return std::nullopt;
  std::error_code ec;
  stdfs::path abs = stdfs::absolute(zv::platform::expand_home(*p), ec);
  if (ec) abs = *p;
  stdfs::path canon = stdfs::weakly_canonical(abs, ec);
  return ec ? abs : canon;
}

// Pads to the two digits a timestamp field needs: 7 gives "07", 12 stays "12".
std::string two(int v) {
  std::string s = zv::text::integer(v);
  return s.size() < 2 ? "0" + s : s;
}

// UTC now as YYYY-MM-DDTHH:MM:SS[.ffffff]+00:00.
std::string approval_time() {
  using namespace std::chrono;
  // One clock reading feeds both the seconds and the fraction. Two readings could fall on either
  // side of a second and give a time that is off by almost a second.
  const auto now = system_clock::now();
  const auto micros = duration_cast<microseconds>(now.time_since_epoch()).count() % 1000000;
  const std::time_t t = system_clock::to_time_t(now);
  const std::tm tm = zv::platform::utc_calendar(t);
  std::string out = zv::text::integer(tm.tm_year + 1900) + "-" + two(tm.tm_mon + 1) + "-" + two(tm.tm_mday) + "T" +
                    two(tm.tm_hour) + ":" + two(tm.tm_min) + ":" + two(tm.tm_sec);
  // A zero fraction is left out altogether; any other is padded on the left to six digits. 4200
  // microseconds give "4200", two zeros go before it, and the text ends in ".004200".
  if (micros != 0) {
    std::string frac = zv::text::integer(micros);
    out += "." + std::string(6 - frac.size(), '0') + frac;
  }
  return out + "+00:00";
}

// Returns a pointer into the caller's own `project`, so writes through it change that object. It
// holds until the plates array is changed, for example by a `push_back`. An id that is not a text,
// or one that no plate has, gives nullptr; of two plates with the same id the first is taken.
Value* find_plate(Value& project, const Value& plate_id) {
  if (!plate_id.is_string()) return nullptr;
  for (auto& plate : project["plates"]) {
    if (plate.value("id", std::string()) == plate_id.get<std::string>()) return &plate;
  }
  return nullptr;
}

// The position of the element `element_id` among the elements of plate `plate_id`.
std::optional<std::size_t> element_position(const Value& project, const std::string& plate_id,
                                            const std::string& element_id) {
  // The first plate with the id decides. When it lacks the element the search ends there and does
  // not go on to a later plate of the same id.
  for (const auto& plate : member(project, "plates")) {
    const Value& id = member(plate, "id");
    if (!id.is_string() || id.get_ref<const std::string&>() != plate_id) continue;
    const Value& elements = member(plate, "elements");
    for (std::size_t i = 0; elements.is_array() && i < elements.size(); ++i) {
      const Value& eid = member(elements[i], "id");
      if (eid.is_string() && eid.get_ref<const std::string&>() == element_id) return i;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// Joins at most `limit` entries and drops the rest without a mark: "a", "b", "c" with a limit of 2
// give "a | b".
std::string joined(const Value& texts, std::size_t limit) {
  std::string out;
  std::size_t n = 0;
  for (const auto& t : texts) {
    if (n == limit) break;
    if (n++) out += " | ";
    out += t.is_string() ? t.get<std::string>() : zv::json::py_str(t);
  }
  return out;
}

// Compares without regard to orientation; `max_side` is the larger of the two machine minimums,
// not an upper bound. With minimums of 100 and 80, a 90 x 300 part passes (90 >= 80, 300 >= 100),
// while 90 x 95 is small because its longer side is under 100, and 70 x 500 because its shorter
// side is under 80.
bool is_small(double w, double h, double min_side, double max_side) {
  const double shorter = std::min(w, h);
  const double longer = std::max(w, h);
  return shorter < min_side || longer < max_side;
}

}  // namespace

// Element sizes come from the outline's extent when the element carries no width/height of its own.
namespace {
// The element's own size counts when both width and height are numbers; with one of them missing,
// both sides come from the outline. Outline points that are not a pair of numbers are skipped, and
// an outline without a usable point gives 0 x 0.
std::pair<double, double> element_size(const Value& element) {
  if (element.contains("width") && element["width"].is_number() && element.contains("height") &&
      element["height"].is_number())
    return {element["width"].get<double>(), element["height"].get<double>()};
  double minx = 0, miny = 0, maxx = 0, maxy = 0;
  bool first = true;
  for (const auto& p : member(element, "outline")) {
    if (!p.is_array() || p.size() < 2 || !p[0].is_number() || !p[1].is_number()) continue;
    const double x = p[0].get<double>(), y = p[1].get<double>();
    // The first usable point seeds the box. Starting from the zeros above would pull the origin
    // into the extent: points (10, 5) and (40, 25) must give 30 x 20, not 40 x 25.
    if (first) {
      minx = maxx = x;
      miny = maxy = y;
      first = false;
    } else {
      minx = std::min(minx, x);
      maxx = std::max(maxx, x);
      miny = std::min(miny, y);
      maxy = std::max(maxy, y);
    }
  }
  return {maxx - minx, maxy - miny};
}
}  // namespace

// A missing, null or otherwise untrue value reads as the empty text, so callers can test `empty()`
// instead of meeting a written-out null. Other values are turned into text, so a numeric id is
// accepted too.
std::string request_text(const Value& value) {
  if (!zv::json::truthy(value)) return {};
  return zv::json::py_str(value);
}

// Works on the finished pretty text. JSON writes a line break inside a string as an escape, so
// each '\n' met here belongs to the layout and no project data is altered. One more `line_end`
// closes the last line.
std::string project_text(const Value& project, std::string_view line_end) {
  const std::string pretty = zv::json::write(project, zv::json::Layout::Pretty);
  std::string out;
  out.reserve(pretty.size() + pretty.size() / 16 + 2);
  for (char c : pretty) {
    if (c == '\n')
      out += line_end;
    else
      out += c;
  }
  out += line_end;
  return out;
}

// Both project folders are resolved once, at construction, so a later change of the working
// directory cannot move a relative path.
CamApplication::CamApplication(Store store, const post::PostprocessorManager* postprocessor_manager,
                               std::optional<stdfs::path> source_project_directory,
                               std::optional<stdfs::path> output_project_directory, CamEngine engine)
    : store_(std::move(store)),
      postprocessor_manager_(postprocessor_manager),
      source_(resolved(source_project_directory)),
      output_(resolved(output_project_directory)),
      engine_(std::move(engine)),
      folder_chooser_(default_folder_chooser()) {}

// Anything but an object becomes an empty object, which `state_tail` leaves out of the state.
// Going through `lock_for_change` counts this as a change, so `state_text` does not go on handing
// out a text with the old notes.
void CamApplication::set_import_notes(Value notes) {
  const auto guard = lock_for_change();
  import_notes_ = notes.is_object() ? std::move(notes) : Value::object();
}

// Operations that change the state take the lock through here. The mutex is recursive because they
// go on to call `state_reply`, which locks it again on the same thread.
std::unique_lock<std::recursive_mutex> CamApplication::lock_for_change() {
  std::unique_lock guard(lock_);
  // Counted under the lock and before the change starts, so a reader that compares counts without
  // the lock stops using the kept text before anything differs. An operation that then fails has
  // still been counted, which costs one text made again and nothing else.
  state_changes_.fetch_add(1);
  return guard;
}

// Swaps the project in, then writes it. When the write throws, the earlier project is put back and
// the error passed on, so memory does not run ahead of the disk. The caller must hold the lock,
// since the new project is visible in the store before it is written.
void CamApplication::persist_or_restore(Value project) {
  Value previous = store_.project();
  store_.set_project(std::move(project));
  try {
    store_.persist();
  } catch (...) {
    store_.set_project(std::move(previous));
    throw;
  }
}

// --- state and postprocessor roles -----------------------------------------------------------------------

std::vector<std::string> CamApplication::processor_roles(const post::InstalledPostprocessor& item) {
  // Capability names are trimmed and lowercased first, so " Drilling " still gives the edge role.
  // Two flags collect the result, so repeated or equivalent names give one role, and "nesting"
  // comes before "edge" whatever the manifest's order. A manifest without a capabilities array has
  // no roles.
  const Value& caps = member(*item.manifest, "capabilities");
  std::vector<std::string> roles;
  if (!caps.is_array()) return roles;
  bool nesting = false, edge = false;
  for (const auto& c : caps) {
    const std::string name = zv::text::lower(zv::text::trim_unicode(zv::json::py_str(c)));
    if (name == "cam_nesting" || name == "nesting") nesting = true;
    if (name == "edge_drilling" || name == "drilling" || name == "edge_machining") edge = true;
  }
  if (nesting) roles.emplace_back("nesting");
  if (edge) roles.emplace_back("edge");
  return roles;
}

// Asks the manager anew on each call, so packages that came or went show up without any change
// being counted; `state_text` relies on this when it compares the list. Packages without a role
// are left out, and without a manager the list is empty.
Value CamApplication::available_postprocessors() const {
  Value out = Value::array();
  if (!postprocessor_manager_) return out;
  for (const auto& item : postprocessor_manager_->discover()) {
    auto roles = processor_roles(item);
    if (roles.empty()) continue;
    out.push_back(
        Value{{"id", item.postprocessor_id}, {"name", item.name}, {"version", item.version}, {"roles", roles}});
  }
  return out;
}

namespace {

// True when `elements` holds a group key for each operation of each element of `plate`, in order.
bool keys_for(const Value& plate, const std::vector<ElementReplyText>& elements) {
  // Guards the unchecked indexing in `plate_state`: a wrong count there would read past the end of
  // `group_keys`. Absent or null operations fit, as there is nothing to look up; operations of any
  // other non-array shape do not, and the groups are then worked out from the plate itself.
  const Value& items = member(plate, "elements");
  if (!items.is_array() || items.size() != elements.size()) return false;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Value& operations = member(items[i], "operations");
    const std::size_t count = operations.is_array() ? operations.size() : 0;
    if (operations.is_array() ? count != elements[i].group_keys.size() : !operations.is_null()) return false;
  }
  return true;
}

}  // namespace

// Works out the members a reply adds to a plate, without changing the plate. `kept` offers group
// keys and reaches made earlier for the same elements in the same order; with nullptr everything
// comes from the plate.
Value CamApplication::plate_state(const Value& plate, const Value& machine,
                                  const std::vector<ElementReplyText>* kept) const {
  const double min_w = machine.value("minimum_part_width", 100.0);
  const double min_h = machine.value("minimum_part_height", 80.0);
  const double min_side = std::min(min_w, min_h), max_side = std::max(min_w, min_h);
  const std::string saved_fp = plate.value("saved_fingerprint", std::string());
  // "saved" asks whether the stored fingerprint still matches plate and machine, "locked" whether
  // there is one at all. An approved plate whose fingerprint no longer matches, say after a change
  // of the machine profile, is therefore locked but not saved.
  const bool saved = !saved_fp.empty() && saved_fp == plate_fingerprint(plate, machine);
  Value groups =
      kept != nullptr && keys_for(plate, *kept)
          ? operation_groups(
                plate, [&](std::size_t e, std::size_t o) -> const std::string& { return (*kept)[e].group_keys[o]; })
          : operation_groups(plate);
  Value remainder;
  // `e.reach` is dereferenced without a test, so this branch needs the same condition under which
  // `plate_reply_text` fills the reaches: the engine has `regular_remainder_within`. Otherwise the
  // plain service is used, and with neither service the remainder stays null.
  if (kept != nullptr && engine_.regular_remainder_within && member(plate, "elements").size() == kept->size()) {
    std::vector<ElementReach> reaches;
    reaches.reserve(kept->size());
    for (const auto& e : *kept) reaches.push_back(*e.reach);
    remainder = engine_.regular_remainder_within(plate, reaches);
  } else if (engine_.regular_remainder) {
    remainder = engine_.regular_remainder(plate);
  }
  Value small = Value::array();
  const auto elements = plate.find("elements");
  if (elements != plate.end()) {
    for (const auto& element : *elements) {
      const auto [w, h] = element_size(element);
      // Elements are reported by id; one without an id appears as an empty text.
      if (is_small(w, h, min_side, max_side)) small.push_back(element.value("id", std::string()));
    }
  }
  return Value{{"saved", saved},
               {"locked", !saved_fp.empty()},
               {"groups", std::move(groups)},
               {"remainder", std::move(remainder)},
               {"small_elements", std::move(small)}};
}

namespace {

// The state members after "project".
Value state_tail(Value machines, Value machine, Value postprocessors, const std::optional<stdfs::path>& output,
                 bool machine_export, const Value& import_notes) {
  const bool has_output = output.has_value();
  Value capabilities = {
      {"machine_export", machine_export},
      {"review_package", true},
      {"edge_machining", true},
      {"direct_project_output", has_output},
      {"output_project_directory", has_output ? Value(zv::fs::to_utf8(*output / "PROGRAMY_CNC" / "CAM")) : Value()},
  };
  Value tail = Value{{"machines", std::move(machines)},
                     {"machine", std::move(machine)},
                     {"postprocessors", std::move(postprocessors)},
                     {"capabilities", std::move(capabilities)}};
  // The member is missing, not empty, when there are no notes.
  if (!import_notes.empty()) tail["import_notes"] = import_notes;
  return tail;
}

// Sets each member of `members` on `target` (an existing member keeps its place).
void set_members(Value& target, const Value& members) {
  for (auto it = members.begin(); it != members.end(); ++it) target[it.key()] = it.value();
}

void append_key(std::string& out, const std::string& key) {
  zv::json::write_string_to(out, key);
  out += ':';
}

void append_compact(std::string& out, const Value& value) { zv::json::write_to(out, value, zv::json::Layout::Compact); }

// A project whose plates a reply can extend without changing anything else: every plate an object that has
// its elements. Any other shape goes through a copy, which adds members the writer must show as they come.
bool plain_plates(const Value& project) {
  if (!project.is_object()) return false;
  const auto plates = project.find("plates");
  if (plates == project.end() || !plates->is_array()) return false;
  for (const auto& plate : *plates) {
    if (!plate.is_object() || !plate.contains("elements")) return false;
  }
  return true;
}

}  // namespace

// Builds the state as one value from a copy of the project, so the members added to the plates do
// not reach the store. `state_reply` writes the same content in pieces and comes back to this
// function for projects of an unusual shape, so a member added here must be added there as well.
Value CamApplication::state() const {
  std::lock_guard guard(lock_);
  Value project = store_.project();
  const Value machine = store_.machine();
  for (auto& plate : project["plates"]) {
    Value added = plate_state(plate, machine);
    static_cast<void>(plate["elements"]);  // a plate without elements shows them as null
    set_members(plate, added);
  }
  Value machines = Value::array();
  for (const auto& m : store_.machines()) machines.push_back(m);
  Value state = Value{{"project", std::move(project)}};
  set_members(state, state_tail(std::move(machines), machine, available_postprocessors(), output_,
                                postprocessor_manager_ != nullptr, *import_notes_));
  return state;
}

namespace {

// Writes the compact text of `element` into `kept` (the same bytes as the writer's), noting where the value of
// each operation's "sequence" lies.
void write_element(const Value& element, ElementReplyText& kept) {
  // Text and positions are gathered in locals and moved into `kept` at the end, so an exception on
  // the way leaves the earlier record whole.
  std::string out;
  std::vector<std::pair<std::size_t, std::size_t>> sequences;
  bool patchable = element.is_object();
  if (!patchable) {
    append_compact(out, element);
  } else {
    out += '{';
    for (auto m = element.begin(); m != element.end(); ++m) {
      if (m != element.begin()) out += ',';
      append_key(out, m.key());
      const Value& operations = m.value();
      if (m.key() != "operations" || !operations.is_array()) {
        append_compact(out, operations);
        continue;
      }
      out += '[';
      for (std::size_t i = 0; i < operations.size(); ++i) {
        if (i != 0) out += ',';
        const Value& op = operations[i];
        // `end()` stands for both an operation that is not an object and one without a "sequence".
        // Either makes the whole element unpatchable: `renumber_element` needs one noted place per
        // operation, in order.
        const auto sequence = op.is_object() ? op.find("sequence") : op.end();
        if (sequence == op.end()) {
          patchable = false;
          append_compact(out, op);
          continue;
        }
        out += '{';
        for (auto o = op.begin(); o != op.end(); ++o) {
          if (o != op.begin()) out += ',';
          append_key(out, o.key());
          const std::size_t start = out.size();
          append_compact(out, o.value());
          // Notes offset and length of the value alone, without its key. In
          // {"operations":[{"sequence":7}]} the value starts at byte 27 and has length 1.
          if (o == sequence) sequences.emplace_back(start, out.size() - start);
        }
        out += '}';
      }
      out += ']';
    }
    out += '}';
  }
  std::vector<std::string> group_keys;
  const Value& operations = member(element, "operations");
  if (operations.is_array()) {
    // One key per operation, in the same order, which is what `keys_for` checks and the lookup in
    // `plate_state` indexes by.
    group_keys.resize(operations.size());
    for (std::size_t i = 0; i < operations.size(); ++i) operation_group_key(operations[i], group_keys[i]);
  }
  kept.text = std::move(out);
  kept.sequences = std::move(sequences);
  kept.patchable = patchable;
  kept.group_keys = std::move(group_keys);
  // The reach belongs to the old geometry. Clearing it makes `plate_reply_text` work it out again
  // for the element just written.
  kept.reach.reset();
}

// Brings the text of `element` in `kept` up to date when the element can differ from the one it was made from
// only in the "sequence" of its operations: the new numbers take the places of the old ones. False when the
// text does not note those places; `kept` is then as it was.
bool renumber_element(const Value& element, ElementReplyText& kept, std::string& scratch) {
  // `group_keys` and `reach` are left as they are, so neither may come to depend on "sequence"; if
  // one did, it would have to be renewed here.
  if (!kept.patchable) return false;
  const Value& operations = member(element, "operations");
  if (!operations.is_array() || operations.size() != kept.sequences.size()) return false;
  // Stays empty until the first number that differs, and that emptiness is the test used below. An
  // element whose numbers are all unchanged therefore costs comparisons but no copy.
  std::string out;
  std::size_t copied = 0;  // bytes of the old text taken over into `out`
  std::vector<std::pair<std::size_t, std::size_t>> sequences;
  for (std::size_t i = 0; i < operations.size(); ++i) {
    const Value& op = operations[i];
    const auto sequence = op.is_object() ? op.find("sequence") : op.end();
    // Leaving in mid-loop is harmless to `kept`, since the new text and positions are still in
    // locals.
    if (sequence == op.end()) return false;
    scratch.clear();
    append_compact(scratch, *sequence);
    const auto [start, length] = kept.sequences[i];
    // An unchanged number may be skipped only before the first difference. After that its place in
    // the new text has to be recorded even when its digits are the same, because earlier numbers
    // may have shifted it.
    if (out.empty() && std::string_view(kept.text).substr(start, length) == scratch) continue;
    if (out.empty()) {
      out.reserve(kept.text.size() + 16);
      // The places before the first difference have not moved, so they are taken over as they
      // stand.
      sequences.assign(kept.sequences.begin(), kept.sequences.begin() + static_cast<std::ptrdiff_t>(i));
    }
    // Copies the stretch since the last number, then writes the new one. With numbers at bytes 27
    // and 60, a change from 9 to 10 at 27 puts two bytes there and sets `copied` to 28; the next
    // 32 bytes follow, and the second number is noted at 27 + 2 + 32 = 61.
    out.append(kept.text, copied, start - copied);
    sequences.emplace_back(out.size(), scratch.size());
    out += scratch;
    copied = start + length;
  }
  if (out.empty()) return true;  // every number as it was
  out.append(kept.text, copied, std::string::npos);
  kept.text = std::move(out);
  kept.sequences = std::move(sequences);
  return true;
}

}  // namespace

std::string CamApplication::plate_reply_text(const Value& plate, const Value& machine,
                                             std::vector<ElementReplyText>& elements, const InPlaceEdit* edit) const {
  // The elements' texts first, so that the plate's added members can take the operations' group keys from
  // them. The kept texts hold for the plate as it was before the edit, which changed one element and may have
  // renumbered the plate's operations; without an edit every element is written again.
  const Value& items = member(plate, "elements");
  const bool listed = items.is_array();
  if (listed) {
    // Kept texts are matched to elements by position alone, so they are used only when the counts
    // agree and the edited index exists. An edit that adds or removes an element changes the
    // count, and every element is written again.
    const bool by_edit = edit != nullptr && elements.size() == items.size() && edit->element_index < items.size();
    elements.resize(items.size());
    std::string scratch;
    for (std::size_t i = 0; i < items.size(); ++i) {
      ElementReplyText& kept = elements[i];
      // The order of the tests matters: `renumber_element` assumes nothing but the sequence
      // numbers changed, so it must not run for the edited element or without an edit. Its false
      // result falls through to a full write.
      if (!by_edit || i == edit->element_index || !renumber_element(items[i], kept, scratch)) {
        write_element(items[i], kept);
      }
      // The outline is as it was where only the operations were renumbered.
      if (engine_.regular_remainder_within && !kept.reach) kept.reach = element_reach(items[i]);
    }
  } else {
    // Without an elements array no kept record applies. `plate_state` then gets nullptr, and the
    // member is written as it comes in the loop below.
    elements.clear();
  }
  // The added members take the place of members of the same name; the others follow the plate's own.
  Value added = plate_state(plate, machine, listed ? &elements : nullptr);
  // An estimate to avoid regrowing: the element texts with a comma each, and 4096 bytes for the
  // plate's other members. A wrong guess costs time, not correctness.
  std::size_t length = 4096;
  for (const auto& e : elements) length += e.text.size() + 1;
  std::string out;
  out.reserve(length);
  out += '{';
  bool first = true;
  for (auto m = plate.begin(); m != plate.end(); ++m) {
    if (!first) out += ',';
    first = false;
    append_key(out, m.key());
    const auto replaced = added.find(m.key());
    if (replaced != added.end()) {
      append_compact(out, *replaced);
      // Taken out once written, so that the loop over the remaining added members does not write
      // the same key a second time.
      added.erase(replaced);
    } else if (m.key() == "elements" && listed) {
      out += '[';
      for (std::size_t i = 0; i < elements.size(); ++i) {
        if (i != 0) out += ',';
        out += elements[i].text;
      }
      out += ']';
    } else {
      append_compact(out, m.value());
    }
  }
  // The comma goes in front without looking at `first`, which needs at least one plate member
  // already written. `plain_plates` sees to that, as it lets through only plates that have
  // "elements".
  for (auto m = added.begin(); m != added.end(); ++m) {
    out += ',';
    append_key(out, m.key());
    append_compact(out, m.value());
  }
  out += '}';
  return out;
}

StateReply CamApplication::state_reply() const {
  std::lock_guard guard(lock_);
  return state_reply(available_postprocessors());
}

// Two mutexes are at work: `lock_` guards the state, `kept_mutex_` just the finished text, so a
// look at the kept text does not wait for a running operation. They are taken in the order
// `lock_`, then `kept_mutex_`. The result is shared and immutable, so a caller may go on using it
// after a newer text has replaced it.
std::shared_ptr<const std::string> CamApplication::state_text(const Value& trailing) const {
  const std::string trailing_text = zv::json::write(trailing, zv::json::Layout::Compact);
  auto kept = [&](std::uint64_t changes, const std::string* postprocessors) {
    std::lock_guard guard(kept_mutex_);
    const KeptState& k = kept_state_;
    // The trailing members are part of the text, so they must match too. A null `postprocessors`
    // means the caller knows that the list cannot have changed.
    const bool same = k.text && k.changes == changes && k.trailing == trailing_text &&
                      (postprocessors == nullptr || k.postprocessors == *postprocessors);
    return same ? k.text : nullptr;
  };
  // Without packages to look for, only the operations change the state, and each counts its change before it
  // begins: a text made at the same count shows the state as it is now. No lock is needed to know that.
  if (postprocessor_manager_ == nullptr) {
    if (auto text = kept(state_changes_.load(), nullptr)) return text;
  }
  std::lock_guard guard(lock_);
  // `lock_for_change` raises the count under the lock held here, so the number read now stays
  // right for the text built below.
  const std::uint64_t changes = state_changes_.load();
  Value postprocessors = available_postprocessors();
  std::string postprocessors_text = zv::json::write(postprocessors, zv::json::Layout::Compact);
  // Readers that waited for the lock together find the text the first of them made.
  if (auto text = kept(changes, &postprocessors_text)) return text;
  auto text = std::make_shared<const std::string>(state_reply(std::move(postprocessors)).text(trailing));
  std::lock_guard kept_guard(kept_mutex_);
  // Stored with the count read before the text was built, together with the package list and
  // trailing members it was built from: the three things a later reader compares.
  kept_state_ = KeptState{changes, std::move(postprocessors_text), trailing_text, text};
  return text;
}

// `edit`, when given, describes a change just made to one element of one plate, and lets that
// plate's other element texts be used again. Without it a plate whose version has moved on is
// written from scratch.
StateReply CamApplication::state_reply(Value postprocessors, const InPlaceEdit* edit) const {
  std::lock_guard guard(lock_);
  const Value& project = store_.project();
  if (!plain_plates(project)) {
    Value whole = state();
    // The caller's list replaces the one `state()` found for itself, so both paths show the list
    // passed in.
    whole["postprocessors"] = std::move(postprocessors);
    return StateReply{zv::json::write(whole, zv::json::Layout::Compact)};
  }
  const Value& machine = store_.machine();
  // The same bytes as the compact text of state(), written from the stored project in pieces: the text of
  // each plate is kept until the store counts the plate as changed, and the reply shares it.
  static const auto comma = std::make_shared<const std::string>(",");
  // With two plates the pieces are: everything up to the opening bracket of the plates, plate 1, a
  // comma, plate 2, and the rest. That is 2n + 1 pieces for n plates, and a single piece when
  // there are none.
  TextPieces pieces;
  std::string glue = "{\"project\":{";
  bool first_member = true;
  for (auto it = project.begin(); it != project.end(); ++it) {
    if (!first_member) glue += ',';
    first_member = false;
    append_key(glue, it.key());
    if (it.key() != "plates") {
      append_compact(glue, it.value());
      continue;
    }
    glue += '[';
    const Value& plates = it.value();
    // Records are held by position in the plates array, and those beyond its end are dropped. The
    // id comparison below catches a plate that has moved to another position.
    plate_replies_.resize(plates.size());
    pieces.reserve(2 * plates.size() + 2);
    for (std::size_t i = 0; i < plates.size(); ++i) {
      const Value& plate = plates[i];
      const Value& plate_id = member(plate, "id");
      const std::string id = plate_id.is_string() ? plate_id.get<std::string>() : std::string();
      const std::uint64_t version = store_.plate_version(id);
      PlateReply& kept = plate_replies_[i];
      if (!kept.text || kept.id != id || kept.version != version) {
        // The element texts are those of the plate as the edit found it, or else made again.
        const bool edited = edit != nullptr && kept.text && edit->plate_id == id && kept.id == id &&
                            kept.version == edit->version_before;
        // Cleared before the rewrite and set again after it. Should the writing throw, the element
        // records may be half renewed; the missing text then makes the next reply build the plate
        // anew and keeps an edit from trusting those records.
        kept.text = nullptr;
        kept.id = id;
        kept.text = std::make_shared<const std::string>(
            plate_reply_text(plate, machine, kept.elements, edited ? edit : nullptr));
        // Set last, so the record counts as current only once its text is there.
        kept.version = version;
      }
      if (i == 0) {
        pieces.push_back(std::make_shared<const std::string>(std::move(glue)));
      } else {
        pieces.push_back(comma);
      }
      // A moved-from string has an unspecified content, so it is emptied before the text after the
      // plates is gathered in it.
      glue.clear();
      pieces.push_back(kept.text);
    }
    glue += ']';
  }
  glue += '}';
  Value machines = Value::array();
  for (const auto& m : store_.machines()) machines.push_back(m);
  const std::string tail = zv::json::write(state_tail(std::move(machines), machine, std::move(postprocessors), output_,
                                                      postprocessor_manager_ != nullptr, *import_notes_),
                                           zv::json::Layout::Compact);
  glue += ',';
  // Skips the tail's opening brace; its closing brace ends the whole state. The comma before it is
  // right because `state_tail` has members in every case.
  glue.append(tail, 1, std::string::npos);
  pieces.push_back(std::make_shared<const std::string>(std::move(glue)));
  return StateReply{std::move(pieces)};
}

namespace {

// The pieces of one text: all but its last byte, and the last byte alone (a state's closing brace).
TextPieces split_last(std::string text) {
  // Cuts "{...}" into "{..." and "}", so that `StateReply::pieces` can add members by replacing
  // the short last piece and passing the long one on uncopied. An empty text gives no pieces.
  TextPieces pieces;
  if (text.empty()) return pieces;
  auto last = std::make_shared<const std::string>(1, text.back());
  text.pop_back();
  pieces.push_back(std::make_shared<const std::string>(std::move(text)));
  pieces.push_back(std::move(last));
  return pieces;
}

std::size_t size_of(const TextPieces& pieces) {
  std::size_t n = 0;
  for (const auto& p : pieces) n += p->size();
  return n;
}

// Ends the text of a state object with the members of `extra` and then `trailing`.
void close_state_text(std::string& out, const Value& extra, const Value& trailing) {
  // Needs a text that ends in the brace of an object with at least one member, since each addition
  // starts with a comma. {"project":{}} with an extra "templates_applied" of 3 becomes
  // {"project":{},"templates_applied":3}. Keys are not compared with those already there, so the
  // names must not clash.
  out.pop_back();  // the state's closing brace
  for (const Value* members : {&extra, &trailing}) {
    for (auto it = members->begin(); it != members->end(); ++it) {
      out += ',';
      append_key(out, it.key());
      append_compact(out, it.value());
    }
  }
  out += '}';
}

}  // namespace

StateReply::StateReply(std::string state_text) : StateReply(split_last(std::move(state_text))) {}

StateReply::StateReply(TextPieces state_pieces) : state(std::move(state_pieces)), extra(Value::object()) {}

std::string StateReply::state_text() const {
  std::string out;
  out.reserve(size_of(state));
  for (const auto& p : state) out += *p;
  return out;
}

// Parses the whole state text again, which costs far more than `text` or `pieces`. Here a member
// of `extra` replaces a state member of the same name.
StateReply::operator Value() const {
  Value value = zv::json::parse(state_text());
  set_members(value, *extra);
  return value;
}

std::string StateReply::text(const Value& trailing) const {
  std::string out;
  out.reserve(size_of(state) + 256);  // the members after the state's included
  for (const auto& p : state) out += *p;
  close_state_text(out, *extra, trailing);
  return out;
}

// Uses up the reply, hence the call on an rvalue. The last piece is copied before it is extended
// because pieces are shared and constant; the ones before it, the plates' kept texts among them,
// are passed on as they are.
TextPieces StateReply::pieces(const Value& trailing) && {
  TextPieces out = std::move(state);
  std::string last = out.empty() ? std::string() : *out.back();
  if (!out.empty()) out.pop_back();
  close_state_text(last, *extra, trailing);
  out.push_back(std::make_shared<const std::string>(std::move(last)));
  return out;
}

// --- project ---------------------------------------------------------------------------------------------

StateReply CamApplication::update_project(const Value& data) {
  // The guard lives until the reply has been built, so the reply shows the state this change left
  // and not that of a later request. The other operations below hold it in the same way.
  const auto guard = lock_for_change();
  store_.update(member(data, "project"), member(data, "base_revision"));
  return state_reply();
}

StateReply CamApplication::new_project(const Value& data) {
  const auto guard = lock_for_change();
  store_.expect_revision(member(data, "base_revision"));
  const std::string name = text_value(member(data, "name"), "Nazwa projektu");
  const std::string machine_id = store_.machine().value("id", std::string());
  Value project = blank_project(name, machine_id);
  // A new project carries on the count of the one it replaces instead of starting over: after
  // revision 7 it gets 8. A page still holding 7 as its base thus does not match the new project
  // by accident.
  project["revision"] = store_.project()["revision"].get<std::int64_t>() + 1;
  persist_or_restore(normalize_project(project));
  return state_reply();
}

StateReply CamApplication::import_project(const Value& data) {
  const auto guard = lock_for_change();
  store_.replace_project(member(data, "project"), member(data, "base_revision"));
  return state_reply();
}

StateReply CamApplication::export_project(const Value&) {
  // Takes the plain lock, because the stored project does not change and kept state texts stay
  // valid.
  std::lock_guard guard(lock_);
  const stdfs::path target = store_.directory() / "projekt.zvcam.json";
  zv::fs::AtomicWriteOptions options;
  options.temp_name = "projekt.zvcam.json.nowy";
  zv::fs::atomic_write(target, project_text(store_.project(), "\r\n"), options);
  StateReply reply = state_reply();
  (*reply.extra)["project_path"] = zv::fs::to_utf8(target);
  return reply;
}

// Does not take `lock_`, so other requests go on while the folder window is open. The window
// starts in the folder the request names if that exists, else in the home folder.
Value CamApplication::select_output_directory(const Value& data) const {
  const std::string current = zv::text::trim_unicode(request_text(member(data, "current")));
  stdfs::path start = zv::platform::home_dir();
  std::error_code ec;
  if (!current.empty() && stdfs::is_directory(zv::fs::from_utf8(current), ec)) start = zv::fs::from_utf8(current);
  auto end = std::make_shared<zv::platform::RunStop>();
  {
    std::lock_guard guard(folder_windows_mutex_);
    // The flag is read and the stop handle listed under one mutex. A window that opens while the
    // server is ending is therefore either stopped here or found in the list by
    // `end_folder_windows`; it cannot slip between the two.
    if (folder_windows_ended_) end->stop();
    folder_windows_.push_back(end);
  }
  // Takes the handle off the list on every way out, exceptions included, so the list holds just
  // the calls still running.
  struct Forget {
    const CamApplication& app;
    const std::shared_ptr<zv::platform::RunStop>& end;
    ~Forget() {
      std::lock_guard guard(app.folder_windows_mutex_);
      std::erase(app.folder_windows_, end);
    }
  } forget{*this, end};
  try {
    // Thrown inside the try block on purpose: a missing chooser and a failing one reach the client
    // as the same kind of `CamError`.
    if (!folder_chooser_) throw std::runtime_error("brak wyboru folderu");
    return Value{{"path", folder_chooser_(start, end)}};
  } catch (const std::exception& e) {
    throw CamError(std::string("Nie udało się otworzyć wyboru folderu: ") + e.what());
  }
}

// The flag stays set, so a request that arrives after this call gets a handle that is already
// stopped.
void CamApplication::end_folder_windows() const {
  std::lock_guard guard(folder_windows_mutex_);
  folder_windows_ended_ = true;
  for (const auto& end : folder_windows_) end->stop();
}

// --- plates ----------------------------------------------------------------------------------------------

StateReply CamApplication::import_dxf(const Value& data) {
  const Value& content = member(data, "content");
  // Checked before the lock, so a request without content neither waits for other operations nor
  // counts as a change.
  if (!content.is_string()) throw CamError("Brak treści DXF.");
  const auto guard = lock_for_change();
  store_.expect_revision(member(data, "base_revision"));
  std::string filename = request_text(member(data, "filename"));
  if (filename.empty()) filename = "plyta.dxf";
  if (!engine_.import_sheet) throw CamError("Import arkuszy DXF jest niedostępny.");
  // The drawing is read under the lock against the current machine profile, and before the plate
  // limit is checked. A failing import thus reports its own error even when the project is full.
  CamEngine::ImportedSheet imported = engine_.import_sheet(content.get<std::string>(), filename, store_.machine());
  Value copy = store_.project();
  if (copy["plates"].size() >= MAX_PLATES) throw CamError("Projekt może mieć maks. 100 płyt.");
  copy["plates"].push_back(std::move(*imported.plate));
  // The copy was made under this lock, so its revision is the store's own. The client's base
  // revision was already checked above.
  store_.update(copy, copy["revision"]);
  StateReply reply = state_reply();
  Value warnings = Value::array();
  for (const auto& w : imported.warnings) {
    // Each warning is kept once, in order of first appearance: "a", "b", "a" give "a", "b".
    if (std::find(warnings.begin(), warnings.end(), Value(w)) == warnings.end()) warnings.push_back(w);
  }
  (*reply.extra)["import_warnings"] = std::move(warnings);
  return reply;
}

// All fields are checked before the store is touched, so a bad value leaves the project as it was.
// With several bad values the order of the lines decides which one is reported.
StateReply CamApplication::add_plate(const Value& data) {
  const auto guard = lock_for_change();
  store_.expect_revision(member(data, "base_revision"));
  Value copy = store_.project();
  if (copy["plates"].size() >= MAX_PLATES) throw CamError("Projekt może mieć maks. 100 płyt.");
  const double width = field_number(member(data, "width"), limits::requests::add_plate_width);
  const double height = field_number(member(data, "height"), limits::requests::add_plate_height);
  const std::string name = text_value(member(data, "name"), "Nazwa płyty");
  const double thickness = field_number(member(data, "thickness"), limits::requests::add_plate_thickness);
  const std::string material = text_value(member(data, "material"), "Materiał");
  // Grain is on when the member is missing, but a member that is present and null or false turns
  // it off. The `contains` test must come first, as `operator[]` on a constant object requires the
  // key to exist.
  const bool grain = !(data.is_object() && data.contains("grain")) || zv::json::truthy(data["grain"]);
  copy["plates"].push_back(Value{{"id", new_id()},
                                 {"name", name},
                                 {"width", width},
                                 {"height", height},
                                 {"thickness", thickness},
                                 {"material", material},
                                 {"grain", grain},
                                 {"source", "Projekt ręczny"},
                                 {"saved_fingerprint", ""},
                                 {"approved_at", ""},
                                 {"elements", Value::array()}});
  store_.update(copy, copy["revision"]);
  return state_reply();
}

// --- elements and geometry -------------------------------------------------------------------------------

StateReply CamApplication::add_element(const Value& data) {
  const auto guard = lock_for_change();
  store_.expect_revision(member(data, "base_revision"));
  Value copy = store_.project();
  // Points into `copy`, so the element is added to the copy and reaches the store only if `update`
  // accepts it.
  Value* plate = find_plate(copy, member(data, "plate_id"));
  if (!plate) throw CamError("Nie znaleziono płyty.");
  const std::string name = text_value(member(data, "name"), "Nazwa elementu");
  const double width = field_number(member(data, "width"), limits::requests::add_element_width);
  const double height = field_number(member(data, "height"), limits::requests::add_element_height);
  const double x = field_number(member(data, "x"), limits::requests::add_element_x);
  const double y = field_number(member(data, "y"), limits::requests::add_element_y);
  // The thickness is the plate's; one sent with the request is not read.
  const double thickness = (*plate)["thickness"].get<double>();
  (*plate)["elements"].push_back(manual_element(name, width, height, x, y, thickness));
  store_.update(copy, copy["revision"]);
  return state_reply();
}

StateReply CamApplication::resize_element(const Value& data) {
  const auto guard = lock_for_change();
  store_.expect_revision(member(data, "base_revision"));
  const std::string plate_id = request_text(member(data, "plate_id"));
  const std::string element_id = request_text(member(data, "element_id"));
  const double width = field_number(member(data, "width"), limits::requests::resize_element_width);
  const double height = field_number(member(data, "height"), limits::requests::resize_element_height);
  const Value& raw_spacing = member(data, "spacing");
  // A missing or null spacing means 10. A spacing of 0 is not null, so it goes through the range
  // check instead of turning into the default.
  const double spacing =
      raw_spacing.is_null() ? 10.0 : field_number(raw_spacing, limits::requests::resize_element_spacing);
  const std::string name = text_value(member(data, "name"), "Nazwa elementu");
  const Value& rotation = member(data, "rotation");
  const Value& banding = member(data, "edge_banding");
  // Untrue values are replaced by their neutral forms, 0 and an empty object, so the service does
  // not get a null for either member.
  Value updates = {{"name", name},
                   {"rotation", zv::json::truthy(rotation) ? rotation : Value(0)},
                   {"edge_banding", zv::json::truthy(banding) ? banding : Value::object()}};
  // Calling an empty `std::function` would throw `bad_function_call`; this gives the client a
  // readable message instead.
  if (!engine_.resize_element_and_repack) throw CamError("Zmiana wymiaru elementu jest niedostępna.");
  // The service returns the whole project normalised; the store checks the approved plates only.
  Value project =
      engine_.resize_element_and_repack(store_.project(), plate_id, element_id, width, height, spacing, updates);
  store_.update_normalised(std::move(project), store_.project()["revision"]);
  return state_reply();
}

StateReply CamApplication::edit_geometry(const Value& data) {
  const auto guard = lock_for_change();
  store_.expect_revision(member(data, "base_revision"));
  const std::string plate_id = request_text(member(data, "plate_id"));
  const std::string element_id = request_text(member(data, "element_id"));
  const std::string operation_id = request_text(member(data, "operation_id"));
  const Value& raw_action = member(data, "action");
  // Unlike `request_text`, only null becomes the empty text here; false or 0 keep their written
  // form.
  const std::string action = raw_action.is_null() ? std::string() : zv::json::py_str(raw_action);
  const Value& raw_data = member(data, "data");
  // Anything but an object, a missing member included, becomes an empty object, so the edit can
  // look up members without testing the type.
  const Value edit_data = raw_data.is_object() ? raw_data : Value::object();
  if (!engine_.edit_geometry) throw CamError("Edycja geometrii jest niedostępna.");
  // The edit works on the stored project itself: only the edited element is copied, and the store checks and
  // writes the result or takes the edit back. The reply is made while the device takes the written files; it
  // is dropped when the save fails.
  // The reply writes again only the element the edit changed, while the texts kept of the plate are those of
  // the plate as the edit finds it.
  InPlaceEdit edit{plate_id, 0, store_.plate_version(plate_id)};
  // Looked up before the edit runs, while the index still fits the stored elements and the version
  // noted in `edit`.
  const std::optional<std::size_t> position = element_position(store_.project(), plate_id, element_id);
  const bool element_found = position.has_value();
  // Without a match the index would stay 0 and point at the wrong element, so `edit` is then not
  // passed on and the plate's elements are all written again.
  if (element_found) edit.element_index = *position;
  std::optional<StateReply> reply;
  store_.update_in_place(
      member(data, "base_revision"), plate_id,
      [&](Value& project) {
        return engine_.edit_geometry(project, plate_id, element_id, operation_id, action, edit_data,
                                     store_.limit_counts());
      },
      [&] { reply.emplace(state_reply(available_postprocessors(), element_found ? &edit : nullptr)); }, position);
  // If the store did not run the callback, there is no reply yet and it is made now from the
  // stored project.
  return reply ? std::move(*reply) : state_reply();
}

StateReply CamApplication::save_plate(const Value& data) {
  const auto guard = lock_for_change();
  store_.expect_revision(member(data, "base_revision"));
  Value copy = store_.project();
  Value* plate = find_plate(copy, member(data, "plate_id"));
  if (!plate) throw CamError("Nie znaleziono płyty.");
  const Value& machine = store_.machine();
  if (!engine_.analyse_plate) throw CamError("Analiza płyty jest niedostępna.");
  // The analysis comes before the approval is written: any error refuses the save, and the message
  // carries the first four.
  const Value analysis = engine_.analyse_plate(*plate, machine);
  const Value& errors = member(analysis, "errors");
  if (errors.is_array() && !errors.empty()) throw CamError("Płyta ma błędy: " + joined(errors, 4));
  (*plate)["saved_fingerprint"] = plate_fingerprint(*plate, machine);
  (*plate)["approved_at"] = approval_time();
  // This path does not go through `store_.update`, so the revision is raised here, as in
  // `new_project`.
  copy["revision"] = copy["revision"].get<std::int64_t>() + 1;
  persist_or_restore(normalize_project(copy));
  return state_reply();
}

// --- machine profile -------------------------------------------------------------------------------------

namespace {

// A package's count as a whole number: empty values give 0, true 1, fractions are cut toward zero, a text must
// hold a whole number; anything else throws.
long long whole_number(const Value& value) {
  // A package's result may hold the count as a number, a truth value or a text: 3.9 gives 3 and
  // -3.9 gives -3. The exceptions are caught in `save_machine` and shown as a warning.
  if (!zv::json::truthy(value)) return 0;
  if (value.is_boolean()) return 1;
  if (value.is_number_integer()) return value.get<long long>();
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // Converting an infinite or not-a-number value to an integer is undefined behaviour, so it is
    // refused before the cast.
    if (!std::isfinite(d)) throw std::runtime_error("cannot convert float to integer");
    return static_cast<long long>(d);
  }
  if (value.is_string()) {
    if (auto n = zv::text::parse_int(value.get<std::string>())) return *n;
    throw std::runtime_error("invalid literal for int() with base 10: " + value.dump());
  }
  throw std::runtime_error("int() argument must be a string or a number");
}

}  // namespace

StateReply CamApplication::save_machine(const Value& data) {
  const auto guard = lock_for_change();
  // Kept as a copy, because the save below replaces the profile it is read from. Comparing old and
  // new ids limits the import to a save that actually switches to another edge package.
  const std::string previous_edge = store_.machine().value("edge_postprocessor_id", std::string());
  store_.save_machine(member(data, "machine"), member(data, "base_revision"));
  const std::string new_edge = store_.machine().value("edge_postprocessor_id", std::string());
  long long count = 0;
  Value warnings = Value::array();
  std::error_code ec;
  if (!new_edge.empty() && new_edge != previous_edge && postprocessor_manager_ && source_ &&
      stdfs::is_directory(*source_, ec)) {
    // The machine profile is already saved at this point. A failing import must not turn the
    // request into an error, so its message becomes the one warning of the reply.
    try {
      const Value result =
          postprocessor_manager_->import_cam_edge_operations(new_edge, store_.project(), store_.machine(), *source_);
      count = whole_number(member(result, "imported"));
      Value texts = Value::array();
      for (const auto& w : member(result, "warnings")) texts.push_back(zv::json::py_str(w));
      warnings = std::move(texts);
      // With nothing imported the project is left alone. The revision is read from the store
      // again, because the client's base revision was meant for the machine save above.
      if (count != 0) store_.update(member(result, "project"), store_.project()["revision"]);
    } catch (const std::exception& e) {
      warnings = Value::array({e.what()});
    }
  }
  StateReply reply = state_reply();
  (*reply.extra)["edge_operations_imported"] = count;
  (*reply.extra)["edge_import_warnings"] = std::move(warnings);
  return reply;
}

StateReply CamApplication::apply_templates(const Value& data) {
  const auto guard = lock_for_change();
  store_.expect_revision(member(data, "base_revision"));
  // The `cam::` prefix is needed: inside this member function the bare name would find the member
  // itself and not the free function.
  auto [project, count] = cam::apply_templates(store_.project(), store_.machine());
  store_.update(project, project["revision"]);
  StateReply reply = state_reply();
  (*reply.extra)["templates_applied"] = count;
  return reply;
}

}  // namespace zv::cam::server
