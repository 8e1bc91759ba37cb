#pragma once
// The CAM project document and its field rules.
//
// Documents are JSON-shaped maps (zv::json::Value, key order kept). Every normaliser returns a new map that
// holds only the known keys in a fixed order and never changes its argument. The first rule that fails throws
// CamError carrying the Polish message for the user.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "zelvaro/cam/errors.h"
#include "zelvaro/cam/field_limits.h"
#include "zelvaro/json/json.h"

namespace zv::cam {

using Value = zv::json::Value;

inline constexpr std::string_view PACKAGE_DESCRIPTION =
    "Optional Zelvaro CAM add-on; never imports or modifies the main application.";
inline constexpr std::string_view PACKAGE_VERSION = "0.2.0-alpha";

// Document limits (inclusive maxima), from the table of field limits that the CAM page reads too.
inline constexpr std::size_t MAX_PLATES = limits::document_plates;
inline constexpr std::size_t MAX_ELEMENTS = limits::document_elements;
inline constexpr std::size_t MAX_OPERATIONS = limits::document_operations;
inline constexpr std::size_t MAX_POINTS = limits::document_points;
inline constexpr std::size_t MAX_COMBINED_CHILDREN = 200;
inline constexpr std::size_t MAX_POINT_LIST = limits::point_list_length;

// The operation kinds.
inline constexpr std::array<std::string_view, 5> KINDS = {"pocket", "slot", "contour", "drill", "edge_drill"};
bool is_kind(std::string_view kind);

// --- field functions -------------------------------------------------------------------------------------
// `value` is any JSON value; an absent member is passed as null.

// 1 to 64 ASCII letters, digits, "_" or "-" (other values are taken by their printed form); the text unchanged.
std::string identifier(const Value& value);
// A number or a numeric text within [minimum, maximum]; always returned as a double.
double number(const Value& value, std::string_view label, double minimum = 0, double maximum = 100000);
// A non-blank text of at most `maximum` code points without control characters; returned trimmed.
std::string text_value(const Value& value, std::string_view label, std::size_t maximum = limits::text_length);
// true or false only.
bool boolean(const Value& value, std::string_view label);
// A list of [x, y] pairs (at least `minimum`, at most 2000 entries) with coordinates within +-100000; trailing
// copies of the first point are dropped. Returns a new list of [x, y] doubles.
Value points(const Value& value, std::string_view label, std::size_t minimum = 2);
// The four corners [0, 0], [width, 0], [width, height], [0, height]; nothing is checked or converted.
Value rectangle(const Value& width, const Value& height);

// The printed form of a value (text unchanged, None/True/False, numbers, lists and maps as compact JSON),
// cut to `max_chars` code points.
std::string printed_form(const Value& value, std::size_t max_chars);

// --- strategies and operations ---------------------------------------------------------------------------

// The 20 milling-strategy members with their defaults for "contour", "pocket" and "slot"; empty otherwise.
Value strategy_defaults(std::string_view kind);
// The validated milling strategy of `raw` (a map) for `kind`, or an empty map for a kind without one.
Value normalize_strategy(const Value& raw, std::string_view kind);
// One validated operation. Does not check uniqueness, positions or the element.
Value normalize_operation(const Value& raw);

// --- project document ------------------------------------------------------------------------------------

// The single gate of the project document.
Value normalize_project(const Value& raw);

// What the document limits count: operations, and the points of outlines and operation point lists.
struct LimitCounts {
  std::size_t operations = 0;
  std::size_t points = 0;
  friend bool operator==(const LimitCounts&, const LimitCounts&) = default;
};
// The counts of a normalised plate; a project's are the sums over its plates.
LimitCounts plate_counts(const Value& plate);

// --- construction ----------------------------------------------------------------------------------------

// A new identifier: the canonical text of a random version-4 UUID.
std::string new_id();
// {schema_version 1, id, name, revision 0, machine_id, plates []}; nothing is checked.
Value blank_project(std::string_view name, std::string_view machine_id);
// A rectangular element with one through-contour on tool T1; nothing is checked.
Value manual_element(std::string_view name, double width, double height, double x, double y, double thickness);
// Writes the machine's layer templates onto operations of matching layers. Returns the new normalised project
// and the number of operations that received template values. `project` is not changed.
std::pair<Value, std::size_t> apply_templates(const Value& project, const Value& machine);

}  // namespace zv::cam
