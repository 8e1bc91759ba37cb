/*
 * Runs resize_element_and_repack on small normalised projects and checks either the exact Polish
 * refusal or the project it returns. The tests follow a resize through its stages: refusal of bad
 * plates, elements, sizes and rotations, the check of operations against the new outline, the
 * rewritten element members, and the new layout of the plates. The input project is read as a
 * constant and the outcome arrives as a separate value, so results are looked up in the returned
 * project. Wording is part of what is tested: changing a message means changing it here too.
 */
#include "zelvaro/cam/element_resize.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

#include "cam_fixtures.h"
#include "zelvaro/cam/analysis.h"
#include "zelvaro/cam/geometry.h"
#include "zelvaro/cam/machine.h"

namespace zv::cam {
namespace {

using fixtures::error_of;

// One 600 x 400 element "e" with a drill, an edge drill and a disabled pocket on plate "p"; an approved plate "ok".
Value sample(Value ops = Value::array()) {
  // The operations are the caller's, none by default. They go through normalize_project with the
  // rest, so a bad operation could already be refused here, before any resize runs.
  Value e = fixtures::element("e", 600, 400, std::move(ops));
  Value ok = fixtures::plate("ok", Value::array({fixtures::element("k")}));
  // This member alone marks the plate as approved: the refusal test expects the approved-plate
  // message for "ok", and nothing else is set on it.
  ok["saved_fingerprint"] = "f";
  return normalize_project(fixtures::project(Value::array({fixtures::plate("p", Value::array({e})), ok})));
}

// Searches every plate, because repacking may put "e" on a different one from where it started.
// The reference points into the project passed in, so that project must outlive it and must not be
// reassigned meanwhile.
const Value& resized_element(const Value& project) {
  for (const auto& plate : project["plates"]) {
    for (const auto& e : plate["elements"]) {
      if (e["id"] == "e") return e;
    }
  }
  throw std::logic_error("element e missing");
}

TEST(ElementResize, RefusalsLeaveTheProjectAlone) {
  const Value project = sample(Value::array({fixtures::drill("d", 5, 100, 8)}));
  // A deep copy, taken before the first refused call, so that any change to the project shows in
  // the comparison at the end.
  const Value before = project;
  // Rows differ in where the refusal arises. Element "k" exists but on plate "ok", so asking for
  // it on "p" must fail: the lookup stays within the named plate. Width 3000 is positive but
  // longer than the fixture's 2800 x 2070 sheet, whichever way the element is turned.
  const struct {
    std::string plate;
    std::string element;
    double width;
    std::string message;
  } cases[] = {
      {"x", "e", 600, "Nie znaleziono arkusza."},
      {"ok", "k", 600, "Zatwierdzony arkusz jest niezmienny. Dodaj poprawkę na nowym arkuszu."},
      {"p", "k", 600, "Nie znaleziono elementu."},
      {"p", "e", 0, "Wymiary elementu muszą być większe od zera."},
      {"p", "e", 3000, "Bok e: element nie mieści się na arkuszu po zmianie wymiaru."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { resize_element_and_repack(project, c.plate, c.element, c.width, 400); }), c.message);
  }
  EXPECT_THROW(resize_element_and_repack(project, "p", "e", 500, 400, 10, Value{{"rotation", "dziewięćdziesiąt"}}),
               std::runtime_error);
  // The text "45" reads as a number, so it gets past parsing and is refused for not being a
  // quarter turn. The word in the previous check fails earlier, and only its exception type is
  // pinned.
  EXPECT_EQ(error_of([&] {
              resize_element_and_repack(project, "p", "e", 500, 400, 10, Value{{"rotation", "45"}});
            }),
            "Obrót elementu: 0, 90, 180 lub 270 stopni.");
  EXPECT_EQ(zv::json::write(project, zv::json::Layout::Canonical),
            zv::json::write(before, zv::json::Layout::Canonical));
}

TEST(ElementResize, OperationsMustStayOnTheNewOutline) {
  // A drill disc of 8 at x 5 reaches x 1; at x 3 it reaches x -1.
  EXPECT_NO_THROW(
      resize_element_and_repack(sample(Value::array({fixtures::drill("d", 5, 100, 8)})), "p", "e", 300, 400));
  EXPECT_EQ(error_of([&] {
              // sample accepts this drill, so the refusal comes from the resize. The drill keeps
              // its x of 3 and its radius is 4, which puts it 1 mm past the left edge, a side the
              // resize did not move.
              resize_element_and_repack(sample(Value::array({fixtures::drill("d", 3, 100, 8)})), "p", "e", 300, 400);
            }),
            "Bok e: po zmianie wymiaru obróbka \u201eDRILL\u201d wychodzi poza element. Pozycja obróbki nie została "
            "przesunięta.");
  // An edge drill exactly on the new edge passes, 0.002 beyond it fails.
  const auto edge = [](double x) {
    // The layer differs from the kind on purpose: the message quotes the layer, here BOK, while
    // the plain drill above is quoted by its normalised layer DRILL.
    return Value{{"id", "ed"}, {"kind", "edge_drill"}, {"layer", "BOK"},  {"depth", 10}, {"x", x},
                 {"y", 5},     {"diameter", 8},        {"side", "bottom"}};
  };
  // An edge drill is judged by its position and not by its disc: at x 300 with diameter 8 the disc
  // would reach 304, yet it passes.
  EXPECT_NO_THROW(resize_element_and_repack(sample(Value::array({edge(300)})), "p", "e", 300, 400));
  EXPECT_EQ(error_of([&] { resize_element_and_repack(sample(Value::array({edge(300.002)})), "p", "e", 300, 400); }),
            "Bok e: po zmianie wymiaru obróbka \u201eBOK\u201d wychodzi poza element. Pozycja obróbki nie została "
            "przesunięta.");
  // Disabled operations and contours are not tested.
  Value pocket{{"id", "pk"},
               {"kind", "pocket"},
               {"depth", 5},
               {"enabled", false},
               {"points", Value::parse("[[400,10],[500,10],[500,50]]")}};
  // The pocket spans x 400 to 500, wholly beyond the new width of 300, so it would be refused if
  // it were enabled.
  EXPECT_NO_THROW(
      resize_element_and_repack(sample(Value::array({pocket, fixtures::contour("c")})), "p", "e", 300, 400));
}

TEST(ElementResize, NewOutlineFinalSizeAndUpdates) {
  Value raw = fixtures::element("e", 600, 400);
  // An L shape: the 600 x 400 rectangle without its 300 x 100 corner. The resize must replace it
  // with a plain rectangle of the new size instead of scaling the notch.
  raw["outline"] = Value::parse("[[0,0],[600,0],[600,300],[300,300],[300,400],[0,400]]");
  Value project = normalize_project(fixtures::project(Value::array({fixtures::plate("p", Value::array({raw}))})));
  Value result = resize_element_and_repack(project, "p", "e", 500, 450, 10, Value{{"rotation", 90}});
  const Value& e = resized_element(result);
  EXPECT_EQ(e["outline"], Value::parse("[[0.0,0.0],[500.0,0.0],[500.0,450.0],[0.0,450.0]]"));
  EXPECT_EQ(e["final_width"], 500.0);
  EXPECT_EQ(e["final_height"], 450.0);
  EXPECT_EQ(e["rotation"], 90.0);
  EXPECT_EQ(e["name"], "Bok e");

  // A technological blank keeps its finished size unless the outline gets smaller.
  raw["technology_note"] = "formatka zbiorcza";
  raw["final_width"] = 580;
  raw["final_height"] = 380;
  project = normalize_project(fixtures::project(Value::array({fixtures::plate("p", Value::array({raw}))})));
  // Assigning to result ends the life of what e refers to, so the checks below look the element up
  // again.
  result = resize_element_and_repack(project, "p", "e", 500, 450, 10,
                                     Value{{"name", "  Nowy  "}, {"rotation", 0}, {"edge_banding", Value::object()}});
  // Each side takes the smaller of the old finished size and the new outline: 580 against 500
  // gives 500, while 380 against 450 stays 380.
  EXPECT_EQ(resized_element(result)["final_width"], 500.0);
  EXPECT_EQ(resized_element(result)["final_height"], 380.0);
  EXPECT_EQ(resized_element(result)["name"], "Nowy");
  // The empty banding object comes back with its sides filled in as zero, as after normalisation.
  EXPECT_EQ(resized_element(result)["edge_banding"]["left"], 0.0);
}

TEST(ElementResize, ReLaidOutPlateKeepsOutsideContoursOnTheSheet) {
  // After a resize the new plate's elements keep the spacing to every edge, so a D6 outside contour (3 mm
  // beyond the outline) stays on the sheet.
  Value contour = fixtures::contour("c");
  // The contour needs a tool for the analysis below to have a footprint to judge; the 3 in the
  // bounds checks is that tool's radius.
  contour["tool_id"] = "T1";
  Value p = fixtures::plate(
      "p", Value::array({fixtures::element("e", 600, 400, Value::array({contour})), fixtures::element("f", 300, 200)}));
  p["width"] = 1000;
  p["height"] = 500;
  const Value result =
      resize_element_and_repack(normalize_project(fixtures::project(Value::array({p}))), "p", "e", 620, 410);
  // Both elements may end up on one plate or on several, so every returned plate is checked
  // against its own width and height.
  for (const auto& plate : result["plates"]) {
    for (const auto& e : plate["elements"]) {
      const auto b = element_polygon(e).bounds();
      EXPECT_GE(b.minx - 3, 0);
      EXPECT_GE(b.miny - 3, 0);
      EXPECT_LE(b.maxx + 3, plate["width"].get<double>());
      EXPECT_LE(b.maxy + 3, plate["height"].get<double>());
    }
    // The plate passes its own analysis: no tool footprint leaves the sheet.
    const auto analysis = analyse_plate(plate, default_machine(), false);
    for (const auto& error : analysis.errors) ADD_FAILURE() << error;
  }
}

}  // namespace
}  // namespace zv::cam

namespace zv::cam {
namespace {

TEST(ElementResize, CrossingPocketIsJudgedNotCrashed) {
  // A pocket whose ring crosses itself passes the project gate; the resize still answers with its own message.
  Value pocket{{"id", "pk"},
               {"kind", "pocket"},
               {"depth", 5},
               {"points", Value::parse("[[10,10],[400,300],[400,10],[10,300]]")}};
  const Value project = sample(Value::array({pocket}));
  // The ring reaches x 400: inside the new width of 500, outside 300 in the next call. Containment
  // is therefore still decided for a ring that crosses itself, with the usual message and no
  // geometry error.
  EXPECT_NO_THROW(resize_element_and_repack(project, "p", "e", 500, 400));
  EXPECT_EQ(error_of([&] { resize_element_and_repack(project, "p", "e", 300, 400); }),
            "Bok e: po zmianie wymiaru obróbka \u201ePOCKET\u201d wychodzi poza element. Pozycja obróbki nie została "
            "przesunięta.");
}

}  // namespace
}  // namespace zv::cam
