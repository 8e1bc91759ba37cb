/*
 * Gives several benchmarks the same large project and the same edits, so that their times can be
 * compared. limit_project is assembled from rect and op, normalised once and then shared by
 * reference. edit_source takes a row of kEdits and returns a separate copy of that project,
 * adapted where the row needs it. The operation ids and node indexes in kEdits must match what
 * limit_project puts into its first element.
 */
#pragma once
// A CAM project at the document limits and the twelve vector edits that the benchmarks apply to it.
#include <nlohmann/json.hpp>

#include <string>

#include "zelvaro/cam/model.h"

namespace zv::cam::bench {

inline Value rect(double w, double h) { return Value::array({{0, 0}, {w, 0}, {w, h}, {0, h}}); }

inline Value op(const std::string& id, const std::string& kind, Value points) {
  return Value{{"id", id}, {"kind", kind}, {"layer", "L"}, {"depth", 5}, {"points", std::move(points)}};
}

// 10 plates of 500 elements (5 000 operations, about 50 000 points); the edited element "e" on plate "p0" holds
// pockets, slots of 400 nodes and a drill.
inline const Value& limit_project() {
  // The lambda runs once, on the first call; later calls return a reference to the same const
  // object, so a caller that wants to edit has to copy it first.
  static const Value project = [] {
    Value slot = Value::array();
    for (int i = 0; i < 400; ++i) slot.push_back(Value::array({1.0 + i, 100.0 + (i % 2)}));
    Value slot2 = Value::array();
    // The first slot ends at (400, 101) and this one starts at (401.5, 100), a gap of about 1.8,
    // which is inside the tolerance of 2 in the join row.
    for (int i = 0; i < 400; ++i) slot2.push_back(Value::array({401.5 + i, 100.0 + (i % 2)}));
    Value plates = Value::array();
    for (int p = 0; p < 10; ++p) {
      Value elements = Value::array();
      for (int e = 0; e < (p == 9 ? 495 : 500); ++e) {  // 4 999 operations: room for a split
        const std::string id = std::string("p") + std::to_string(p) + "e" + std::to_string(e);
        Value ops = Value::array();
        // This element carries five operations and the others a single pocket: 9 x 500 + 495 = 4
        // 995 elements, plus four extra operations, gives the 4 999.
        if (p == 0 && e == 0) {
          ops.push_back(op("pk", "pocket", rect(100, 50)));
          // Shares the area from x = 50 to x = 100 with the pocket before it, which gives
          // scissors_union two overlapping shapes.
          ops.push_back(op("pk2", "pocket", Value::array({{50, 0}, {150, 0}, {150, 50}, {50, 50}})));
          ops.push_back(op("s1", "slot", slot));
          ops.push_back(op("s2", "slot", slot2));
          ops.push_back(Value{{"id", "d"}, {"kind", "drill"}, {"depth", 5}, {"x", 20}, {"y", 20}, {"diameter", 5}});
        } else {
          ops.push_back(op(id + "k", "pocket", Value::array({{5, 5}, {25, 5}, {25, 15}, {15, 20}, {5, 15}})));
        }
        elements.push_back(Value{{"id", p == 0 && e == 0 ? std::string("e") : id},
                                 {"name", std::string("Element ") + std::to_string(e)},
                                 {"x", 10 + (e % 25) * 100.0},
                                 {"y", 10 + (e / 25) * 100.0},
                                 {"outline", p == 0 && e == 0 ? rect(900, 300) : rect(90, 90)},
                                 {"operations", std::move(ops)}});
      }
      plates.push_back(Value{{"id", std::string("p") + std::to_string(p)},
                             {"name", std::string("Arkusz ") + std::to_string(p)},
                             {"width", 2800},
                             {"height", 2070},
                             {"thickness", 18},
                             {"material", std::string("Płyta ") + std::to_string(p)},
                             {"elements", std::move(elements)}});
    }
    return normalize_project(Value{{"schema_version", 1},
                                   {"id", "bench"},
                                   {"name", "Limity"},
                                   {"revision", 0},
                                   {"machine_id", "machine-default"},
                                   {"plates", std::move(plates)}});
  }();
  return project;
}

struct EditCase {
  const char* action;
  const char* operation;  // none for the outline
  const char* data;
};

// The benchmarks pick rows by position, 0 to 11, and one asks for row 7, reverse, by number;
// adding, removing or moving a row means changing their arguments too.
inline constexpr EditCase kEdits[] = {
    {"update_points", nullptr, R"({"target":"outline","points":[[0,0],[900,0],[900,300],[0,300]]})"},
    {"insert_point", "s1", R"({"segment_index":200,"distance":0.5})"},
    {"move_point", nullptr, R"({"target":"outline","point_index":1,"distance":100})"},
    {"arc_between", nullptr, R"({"target":"outline","segment_index":0,"bulge":100})"},
    {"scissors_union", "pk", R"({"second_operation_id":"pk2"})"},
    {"offset", nullptr, R"({"distance":5})"},
    {"mirror", "s1", R"({"axis":"x"})"},
    {"reverse", "s1", "{}"},
    {"close", "s1", "{}"},
    {"join", "s1", R"({"second_operation_id":"s2","tolerance":2})"},
    {"split", "s1", R"({"index":200})"},
    {"trim", "s1", R"({"start":10,"end":300})"},
};

// The project an edit starts from: move_point needs a node on a straight edge of the outline.
inline Value edit_source(const EditCase& c) {
  Value source = limit_project();
  if (std::string(c.action) == "move_point") {
    auto& outline = source["plates"][0]["elements"][0]["outline"];
    // Puts a node halfway between (0, 0) and (900, 0) at index 1, the point_index that the
    // move_point row names. The reference is dead after the assignment below.
    outline.insert(outline.begin() + 1, Value::array({450.0, 0.0}));
    source = normalize_project(source);
  }
  return source;
}

}  // namespace zv::cam::bench
