// The production package of a job: element codes, the element list, conversions, stations and travelers.
#include <gtest/gtest.h>

#include <zelvaro/app/production/production_package.h>
#include <zelvaro/testing/testing.h>

namespace zv::app {
namespace {

using json::Value;
using testing::TempDir;
using testing::write_text;

// Sets just the name and size; the other fields keep the defaults of Part. The 500 by 300 matters:
// the size checks below expect these two numbers wherever the element list gives no usable size.
// The part comes back as a shared pointer, so a test can still change its attributes after putting
// it in a source.
parts::PartPtr part(const std::string& name, double w = 500.0, double h = 300.0) {
  auto p = std::make_shared<parts::Part>();
  p->name = name;
  p->width = w;
  p->height = h;
  return p;
}

// The index follows the order of the parts in the source, so a test finds an element by the place
// of its part.
Value element_of(const Value& package, std::size_t i) { return package["elements"][i]; }

TEST(ProductionPackage, ElementCodesFromPartNames) {
  // One trailing _w or _z goes, in either case, and just one: "12_w_z" gives "12_w". The suffix
  // stays when nothing would be left before it ("_w"), when a space follows it (" 77_z " is only
  // trimmed) and when the name holds a line break.
  struct Case {
    const char* name;
    const char* code;
  } cases[] = {{"1234_W", "1234"}, {"12_w_z", "12_w"},      {"_w", "_w"}, {"1234_x", "1234_x"}, {" 77_z ", "77_z"},
               {"A_Z", "A"},       {"ab\ncd_w", "ab\ncd_w"}};
  for (const auto& c : cases) EXPECT_EQ(element_number(c.name), c.code) << c.name;

  PackageSource source;
  // Six named parts push the blank one to index 6. A blank name yields no code, so the code comes
  // from the place counted from one, padded to four digits: 6 + 1 gives "E0007". The name itself
  // stays as it was, spaces included.
  for (int i = 0; i < 6; ++i) source.parts.push_back(part("P" + std::to_string(i)));
  source.parts.push_back(part("   "));  // seventh
  const Value package = build_production_package(source, "Kowalski", "2027-01-31");
  EXPECT_EQ(element_of(package, 6)["code"], "E0007");
  EXPECT_EQ(element_of(package, 6)["name"], "   ");
  EXPECT_EQ(package["order_no"], "ZLECENIE_ZELVARO");  // no project name
  EXPECT_EQ(package["name"], "ZLECENIE_ZELVARO");
}

// One element list, many parts: matching by code in any case, conversions and their fall-backs.
TEST(ProductionPackage, ElementListEntriesAndConversions) {
  TempDir ws;
  // The first entry is complete, q0 to q4 carry values that need converting or replacing, and the
  // last two, a bare string and a blank code, must not disturb the reading of the others.
  write_text(ws / "ELEMENTY_PRODUKCJA.json", R"({"elements": [
    {"code": "1234", "name": "Bok lewy", "material": "Płyta MDF lakierowana", "length": 600, "width": 400,
     "quantity": 3, "label_metadata": {"cnc_filename": "1234.nc"}},
    {"code": "q0", "quantity": 0, "length": 0, "width": 250.456},
    {"code": "q1", "quantity": -2, "thickness": "18,5"},
    {"code": "q2", "quantity": "2.5", "thickness": " 19.5 ", "length": "600.125", "width": "x"},
    {"code": "q3", "quantity": 2.7, "thickness": true},
    {"code": "q4", "quantity": true, "length": "300.005", "width": 100},
    "not an entry",
    {"code": "  ", "quantity": 9}
  ]})");
  PackageSource source;
  source.workspace = ws.path();
  // The spaces around the name are trimmed before it serves as the order number.
  source.project_name = "  Kuchnia Nowak ";
  source.default_thickness = 18.0;
  // A thickness of 25 differs from the default of 18, so the result for q1 shows which of the two
  // was taken.
  source.material_settings = json::parse(R"({"Dąb": {"thickness": 25}})");
  // The order here fixes the indexes used below: "Q0" at 1 finds the entry "q0", and "1234_z" at 6
  // shares its code with "1234_W" at 0.
  for (const char* n : {"1234_W", "Q0", "q1", "q2", "q3", "q4", "1234_z"}) source.parts.push_back(part(n));
  // Index 2 is q1, whose own thickness "18,5" cannot be read; its material has a setting that must
  // not step in.
  source.parts[2]->attrs.material = "Dąb";

  const Value package = build_production_package(source, "Kowalski", "2027-01-31");
  EXPECT_EQ(package["order_no"], "Kuchnia Nowak");
  const Value e0 = element_of(package, 0);
  EXPECT_EQ(e0["code"], "1234");
  EXPECT_EQ(e0["name"], "Bok lewy");
  EXPECT_EQ(e0["material_type"], "MDF");
  // The entry's length becomes the element's width and its width becomes the height: 600 and 400,
  // not the part's 500 and 300.
  EXPECT_EQ(e0["width"], 600.0);
  EXPECT_EQ(e0["height"], 400.0);
  EXPECT_EQ(e0["quantity"], 3);
  EXPECT_EQ(e0["label_metadata"], json::parse(R"({"cnc_filename": "1234.nc"})"));
  // Two parts with one code: two elements, each with the entry's quantity.
  EXPECT_EQ(element_of(package, 6)["code"], "1234");
  EXPECT_EQ(element_of(package, 6)["quantity"], 3);

  // Quantities 0 and -2 rise to 1, 2.7 is cut to 2, and both true and the text "2.5" end as 1.
  // Sizes are rounded to two decimals, 250.456 to 250.46. A zero length is replaced alone and the
  // width beside it kept, whereas the unreadable width "x" of q2 discards its good length
  // "600.125" too. Text with spaces around it, " 19.5 ", still counts as a number.
  struct Expect {
    std::size_t index;
    long long quantity;
    double thickness, width, height;
  } expected[] = {
      {1, 1, 18.0, 500.0, 250.46},  // zero length: the part's width
      {2, 1, 18.0, 500.0, 300.0},   // "18,5" does not convert: the default, not the material's 25
      {3, 1, 19.5, 500.0, 300.0},   // a size that does not convert: both from the part
      {4, 2, 18.0, 500.0, 300.0},   // a boolean thickness is no number
      {5, 1, 18.0, 300.0, 100.0},   // 300.005 is below the tie in binary: 300.0
  };
  for (const auto& x : expected) {
    const Value e = element_of(package, x.index);
    EXPECT_EQ(e["quantity"], x.quantity) << x.index;
    EXPECT_EQ(e["thickness"], x.thickness) << x.index;
    EXPECT_EQ(e["width"], x.width) << x.index;
    EXPECT_EQ(e["height"], x.height) << x.index;
  }
  // The wire form keeps floats as floats and the member order of the package.
  const std::string wire = json::write(e0, json::Layout::OneLine);
  // The list holds 600 and 400 as integers, yet they are written as 600.0 and 400.0, while the
  // quantity stays an integer.
  EXPECT_NE(wire.find(R"("thickness": 18.0, "width": 600.0, "height": 400.0, "quantity": 3)"), std::string::npos)
      << wire;
  // A source without accessories still gets the member, as an empty list.
  EXPECT_EQ(json::write(package["accessories"], json::Layout::OneLine), "[]");
}

TEST(ProductionPackage, UnusableElementListsGiveAnEmptyMap) {
  // In turn: cut-off JSON, a list at the root, elements that are an object, a byte order mark
  // before the JSON, and bytes that are not UTF-8. A damaged list must not throw, since the caller
  // then works from the parts alone.
  for (const char* text : {"{", "[]", R"({"elements": {}})", "\xEF\xBB\xBF{\"elements\": []}", "\xff\xfe"}) {
    TempDir ws;
    write_text(ws / "ELEMENTY_PRODUKCJA.json", text);
    EXPECT_TRUE(production_manifest_elements(ws.path()).empty()) << text;
  }
  // Having no workspace counts the same as having no list.
  EXPECT_TRUE(production_manifest_elements(std::nullopt).empty());
  TempDir ws;
  // Keys are codes in lower case, and the number 7 becomes the text "7". "a1" and "A1" meet under
  // "a1", so three entries leave two keys.
  write_text(ws / "ELEMENTY_PRODUKCJA.json", R"({"elements": [{"code": "a1"}, {"code": 7}, {"code": "A1", "x": 1}]})");
  const auto map = production_manifest_elements(ws.path());
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at("a1")["x"], 1);  // the later entry replaces the earlier one
  EXPECT_TRUE(map.count("7"));
}

TEST(ProductionPackage, MaterialTypes) {
  // The decor is searched for a known word in any case. A text naming both HDF and MDF counts as
  // HDF, and one with no known word, the empty text included, is taken as laminated board.
  struct Case {
    const char* decor;
    const char* type;
  } cases[] = {{"Płyta MDF lakierowana", "MDF"}, {"HDF/MDF", "HDF"},       {"Sklejka brzozowa", "sklejka"},
               {"SKLEJKA", "sklejka"},           {"", "płyta laminowana"}, {"Egger W1000", "płyta laminowana"}};
  for (const auto& c : cases) EXPECT_EQ(production_material_type(c.decor), c.type) << c.decor;
}

// Two layers of 18 add up to the final thickness of 36. There is no set id in here; it is a
// separate attribute of the part.
Value lamination() {
  return json::parse(R"({"layers": [{"index": 1, "thickness": 18}, {"index": 2, "thickness": 18}],
                         "final_thickness": 36, "allowance": 5})");
}

TEST(ProductionPackage, CombinedBlanksAndLaminatedParts) {
  TempDir ws;
  // D1 declares three stations ending in "edgebanding", so that the loss of the last one can be
  // seen.
  write_text(ws / "ELEMENTY_PRODUKCJA.json",
             R"({"elements": [{"code": "D1", "operations": ["nesting", "cnc", "edgebanding"]}]})");
  PackageSource source;
  source.workspace = ws.path();
  auto combined = part("C1");
  combined->attrs.combined_children = json::parse(R"([{"name": "a", "width": 50, "height": 40,
                                                       "offset_x": 0, "offset_y": 0}])");
  combined->attrs.manual_cut_kerf = 4.0;
  combined->attrs.technology_note = "Rozciąć ręcznie";
  auto declared = part("D1");
  declared->attrs.combined_children = combined->attrs.combined_children;
  auto laminated = part("L1");
  laminated->attrs.lamination = lamination();
  laminated->attrs.lamination_set_id = "SET-1";
  auto both = part("B1");
  both->attrs.combined_children = combined->attrs.combined_children;
  both->attrs.lamination = lamination();
  both->attrs.lamination_set_id = "SET-2";
  // Finished parts take the place of the plain ones: four elements are expected, and the part
  // "ignored" gives none.
  source.final_parts = {combined, declared, laminated, both};
  source.parts = {part("ignored")};

  const Value package = build_production_package(source, "K", "2027-01-31");
  ASSERT_EQ(package["elements"].size(), 4u);
  const Value c = element_of(package, 0);
  // The plain stations are "nesting" and "quality". A combined blank drops the last and appends
  // three, which leaves "quality" at the end again.
  EXPECT_EQ(c["operations"], json::parse(R"(["nesting", "manual_split", "individual_labels", "quality"])"));
  EXPECT_EQ(c["label_metadata"]["technology_note"], "Rozciąć ręcznie");
  EXPECT_EQ(c["label_metadata"]["combined_blank"], true);
  // Compared as text, because the kerf has to be written as 4.0 and not as 4.
  EXPECT_EQ(json::write(c["label_metadata"]["manual_cut_kerf_mm"]), "4.0");
  // No cut plan was set, and the label data then holds an empty list.
  EXPECT_EQ(c["label_metadata"]["cut_plan"], Value::array());
  EXPECT_EQ(c["traveler"]["type"], "combined_blank");
  EXPECT_EQ(c["traveler"]["steps"].size(), 7u);
  // Declared stations lose their last one all the same.
  EXPECT_EQ(element_of(package, 1)["operations"],
            json::parse(R"(["nesting", "cnc", "manual_split", "individual_labels", "quality"])"));

  const Value l = element_of(package, 2);
  EXPECT_EQ(l["operations"], json::parse(R"(["nesting", "lamination_prep", "gluing", "cnc", "edgebanding",
                                             "edge_drilling", "quality"])"));
  EXPECT_EQ(l["traveler"]["type"], "laminated_element");
  EXPECT_EQ(l["traveler"]["set_id"], "SET-1");
  EXPECT_EQ(l["traveler"]["layers"].size(), 2u);
  EXPECT_EQ(l["traveler"]["statuses"][2], "Sklejone - do obrobki finalnej");
  EXPECT_EQ(l["label_metadata"]["lamination_status"], "Do klejenia");
  // The id is copied in from the part's lamination_set_id, as the lamination value carries none.
  EXPECT_EQ(l["label_metadata"]["lamination"]["set_id"], "SET-1");

  // For a part that is both, the stations follow the lamination and the traveler follows the
  // combined blank, while the label data keeps the members of both.
  const Value b = element_of(package, 3);
  EXPECT_EQ(b["operations"][1], "lamination_prep");
  EXPECT_EQ(b["traveler"]["type"], "combined_blank");
  EXPECT_TRUE(b["label_metadata"].contains("combined_blank"));
  EXPECT_TRUE(b["label_metadata"].contains("lamination"));

  // Without finished parts the layer blanks are the elements: a set id but no lamination of their own.
  PackageSource blanks;
  auto layer = part("L1_warstwa_1");
  layer->attrs.lamination_set_id = "SET-1";
  blanks.parts = {layer};
  const Value layer_element = element_of(build_production_package(blanks, "K", "2027-01-31"), 0);
  EXPECT_TRUE(layer_element["traveler"].is_null());
  EXPECT_EQ(layer_element["operations"], json::parse(R"(["nesting", "quality"])"));
}

}  // namespace
}  // namespace zv::app
