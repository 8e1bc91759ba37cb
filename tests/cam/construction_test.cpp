// Identifiers, blank projects, manual elements and layer templates.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>

#include "cam_fixtures.h"
#include "zelvaro/cam/machine.h"
#include "zelvaro/cam/model.h"

namespace zv::cam {
namespace {

using fixtures::error_of;
using Value = zv::json::Value;

TEST(CamConstruction, NewIdsAreVersion4Uuids) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = new_id();
    ASSERT_EQ(id.size(), 36u);
    for (std::size_t k = 0; k < id.size(); ++k) {
      // The hyphens split the 36 characters into groups of 8, 4, 4, 4 and 12. Other positions must
      // be lower-case hex digits; capitals fail.
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        EXPECT_EQ(id[k], '-');
      } else {
        EXPECT_TRUE((id[k] >= '0' && id[k] <= '9') || (id[k] >= 'a' && id[k] <= 'f')) << id;
      }
    }
    // Position 14 holds the UUID version, and position 19 the variant, whose two fixed top bits
    // leave only 8, 9, a or b.
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    // A generated id must also pass the model's own check and come back unchanged.
    EXPECT_EQ(identifier(Value(id)), id);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(CamConstruction, BlankProjectAndManualElements) {
  const Value p = blank_project("Nowy projekt CAM", "machine-default");
  // The first 21 characters end just after the comma and the next quote, which pins schema_version
  // as the first key.
  EXPECT_EQ(p.dump().substr(0, 21), R"({"schema_version":1,")");
  EXPECT_EQ(p["revision"], 0);
  EXPECT_EQ(p["plates"], Value::array());
  EXPECT_EQ(blank_project(" \n", "x")["name"], " \n");  // nothing is checked here

  struct Case {
    double thickness;
    const char* layer;
  };
  // The layer name carries the thickness with up to six significant digits and no trailing zeros,
  // so 18.0 becomes 18 and 12.345678 becomes 12.3457. The depth keeps the full value.
  for (const Case c :
       {Case{18.0, "KONTUR_D6_Z18"}, Case{18.5, "KONTUR_D6_Z18.5"}, Case{12.345678, "KONTUR_D6_Z12.3457"}}) {
    const Value e = manual_element("Półka", 500, 300, 10, 20, c.thickness);
    EXPECT_EQ(e["operations"][0]["layer"], c.layer);
    EXPECT_EQ(e["operations"][0]["depth"], c.thickness);
  }
  const Value a = manual_element("A", 500, 300, 0, 0, 18);
  const Value b = manual_element("B", 500, 300, 0, 0, 18);
  // The two elements come from equal sizes and positions, so four different ids show that each
  // element and each of its operations gets a fresh one.
  std::set<std::string> ids{a["id"], b["id"], a["operations"][0]["id"], b["operations"][0]["id"]};
  EXPECT_EQ(ids.size(), 4u);
  EXPECT_EQ(a["outline"], rectangle(500.0, 300.0));

  // A project built from these pieces normalises.
  Value project = blank_project("P", "machine-default");
  Value plate = fixtures::plate("pl", Value::array({a, b}));
  project["plates"].push_back(plate);
  const Value n = normalize_project(project);
  EXPECT_EQ(n["plates"][0]["elements"][1]["operations"][0]["tool_id"], "T1");
  // This is the second element's contour, and it still has sequence 0, so operations are not
  // numbered across the plate.
  EXPECT_EQ(n["plates"][0]["elements"][1]["operations"][0]["sequence"], 0);
}

class CamTemplates : public ::testing::Test {
 protected:
  // The three contours share the layer KONTUR_D6_Z18, so one template reaches them all. The second
  // is disabled and the third has sequence 4, which lets the tests see that a template leaves
  // those fields alone. Both documents are rebuilt before each test, so tests may change them
  // freely.
  void SetUp() override {
    Value raw = fixtures::project(Value::array({fixtures::plate(
        "pl", Value::array({manual_element("A", 500, 300, 0, 0, 18), manual_element("B", 500, 300, 0, 0, 18),
                            manual_element("C", 500, 300, 0, 0, 18)}))}));
    raw["plates"][0]["elements"][1]["operations"][0]["enabled"] = false;
    raw["plates"][0]["elements"][2]["operations"][0]["sequence"] = 4;
    project = normalize_project(raw);
    machine = default_machine();
  }
  // Tool T2 and depth 18.5 differ from the T1 and 18 of the elements above, so an operation that
  // was not updated shows up.
  Value contour_template(const char* layer) {
    return Value{{"layer", layer}, {"kind", "contour"},    {"tool_id", "T2"},
                 {"depth", 18.5},  {"tabs_enabled", true}, {"tab_count", 6}};
  }
  Value project;
  Value machine;
};

TEST_F(CamTemplates, NoTemplatesGiveANormalisedCopy) {
  const auto [out, count] = apply_templates(project, machine);
  EXPECT_EQ(count, 0u);
  // The project is already normalised in SetUp, which is why the returned copy can be compared
  // with it directly.
  EXPECT_EQ(out, project);
}

TEST_F(CamTemplates, MatchingLayersTakeTheTemplateValues) {
  machine["templates"].push_back(contour_template("KONTUR_D6_Z18"));
  // The machine is normalised after the template is added, so the template takes the same route as
  // stored ones.
  machine = normalize_machine(machine);
  const Value before = project;
  const auto [out, count] = apply_templates(project, machine);
  EXPECT_EQ(count, 3u);
  // The result is a new document; the project passed in must stay as it was.
  EXPECT_EQ(project, before);
  const auto& src = project["plates"][0]["elements"];
  const auto& got = out["plates"][0]["elements"];
  for (std::size_t i = 0; i < 3; ++i) {
    const Value& op = got[i]["operations"][0];
    EXPECT_EQ(op["tool_id"], "T2");
    EXPECT_EQ(op["depth"], 18.5);
    EXPECT_EQ(op["tabs_enabled"], true);
    EXPECT_EQ(op["tab_count"], 6);
    EXPECT_EQ(op["id"], src[i]["operations"][0]["id"]);
    EXPECT_EQ(op["enabled"], src[i]["operations"][0]["enabled"]);  // the disabled one is counted too
    EXPECT_EQ(op["sequence"], src[i]["operations"][0]["sequence"]);
  }
  EXPECT_EQ(apply_templates(out, machine).second, 3u);  // counted again although nothing changes
}

TEST_F(CamTemplates, LayerMatchIsExact) {
  // The name differs from the elements' layer only in case, and that is enough for no match.
  machine["templates"].push_back(contour_template("kontur_d6_z18"));
  EXPECT_EQ(apply_templates(project, normalize_machine(machine)).second, 0u);
}

TEST_F(CamTemplates, AKindMismatchFailsTheWholeCall) {
  // The first plate matches a contour template; the last element's layer carries a pocket template.
  Value mixed = project;
  // Only the layer name changes; the operation remains a contour and so clashes with the pocket
  // template registered for KIESZEN below.
  mixed["plates"][0]["elements"][2]["operations"][0]["layer"] = "KIESZEN";
  mixed = normalize_project(mixed);
  machine["templates"].push_back(contour_template("KONTUR_D6_Z18"));
  machine["templates"].push_back(Value{{"layer", "KIESZEN"}, {"kind", "pocket"}, {"tool_id", "T1"}, {"depth", 5}});
  const Value before = mixed;
  // The first two elements match a valid template, yet the clash on the third rejects the call as
  // a whole, and the message names the layer at fault.
  EXPECT_EQ(error_of([&] { apply_templates(mixed, normalize_machine(machine)); }),
            "Warstwa KIESZEN: szablon innego typu geometrii; nie zastosowano zmian.");
  EXPECT_EQ(mixed, before);
}

}  // namespace
}  // namespace zv::cam
