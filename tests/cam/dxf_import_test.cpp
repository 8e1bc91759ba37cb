/*
 * Drives import_sheet with small drawings built in memory and checks the plate it returns, its
 * warnings or the text of its refusal. A drawing is put together by chained SheetText calls, often
 * on top of one_part(), and goes through run(), which keeps the whole SheetImport; refusal() wraps
 * run() and keeps only the error message. Layer names carry the meaning: a word for the kind of
 * work, D for the diameter and Z for the depth. Messages are compared in full, so rewording one in
 * the import means changing it here too.
 */
#include "zelvaro/cam/dxf_import.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "cam_fixtures.h"
#include "sheet_text.h"
#include "toolpath_fixtures.h"
#include "zelvaro/cam/analysis.h"
#include "zelvaro/cam/machine.h"

namespace zv::cam {
namespace {

using fixtures::error_of;
using fixtures::SheetText;

// The defaults shape the result: the file name becomes the name and source of the plate, and the
// machine supplies the tools, the layer templates and the table size that decides whether a sheet
// is turned.
SheetImport run(const SheetText& s, const std::string& filename = "plyta.dxf",
                const Value& machine = default_machine()) {
  return import_sheet(s.str(), filename, machine);
}
// The machine is passed on because a template can itself cause a refusal.
std::string refusal(const SheetText& s, const Value& machine = default_machine()) {
  return error_of([&] { run(s, "plyta.dxf", machine); });
}

// A sheet with one 600 x 400 part at (100, 200) named "Bok".
SheetText one_part() {
  SheetText s;
  // Without arguments sheet() draws the 2800 x 2070 plate. Tests that add work rely on the part
  // covering x 100 to 700 and y 200 to 600 and on the label point (400, 400) lying inside it;
  // moving either changes which drawings are accepted.
  s.sheet().rect("KONTUR_D6_Z18", 100, 200, 600, 400).text("NAZWY_FORMATEK", 400, 400, "Bok");
  return s;
}

TEST(SheetImport, PlateElementsAndOperations) {
  SheetText s = one_part();
  // Drawn in sheet coordinates, the work comes back measured from the part's corner (100, 200):
  // the hole (135, 237) as (35, 37), the pocket corner (110, 220) as (10, 20) and the start of the
  // slot (150, 500) as (50, 300).
  s.circle("OTWOR_D5_Z12", 135, 237, 5)
      .rect("KIESZEN_D6_Z8", 110, 220, 100, 80)
      .line("FREZOWANIE_D3_Z4", {150, 500}, {650, 500})
      .text("GRUBOSC_ROBOCZA_34MM", 20, 2000, "GRUBOSC ROBOCZA = 18.5 MM (MATERIAL 18.005 + PODKLAD 0.5)");
  // The folder is cut off at a backslash as well. The name loses the extension, the source keeps
  // it.
  const auto result = run(s, "C:\\dane\\Płyta 01.dxf");
  const Value& plate = *result.plate;
  EXPECT_TRUE(result.warnings.empty());
  EXPECT_EQ(plate["name"], "Płyta 01");
  EXPECT_EQ(plate["source"], "Płyta 01.dxf");
  EXPECT_EQ(plate["width"], 2800.0);
  EXPECT_EQ(plate["height"], 2070.0);
  // The thickness is the contour depth Z18. The 18.005 after MATERIAL only has to agree with it
  // within a tolerance, and the working thickness 18.5 is not held against it, as that difference
  // would stop the import.
  EXPECT_EQ(plate["thickness"], 18.0);
  EXPECT_EQ(plate["material"], "Materiał z DXF");
  EXPECT_EQ(plate["saved_fingerprint"], "");
  ASSERT_EQ(plate["elements"].size(), 1u);
  const Value& e = plate["elements"][0];
  EXPECT_EQ(e["name"], "Bok");
  EXPECT_EQ(e["x"], 100.0);
  EXPECT_EQ(e["y"], 200.0);
  // The outline is relative to the element's x and y and is stored without repeating the first
  // corner at the end.
  EXPECT_EQ(e["outline"], Value::parse("[[0.0,0.0],[600.0,0.0],[600.0,400.0],[0.0,400.0]]"));
  const Value& ops = e["operations"];
  ASSERT_EQ(ops.size(), 4u);
  // The contour comes first and the other work follows in drawing order. The tool follows from the
  // diameter in the layer name: D6 gives T1, D5 the drill T3 and D3 the mill T2.
  EXPECT_EQ(ops[0]["kind"], "contour");
  EXPECT_EQ(ops[0]["tool_id"], "T1");
  EXPECT_EQ(ops[0]["depth"], 18.0);
  EXPECT_EQ(ops[1]["kind"], "drill");
  EXPECT_EQ(ops[1]["tool_id"], "T3");
  EXPECT_EQ(ops[1]["machining_mode"], "drill");
  EXPECT_EQ(ops[1]["x"], 35.0);
  EXPECT_EQ(ops[1]["y"], 37.0);
  EXPECT_EQ(ops[1]["diameter"], 5.0);
  EXPECT_EQ(ops[2]["kind"], "pocket");
  EXPECT_EQ(ops[2]["points"][0], Value::parse("[10.0,20.0]"));
  EXPECT_EQ(ops[2]["points"].size(), 4u);
  EXPECT_EQ(ops[3]["kind"], "slot");
  EXPECT_EQ(ops[3]["tool_id"], "T2");
  EXPECT_EQ(ops[3]["points"], Value::parse("[[50.0,300.0],[550.0,300.0]]"));
  for (std::size_t i = 0; i < ops.size(); ++i) EXPECT_EQ(ops[i]["sequence"], i);
}

// The desktop program hands its boards over standing (2070 x 2800); the default table lies lengthwise
// (3100 x 2100). A sheet that fits the table only turned comes in turned by 90 degrees counter-clockwise with
// all its geometry, so that it can be machined; any other sheet comes in as drawn.
TEST(SheetImport, SheetThatFitsTheTableOnlyTurnedIsTurned) {
  // The part and its work stay the same for each size, so the sheet alone decides whether it is
  // turned.
  const auto sheet_of = [](double w, double h) {
    SheetText s;
    s.sheet(w, h)
        .rect("KONTUR_D6_Z18", 100, 200, 600, 400)
        .text("NAZWY_FORMATEK", 400, 400, "Bok")
        .circle("OTWOR_D5_Z12", 135, 237, 5)
        .line("FREZOWANIE_D3_Z4", {150, 500}, {650, 500});
    return s;
  };
  const std::string turned_warning =
      "Płyta 2070 \u00d7 2800 mm mieści się na stole maszyny 3100 \u00d7 2100 mm tylko po obróceniu: obrócono ją "
      "o 90° razem z elementami.";
  const auto result = run(sheet_of(2070, 2800));
  EXPECT_EQ(result.warnings, std::vector<std::string>{turned_warning});
  const Value& plate = *result.plate;
  EXPECT_EQ(plate["width"], 2800.0);
  EXPECT_EQ(plate["height"], 2070.0);
  const Value& e = plate["elements"][0];
  EXPECT_EQ(e["name"], "Bok");
  // The turn takes (x, y) to (2800 - y, x). The part's top edge at y = 600 becomes its left edge
  // at 2800 - 600 = 2200, and its old left edge at 100 becomes the bottom.
  EXPECT_EQ(e["x"], 2200.0);
  EXPECT_EQ(e["y"], 100.0);
  // The turn is already worked into the coordinates; a rotation of 90 on top of it would turn the
  // part twice.
  EXPECT_EQ(e["rotation"], 0.0);
  // Within the part (x, y) becomes (400 - y, x). The corners keep their drawn order, so the list
  // now starts at (400, 0) instead of the corner at the origin.
  EXPECT_EQ(e["outline"], Value::parse("[[400.0,0.0],[400.0,600.0],[0.0,600.0],[0.0,0.0]]"));
  const Value& ops = e["operations"];
  ASSERT_EQ(ops.size(), 3u);
  // The hole follows the same rule: (35, 37) becomes (400 - 37, 35). The slot start (50, 300)
  // becomes (100, 50).
  EXPECT_EQ(ops[1]["x"], 363.0);
  EXPECT_EQ(ops[1]["y"], 35.0);
  EXPECT_EQ(ops[2]["points"], Value::parse("[[100.0,50.0],[100.0,550.0]]"));
  // Turned, it passes the table test of the analysis that the sheet as drawn fails.
  const auto errors_on_default_table = [](const Value& p) { return analyse_plate(p, default_machine(), false).errors; };
  const std::string too_large = "Płyta jest większa niż stół wybranej maszyny.";
  // A table 3000 high takes the sheet standing, so this import yields the plate as drawn. Both
  // plates are then judged against the default table, where a height of 2800 exceeds 2100.
  const auto as_drawn = run(sheet_of(2070, 2800), "plyta.dxf", fixtures::machine({{"height", 3000}}));
  EXPECT_TRUE(as_drawn.warnings.empty());
  const auto drawn_errors = errors_on_default_table(*as_drawn.plate);
  EXPECT_NE(std::find(drawn_errors.begin(), drawn_errors.end(), too_large), drawn_errors.end());
  EXPECT_EQ(errors_on_default_table(plate), std::vector<std::string>{});

  // Only a sheet that does not fit as drawn but fits turned is turned; equal sizes fit.
  const struct {
    // The sizes sit around the 3100 x 2100 table. 2100 x 3100 fits exactly once turned, while 2101
    // x 3100 would be 1 mm too high. The two sheets with a side of 3200 fit neither way and must
    // come in unturned, without a warning.
    double w, h;
    bool turned;
  } sizes[] = {{2800, 2070, false}, {3100, 2100, false}, {2100, 3100, true},
               {2101, 3100, false}, {3200, 1000, false}, {2000, 3200, false}};
  for (const auto& c : sizes) {
    const auto r = run(sheet_of(c.w, c.h));
    EXPECT_EQ((*r.plate)["width"], c.turned ? c.h : c.w) << c.w << " x " << c.h;
    // The top edge at y = 600 ends up as the left edge at h - 600, which is 2500 for the 2100 x
    // 3100 sheet.
    EXPECT_EQ((*r.plate)["elements"][0]["x"], c.turned ? c.h - 600 : 100.0) << c.w << " x " << c.h;
    EXPECT_EQ(r.warnings.size(), c.turned ? 1u : 0u) << c.w << " x " << c.h;
  }
}

TEST(SheetImport, NamesOfPlatesAndElements) {
  EXPECT_EQ((*run(one_part(), "").plate)["name"], "Płyta");
  EXPECT_EQ((*run(one_part(), "").plate)["source"], "");
  // Only the last extension is dropped, so an inner dot survives. A name that is nothing but an
  // extension is kept whole.
  EXPECT_EQ((*run(one_part(), "a/b/arkusz.wersja.dxf").plate)["name"], "arkusz.wersja");
  EXPECT_EQ((*run(one_part(), ".dxf").plate)["name"], ".dxf");

  SheetText s;
  // The first layer is in lower case, which layer_params refuses on its own, so the import has to
  // raise the case before reading the parameters. Z18.0 counts as the same thickness as Z18
  // because depths are compared as numbers.
  s.sheet()
      .rect("kontur_d6_z18", 0, 0, 100, 100)
      .rect("KONTUR_D6_Z18", 200, 0, 100, 100)
      .rect("KONTUR_D3_Z18.0", 400, 0, 100, 100)
      .text("NAZWY_FORMATEK", 300, 50, "Środek na krawędzi")
      .pair(0, "TEXT")
      .pair(8, "NAZWY_FORMATEK")
      .pair(10, "450")
      .pair(20, "50")
      .text("WYMIARY", 0, 0, "1")
      .text("wymiary", 0, 0, "2")
      .text("WYMIARY", 0, 0, "3");
  const auto result = run(s);
  const Value& els = (*result.plate)["elements"];
  // A part without a label is named by its number. The label at (300, 50) lies on the right edge
  // of the second part, and the edge counts as inside. The third part owns a TEXT record that has
  // no text group, which gives the bare word without a number.
  EXPECT_EQ(els[0]["name"], "Element 1");
  EXPECT_EQ(els[1]["name"], "Środek na krawędzi");
  EXPECT_EQ(els[2]["name"], "Element");
  // Text on a layer the import does not use is skipped with one warning per layer, not per text.
  // The three texts share a warning because the layer name is compared in capitals.
  EXPECT_EQ(result.warnings, std::vector<std::string>{"Pomijany tekst na warstwie WYMIARY."});
}

TEST(SheetImport, EntityForms) {
  // Old-style polylines, flags 129 on a light polyline, zero bulges.
  SheetText s;
  // The ring repeats (0, 0) at its end. The repeat is dropped, so five vertices give the four
  // corners checked below.
  s.sheet().polyline("KONTUR_D6_Z18", {{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}});
  // 129 is 128 + 1, and only the bit of value 1 means closed. The flags must be tested bit by bit;
  // a comparison with 1 would take this outline for an open one.
  s.pair(0, "LWPOLYLINE").pair(8, "KONTUR_D6_Z18").pair(70, "129");
  for (const auto& p : std::vector<fixtures::P>{{200, 0}, {300, 0}, {300, 100}}) {
    // Group 42 is the bulge of a side. Zero means a straight side and has to pass, while 0.5 is
    // refused in RefusalTable.
    s.pair(10, SheetText::num(p.x)).pair(20, SheetText::num(p.y)).pair(42, "0");
  }
  // The geometry decides the kind, not the word in the layer name: the closed ROWEK becomes a
  // pocket with a warning, and the open KIESZEN becomes a slot without one.
  s.polyline("ROWEK_D6_Z8", {{10, 10}, {50, 10}, {50, 50}}, true)
      .polyline("KIESZEN_D6_Z6", {{10, 60}, {50, 60}}, false);
  const auto result = run(s);
  const Value& els = (*result.plate)["elements"];
  ASSERT_EQ(els.size(), 2u);
  EXPECT_EQ(els[0]["outline"].size(), 4u);
  EXPECT_EQ(els[1]["outline"].size(), 3u);
  EXPECT_EQ(els[0]["operations"][1]["kind"], "pocket");
  EXPECT_EQ(els[0]["operations"][2]["kind"], "slot");
  EXPECT_EQ(result.warnings,
            std::vector<std::string>{"ROWEK_D6_Z8: zamknięty rowek importowany jako obszar frezowania."});
}

// Every refusal of the import, each on a drawing that is sound apart from the one fault.
TEST(SheetImport, RefusalTable) {
  // Each case takes its own fresh drawing, so the records added for one case cannot leak into
  // another.
  const auto part = [] { return one_part(); };
  const struct {
    // Several cases lie just beyond a tolerance whose accepted side is held by another test: a
    // sheet corner at 0.002 against 0.0005, material 18.02 against 18.005, and a hole of 5.02
    // against 5.005 on a D5 layer.
    std::string name;
    // The vertices are counted before a closing repeat is dropped. The ring A B A therefore passes
    // the count with three and fails as damaged geometry, while the ring of two points fails on
    // the count.
    SheetText drawing;
    // Work needs exactly one owner. The pocket from x = 90 to 110 crosses the part's edge at 100
    // and the hole lies in two nested parts, so both get the same refusal.
    std::string message;
  } cases[] = {
      {"polyline flags", SheetText(part()).pair(0, "POLYLINE").pair(8, "X").pair(70, "9").pair(0, "SEQEND"),
       "Nieobsługiwana polilinia 3D/spline. Wymagany płaski obrys Zelvaro."},
      {"vertex bulge",
       SheetText(part())
           .pair(0, "POLYLINE")
           .pair(8, "X")
           .pair(0, "VERTEX")
           .pair(10, "0")
           .pair(20, "0")
           .pair(42, "0.5")
           .pair(0, "SEQEND"),
       "Łuki bulge i geometria 3D nie są jeszcze obsługiwane."},
      {"no seqend",
       SheetText(part())
           .pair(0, "POLYLINE")
           .pair(8, "X")
           .pair(0, "VERTEX")
           .pair(10, "0")
           .pair(20, "0")
           .line("X", {0, 0}, {1, 1}),
       "Niekompletna polilinia DXF."},
      {"polyline at the end", SheetText(part()).pair(0, "POLYLINE").pair(8, "X"), "Niekompletna polilinia DXF."},
      {"lw bulge", SheetText(part()).pair(0, "LWPOLYLINE").pair(10, "0").pair(20, "0").pair(42, "0.5"),
       "Łuki bulge nie są jeszcze obsługiwane."},
      {"lw elevation", SheetText(part()).pair(0, "LWPOLYLINE").pair(38, "2"), "Nieobsługiwana wysokość polilinii DXF."},
      {"lw x x y", SheetText(part()).pair(0, "LWPOLYLINE").pair(10, "0").pair(10, "1").pair(20, "1"),
       "Niekompletna współrzędna DXF."},
      {"lw y alone", SheetText(part()).pair(0, "LWPOLYLINE").pair(20, "1"), "Niekompletna współrzędna DXF."},
      {"3d line",
       SheetText(part()).pair(0, "LINE").pair(10, "0").pair(20, "0").pair(11, "1").pair(21, "1").pair(31, "2"),
       "Nieobsługiwana linia 3D."},
      {"3d circle", SheetText(part()).pair(0, "CIRCLE").pair(30, "1"), "Nieobsługiwany otwór 3D."},
      {"lower-case type", SheetText(part()).pair(0, "line"),
       "Nieobsługiwana geometria DXF: line. Import przerwany bez zmiany projektu."},
      {"stray vertex", SheetText(part()).pair(0, "VERTEX"),
       "Nieobsługiwana geometria DXF: VERTEX. Import przerwany bez zmiany projektu."},
      {"two-point ring", SheetText(part()).lwpolyline("KIESZEN_D6_Z6", {{110, 210}, {120, 210}}),
       "Nieprawidłowa liczba wierzchołków DXF."},
      {"bow tie", SheetText(part()).lwpolyline("KIESZEN_D6_Z6", {{110, 210}, {120, 220}, {120, 210}, {110, 220}}),
       "Warstwa KIESZEN_D6_Z6: uszkodzona geometria."},
      {"A B A", SheetText(part()).lwpolyline("KIESZEN_D6_Z6", {{110, 210}, {120, 220}, {110, 210}}),
       "Warstwa KIESZEN_D6_Z6: uszkodzona geometria."},
      {"no sheet", SheetText().rect("KONTUR_D6_Z18", 0, 0, 10, 10), "Wymagany jeden obrys płyty na warstwie PLYTA."},
      {"two sheets", SheetText(part()).sheet(), "Wymagany jeden obrys płyty na warstwie PLYTA."},
      {"open sheet", SheetText().lwpolyline("PLYTA", {{0, 0}, {10, 0}}, false),
       "Wymagany jeden obrys płyty na warstwie PLYTA."},
      {"sheet off origin", SheetText().rect("PLYTA", 0.002, 0, 100, 100), "Płyta musi mieć początek w X=0, Y=0."},
      {"L-shaped sheet", SheetText().lwpolyline("PLYTA", {{0, 0}, {100, 0}, {100, 50}, {50, 50}, {50, 100}, {0, 100}}),
       "Obrys PLYTA musi być prostokątem."},
      {"no outline", SheetText().sheet(), "Brak zamkniętych obrysów elementów KONTUR_D..._Z...."},
      {"circle outline", SheetText().sheet().circle("KONTUR_D6_Z18", 50, 50, 20),
       "Brak zamkniętych obrysów elementów KONTUR_D..._Z...."},
      {"bad outline layer", SheetText(part()).rect("KONTUR_X", 0, 0, 10, 10),
       "Warstwa KONTUR_X: nieznana średnica/głębokość. Popraw ją przed importem."},
      {"two thicknesses", SheetText(part()).rect("KONTUR_D6_Z19", 0, 0, 10, 10),
       "Różne grubości konturów na jednej płycie. Rozdziel materiały."},
      {"material", SheetText(part()).text("GRUBOSC_ROBOCZA_X", 0, 0, "MATERIAL 18.02"),
       "Grubość materiału w tekście DXF i konturach jest różna."},
      {"material no number", SheetText(part()).text("GRUBOSC_ROBOCZA_X", 0, 0, "MATERIAL\u00a01.2.3"),
       "Grubość materiału w tekście DXF i konturach jest różna."},
      {"two labels", SheetText(part()).text("NAZWY_FORMATEK", 300, 300, "Drugi"),
       "Niejednoznaczne przypisanie nazw do elementów."},
      {"nested label", SheetText(part()).rect("KONTUR_D6_Z18", 350, 350, 100, 100),
       "Niejednoznaczne przypisanie nazw do elementów."},
      {"stray label", SheetText(part()).text("NAZWY_FORMATEK", 2000, 2000, "Nic"),
       "Nie udało się jednoznacznie przypisać wszystkich nazw formatek."},
      {"polyline on a hole layer", SheetText(part()).rect("OTWOR_D5_Z12", 110, 210, 10, 10),
       "Nieobsługiwana warstwa obróbki OTWOR_D5_Z12; nic nie pominięto po cichu."},
      {"layer 0", SheetText(part()).line("0", {110, 210}, {120, 210}),
       "Nieobsługiwana warstwa obróbki 0; nic nie pominięto po cichu."},
      {"crossing pocket", SheetText(part()).rect("KIESZEN_D6_Z6", 90, 210, 20, 20),
       "Warstwa KIESZEN_D6_Z6: obróbka nie należy jednoznacznie do jednego elementu."},
      {"hole in nested parts",
       SheetText(part()).rect("KONTUR_D6_Z18", 110, 210, 100, 100).circle("OTWOR_D5_Z12", 150, 250, 5),
       "Warstwa OTWOR_D5_Z12: obróbka nie należy jednoznacznie do jednego elementu."},
      {"template kind", SheetText(part()).lwpolyline("KIESZEN_D6_Z6", {{110, 210}, {150, 210}}, false),
       "Warstwa KIESZEN_D6_Z6: szablon nie pasuje do geometrii."},
      {"circle diameter", SheetText(part()).circle("OTWOR_D5_Z12", 150, 250, 5.02),
       "Warstwa OTWOR_D5_Z12: średnica okręgu i nazwa warstwy są różne."},
      {"circle slot", SheetText(part()).circle("KIESZEN_D3_Z6", 150, 250, 3),
       "Geometria obróbki: wymagane 2\u20132000 punktów."},
  };
  // The template serves the "template kind" case, where an open line makes a slot but the template
  // asks for a pocket. The other drawings on this layer are refused for their geometry or their
  // owner, whatever the template says.
  Value machine = default_machine();
  machine["templates"] =
      Value::array({Value{{"layer", "KIESZEN_D6_Z6"}, {"kind", "pocket"}, {"tool_id", "T2"}, {"depth", 5}}});
  machine = normalize_machine(machine);
  for (const auto& c : cases) EXPECT_EQ(refusal(c.drawing, machine), c.message) << c.name;
}

TEST(SheetImport, VertexCountLimits) {
  std::vector<fixtures::P> open(2000);
  // The zigzag runs from x = 110 to 509.8 between y = 300 and 301, well inside the part, so
  // nothing but the vertex count can refuse it.
  for (std::size_t i = 0; i < open.size(); ++i) open[i] = {110.0 + i * 0.2, 300.0 + (i % 2)};
  EXPECT_NO_THROW(run(SheetText(one_part()).lwpolyline("ROWEK_D6_Z8", open, false)));
  // Vertex 2001 lies inside the part too, which leaves the count as the only fault.
  open.push_back({110, 350});
  EXPECT_EQ(refusal(SheetText(one_part()).lwpolyline("ROWEK_D6_Z8", open, false)),
            "Nieprawidłowa liczba wierzchołków DXF.");
  // A closed outline of 2000 corners passes the count but is stored with its closing repeat: 2001 points.
  std::vector<fixtures::P> ring(2000);
  for (std::size_t i = 0; i < ring.size(); ++i) {
    // The angle stops one step short of a full turn, so the last corner does not repeat the first.
    // On a radius of 500 neighbouring corners are about 1.57 mm apart and stay distinct.
    const double a = 6.283185307179586 * static_cast<double>(i) / 2000;
    ring[i] = {1000 + 500 * std::cos(a), 1000 + 500 * std::sin(a)};
  }
  EXPECT_EQ(refusal(SheetText().sheet().lwpolyline("KONTUR_D6_Z18", ring)),
            "Obrys elementu: wymagane 3\u20132000 punktów.");
}

TEST(SheetImport, SheetCornerAndHoleTolerances) {
  SheetText s;
  // The sheet corner is 0.0005 off the origin and the hole centre lies 0.0009 beyond the part's
  // right edge at 100; both are within tolerance.
  s.rect("PLYTA", 0.0005, 0, 1000, 1000).rect("KONTUR_D6_Z18", 0, 0, 100, 100).circle("OTWOR_D5_Z12", 100.0009, 50, 5);
  const auto result = run(s);
  // The tolerance only settles which part owns the hole. The position is stored as drawn and is
  // not pulled back onto the edge.
  EXPECT_EQ((*result.plate)["elements"][0]["operations"][1]["x"], 100.0009);
}

TEST(SheetImport, ToolChoice) {
  SheetText s = one_part();
  // Operation 0 is the contour, so the four holes are operations 1 to 4, the two slots 5 and 6 and
  // the pocket 7. The triangle on the D12 layer is a second part.
  s.circle("OTWOR_D10_Z12", 150, 250, 10)
      .circle("OTWOR_D6_Z10", 170, 250, 6)
      .circle("OTWOR_D3_Z5", 190, 250, 3)
      .circle("OTWOR_D5_Z12", 210, 250, 5.005)
      .line("ROWEK_D4_Z8", {150, 300}, {250, 300})
      .line("ROWEK_D4_Z8", {150, 310}, {250, 310})
      .rect("KIESZEN_D6_Z6", 300, 300, 50, 50)
      .lwpolyline("KONTUR_D12_Z18", {{1000, 0}, {1100, 0}, {1100, 100}});
  Value machine = default_machine();
  // A template overrides what the layer name says, in tool and in depth: 5 instead of Z6 for the
  // pocket and 11 instead of Z12 for the hole.
  machine["templates"] =
      Value::array({Value{{"layer", "KIESZEN_D6_Z6"}, {"kind", "pocket"}, {"tool_id", "T2"}, {"depth", 5}},
                    Value{{"layer", "OTWOR_D10_Z12"}, {"kind", "drill"}, {"tool_id", "T4"}, {"depth", 11}}});
  machine = normalize_machine(machine);
  const auto result = run(s, "a.dxf", machine);
  const Value& ops = (*result.plate)["elements"][0]["operations"];
  const Value& other = (*result.plate)["elements"][1]["operations"];
  EXPECT_EQ(ops[1]["tool_id"], "T4");  // template, no substitute
  EXPECT_EQ(ops[1]["machining_mode"], "drill");
  EXPECT_EQ(ops[1]["depth"], 11.0);
  // There is no D6 drill, so the hole is milled. The mill must be smaller than the hole, which
  // rules out the D6 mill and leaves the D3 one.
  EXPECT_EQ(ops[2]["tool_id"], "T2");
  EXPECT_EQ(ops[2]["machining_mode"], "mill");
  // No mill is smaller than D3, so nothing can replace the missing drill. The operation stays a
  // drilling one, and a warning asks for a tool.
  EXPECT_EQ(ops[3]["tool_id"], "");
  EXPECT_EQ(ops[3]["machining_mode"], "drill");
  // The D5 drill is matched although the circle measures 5.005, and the measured diameter is the
  // one stored.
  EXPECT_EQ(ops[4]["tool_id"], "T3");
  EXPECT_EQ(ops[4]["diameter"], 5.005);
  EXPECT_EQ(ops[7]["tool_id"], "T2");
  EXPECT_EQ(ops[7]["depth"], 5.0);
  EXPECT_EQ(other[0]["tool_id"], "");
  // Contours are handled before the other work: the D12 warning comes first although that outline
  // is drawn last. The two slots on ROWEK_D4_Z8 share one warning.
  EXPECT_EQ(result.warnings, (std::vector<std::string>{
                                 "KONTUR_D12_Z18: przypisz narzędzie D12 w CAM.",
                                 "OTWOR_D6_Z10: brak wiertła D6; ustawiono frezowanie otworu narzędziem Frez D3.",
                                 "OTWOR_D3_Z5: przypisz narzędzie D3 w CAM.",
                                 "ROWEK_D4_Z8: przypisz narzędzie D4 w CAM.",
                             }));

  // Without templates the largest mill below the hole is chosen.
  SheetText t = one_part();
  t.circle("OTWOR_D10_Z12", 150, 250, 10);
  EXPECT_EQ(run(t).warnings,
            std::vector<std::string>{
                "OTWOR_D10_Z12: brak wiertła D10; ustawiono frezowanie otworu narzędziem Frez spiralny D6."});
}

TEST(SheetImport, PlateLimitsComeBeforeQuadraticWork) {
  SheetText s;
  s.sheet(100000, 100000);
  // Thirty parts to a row at a pitch of 200 keep the 100 mm squares apart, so the count of 501 is
  // the only fault.
  for (int i = 0; i < 501; ++i) s.rect("KONTUR_D6_Z18", (i % 30) * 200.0, (i / 30) * 200.0, 100, 100);
  EXPECT_EQ(refusal(s), "Płyta może mieć maks. 500 elementów.");

  SheetText t;
  t.sheet(100000, 100000).rect("KONTUR_D6_Z18", 0, 0, 1000, 1000);
  // With the contour the 5000 holes make 5001 operations. They lie between 10 and 900 in x and 10
  // and 560 in y, inside the single 1000 x 1000 part.
  for (int i = 0; i < 5000; ++i) t.circle("OTWOR_D5_Z12", 10 + (i % 90) * 10.0, 10 + (i / 90) * 10.0, 5);
  EXPECT_EQ(refusal(t), "Projekt przekracza limit obróbek lub punktów geometrii.");
}

TEST(SheetImport, LargestDrawingWithinTheLimitsImports) {
  // 500 outlines and 4 499 holes: the owner search must stay near linear.
  SheetText s;
  // Twenty-five columns and twenty rows at a pitch of 800 reach 19900 x 15900, so the parts stay
  // on the sheet.
  s.sheet(20000, 20000);
  for (int i = 0; i < 500; ++i) {
    const double x = (i % 25) * 800.0;
    const double y = (i / 25) * 800.0;
    s.rect("KONTUR_D6_Z18", x, y, 700, 700).text("NAZWY_FORMATEK", x + 350, y + 350, "P" + std::to_string(i));
    // Nine holes per part would make 4500. The second condition leaves the last part with eight,
    // for 4499 holes and, with the 500 contours, 4999 operations.
    for (int k = 0; k < 9 && i * 9 + k < 4499; ++k) s.circle("OTWOR_D5_Z12", x + 50 + k * 60, y + 50, 5);
  }
  const auto result = run(s);
  EXPECT_EQ((*result.plate)["elements"].size(), 500u);
  // The last name shows that the parts keep their drawing order and that the label found its own
  // part among 500.
  EXPECT_EQ((*result.plate)["elements"][499]["name"], "P499");
}

}  // namespace
}  // namespace zv::cam
