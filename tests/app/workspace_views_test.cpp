#include "zelvaro/app/model/workspace_views.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "zelvaro/text/utf8.h"

#include "workspace_fixture.h"

namespace zv::app {
namespace {

using namespace zv::app::fixture;

std::vector<const SceneItem*> items_of(const SheetScene& s, std::uint64_t placement) {
  std::vector<const SceneItem*> out;
  for (const SceneItem& i : s.items) {
    if (i.placement == placement) out.push_back(&i);
  }
  return out;
}

int guides(const SheetScene& s) {
  return static_cast<int>(std::count_if(s.items.begin(), s.items.end(),
                                        [](const SceneItem& i) { return i.outline == scene_style::GUIDE; }));
}

TEST(SheetScene, EmptyWorkspaceAndGuideLines) {
  WorkspaceState ws;
  SettingsVars vars;
  SheetScene s = build_sheet_scene(ws, vars, 860, 660);
  ASSERT_FALSE(s.items.empty());
  EXPECT_EQ(s.items[0].kind, ItemKind::Rectangle);
  EXPECT_EQ(s.items[0].fill, "#e8d6bc");
  EXPECT_EQ(s.items[0].width, 2);
  EXPECT_NEAR(s.items[0].coords[0], 208.2142857, 1e-6);
  EXPECT_NEAR(s.items[0].coords[3], 630.0, 1e-9);
  EXPECT_EQ(guides(s), 18);
  EXPECT_EQ(s.items.size(), 19u);
  EXPECT_EQ(s.zoom_text, "100%");
  EXPECT_EQ(s.caption, "Płyta 1/1  |  BEZ_MATERIALU");

  for (auto [width, lines] : {std::pair{"100.5", 1}, {"120", 1}, {"120.9", 1}, {"121", 2}}) {
    vars.set("sheet_w", width);
    EXPECT_EQ(guides(build_sheet_scene(ws, vars, 860, 660)), lines) << width;
  }
  ws.current_sheet = 0;
  EXPECT_EQ(sheet_caption(ws), "Płyta 0/1  |  BEZ_MATERIALU");
  ws.current_sheet = 5;
  place(ws, make_part("A", 10, 10), 3, 15, 15);
  EXPECT_EQ(sheet_caption(ws), "Płyta 5/5  |  BEZ_MATERIALU");
}

TEST(SheetScene, PartsSelectionLockGroupsGrainAndCurrentOperation) {
  WorkspaceState ws;
  SettingsVars vars;
  no_grain(ws, "PLAIN");
  auto hole = circle(50, 50, 10);
  auto dot = circle(80, 80, 1, 1);  // one vertex: nothing drawn
  auto a = place(ws, make_part("BOK_Z", 600, 400, "MDF", {hole, dot}), 1, 100, 100, 90);
  auto b = place(ws, make_part("WIENIEC", 300, 200, "PLAIN", {circle(20, 20, 5)}), 1, 800, 100);
  auto other = place(ws, make_part("INNA", 300, 200), 2, 100, 100);
  a->locked = true;
  ws.part_group[b->id()] = "G2";
  ws.selected = {a};
  ws.current_operation = OperationRef{b, &b->part->contours[1]};
  EstimatedLabelMetrics estimated;
  SheetScene s = build_sheet_scene(ws, vars, 860, 660);
  EXPECT_TRUE(items_of(s, other->id()).empty());

  auto ia = items_of(s, a->id());
  ASSERT_EQ(ia.size(), 8u);  // outline, ring, hole line, name, lock body and shackle, size, arrow
  EXPECT_EQ(ia[0]->kind, ItemKind::Polygon);
  EXPECT_EQ(ia[0]->fill, "#ffd7b8");
  EXPECT_EQ(ia[0]->outline, "#f56600");
  EXPECT_EQ(ia[0]->width, 3);
  EXPECT_EQ(ia[1]->fill, "");
  EXPECT_EQ(ia[1]->outline, "#ff6a00");
  EXPECT_EQ(ia[1]->width, 5);
  EXPECT_EQ(ia[2]->width, 2);  // operation line beside a selected outline
  EXPECT_EQ(ia[3]->text, "BOK_z");
  // The lock is drawn, not written: a filled body and its shackle, right of the name on the name's line.
  EXPECT_EQ(ia[4]->kind, ItemKind::Rectangle);
  EXPECT_EQ(ia[4]->fill, scene_style::LOCK);
  EXPECT_EQ(ia[5]->kind, ItemKind::Line);
  EXPECT_GT(ia[4]->coords[0], ia[3]->coords[0]);
  EXPECT_NEAR((ia[4]->coords[1] + ia[4]->coords[3]) / 2, ia[3]->coords[1], 6.0);
  EXPECT_EQ(ia[6]->text, "600 × 400");  // the part's own size, also when turned
  EXPECT_TRUE(ia[7]->arrow);
  EXPECT_EQ(ia[7]->outline, "#7a3b13");
  EXPECT_NEAR(ia[7]->coords[0], ia[7]->coords[2], 1e-9);  // vertical at rotation 90
  EXPECT_GT(ia[7]->coords[1], ia[7]->coords[3]);          // pointing up on screen
  // The labels sit at the centre of the placed 400 x 600 rectangle; name and lock together are centred.
  auto centre = world_to_canvas(s.transform, 300, 400);
  EXPECT_NEAR(
      (ia[3]->coords[0] - text_width(estimated, LabelFont::Name, ia[3]->font_size, "BOK_z") / 2 + ia[4]->coords[2]) / 2,
      centre.x, 1e-9);
  EXPECT_NEAR(ia[3]->coords[1], centre.y - 5, 1e-9);
  EXPECT_NEAR(ia[6]->coords[0], centre.x, 1e-9);
  EXPECT_NEAR(ia[6]->coords[1], centre.y + 12, 1e-9);

  auto ib = items_of(s, b->id());
  ASSERT_EQ(ib.size(), 5u);  // outline, glow, current operation, name, size; no arrow without grain
  EXPECT_EQ(ib[0]->fill, "#f7e8d1");
  EXPECT_EQ(ib[0]->outline, "#b9682f");
  EXPECT_EQ(ib[1]->outline, "#fff2a8");
  EXPECT_EQ(ib[1]->width, 9);
  EXPECT_EQ(ib[2]->outline, "#ff5a00");
  EXPECT_EQ(ib[2]->width, 5);
  EXPECT_EQ(ib[4]->text, "300 × 200");  // 43 pixels high: no room for the group line at this size
  EXPECT_EQ(items_of(build_sheet_scene(ws, vars, ONE_TO_ONE.first, ONE_TO_ONE.second), b->id())[4]->text,
            "300 × 200\n[G2]");

  // The outline as the current operation highlights nothing.
  ws.current_operation = OperationRef{b, &b->part->contours[0]};
  s = build_sheet_scene(ws, vars, 860, 660);
  EXPECT_EQ(items_of(s, b->id()).size(), 4u);
}

TEST(SheetScene, EqualPlacementsAreBothSelectedAndAPartWithoutOutlineStillDraws) {
  WorkspaceState ws;
  SettingsVars vars;
  auto part = make_part("A", 100, 100);
  auto p1 = place(ws, part, 1, 100, 100);
  auto p2 = place(ws, part, 1, 100, 100);
  ws.selected = {p1};
  SheetScene s = build_sheet_scene(ws, vars, 860, 660);
  EXPECT_EQ(items_of(s, p2->id())[0]->outline, "#f56600");

  auto open = make_part("OPEN", 100, 100);
  open->contours[0].closed = false;
  auto p3 = place(ws, open, 1, 500, 500);
  s = build_sheet_scene(ws, vars, 860, 660);
  auto i3 = items_of(s, p3->id());
  ASSERT_FALSE(i3.empty());
  EXPECT_EQ(i3[0]->kind, ItemKind::Line);
}

// Glyphs of fixed widths, so that the fitting is easy to follow.
class FixedMetrics : public LabelMetrics {
 public:
  double glyph_width(LabelFont font, int, char32_t) override { return font == LabelFont::Name ? 10.0 : 6.0; }
  double line_height(LabelFont font, int) override { return font == LabelFont::Name ? 20.0 : 12.0; }
};

TEST(SheetScene, LabelsAreElided) {
  FixedMetrics m;
  const std::tuple<const char*, double, const char*> cases[] = {
      {"BOK", 30, "BOK"},                  // exactly as wide as the room
      {"Listwa_maskująca", 60, "Listw…"},  // five letters and the ellipsis
      {"Łódź", 30, "Łó…"},                 // code points, not bytes
      {"ABC", 20, "A…"},
      {"ABC", 19, ""},  // no letter fits beside the ellipsis: nothing rather than a lone "…"
      {"A", 0, ""},
  };
  for (auto [text, room, expected] : cases) {
    EXPECT_EQ(elide_to_width(m, LabelFont::Name, 13, text, room), expected) << text << " " << room;
  }
}

// A row text of a list is shortened the same way with the widget font's measure of whole texts, which need not
// be the sum of its letters (here each text costs 4 pixels of padding besides 10 per code point).
TEST(WidgetText, RowTextsEndInAnEllipsisWhenCut) {
  auto measure = [](std::string_view text) { return 4.0 + 10.0 * static_cast<double>(text::to_u32(text).size()); };
  const std::tuple<const char*, double, const char*> cases[] = {
      {"01_Szafka1_Boczek", 174, "01_Szafka1_Boczek"},  // exactly as wide as the room
      {"01_Szafka1_Boczek", 173, "01_Szafka1_Bocz…"},
      {"MATERIAŁ / DEKOR: BIAŁY_18", 124, "MATERIAŁ / …"},  // code points, not bytes
      {"AB", 24, "AB"},
      {"ABC", 24, "A…"},
      {"ABC", 5, "…"},  // a row keeps a mark that something is there
  };
  for (auto [row, room, expected] : cases) EXPECT_EQ(elide_text(row, room, measure), expected) << row << " " << room;
}

// Every label of every part lies inside the part's placed rectangle, whatever its size and name.
TEST(SheetScene, LabelsStayInsideTheirPart) {
  FixedMetrics m;
  WorkspaceState ws;
  SettingsVars vars;
  struct Case {
    const char* name;
    double w, h;
    bool locked;
    const char* group;
    std::string expected_name, expected_size;
    int angle = 0;
  };
  // At one pixel per millimetre; the padding is 3 pixels on every side.
  const Case cases[] = {
      {"BOK", 300, 200, false, nullptr, "BOK", "300 × 200"},
      {"LISTWA_MASKUJACA_1", 2000, 40, false, nullptr, "LISTWA_MASKUJACA_1", "2000 × 40"},  // closed up
      {"LISTWA_MASKUJACA_1", 40, 40, false, nullptr, "LI…", ""},  // the size is never cut, only left out
      {"LISTWA_MASKUJACA_1", 800, 30, false, nullptr, "LISTWA_MASKUJACA_1", ""},                // one line's height
      {"LISTWA_MASKUJACA_1", 800, 20, false, nullptr, "", ""},                                  // not even that
      {"BOK", 60, 2000, false, nullptr, "BOK", "60 × 2000"},                                    // exactly as wide
      {"LISTWA_MASKUJACA_1", 60, 2000, false, nullptr, "LISTWA_MASKUJACA_1", "60 × 2000", 90},  // reads upwards
      {"LISTWA_MASKUJACA_1", 60, 2000, true, nullptr, "LISTWA_MASKUJACA_1", "60 × 2000", 90},
      {"POLKA", 300, 200, true, "G1", "POLKA", "300 × 200\n[G1]"},
      {"POLKA", 300, 30, true, "G1", "POLKA", ""},
      {"POLKA", 60, 60, true, nullptr, "PO…", "60 × 60"},  // the lock keeps its room
      {"POLKA", 60, 200, true, nullptr, "POLKA", "60 × 200", 90},
      {"POLKA", 120, 200, false, "GRUPA_DLUGA_NAZWA_USLOJENIA", "POLKA", "120 × 200\n[GRUPA_DLUGA_NAZW…]"},
  };
  double y = 10;
  std::vector<std::pair<parts::PlacementPtr, const Case*>> placed;
  for (const Case& c : cases) {
    auto p = place(ws, make_part(c.name, c.w, c.h), 1, 10, y);
    p->locked = c.locked;
    if (c.group) ws.part_group[p->id()] = c.group;
    placed.emplace_back(p, &c);
    y += c.h + 10;
  }
  vars.set("sheet_h", "10000");
  vars.set("sheet_w", "10000");
  SheetScene s = build_sheet_scene(ws, vars, 10060, 10060, &m);
  for (const auto& [p, c] : placed) {
    SCOPED_TRACE(std::string(c->name) + " " + std::to_string(c->w) + "x" + std::to_string(c->h));
    const auto a = world_to_canvas(s.transform, p->x, p->y),
               b = world_to_canvas(s.transform, p->x + p->width, p->y + p->height);
    const double left = std::min(a.x, b.x), right = std::max(a.x, b.x), top = std::min(a.y, b.y),
                 bottom = std::max(a.y, b.y);
    std::vector<const SceneItem*> texts;
    for (const SceneItem* i : items_of(s, p->id())) {
      if (i->kind == ItemKind::Text) {
        texts.push_back(i);
        if (i->text.empty()) continue;
        double widest = 0;
        std::size_t lines = 1, start = 0;
        for (std::size_t nl; (nl = i->text.find('\n', start)) != std::string::npos; start = nl + 1, ++lines) {
          widest = std::max(widest, text_width(m, i->font, i->font_size, i->text.substr(start, nl - start)));
        }
        widest = std::max(widest, text_width(m, i->font, i->font_size, i->text.substr(start)));
        // Half the extent across and along the canvas; a turned label swaps them.
        double half_x = widest / 2, half_y = lines * m.line_height(i->font, i->font_size) / 2;
        if (i->angle == 90) std::swap(half_x, half_y);
        EXPECT_GE(i->coords[0] - half_x, left + 3 - 1e-9) << i->text;
        EXPECT_LE(i->coords[0] + half_x, right - 3 + 1e-9) << i->text;
        EXPECT_GE(i->coords[1] - half_y, top + 3 - 1e-9) << i->text;
        EXPECT_LE(i->coords[1] + half_y, bottom - 3 + 1e-9) << i->text;
      } else if (i->fill == scene_style::LOCK || (i->kind == ItemKind::Line && i->outline == scene_style::LOCK)) {
        for (std::size_t k = 0; k + 1 < i->coords.size(); k += 2) {
          EXPECT_GE(i->coords[k], left + 3 - 1e-9);
          EXPECT_LE(i->coords[k], right - 3 + 1e-9);
          EXPECT_GE(i->coords[k + 1], top + 3 - 1e-9);
          EXPECT_LE(i->coords[k + 1], bottom - 3 + 1e-9);
        }
      }
    }
    ASSERT_EQ(texts.size(), 2u);  // both items stay, empty or not
    EXPECT_EQ(texts[0]->text, c->expected_name);
    EXPECT_EQ(texts[1]->text, c->expected_size);
    EXPECT_EQ(texts[0]->angle, c->angle);
    EXPECT_EQ(texts[1]->angle, c->angle);
  }
}

// With large fonts the usual places (5 pixels above and 12 below the centre) would overlap: the labels
// close up around the centre instead.
TEST(SheetScene, LargeLabelsDoNotOverlap) {
  class Large : public FixedMetrics {
   public:
    double line_height(LabelFont font, int) override { return font == LabelFont::Name ? 30.0 : 16.0; }
  } m;
  WorkspaceState ws;
  SettingsVars vars;
  no_grain(ws, "PLAIN");
  auto p = place(ws, make_part("BOK", 600, 400, "PLAIN"), 1, 100, 100);
  auto grained = place(ws, make_part("BOK", 600, 400, "MDF"), 1, 1000, 100);
  SheetScene s = build_sheet_scene(ws, vars, ONE_TO_ONE.first, ONE_TO_ONE.second, &m);
  auto items = items_of(s, p->id());
  const SceneItem& name = *items[1];
  const SceneItem& size = *items[2];
  ASSERT_EQ(name.text, "BOK");
  ASSERT_EQ(size.text, "600 × 400");
  EXPECT_NEAR(name.coords[1] + 15, size.coords[1] - 8, 1e-9);  // touching, not overlapping
  EXPECT_NEAR((name.coords[1] - 15 + size.coords[1] + 8) / 2, world_to_canvas(s.transform, 400, 300).y, 1e-9);

  // A grain arrow along the centre line runs between the two labels.
  items = items_of(s, grained->id());
  ASSERT_TRUE(items[3]->arrow);
  const double arrow_y = items[3]->coords[1];
  EXPECT_LT(items[1]->coords[1] + 15, arrow_y);
  EXPECT_GT(items[2]->coords[1] - 8, arrow_y);
}

TEST(SheetScene, FontSizes) {
  const std::tuple<double, int, int> cases[] = {{0.2, 10, 7}, {1.0, 13, 8}, {1.2, 15, 9}, {10.0, 18, 11}};
  for (auto [zoom, name, size] : cases) {
    EXPECT_EQ(name_font_size(zoom), name) << zoom;
    EXPECT_EQ(size_font_size(zoom), size) << zoom;
  }
}

TEST(ElementTree, RowsFiltersOpenStateAndSelection) {
  WorkspaceState ws;
  SettingsVars vars;
  auto part = make_part("12_Z", 598.5, 300, "BIAŁY");
  parts::Contour hole = circle(50, 50, 4);
  hole.requested_diameter = 8.0;
  part->contours.push_back(hole);
  parts::Contour groove;
  groove.points = {{10, 10}, {100, 10}};
  groove.closed = false;
  groove.layer = "";
  groove.operation = "";
  groove.depth = 2.5;
  groove.tool_no = 3;
  part->contours.push_back(groove);
  auto a = place(ws, part, 1, 15, 15);
  auto b = place(ws, make_part("B", 100, 100, "BIAŁY"), 1, 700, 15);
  place(ws, make_part("C", 100, 100, "BIAŁY"), 2, 15, 15);
  ws.part_group[a->id()] = "G2";
  ws.selected = {b};
  ws.unplaced = {make_part("U1", 1, 1), make_part("U2", 1, 1)};

  ElementTree t = build_element_tree(ws, vars, ElementFilter::All, {part_row_id(*a)});
  ASSERT_EQ(t.rows.size(), 1u + 1 + 3 + 1 + 1);
  EXPECT_EQ(t.rows[0].id, "material_current");
  EXPECT_EQ(t.rows[0].text, "MATERIAŁ / DEKOR: BIAŁY");
  EXPECT_EQ(t.rows[0].values[0], "2 elem.");
  EXPECT_TRUE(t.rows[0].open);
  EXPECT_EQ(t.rows[1].text, "12_z  [G2]");
  EXPECT_EQ(t.rows[1].values[0], "598×300");
  EXPECT_EQ(t.rows[1].values[1], "FORMATKA");
  EXPECT_TRUE(t.rows[1].open);
  const std::array<std::string, 4> outline{"", "Obrys zewn.", "18", "auto"};
  EXPECT_EQ(t.rows[2].values, outline);
  EXPECT_EQ(t.rows[2].text, "KONTUR");
  EXPECT_EQ(t.rows[2].id, "o_" + std::to_string(a->id()) + "_0");
  const std::array<std::string, 4> pocket{"", "Kieszeń Ø8", "6", "auto"};
  EXPECT_EQ(t.rows[3].values, pocket);
  EXPECT_EQ(t.rows[3].text, "OTWOR");
  const std::array<std::string, 4> milling{"", "Frezowanie", "2.5", "T3"};
  EXPECT_EQ(t.rows[4].values, milling);
  EXPECT_EQ(t.rows[4].text, "Frezowanie");
  EXPECT_FALSE(t.rows[5].open);
  EXPECT_EQ(t.selected_rows, std::vector<std::string>{part_row_id(*b)});
  EXPECT_EQ(t.operation_rows.at(t.rows[3].id).contour, &part->contours[1]);
  EXPECT_EQ(t.unplaced, (std::vector<std::string>{"U1", "U2"}));

  t = build_element_tree(ws, vars, ElementFilter::Locked, {});
  ASSERT_EQ(t.rows.size(), 1u);
  EXPECT_EQ(t.rows[0].values[0], "0 elem.");
  EXPECT_EQ(t.unplaced.size(), 2u);
  t = build_element_tree(ws, vars, ElementFilter::GrainGroups, {});
  EXPECT_EQ(t.rows[0].values[0], "1 elem.");
  EXPECT_TRUE(t.selected_rows.empty());  // the selected B is not a group member
  t = build_element_tree(ws, vars, ElementFilter::Selected, {});
  EXPECT_EQ(t.rows.size(), 1u + 1 + 1);

  EXPECT_EQ(element_filter_from_text("Zablokowane"), ElementFilter::Locked);
  EXPECT_EQ(element_filter_from_text("cokolwiek"), ElementFilter::All);
}

TEST(ProjectPanel, TextsListsAndCounters) {
  WorkspaceState ws;
  ProjectPanel p = build_project_panel(ws, "Nowy projekt");
  EXPECT_EQ(p.header, "NOWY PROJEKT");
  EXPECT_EQ(p.materials, std::vector<std::string>{"  Brak wczytanego materiału"});
  EXPECT_EQ(p.sheets, std::vector<std::string>{"  Brak wygenerowanych płyt"});
  EXPECT_EQ(p.selected_sheet_line, std::nullopt);
  EXPECT_EQ(p.elements_text, "ELEMENTY" + std::string(38, ' ') + "0");
  EXPECT_EQ(p.unplaced_text, "NIEPRZYDZIELONE" + std::string(25, ' ') + "0");
  EXPECT_EQ(build_project_panel(ws, "  \t ").header, "NOWY");

  ws.parts = {make_part("A", 1, 1, "Łupek"), make_part("B", 1, 1, "zebra"), make_part("C", 1, 1, "Zebra"),
              make_part("D", 1, 1, "zebra"), make_part("E", 1, 1, "")};
  ws.empty_sheets[1] = zv::json::Value{{"symbol", "zebra"}};
  ws.empty_sheets[2] = zv::json::Value{{"symbol", "HDF"}};
  ws.current_sheet = 4;
  p = build_project_panel(ws, "kuchnia");
  ASSERT_EQ(p.materials.size(), 5u);
  EXPECT_EQ(p.materials[0], "  BEZ_MATERIALU   (1)");
  EXPECT_EQ(p.materials[1], "  HDF   (0)");
  EXPECT_EQ(p.materials.back(), "  Łupek   (1)");  // after every name beginning with Z
  EXPECT_TRUE(std::find(p.materials.begin(), p.materials.end(), "  zebra   (2)") != p.materials.end());
  EXPECT_TRUE(std::find(p.materials.begin(), p.materials.end(), "  Zebra   (1)") != p.materials.end());
  ASSERT_EQ(p.sheets.size(), 4u);  // up to the current sheet beyond the count
  EXPECT_EQ(p.sheets[0], "  Płyta 1   ·   zebra");
  EXPECT_EQ(p.sheets[3], "  Płyta 4   ·   BEZ_MATERIALU");
  EXPECT_EQ(p.selected_sheet_line, 3u);
  ws.current_sheet = 0;
  EXPECT_EQ(build_project_panel(ws, "").selected_sheet_line, 0u);
}

TEST(Properties, FirstSelectedPart) {
  WorkspaceState ws;
  EXPECT_EQ(build_properties(ws)[0], "—");
  const std::tuple<const char*, const char*, const char*> names[] = {
      {"12_W", "12_w", "W"}, {"12_z", "12_z", "Z"}, {"12", "12", "—"}, {"A_X", "A_X", "—"}};
  for (auto [name, shown, side] : names) {
    WorkspaceState w;
    auto part = make_part(name, 600.4, 300.5, "", {circle(10, 10, 2), circle(30, 30, 2), circle(50, 50, 2)});
    auto p = place(w, part, 1, 15, 15, 90);
    w.selected = {p};
    Properties props = build_properties(w);
    EXPECT_EQ(props[0], shown);
    EXPECT_EQ(props[1], side);
    EXPECT_EQ(props[2], "600 × 300");
    EXPECT_EQ(props[3], "BEZ_MATERIALU");
    EXPECT_EQ(props[4], "3 wewnętrznych");
    EXPECT_EQ(props[5], "TAK");
    EXPECT_EQ(props[6], "NIE");
  }
}

}  // namespace
}  // namespace zv::app
