/*
 * Checks geometry edits on a normalised project: which edits are refused and with what message,
 * what each action does to points, position and sequence, and how an edit in place is undone. The
 * first tests build the sample project, send an edit through a helper that returns a new project,
 * and look up the touched element or operation in the result. Refusals are checked by comparing
 * the serialised project before and after. The last tests edit a project in place, where the
 * returned undo has to restore the earlier text, and also cover renumbering across elements and
 * the limit on operations.
 */
#include "zelvaro/cam/vector_edit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "cam_fixtures.h"
#include "zelvaro/cam/geometry.h"

namespace zv::cam {
namespace {

using fixtures::error_of;

// Builds a raw operation with points given as JSON text; a null pointer leaves the key out. The
// integers become doubles only in normalisation, which is why expected values below are written as
// 0.0 and 10.0.
Value op(const std::string& id, const std::string& kind, const char* points, int sequence) {
  Value o{{"id", id}, {"kind", kind}, {"layer", "L_" + id}, {"depth", 5}, {"sequence", sequence}};
  if (points != nullptr) o["points"] = Value::parse(points);
  return o;
}

// Element "e" (100 x 50 at x 100, y 200) with pockets, slots, a drill, an edge drill and a contour;
// element "q" with a node on its straight bottom edge; an approved plate "ok".
Value edit_sample() {
  // The element sits away from the plate's origin, so a change of its position shows up apart from
  // a change in its local coordinates.
  Value e = fixtures::element("e", 100, 50);
  e["x"] = 100;
  e["y"] = 200;
  // The cases below depend on these shapes: pk and pk2 overlap by 5 x 10, pk3 touches neither, s2
  // starts 0.5 after s1 ends, and s5 has five nodes, so its inner ones are 1 to 3. The order
  // matters as well, because ShapeActions reaches s3 by its index 6. The sequence numbers have
  // gaps and do not follow the list order, so renumbering is visible.
  e["operations"] = Value::array({
      op("pk", "pocket", "[[0,0],[10,0],[10,10],[0,10]]", 7),
      op("pk2", "pocket", "[[5,0],[15,0],[15,10],[5,10]]", 3),
      op("pk3", "pocket", "[[30,30],[40,30],[40,40],[30,40]]", 8),
      op("s1", "slot", "[[0,0],[10,0]]", 9),
      op("s2", "slot", "[[10.5,0],[20,0]]", 10),
      op("s5", "slot", "[[0,0],[10,0],[10,10],[20,10],[20,20]]", 11),
      op("s3", "slot", "[[0,20],[10,20],[10,30]]", 12),
      fixtures::drill("d", 20, 10),
      Value{{"id", "ed"}, {"kind", "edge_drill"}, {"depth", 10}, {"x", 5}, {"y", 5}, {"diameter", 8}},
      fixtures::contour("c"),
  });
  // Node 1 at (50, 0) lies on a straight run and can slide along it, while node 2 at (100, 0) is a
  // real corner.
  Value q = fixtures::element("q", 100, 100);
  q["outline"] = Value::parse("[[0,0],[50,0],[100,0],[100,100],[0,100]]");
  Value ok = fixtures::plate("ok", Value::array({fixtures::element("k")}));
  // The saved fingerprint is what makes this plate count as approved, so edits to it are refused.
  ok["saved_fingerprint"] = "f";
  return normalize_project(fixtures::project(Value::array({fixtures::plate("p", Value::array({e, q})), ok})));
}

// Turns a value into text so that whole projects can be compared as strings. The undo checks
// compare write() in its default layout instead.
std::string canonical(const Value& v) { return zv::json::write(v, zv::json::Layout::Canonical); }

// The case table fills this by position, so the order of the members matters. No operation means
// the edit addresses the element itself, or its outline when data has that target.
struct Edit {
  std::string element = "e";
  std::optional<std::string> operation;
  std::string action;
  Value data = Value::object();
};

// Edits plate "p" only; tests for other plates call edit_geometry directly. The string_view points
// into e, which outlives the call.
Value apply(const Value& project, const Edit& e) {
  return edit_geometry(project, "p", e.element,
                       e.operation ? std::optional<std::string_view>(*e.operation) : std::nullopt, e.action, e.data);
}

// Searches the first plate only. The result refers into the given project, so it must not be used
// after that project is reassigned, as r is between steps in the tests below.
const Value& element_of(const Value& project, const std::string& id) {
  for (const auto& e : project["plates"][0]["elements"]) {
    if (e["id"] == id) return e;
  }
  // A missing element is a mistake in the test itself, so it throws rather than handing back
  // something to check.
  throw std::logic_error("no element " + id);
}

// Returns null for a missing operation, which lets tests assert that a join or union has removed
// one. A missing element still throws.
const Value* operation_of(const Value& project, const std::string& element, const std::string& id) {
  for (const auto& o : element_of(project, element)["operations"]) {
    if (o["id"] == id) return &o;
  }
  return nullptr;
}

// Each row breaks one rule and expects the exact message, so the rows also pin down which check
// answers first.
TEST(VectorEdit, RefusalsLeaveTheProjectByteIdentical) {
  const Value project = edit_sample();
  const std::string before = canonical(project);
  const Value outline{{"target", "outline"}};
  // Some rows sit right on a border. A missing segment_index fails the range check, while an
  // explicit null fails the number check. An insert distance of 100 equals the segment length and
  // is already too far. Insetting the 10 x 10 pocket by 6 leaves nothing. Joining s1 to s3 reports
  // 20.00 because their nearest ends are (0, 0) and (0, 20). For s5, split refuses the end nodes 0
  // and 4, and trim refuses end 5, one past the last node.
  const struct {
    Edit edit;
    std::string message;
  } cases[] = {
      {{"e", std::nullopt, "Update_points"}, "Nieznane narzędzie edycji geometrii."},
      {{"e", std::nullopt, ""}, "Nieznane narzędzie edycji geometrii."},
      {{"nope", std::nullopt, "reverse"}, "Nie znaleziono elementu."},
      {{"e", "nope", "reverse"}, "Nie znaleziono geometrii obróbki."},
      {{"e", std::nullopt, "update_points", Value{{"points", Value::parse("[[0,0],[1,0],[1,1]]")}}},
       "Edycja węzłów dotyczy obrysu, kieszeni albo rowka."},
      {{"e", std::nullopt, "update_points", Value{{"points", Value::parse("[[0,0]]")}}},
       "Punkty geometrii: wymagane 2\u20132000 punktów."},
      {{"e", "pk", "update_points", Value{{"points", Value::parse("[[0,0],[1,1]]")}}},
       "Punkty obróbki: wymagane 3\u20132000 punktów."},
      {{"e", std::nullopt, "update_points",
        Value{{"target", "outline"}, {"points", Value::parse("[[0,0],[90,0],[90,50],[0,50]]")}}},
       "Bok e: wymiar docelowy nie może być większy od formatki technologicznej."},
      {{"e", "d", "insert_point", outline}, "Wybierz obrys elementu, kieszeń albo rowek."},
      {{"e", std::nullopt, "insert_point", Value{{"target", "outline"}, {"segment_index", 2.5}}},
       "Numer odcinka musi być całkowity."},
      {{"e", std::nullopt, "insert_point", Value{{"target", "outline"}, {"segment_index", 2000}}},
       "Odcinek: dozwolony zakres 0\u20131999."},
      {{"e", std::nullopt, "insert_point", outline}, "Odcinek: dozwolony zakres 0\u20131999."},
      {{"e", std::nullopt, "insert_point", Value{{"target", "outline"}, {"segment_index", nullptr}}},
       "Odcinek: wpisz liczbę."},
      {{"e", std::nullopt, "insert_point", Value{{"target", "outline"}, {"segment_index", 4}}},
       "Wskazany odcinek nie istnieje."},
      {{"e", std::nullopt, "insert_point", Value{{"target", "outline"}, {"segment_index", 0}, {"distance", 100}}},
       "Odległość musi być większa od 0 i mniejsza od 100.00 mm."},
      {{"e", std::nullopt, "insert_point", Value{{"target", "outline"}, {"segment_index", 0}}},
       "Odległość punktu: wpisz liczbę."},
      {{"e", std::nullopt, "move_point", Value{{"target", "outline"}, {"point_index", 1.5}}},
       "Numer punktu musi być całkowity."},
      {{"q", std::nullopt, "move_point", Value{{"target", "outline"}, {"point_index", 2}, {"distance", 30}}},
       "To jest punkt narożny. Wzdłuż linii można przesuwać tylko punkt dodany na prostym odcinku."},
      {{"e", "s3", "move_point", Value{{"point_index", 0}, {"distance", 1}}},
       "Punkt końcowy nie może być przesuwany wzdłuż odcinka."},
      {{"e", "s3", "move_point", Value{{"point_index", 2}, {"distance", 1}}},
       "Punkt końcowy nie może być przesuwany wzdłuż odcinka."},
      {{"e", "s1", "move_point", Value{{"point_index", 1}, {"distance", 1}}},
       "Punkt końcowy nie może być przesuwany wzdłuż odcinka."},
      {{"q", std::nullopt, "move_point", Value{{"target", "outline"}, {"point_index", 5}, {"distance", 1}}},
       "Wskazany punkt nie istnieje."},
      {{"q", std::nullopt, "move_point", Value{{"target", "outline"}, {"point_index", 2000}, {"distance", 1}}},
       "Punkt: dozwolony zakres 0\u20131999."},
      {{"e", std::nullopt, "arc_between", Value{{"target", "outline"}, {"segment_index", 0}, {"bulge", -10}}},
       "Obrys lokalny musi zaczynać się od X=0, Y=0."},
      {{"e", std::nullopt, "arc_between", Value{{"target", "outline"}, {"segment_index", 0}, {"bulge", 0.005}}},
       "Wygięcie łuku musi być różne od zera."},
      {{"e", "s1", "scissors_union"}, "Nożyczki wymagają wybrania pierwszego zamkniętego konturu."},
      {{"e", std::nullopt, "scissors_union"}, "Nożyczki wymagają wybrania pierwszego zamkniętego konturu."},
      {{"e", "pk", "scissors_union", Value{{"second_operation_id", "pk"}}},
       "Wybierz drugi zamknięty kontur do połączenia."},
      {{"e", "pk", "scissors_union", Value{{"second_operation_id", "s1"}}},
       "Wybierz drugi zamknięty kontur do połączenia."},
      {{"e", "pk", "scissors_union", Value{{"second_operation_id", "pk3"}}},
       "Kontury muszą się przecinać lub stykać, aby nożyczki utworzyły jedną bryłę."},
      {{"e", std::nullopt, "offset"}, "Offset musi mieścić się w zakresie \u22121000 do 1000 mm i być różny od zera."},
      {{"e", std::nullopt, "offset", Value{{"distance", 0.0009}}},
       "Offset musi mieścić się w zakresie \u22121000 do 1000 mm i być różny od zera."},
      {{"e", std::nullopt, "offset", Value{{"distance", 1500}}}, "Offset: dozwolony zakres -1000\u20131000."},
      {{"e", "s1", "offset", Value{{"distance", 1}, {"target", "outline"}}},
       "Offset można wykonać dla obrysu elementu albo zamkniętej kieszeni."},
      {{"e", std::nullopt, "offset", Value{{"distance", -5}}},
       "Bok e: wymiar docelowy nie może być większy od formatki technologicznej."},
      {{"e", "pk", "offset", Value{{"distance", -6}}}, "Operacja utworzyła pustą geometrię."},
      {{"e", "ed", "mirror"}, "Odbicie dotyczy kieszeni, rowka albo otworu."},
      {{"e", "d", "mirror", Value{{"axis", "X"}}}, "Wybierz oś odbicia X albo Y."},
      {{"e", "d", "reverse"}, "Zmiana kierunku dotyczy kieszeni albo rowka."},
      {{"e", "s1", "close"}, "Zamknięcie wymaga rowka z co najmniej trzema punktami."},
      {{"e", "pk", "close"}, "Zamknięcie wymaga rowka z co najmniej trzema punktami."},
      {{"e", "pk", "join"}, "Łączenie wymaga wybrania pierwszej polilinii."},
      {{"e", "s1", "join", Value{{"second_operation_id", "pk"}}}, "Wybierz drugą polilinię do połączenia."},
      {{"e", "s1", "join", Value{{"second_operation_id", "s3"}}},
       "Końce polilinii są oddalone o 20.00 mm; zwiększ tolerancję lub popraw węzły."},
      {{"e", "s1", "join", Value{{"second_operation_id", "s2"}, {"tolerance", nullptr}}},
       "Tolerancja połączenia: wpisz liczbę."},
      {{"e", "pk", "split"}, "Rozcięcie wymaga wybrania polilinii."},
      {{"e", "s5", "split", Value{{"index", 1.5}}}, "Numer węzła rozcięcia musi być całkowity."},
      {{"e", "s5", "split"}, "Węzeł rozcięcia: dozwolony zakres 0\u20131999."},
      {{"e", "s5", "split", Value{{"index", 4}}}, "Wskaż węzeł wewnętrzny, w którym polilinia ma zostać rozcięta."},
      {{"e", "s5", "split", Value{{"index", 0}}}, "Wskaż węzeł wewnętrzny, w którym polilinia ma zostać rozcięta."},
      {{"e", "pk", "trim"}, "Przycinanie wymaga wybrania polilinii."},
      {{"e", "s5", "trim", Value{{"start", 0.5}}}, "Numery węzłów przycinania muszą być całkowite."},
      {{"e", "s5", "trim", Value{{"start", 2}, {"end", 2}}}, "Nieprawidłowy zakres węzłów do pozostawienia."},
      {{"e", "s5", "trim", Value{{"end", 5}}}, "Nieprawidłowy zakres węzłów do pozostawienia."},
  };
  // A refusal has to come as an exception with this text; action and data are printed to identify
  // the failing row.
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { apply(project, c.edit); }), c.message) << c.edit.action << " " << c.edit.data.dump();
  }
  // Calls edit_geometry directly because apply always names plate "p". The null data does not
  // matter, as the missing plate is reported first.
  EXPECT_EQ(error_of([&] { edit_geometry(project, "x", "e", std::nullopt, "reverse", Value()); }),
            "Nie znaleziono płyty.");
  // A node whose neighbours lie on one spot cannot slide between them.
  const Value folded =
      apply(project, {"e", "s1", "update_points", Value{{"points", Value::parse("[[0,0],[10,0],[0,0.005]]")}}});
  // The update itself is accepted although the outer nodes are only 0.005 apart; it is the later
  // slide of node 1 that treats them as one position.
  const std::string folded_before = canonical(folded);
  EXPECT_EQ(error_of([&] {
              apply(folded, {"e", "s1", "move_point", Value{{"point_index", 1}, {"distance", 1}}});
            }),
            "Sąsiednie punkty mają tę samą pozycję.");
  EXPECT_EQ(canonical(folded), folded_before);
  // The action is unknown too, yet the message is about the approved sheet, so the lock is checked
  // before the action.
  EXPECT_EQ(error_of([&] { edit_geometry(project, "ok", "k", std::nullopt, "bogus", Value()); }),
            "Zatwierdzony arkusz jest zablokowany. Utwórz nową wersję roboczą.");
  // One comparison at the end covers all the refusals above, since they shared the same project.
  EXPECT_EQ(canonical(project), before);
}

// Apart from the reassigned r, each step starts again from the untouched project, so results do
// not build on one another.
TEST(VectorEdit, NodeActions) {
  const Value project = edit_sample();
  const std::string before = canonical(project);
  // The outline is re-based and the element moved; operations keep their coordinates.
  Value r =
      apply(project, {"e", "pk", "update_points",
                      Value{{"target", "outline"}, {"points", Value::parse("[[-10,0],[90,0],[90,50],[-10,50]]")}}});
  // The new outline starts at x = -10. Its points are shifted by +10 to start at zero, and the
  // element's x drops from 100 to 90 to make up for it; y needs no shift.
  EXPECT_EQ(element_of(r, "e")["outline"], Value::parse("[[0.0,0.0],[100.0,0.0],[100.0,50.0],[0.0,50.0]]"));
  EXPECT_EQ(element_of(r, "e")["x"], 90.0);
  EXPECT_EQ(element_of(r, "e")["y"], 200.0);
  // The pocket was selected, but the outline target takes precedence, so its points stay as they
  // were.
  EXPECT_EQ((*operation_of(r, "e", "pk"))["points"], (*operation_of(project, "e", "pk"))["points"]);
  // Sequences are renumbered after every action: the pocket with 3 comes first.
  EXPECT_EQ((*operation_of(r, "e", "pk2"))["sequence"], 0);

  r = apply(project,
            {"q", std::nullopt, "insert_point", Value{{"target", "outline"}, {"segment_index", 4}, {"distance", 25}}});
  // Segment 4 is the closing edge from (0, 100) back to (0, 0). 25 along it is (0, 75), and the
  // node is added at the end of the list, as index 5.
  EXPECT_EQ(element_of(r, "q")["outline"][5], Value::parse("[0.0,75.0]"));
  r = apply(project,
            {"q", std::nullopt, "insert_point", Value{{"target", "outline"}, {"segment_index", 0}, {"distance", 25}}});
  // On an ordinary segment the new node goes between its two ends, here at index 1, and later
  // nodes move up by one.
  EXPECT_EQ(element_of(r, "q")["outline"][1], Value::parse("[25.0,0.0]"));

  r = apply(project,
            {"q", std::nullopt, "move_point", Value{{"target", "outline"}, {"point_index", 1}, {"distance", 30}}});
  // The distance is measured from the previous node at (0, 0), not from the node's old place: 30
  // gives x = 30, not 50 + 30.
  EXPECT_EQ(element_of(r, "q")["outline"][1], Value::parse("[30.0,0.0]"));

  // An arc on the closing segment keeps every node and appends the inner arc points.
  r = apply(project, {"e", "pk", "arc_between", Value{{"segment_index", 3}, {"bulge", 2}}});
  // Segment 3 runs from the last node (0, 10) back to the first. Four nodes plus two inner arc
  // points make six, and the old last node keeps index 3.
  const Value& pk = (*operation_of(r, "e", "pk"))["points"];
  ASSERT_EQ(pk.size(), 6u);
  EXPECT_EQ(pk[3], Value::parse("[0.0,10.0]"));
  // On segment 0 the first two nodes are replaced by the arc.
  r = apply(project,
            {"e", std::nullopt, "arc_between", Value{{"target", "outline"}, {"segment_index", 0}, {"bulge", 10}}});
  // A chord of 100 with a bulge of 10 has radius (50 * 50 + 10 * 10) / 20 = 130 and an arc length
  // of about 102.6. The 14 arc points include both ends, which replace two of the four old nodes,
  // leaving 16.
  const Value& outline = element_of(r, "e")["outline"];
  EXPECT_EQ(outline.size(), 4u + 14u - 2u);  // an arc of 102.6 mm gets 14 points
  // A positive bulge on the bottom edge bends into the element, towards greater y. A bulge of -10
  // on the same segment is refused in the table above.
  EXPECT_EQ(outline[1][1].get<double>() > 0, true);
  EXPECT_EQ(canonical(project), before);
}

// Area does not depend on the start node or direction, so the checks need not fix how the engine
// orders its output.
double area_of(const Value& points) { return geos::polygon(to_xy(points)).area(); }

TEST(VectorEdit, ShapeActions) {
  const Value project = edit_sample();
  // The pockets span x 0 to 10 and 5 to 15. Together they cover 100 + 100 - 50 = 150, and the box
  // from 0 to 15 by 0 to 10 shows that nothing else was added.
  Value r = apply(project, {"e", "pk", "scissors_union", Value{{"second_operation_id", "pk2"}, {"layer", "RAZEM"}}});
  const Value& united = *operation_of(r, "e", "pk");
  // The result stays under the first operation's id and the second operation is removed, so other
  // data naming pk2 would no longer find it.
  EXPECT_EQ(operation_of(r, "e", "pk2"), nullptr);
  EXPECT_DOUBLE_EQ(area_of(united["points"]), 150.0);
  const auto b = geos::polygon(to_xy(united["points"])).bounds();
  EXPECT_EQ(std::make_tuple(b.minx, b.miny, b.maxx, b.maxy), std::make_tuple(0.0, 0.0, 15.0, 10.0));
  EXPECT_EQ(united["layer"], "RAZEM");

  // Outward offset of the outline: square mitre corners, element moved by the distance.
  r = apply(project, {"e", std::nullopt, "offset", Value{{"distance", 5}}});
  const Value& e = element_of(r, "e");
  // 5 on every side turns 100 x 50 into 110 x 60. Rounded corners would give a smaller area, so
  // the exact match proves the mitre.
  EXPECT_DOUBLE_EQ(area_of(e["outline"]), 110.0 * 60.0);
  EXPECT_EQ(e["x"], 95.0);
  EXPECT_EQ(e["y"], 195.0);
  // Only the element's position changes with the offset; the drill keeps its local x of 20.
  EXPECT_EQ((*operation_of(r, "e", "d"))["x"], 20.0);
  r = apply(project, {"e", "pk", "offset", Value{{"distance", -0.001}}});
  // An inset of 0.001 is the smallest size tried that is accepted, as 0.0009 is refused above. It
  // takes 0.002 off each 10 mm side, giving 9.998.
  EXPECT_NEAR(area_of((*operation_of(r, "e", "pk"))["points"]), 9.998 * 9.998, 1e-6);

  r = apply(project, {"e", "d", "mirror"});
  // Without an axis the mirror runs across the element's width of 100: 100 - 20 = 80.
  EXPECT_EQ((*operation_of(r, "e", "d"))["x"], 80.0);
  r = apply(project, {"e", "s3", "mirror", Value{{"axis", "y"}}});
  // With axis y each y becomes 50 - y, so 20 turns into 30 and 30 into 20. The x values and the
  // node order are kept.
  EXPECT_EQ((*operation_of(r, "e", "s3"))["points"], Value::parse("[[0.0,30.0],[10.0,30.0],[10.0,20.0]]"));

  r = apply(project, {"e", "s3", "reverse"});
  // Starts from the original s3, not from the mirrored one: the same three nodes, last first.
  EXPECT_EQ((*operation_of(r, "e", "s3"))["points"], Value::parse("[[10.0,30.0],[10.0,20.0],[0.0,20.0]]"));

  Value with_strategy = project;
  // Index 6 is s3 in the order edit_sample lists its operations. The ramp is switched on first, so
  // the false below shows that closing resets it.
  with_strategy["plates"][0]["elements"][0]["operations"][6]["entry_ramp"] = true;
  r = apply(normalize_project(with_strategy), {"e", "s3", "close"});
  const Value& closed = *operation_of(r, "e", "s3");
  // s3 has three nodes, the fewest that can be closed. It changes kind in place, keeping its id
  // and layer, and takes the inside cut.
  EXPECT_EQ(closed["kind"], "pocket");
  EXPECT_EQ(closed["cut_side"], "inside");
  EXPECT_EQ(closed["entry_ramp"], false);
  EXPECT_EQ(closed["layer"], "L_s3");
}

TEST(VectorEdit, SlotActions) {
  const Value project = edit_sample();
  // Gives s2 other points in a copy of the project, joins it to s1 and checks that s2 is gone. The
  // merged points are returned by value, since the project they come from ends with the call. data
  // is a copy as well, so adding the second id does not reach the caller.
  const auto joined = [&](const char* second_points, Value data = Value::object()) {
    Value p = project;
    for (auto& o : p["plates"][0]["elements"][0]["operations"]) {
      if (o["id"] == "s2") o["points"] = Value::parse(second_points);
    }
    data["second_operation_id"] = "s2";
    const Value r = apply(p, {"e", "s1", "join", data});
    EXPECT_EQ(operation_of(r, "e", "s2"), nullptr);
    return (*operation_of(r, "e", "s1"))["points"];
  };
  const Value straight = Value::parse("[[0.0,0.0],[10.0,0.0],[20.0,0.0]]");
  // The 0.5 gap is within the default tolerance. The joint keeps s1's node at x = 10 and drops the
  // one at 10.5, so three nodes remain of four.
  EXPECT_EQ(joined("[[10.5,0],[20,0]]"), straight);
  // Here it is s2's last node that lies near s1, so s2 is turned round before being appended.
  EXPECT_EQ(joined("[[20,0],[10.5,0]]"), straight);
  // A gap of 2 with a tolerance of 2 still joins, so the limit is inclusive.
  EXPECT_EQ(joined("[[12,0],[20,0]]", Value{{"tolerance", 2}}), straight);
  // s2 ends where s1 begins, so it goes in front, and the shared node (0, 0) appears once.
  EXPECT_EQ(joined("[[-10,0],[0,0]]"), Value::parse("[[-10.0,0.0],[0.0,0.0],[10.0,0.0]]"));

  Value r = apply(project, {"e", "s5", "split", Value{{"index", 2}}});
  const Value& ops = element_of(r, "e")["operations"];
  // The second piece is appended to the end of the element's operations, not placed next to its
  // source.
  const Value& tail = ops.back();
  // Node 2 at (10, 10) belongs to both pieces, as the end of the first and the start of the
  // second, so no stretch of the slot is lost.
  EXPECT_EQ((*operation_of(r, "e", "s5"))["points"], Value::parse("[[0.0,0.0],[10.0,0.0],[10.0,10.0]]"));
  EXPECT_EQ(tail["points"], Value::parse("[[10.0,10.0],[20.0,10.0],[20.0,20.0]]"));
  EXPECT_EQ(tail["layer"], "L_s5_B");
  // The first piece keeps the id s5, so the second needs one of its own for lookups by id to work.
  EXPECT_NE(tail["id"], "s5");
  // The new slot ties with the operation after its source and follows it in plate order.
  EXPECT_EQ(tail["sequence"].get<int>(), (*operation_of(r, "e", "s3"))["sequence"].get<int>() + 1);

  r = apply(project, {"e", "s5", "trim", Value{{"start", 1}, {"end", 3}}});
  // start and end are both included: nodes 1, 2 and 3 of 0 to 4 remain.
  EXPECT_EQ((*operation_of(r, "e", "s5"))["points"], Value::parse("[[10.0,0.0],[10.0,10.0],[20.0,10.0]]"));
  // Without start and end the whole slot is kept, and this counts as a success, not a refusal.
  r = apply(project, {"e", "s5", "trim"});
  EXPECT_EQ((*operation_of(r, "e", "s5"))["points"].size(), 5u);
}

}  // namespace
}  // namespace zv::cam

namespace zv::cam {
namespace {

// Random actions with random members: every call either succeeds or fails with CamError (no engine error,
// no index past a list), and the given project never changes. A success taken back gives the project back byte
// for byte.
TEST(VectorEdit, RandomEditsFailOnlyWithCamError) {
  const Value project = edit_sample();
  const std::string before = canonical(project);
  // Two texts of the same project: refusals are compared in the canonical form, undone edits in
  // the default layout.
  const std::string bytes_before = zv::json::write(project);
  // The fixed seed, with plain remainders instead of library distributions, gives the same 400
  // cases on every run and platform, so a failure can be repeated.
  std::mt19937 rng(1812);
  const char* actions[] = {"update_points", "insert_point", "move_point", "arc_between", "scissors_union", "offset",
                           "mirror",        "reverse",      "close",      "join",        "split",          "trim"};
  // The empty entry stands for no operation when it is picked as the target; as
  // second_operation_id it is passed on as an empty string.
  const char* operations[] = {"", "pk", "pk2", "pk3", "s1", "s2", "s5", "s3", "d", "ed", "c"};
  // Mixes valid indices with fractions, negatives, values at both sides of the 1999 limit, huge
  // and tiny numbers, and wrong types such as null, strings and a boolean.
  const Value numbers =
      Value::parse(R"([0, 1, 2, 3, 4, 5, -1, 0.5, 2.5, 1999, 2000, 1e9, -1e9, 1e-9, 0.01, 50, null, "3", "x", true])");
  const char* keys[] = {"segment_index", "point_index", "distance", "bulge", "index", "start", "end", "tolerance"};
  std::size_t succeeded = 0;
  for (int i = 0; i < 400; ++i) {
    Value data = Value::object();
    for (const char* key : keys) {
      // Each key is left out about half the time, so defaults are exercised too. Keys are set
      // without regard to the action, which often receives members meant for another one.
      if (rng() % 2) data[key] = numbers[rng() % numbers.size()];
    }
    if (rng() % 2) data["target"] = "outline";
    if (rng() % 2) data["second_operation_id"] = operations[rng() % 11];
    if (rng() % 3 == 0) data["axis"] = rng() % 2 ? "y" : "z";
    if (rng() % 4 == 0) data["points"] = Value::parse("[[0,0],[120,0],[120,60],[0,60]]");
    // The remainders 11 and 12 are the lengths of the two arrays, and second_operation_id uses 11
    // as well. They have to change along with the lists, or new entries are not picked and removed
    // ones are read past the end.
    const std::string op = operations[rng() % 11];
    const std::string action = actions[rng() % 12];
    // In place on a working copy: a refusal leaves it as it was, a success leaves a normalised project.
    Value work = project;
    try {
      const EditUndo undo = edit_geometry_in_place(
          work, "p", "e", op.empty() ? std::nullopt : std::optional<std::string_view>(op), action, data);
      ++succeeded;
      // Normalising once more must change nothing, which shows that the edit in place left a fully
      // normalised project.
      ASSERT_EQ(canonical(normalize_project(work)), canonical(work)) << action << " " << op << " " << data.dump();
      // The second call must have no further effect: the text compared after both still has to
      // equal the original.
      undo();
      undo();
      ASSERT_EQ(zv::json::write(work), bytes_before) << action << " " << op << " " << data.dump();
    } catch (const CamError&) {
      // Only CamError is caught. Any other exception leaves the loop and fails the test, which is
      // how an engine or index error would show.
      ASSERT_EQ(canonical(work), before) << action << " " << op << " " << data.dump();
    }
  }
  // Guards against a loop in which nearly everything is refused and the success branch is hardly
  // tested.
  EXPECT_GT(succeeded, 20u);
  EXPECT_EQ(canonical(project), before);
}

// An edit in place rebuilds only its element, yet renumbers the machining order of the whole plate and keeps
// the project's limits; other plates stay as they were.
TEST(VectorEdit, InPlaceEditRenumbersThePlateAndKeepsTheLimits) {
  // The sequences of a and b interleave: s 0, d2 1, d1 2, d3 3. Inserting a step in a therefore
  // has to renumber operations in b.
  Value a = fixtures::element("a", 100, 50);
  a["operations"] = Value::array(
      {op("s", "slot", "[[0,0],[10,0],[20,0],[30,0]]", 0),
       Value{{"id", "d1"}, {"kind", "drill"}, {"depth", 5}, {"x", 5}, {"y", 5}, {"diameter", 5}, {"sequence", 2}}});
  Value b = fixtures::element("b", 100, 50);
  b["operations"] = Value::array(
      {Value{{"id", "d2"}, {"kind", "drill"}, {"depth", 5}, {"x", 5}, {"y", 5}, {"diameter", 5}, {"sequence", 1}},
       Value{{"id", "d3"}, {"kind", "drill"}, {"depth", 5}, {"x", 9}, {"y", 5}, {"diameter", 5}, {"sequence", 3}}});
  Value other = fixtures::plate(
      "other", Value::array({fixtures::element("c", 100, 50, Value::array({op("t", "slot", "[[0,0],[5,0]]", 0)}))}));
  Value project = normalize_project(
      fixtures::project(Value::array({fixtures::plate("p", Value::array({a, b})), std::move(other)})));
  // Taken before the edit because project itself is changed below.
  const std::string other_before = canonical(project["plates"][1]);
  const std::string bytes_before = zv::json::write(project);
  // undo takes no arguments yet changes project, so project must stay alive and in place until it
  // has been called.
  const EditUndo undo = edit_geometry_in_place(project, "p", "a", "s", "split", Value{{"index", 1}});
  // The new piece (sequence 1) goes before b's d2 (also 1), which is later in plate order.
  std::vector<std::pair<std::string, int>> order;
  // Reads the operations in plate order, not in machining order, so each pair shows where an
  // operation is listed and when it runs.
  for (const auto& element : project["plates"][0]["elements"]) {
    for (const auto& o : element["operations"]) order.emplace_back(o["layer"].get<std::string>(), o["sequence"]);
  }
  // The new piece takes 1, which pushes d2 from 1 to 2, d1 from 2 to 3 and d3 from 3 to 4. The
  // drills were given no layer, so DRILL comes from normalisation.
  const std::vector<std::pair<std::string, int>> want = {
      {"L_s", 0}, {"DRILL", 3}, {"L_s_B", 1}, {"DRILL", 2}, {"DRILL", 4}};
  EXPECT_EQ(order, want);
  EXPECT_EQ(canonical(project["plates"][1]), other_before);
  EXPECT_EQ(canonical(normalize_project(project)), canonical(project));
  // Taking the edit back restores the element and the order of b's drills.
  undo();
  EXPECT_EQ(zv::json::write(project), bytes_before);

  // One operation short of the limit, a split would pass it: refused, nothing changed.
  Value drills = Value::array();
  // Makes MAX_OPERATIONS - 1 drills. With the slot in g the project holds exactly MAX_OPERATIONS,
  // which normalisation accepts, and the split would add one more.
  for (std::size_t i = 0; i + 1 < MAX_OPERATIONS; ++i) {
    drills.push_back(
        Value{{"id", "x" + std::to_string(i)}, {"kind", "drill"}, {"depth", 5}, {"x", 5}, {"y", 5}, {"diameter", 5}});
  }
  Value full = fixtures::element("f", 100, 50, std::move(drills));
  // The slot sits in a different element from the drills, so the refusal shows that operations are
  // counted beyond the edited element.
  Value split_me = fixtures::element("g", 100, 50, Value::array({op("s", "slot", "[[0,0],[10,0],[20,0]]", 0)}));
  Value at_limit =
      normalize_project(fixtures::project(Value::array({fixtures::plate("p", Value::array({full, split_me}))})));
  const std::string before = canonical(at_limit);
  EXPECT_EQ(error_of([&] {
              edit_geometry_in_place(at_limit, "p", "g", "s", "split", Value{{"index", 1}});
            }),
            "Projekt przekracza limit obróbek lub punktów geometrii.");
  // The limit must be enforced without leaving a half-made split behind, because the edit works
  // directly on this project.
  EXPECT_EQ(canonical(at_limit), before);
}

}  // namespace
}  // namespace zv::cam
