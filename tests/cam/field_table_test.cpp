// The project's rules enforce the table of field limits that the CAM page reads too: each bound, label and
// message of the table as normalize_project applies it, so a bound written into the model by hand shows here.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

#include "cam_fixtures.h"
#include "zelvaro/cam/machine.h"
#include "zelvaro/cam/model.h"
#include "zelvaro/cam/vector_edit.h"
#include "zelvaro/json/json.h"
#include "zelvaro/testing/testing.h"
#include "zelvaro/text/number_format.h"

namespace zv::cam {
namespace {

using fixtures::error_of;

Value field_table() {
  return zv::json::parse(zv::testing::read_text(zv::testing::source_dir() / "zelvaro_cam/limits/field_limits.json"));
}

std::string filled(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [key, value] : values) {
    const std::string mark = "{" + key + "}";
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size())) {
      text.replace(at, mark.size(), value);
    }
  }
  return text;
}

// Where a table entry "record.member" lives in a project of one plate with one element that has a contour
// ("operation", "strategy") and a drilled hole ("hole"). The element is as large as a field allows, so its own
// rules (target size, banding) stay out of the way of the bounds under test.
struct Sample {
  Value project;

  Sample() {
    Value element =
        fixtures::element("e1", 100000, 100000, Value::array({fixtures::contour("o1"), fixtures::drill("o2", 10, 10)}));
    element["x"] = 0;
    element["y"] = 0;
    project = fixtures::project(Value::array({fixtures::plate("p1", Value::array({element}))}));
  }

  static Value& record(Value& project, const std::string& name) {
    if (name == "project") return project;
    Value& plate = project["plates"][0];
    if (name == "plate") return plate;
    Value& element = plate["elements"][0];
    if (name == "element") return element;
    return element["operations"][name == "hole" ? 1 : 0];
  }
  static Value::json_pointer pointer(const std::string& member) {
    std::string path = "/" + member;
    for (char& c : path) c = c == '.' ? '/' : c;
    return Value::json_pointer(path);
  }

  // The project with `value` at `key`.
  static Value with(const std::string& key, const Value& value) {
    Sample sample;
    const auto dot = key.find('.');
    record(sample.project, key.substr(0, dot))[pointer(key.substr(dot + 1))] = value;
    return sample.project;
  }
  // The normalised value at `key` of a normalised project.
  static Value at(Value normalised, const std::string& key) {
    const auto dot = key.find('.');
    return record(normalised, key.substr(0, dot))[pointer(key.substr(dot + 1))];
  }
};

TEST(CamFieldTable, EveryNumberAcceptsItsBoundsAndRefusesAStepOutsideWithItsLabel) {
  const Value table = field_table();
  ASSERT_FALSE(table["numbers"].empty());
  for (const auto& item : table["numbers"].items()) {
    const std::string key = item.key();
    const Value& f = item.value();
    const double min = f["min"].get<double>();
    const double max = f["max"].get<double>();
    const std::string message = filled(
        table["messages"]["number_range"].get<std::string>(),
        {{"label", f["label"].get<std::string>()}, {"min", zv::text::general(min)}, {"max", zv::text::general(max)}});
    for (const double v : {min, max}) {
      EXPECT_EQ(error_of([&] { normalize_project(Sample::with(key, v)); }), "") << key << " " << v;
    }
    for (const double v : {min - 1, max + 1}) {
      EXPECT_EQ(error_of([&] { normalize_project(Sample::with(key, v)); }), message) << key << " " << v;
    }
  }
}

TEST(CamFieldTable, EveryTextIsBoundedInCharactersUnderItsLabel) {
  const Value table = field_table();
  for (const auto& item : table["texts"].items()) {
    const std::string key = item.key();
    const Value& f = item.value();
    const std::size_t max = f["max"].get<std::size_t>();
    std::string longest;
    for (std::size_t i = 0; i < max; ++i) longest += "ą";
    EXPECT_EQ(Sample::at(normalize_project(Sample::with(key, longest)), key), longest) << key;
    const Value longer = Sample::with(key, longest + "b");
    if (key == "element.technology_note") {
      EXPECT_EQ(Sample::at(normalize_project(longer), key), longest) << key;  // a note is cut, not refused
    } else {
      EXPECT_EQ(error_of([&] { normalize_project(longer); }),
                filled(table["messages"]["text"].get<std::string>(),
                       {{"label", f["label"].get<std::string>()}, {"max", std::to_string(max)}}))
          << key;
    }
  }
}

TEST(CamFieldTable, EveryFlagRefusesANumberUnderItsLabel) {
  const Value table = field_table();
  for (const auto& item : table["flags"].items()) {
    const std::string key = item.key();
    const Value& label = item.value();
    EXPECT_EQ(error_of([&] { normalize_project(Sample::with(key, 1)); }),
              filled(table["messages"]["boolean"].get<std::string>(), {{"label", label.get<std::string>()}}))
        << key;
  }
}

TEST(CamFieldTable, MessagesQuoteNamesAndLabelsAsTheyStand) {
  Value element = fixtures::element("e1", 30, 30);
  element["name"] = "Bok {name} {max}";
  element["edge_banding"] = Value{{"left", 20}, {"right", 10}};
  EXPECT_EQ(error_of([&] {
              normalize_project(fixtures::project(Value::array({fixtures::plate("p1", Value::array({element}))})));
            }),
            "Bok {name} {max}: obrzeża są większe niż element.");
  EXPECT_EQ(error_of([&] { number(-1, "Pole {min}", 0, 5); }), "Pole {min}: dozwolony zakres 0\u20135.");
}

// The geometry edits read their numbers from the table too. Each entry is tried through an action that reads it,
// with the other members of the action fixed: a value at a bound is not refused for its range (the edit may still
// fail for its own reasons, such as a node that does not exist), a step outside is, and a fraction of a node or
// segment number is refused with the entry's message.
TEST(CamFieldTable, EveryEditNumberIsBoundedAsTheTableSays) {
  Value pocket{
      {"id", "pk"}, {"kind", "pocket"}, {"depth", 5}, {"points", Value::parse("[[0,0],[10,0],[10,10],[0,10]]")}};
  Value slot{{"id", "s1"}, {"kind", "slot"}, {"depth", 5}, {"points", Value::parse("[[0,0],[10,0],[10,10],[20,10]]")}};
  Value other{{"id", "s2"}, {"kind", "slot"}, {"depth", 5}, {"points", Value::parse("[[20.5,10],[30,10]]")}};
  const Value project = normalize_project(fixtures::project(
      Value::array({fixtures::plate("p", Value::array({fixtures::element("e", 100, 50, {pocket, slot, other})}))})));

  struct Use {
    const char* entry;
    const char* operation;
    const char* action;
    const char* member;
    Value data;
  };
  const std::vector<Use> uses = {
      {"segment_index", "pk", "insert_point", "segment_index", {{"distance", 1}}},
      {"point_index", "pk", "move_point", "point_index", {{"distance", 1}}},
      {"distance", "pk", "insert_point", "distance", {{"segment_index", 0}}},
      {"bulge", "pk", "arc_between", "bulge", {{"segment_index", 0}}},
      {"offset", "pk", "offset", "distance", Value::object()},
      {"tolerance", "s1", "join", "tolerance", {{"second_operation_id", "s2"}}},
      {"split_index", "s1", "split", "index", Value::object()},
      {"trim_start", "s1", "trim", "start", {{"end", 3}}},
      {"trim_end", "s1", "trim", "end", {{"start", 0}}},
  };
  const Value table = field_table();
  ASSERT_EQ(table["edits"].size(), uses.size());
  for (const Use& use : uses) {
    ASSERT_TRUE(table["edits"].contains(use.entry)) << use.entry;
    const Value& f = table["edits"][use.entry];
    const double min = f["min"].get<double>();
    const double max = f["max"].get<double>();
    const std::string range = filled(
        table["messages"]["number_range"].get<std::string>(),
        {{"label", f["label"].get<std::string>()}, {"min", zv::text::general(min)}, {"max", zv::text::general(max)}});
    const auto refusal = [&](double v) {
      Value data = use.data;
      data[use.member] = v;
      return error_of([&] { edit_geometry(project, "p", "e", use.operation, use.action, data); });
    };
    for (const double v : {min, max}) EXPECT_NE(refusal(v), range) << use.entry << " " << v;
    for (const double v : {min - 1, max + 1}) EXPECT_EQ(refusal(v), range) << use.entry << " " << v;
    if (f.contains("whole")) {
      EXPECT_EQ(refusal(min + 0.5), f["whole"].get<std::string>()) << use.entry;
    }
  }
  EXPECT_EQ(error_of([&] {
              edit_geometry(project, "p", "e", "pk", "offset", {{"distance", 0}});
            }),
            table["messages"]["offset_zero"].get<std::string>());
}

// The machine profile's numbers: the machine's own on the profile, a tool's on its V-bit (its
// diameter as large as a tool may be, so the tip diameter meets the table's bound and not the tool's), a
// template's on one contour template.
TEST(CamFieldTable, EveryProfileNumberIsBoundedAsTheTableSays) {
  Value base = default_machine();
  std::size_t vbit = 0;
  while (base["tools"][vbit]["kind"] != "vbit") ++vbit;
  base["tools"][vbit]["diameter"] = 200;
  base["templates"] = Value::array({Value{{"layer", "KONTUR"}, {"kind", "contour"}, {"tool_id", "T1"}, {"depth", 18}}});
  ASSERT_EQ(error_of([&] { normalize_machine(base); }), "");

  const Value table = field_table();
  ASSERT_FALSE(table["profile"].empty());
  for (const auto& item : table["profile"].items()) {
    const std::string key = item.key();
    const std::string record = key.substr(0, key.find('.'));
    const std::string member = key.substr(key.find('.') + 1);
    const Value& f = item.value();
    const double min = f["min"].get<double>();
    const double max = f["max"].get<double>();
    const std::string range = filled(
        table["messages"]["number_range"].get<std::string>(),
        {{"label", f["label"].get<std::string>()}, {"min", zv::text::general(min)}, {"max", zv::text::general(max)}});
    const auto refusal = [&](double v) {
      Value m = base;
      if (record == "machine")
        m[member] = v;
      else if (record == "tool")
        m["tools"][vbit][member] = v;
      else if (record == "template")
        m["templates"][0][member] = v;
      else
        ADD_FAILURE() << "no record " << record;
      return error_of([&] { normalize_machine(m); });
    };
    for (const double v : {min, max}) EXPECT_NE(refusal(v), range) << key << " " << v;
    for (const double v : {min - 1, max + 1}) EXPECT_EQ(refusal(v), range) << key << " " << v;
  }
}

TEST(CamFieldTable, TheDocumentLimitsAreTheTables) {
  const Value document = field_table()["document"];
  EXPECT_EQ(MAX_PLATES, document["plates"].get<std::size_t>());
  EXPECT_EQ(MAX_ELEMENTS, document["elements"].get<std::size_t>());
  EXPECT_EQ(MAX_OPERATIONS, document["operations"].get<std::size_t>());
  EXPECT_EQ(MAX_POINTS, document["points"].get<std::size_t>());
}

}  // namespace
}  // namespace zv::cam
