// Plate fingerprint and operation groups.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>

#include "cam_fixtures.h"
#include "zelvaro/cam/fingerprint.h"
#include "zelvaro/cam/machine.h"
#include "zelvaro/crypto/crypto.h"

namespace zv::cam {
namespace {

using Value = zv::json::Value;

// Fingerprints and groups are taken from normalised plates, so a raw fixture is wrapped in a
// project and its plate taken out again. The return by value copies the plate before the temporary
// project is destroyed.
Value normalised_plate(Value plate) {
  return normalize_project(fixtures::project(Value::array({std::move(plate)})))["plates"][0];
}

// Two elements let a test change their order, and the drill gives it an operation to edit.
Value sample_plate() {
  return normalised_plate(fixtures::plate(
      "pl", Value::array({fixtures::element("e1", 600, 400, Value::array({fixtures::drill("d1", 10, 20)})),
                          fixtures::element("e2", 300, 200)})));
}

TEST(CamFingerprint, IsTheHashOfTheCanonicalText) {
  // Sorted keys, no spaces, floats with ".0", integers plain, Polish letters as UTF-8.
  Value plate = normalised_plate(fixtures::plate("pl"));
  plate["name"] = "Płyta dębowa";
  // The expected text is written out by hand instead of being produced by the JSON writer, so a
  // change in that writer's key order, spacing or number format fails here.
  const std::string canonical =
      R"({"elements":[],"grain":true,"height":2070.0,"id":"pl","material":"Dąb","name":"Płyta dębowa",)"
      R"("operation_order_mode":"automatic","source":"","thickness":18.0,"width":2800.0})";
  EXPECT_EQ(plate_fingerprint(plate, default_machine()), zv::crypto::sha256_hex(canonical));

  Value with_op = normalised_plate(fixtures::plate(
      "pl", Value::array({fixtures::element("e1", 600, 400, Value::array({fixtures::drill("d1", 10, 20)}))})));
  // Set after normalisation as an integer, so it must appear as 3 in the text, next to doubles
  // such as 12.0.
  with_op["elements"][0]["operations"][0]["sequence"] = 3;
  const std::string op_text = R"({"depth":12.0,"diameter":5.0,"enabled":true,"id":"d1","kind":"drill","layer":"DRILL",)"
                              R"("machining_mode":"drill","sequence":3,"tool_id":"","x":10.0,"y":20.0})";
  // Zero banding, empty lists and empty notes are hashed along with the rest, so a member newly
  // added to every normalised element would change the fingerprint of plates nobody edited.
  const std::string element_text =
      R"({"combined_children":[],"edge_banding":{"bottom":0.0,"left":0.0,"right":0.0,"top":0.0},)"
      R"("final_height":400.0,"final_width":600.0,"height":400.0,"id":"e1","manual_cut_kerf":0.0,"name":"Bok e1",)"
      R"("operations":[)" +
      op_text +
      R"(],"outline":[[0.0,0.0],[600.0,0.0],[600.0,400.0],[0.0,400.0]],)"
      R"("rotation":0.0,"technology_note":"","width":600.0,"x":10.0,"y":20.0})";
  const std::string plate_text = R"({"elements":[)" + element_text +
                                 R"(],"grain":true,"height":2070.0,"id":"pl","material":"Dąb","name":"Arkusz pl",)"
                                 R"("operation_order_mode":"automatic","source":"","thickness":18.0,"width":2800.0})";
  EXPECT_EQ(plate_fingerprint(with_op, default_machine()), zv::crypto::sha256_hex(plate_text));
}

TEST(CamFingerprint, ApprovalMembersDoNotCountEverythingElseDoes) {
  const Value base = sample_plate();
  const std::string fp = plate_fingerprint(base, default_machine());
  EXPECT_EQ(fp.size(), 64u);

  // The fingerprint is stored in the very plate it is computed from. If these three members
  // counted, saving the approval would at once make the stored value stale.
  Value approved = base;
  approved["saved_fingerprint"] = fp;
  approved["approved_at"] = "2026-12-16T22:00:00";
  approved["saved"] = true;
  EXPECT_EQ(plate_fingerprint(approved, default_machine()), fp);
  Value other_machine = default_machine();
  other_machine["id"] = "m2";
  // Dropping a tool changes nothing either, so a plate's fingerprint does not reveal that the
  // machine profile has changed.
  other_machine["tools"].erase(1);
  EXPECT_EQ(plate_fingerprint(base, other_machine), fp);

  // Each edit starts from a fresh copy of base, so a difference is due to that one edit alone.
  const auto changed = [&](auto&& edit) {
    Value p = base;
    edit(p);
    return plate_fingerprint(p, default_machine());
  };
  EXPECT_NE(changed([](Value& p) { p["name"] = "Inna"; }), fp);
  EXPECT_NE(changed([](Value& p) { p["elements"][0]["x"] = 10.1; }), fp);
  EXPECT_NE(changed([](Value& p) { std::swap(p["elements"][0], p["elements"][1]); }), fp);
  EXPECT_NE(changed([](Value& p) { p["elements"][0]["operations"][0]["enabled"] = false; }), fp);
  // Members are left out by name, not let in by a list: even an unfamiliar member, or an empty
  // groups array as below, gives a new fingerprint.
  EXPECT_NE(changed([](Value& p) { p["locked"] = true; }), fp);
  EXPECT_NE(changed([](Value& p) { p["groups"] = Value::array(); }), fp);
  // Approval names below the top level still count.
  EXPECT_NE(changed([](Value& p) { p["elements"][0]["saved"] = true; }), fp);
}

TEST(CamFingerprint, NonFiniteNumbersHaveNoFingerprint) {
  Value p = sample_plate();
  // JSON has no form for NaN, and nlohmann's own dump writes null for it, so without the exception
  // a broken width would hash as if it were null.
  p["width"] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(plate_fingerprint(p, default_machine()), std::invalid_argument);
}

TEST(CamGroups, GatherEqualSettingsAndSortBySequenceThenLayer) {
  // The pocket is met first and shares sequence 2 with two drills, so its place after them can
  // only come from comparing layers, DRILL before POCKET.
  Value pocket{{"id", "k1"},
               {"kind", "pocket"},
               {"depth", 5},
               {"sequence", 2},
               {"points", Value::array({{1, 1}, {9, 1}, {9, 9}})}};
  // a and b agree in every setting but differ in sequence, 5 and 2, so they show that sequence
  // does not split a group.
  Value d1 = fixtures::drill("a", 10, 10);
  d1["sequence"] = 5;
  Value d2 = fixtures::drill("b", 50, 50);
  d2["sequence"] = 2;
  Value d3 = fixtures::drill("c", 70, 70);
  d3["sequence"] = 9;
  // Being disabled is a setting as well, which keeps c out of the group of a and b even though the
  // drilling is the same.
  d3["enabled"] = false;
  Value d4 = fixtures::drill("d", 70, 70, 8);  // another diameter: own group, same sequence and layer as a/b
  d4["sequence"] = 2;
  const Value plate = normalised_plate(
      fixtures::plate("pl", Value::array({fixtures::element("e1", 600, 400, Value::array({pocket, d1})),
                                          fixtures::element("e2", 600, 400, Value::array({d2, d3, d4}))})));
  const Value groups = operation_groups(plate);
  // Must stop the test on failure, since the checks below index up to groups[3] and reading past
  // the end of a constant array is undefined.
  ASSERT_EQ(groups.size(), 4u);
  // sequence 2: DRILL (a+b, first met), DRILL (d), POCKET; then the disabled drill at 9.
  EXPECT_EQ(groups[0]["members"].dump(),
            R"([{"element_id":"e1","operation_id":"a"},{"element_id":"e2","operation_id":"b"}])");
  // The group sorts by b's 2 and not by the 5 of a, although a is met first; the members
  // themselves stay in the order met.
  EXPECT_EQ(groups[0]["sequence"], 2);
  EXPECT_EQ(groups[1]["members"][0]["operation_id"], "d");
  EXPECT_EQ(groups[2]["kind"], "pocket");
  EXPECT_EQ(groups[3]["enabled"], false);
  EXPECT_EQ(groups[3]["sequence"], 9);
  // Iteration follows insertion order here, so this pins the order in which members are written,
  // with sequence and members after the shared settings.
  std::string keys;
  for (auto it = groups[0].begin(); it != groups[0].end(); ++it) keys += it.key() + ",";
  EXPECT_EQ(keys, "kind,layer,depth,tool_id,enabled,diameter,machining_mode,sequence,members,");

  // No elements, or elements without operations, give an empty array and not null, so callers can
  // loop over the result directly.
  EXPECT_EQ(operation_groups(normalised_plate(fixtures::plate("pl"))), Value::array());
  EXPECT_EQ(operation_groups(normalised_plate(fixtures::plate("pl", Value::array({fixtures::element("e1")})))),
            Value::array());
}

}  // namespace
}  // namespace zv::cam
