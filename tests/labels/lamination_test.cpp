// Lamination settings, layer recipes, expansion into layer blanks and the manifest.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "zelvaro/fs/fs.h"
#include "zelvaro/labels/laminated_elements.h"
#include "zelvaro/testing/testing.h"

namespace zv::labels {
namespace {

using json::Value;
using parts::Part;
using parts::PartPtr;

// Inputs are written as JSON text so that a quoted number, a bare number, null and true stay
// different cases for the code under test.
Value J(std::string_view text) { return Value::parse(text); }

// The marker text equals none of the expected messages, so a call that wrongly succeeds shows up
// as a failed comparison.
std::string error_of(const std::function<void()>& f) {
  return zv::testing::error_text<LaminationError>(f, "<no LaminationError>");
}

// Builds a w by h rectangle with its corner at the origin. Width and height are passed beside the
// contour, not measured from it. Parts made without a source share one path, so their set
// identifiers can differ just by name, ordinal and size.
PartPtr make_part(std::string name, double w, double h, std::string material = "Dąb",
                  std::string source = "/zlecenie/NESTING/Dąb/12.dxf") {
  parts::Contour c;
  c.points = {{0, 0}, {w, 0}, {w, h}, {0, h}};
  auto p = std::make_shared<Part>(std::move(name), source, std::vector<parts::Contour>{c}, w, h, 0.0, 0.0);
  // The optional material is filled even when the argument is empty. A test that needs a part
  // without any material has to reset it afterwards.
  p->attrs.material = std::move(material);
  return p;
}

// Two refusals are kept apart: text that is not a number, and a number outside the range. Zero is
// out and 100 is in. "nan" and "inf" count as readable numbers and fail on the range, so the range
// check must also turn down a value that compares false with everything.
TEST(LaminationNumber, ReadsMillimetresAndRefusesTheRest) {
  struct Case {
    const char* value;  // JSON
    double expected;    // 0: expect the message
    const char* message;
  } cases[] = {
      {"\"18,5\"", 18.5, nullptr},
      {"100", 100.0, nullptr},
      {"\" 7 \"", 7.0, nullptr},
      {"\"1e1\"", 10.0, nullptr},
      {"0", 0, "X: dozwolony zakres to 0–100 mm."},
      {"-1", 0, "X: dozwolony zakres to 0–100 mm."},
      {"\"100,5\"", 0, "X: dozwolony zakres to 0–100 mm."},
      {"\"nan\"", 0, "X: dozwolony zakres to 0–100 mm."},
      {"\"inf\"", 0, "X: dozwolony zakres to 0–100 mm."},
      {"\"abc\"", 0, "X: wpisz prawidłową liczbę."},
      {"\"\"", 0, "X: wpisz prawidłową liczbę."},
      {"null", 0, "X: wpisz prawidłową liczbę."},
      {"true", 0, "X: wpisz prawidłową liczbę."},
      {"\"0x10\"", 0, "X: wpisz prawidłową liczbę."},
      // An underscore between digits is a typing slip, not a digit separator: "1_0" is not ten.
      {"\"1_0\"", 0, "X: wpisz prawidłową liczbę."},
      {"\"1_8,5\"", 0, "X: wpisz prawidłową liczbę."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    if (c.message) {
      // The label passed as second argument comes back as the prefix of the message, which lets
      // callers name the field or the layer at fault.
      EXPECT_EQ(error_of([&] { lamination_millimetres(J(c.value), "X"); }), c.message);
    } else {
      EXPECT_DOUBLE_EQ(lamination_millimetres(J(c.value), "X"), c.expected);
    }
  }
}

// A recipe is cut at the plus signs and blank pieces are dropped. In each piece the number is the
// thickness and the remaining text, before or after it, is the material; without such text the
// default applies. So "18 mm" names a material "mm", and the dash in "HDF-3" is a separator, not a
// minus. In "MDF  18  lakier" one space takes the place of the number: 2 + 1 + 2 gives the five
// spaces expected.
TEST(LayerRecipe, SplitsLayersAndReadsMaterials) {
  struct Case {
    const char* recipe;
    const char* expected;  // layers as "thickness material; ..."
  } cases[] = {
      {"18 + 3 HDF + 18", "18 Dąb;3 HDF;18 Dąb"},
      {"18 + + 18", "18 Dąb;18 Dąb"},
      {"MDF 18 + HDF 3 + MDF 18", "18 MDF;3 HDF;18 MDF"},
      {"18,5 + 17,5", "18.5 Dąb;17.5 Dąb"},
      {"18 mm + 18 mm", "18 mm;18 mm"},
      {"HDF-3 + HDF/3 + HDF_3", "3 HDF;3 HDF;3 HDF"},
      {"MDF  18  lakier + 18", "18 MDF     lakier;18 Dąb"},
      {"100 + 1", "100 Dąb;1 Dąb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recipe);
    const Value layers = parse_layer_recipe(Value(c.recipe), "Dąb");
    std::string got;
    long long n = 0;
    for (const auto& l : layers) {
      // Layer numbers start at 1 and run without gaps, also where a blank piece was dropped: "18 +
      // + 18" gives 1 and 2.
      EXPECT_EQ(l["index"].get<long long>(), ++n);
      if (!got.empty()) got += ";";
      got += json::py_str(l["thickness"]);
      // Thicknesses are floats and print as "18.0"; cutting the ending lets the table say "18",
      // while "18.5" stays whole. This must come before the material is appended, since the check
      // looks at the end of the text built so far.
      got.resize(got.size() - (got.ends_with(".0") ? 2 : 0));
      got += " " + l["material"].get<std::string>();
    }
    EXPECT_EQ(got, c.expected);
    // The type is checked by itself because an integer 18 and a float 18.0 would be hard to tell
    // apart once the ending has been cut above.
    EXPECT_TRUE(layers[0]["thickness"].is_number_float());
  }
}

// The first five recipes fail on the number of layers, which must be 2 to 12; empty text, null and
// false count as no layers. The others have an acceptable count and fail on one layer, named by
// its position from 1: no number or more than one, then a thickness out of range.
TEST(LayerRecipe, RefusesBadRecipesWithTheLayerNumber) {
  const std::string count = "Pogrubienie wymaga od 2 do 12 warstw oddzielonych znakiem +.";
  struct Case {
    Value recipe;
    std::string message;
  } cases[] = {
      {Value("18"), count},
      {Value(""), count},
      {Value(), count},
      {Value(false), count},
      {Value("1+1+1+1+1+1+1+1+1+1+1+1+1"), count},
      {Value("18 + 2x9"), "Warstwa 2: podaj jedną grubość, np. „18” albo „3 HDF”."},
      {Value("HDF + 18"), "Warstwa 1: podaj jedną grubość, np. „18” albo „3 HDF”."},
      {Value("18 + 1.2.3"), "Warstwa 2: podaj jedną grubość, np. „18” albo „3 HDF”."},
      {Value("18 + 0"), "Warstwa 2: dozwolony zakres to 0–100 mm."},
      {Value("101 + 18"), "Warstwa 1: dozwolony zakres to 0–100 mm."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recipe.dump());
    EXPECT_EQ(error_of([&] { parse_layer_recipe(c.recipe, "Dąb"); }), c.message);
  }
  // Twelve layers is the inclusive upper limit; the thirteen in the table above are refused.
  EXPECT_EQ(parse_layer_recipe(Value("1+1+1+1+1+1+1+1+1+1+1+1"), "X").size(), 12u);
}

// The arguments after the raw settings are the final thickness, the default material and the grain
// flag. Here 18 + 3 + 18 matches the 39 mm, and the missing allowance becomes 10 mm.
TEST(NormalizeLamination, BuildsTheSettingsMap) {
  const auto m = normalize_lamination(J(R"({"enabled": true, "recipe": "18 + 3 HDF + 18"})"), 39, "Dąb", true);
  ASSERT_TRUE(m);
  // Comparing written text also fixes the order of the keys and the float form of the numbers,
  // such as 10.0.
  EXPECT_EQ(json::write(*m, json::Layout::OneLine),
            R"({"enabled": true, "allowance": 10.0, "final_thickness": 39.0, "recipe": "18 Dąb + 3 HDF + 18 Dąb", )"
            R"("layers": [{"index": 1, "material": "Dąb", "thickness": 18.0, "grain": true, "role": "outer"}, )"
            R"({"index": 2, "material": "HDF", "thickness": 3.0, "grain": false, "role": "inner"}, )"
            R"({"index": 3, "material": "Dąb", "thickness": 18.0, "grain": true, "role": "outer"}]})");

  // A value of 1 switches the lamination on just as true does, and an allowance given as text is
  // read as a number. 100 mm is still inside its range.
  const auto two =
      normalize_lamination(J(R"({"enabled": 1, "recipe": "18,5 + 17,5", "allowance": "100"})"), 36, "Dąb", false);
  ASSERT_TRUE(two);
  EXPECT_EQ((*two)["recipe"], "18.5 Dąb + 17.5 Dąb");
  EXPECT_EQ((*two)["allowance"], 100.0);
  // With two layers both are outer. The grain flag passed in was false, so even outer layers have
  // no grain.
  for (const auto& l : (*two)["layers"]) {
    EXPECT_EQ(l["role"], "outer");
    EXPECT_EQ(l["grain"], false);
  }

  // Twelve layers of 3 mm make up the 36 mm that the sum check needs.
  std::string twelve = "3";
  for (int i = 1; i < 12; ++i) twelve += " + 3";
  const auto deep = normalize_lamination(Value::object({{"enabled", true}, {"recipe", twelve}}), 36, "X", true);
  ASSERT_TRUE(deep);
  for (int k = 0; k < 12; ++k) {
    // Role and grain follow from the position, not from the material: the layers share material X,
    // yet just the first and the last are outer and carry the grain.
    EXPECT_EQ((*deep)["layers"][k]["role"], (k == 0 || k == 11) ? "outer" : "inner") << k;
    EXPECT_EQ((*deep)["layers"][k]["grain"], k == 0 || k == 11) << k;
  }
}

// The switch is looked at before anything else. A missing or zero "enabled", and input that is no
// map at all, give an empty result and not an error, so a broken recipe under a switched-off
// lamination does no harm.
TEST(NormalizeLamination, OffMeansNothingWhateverElseIsWrong) {
  for (const char* raw : {R"({"enabled": false, "recipe": "x", "allowance": "abc"})", R"({"recipe": "18+18"})",
                          R"({"enabled": 0})", "null", "[1, 2]", R"("18+18")"}) {
    SCOPED_TRACE(raw);
    EXPECT_FALSE(normalize_lamination(J(raw), 36, "Dąb", true));
  }
}

// The first row has both a bad allowance and too few layers, and the allowance message must win.
// An allowance that is present but null or empty is refused; the default is for a missing key. The
// sum may differ a little from the final thickness: 36 against 36.05 passes, 36.06 does not. In
// doubles 0.1 + 0.2 is not exactly 0.3, so a plain equality test would refuse the last row.
TEST(NormalizeLamination, ChecksAllowanceFirstThenLayersThenTheSum) {
  struct Case {
    const char* raw;
    double final_thickness;
    const char* message;  // nullptr: accepted
  } cases[] = {
      {R"({"enabled": true, "recipe": "18", "allowance": "abc"})", 36, "Naddatek na stronę: wpisz prawidłową liczbę."},
      {R"({"enabled": true, "recipe": "18+18", "allowance": null})", 36,
       "Naddatek na stronę: wpisz prawidłową liczbę."},
      {R"({"enabled": true, "recipe": "18+18", "allowance": ""})", 36, "Naddatek na stronę: wpisz prawidłową liczbę."},
      {R"({"enabled": true, "recipe": "18+18", "allowance": 0})", 36,
       "Naddatek na stronę: dozwolony zakres to 0–100 mm."},
      {R"({"enabled": true, "recipe": "18+18", "allowance": "inf"})", 36,
       "Naddatek na stronę: dozwolony zakres to 0–100 mm."},
      {R"({"enabled": true, "recipe": "18 + 18"})", 36.05, nullptr},
      {R"({"enabled": true, "recipe": "18 + 18"})", 36.06,
       "Suma warstw (36 mm) musi odpowiadać finalnej grubości elementu (36.06 mm)."},
      {R"({"enabled": true, "recipe": "0.1 + 0.2"})", 0.3, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    if (c.message) {
      EXPECT_EQ(error_of([&] { normalize_lamination(J(c.raw), c.final_thickness, "Dąb", true); }), c.message);
    } else {
      EXPECT_TRUE(normalize_lamination(J(c.raw), c.final_thickness, "Dąb", true));
    }
  }
}

TEST(NormalizeLamination, StoredMapOfAMaterialWithDigitsReadsBackAsItself) {
  // The recipe text of MDF_18 holds three numbers per layer; the stored layers decide.
  const auto stored = normalize_lamination(J(R"({"enabled": true, "recipe": "18 + 18"})"), 36, "MDF_18", true);
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)["recipe"], "18 MDF_18 + 18 MDF_18");
  // The output is fed back in as input. The result must equal it, so saving and loading settings
  // repeatedly changes nothing.
  const auto again = normalize_lamination(*stored, 36, "MDF_18", true);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *stored);

  // A stored list is validated like a recipe.
  EXPECT_EQ(error_of([&] {
              // The single layer adds up to the right 36 mm and is still refused, so the layer
              // count is checked before the sum.
              normalize_lamination(J(R"({"enabled": true, "layers": [{"material": "A", "thickness": 36}]})"), 36, "A",
                                   true);
            }),
            "Pogrubienie wymaga od 2 do 12 warstw oddzielonych znakiem +.");
  EXPECT_EQ(error_of([&] {
              // Stored layers report a missing thickness as an unreadable number under the layer's
              // label, not with the wording used for recipe text. The empty material of the same
              // layer is not what gets reported.
              normalize_lamination(
                  J(R"({"enabled": true, "layers": [{"material": "A", "thickness": 18}, {"material": ""}]})"), 36, "A",
                  true);
            }),
            "Warstwa 2: wpisz prawidłową liczbę.");
}

// A name that starts with ASCII digits gives those digits plus the ASCII letters, digits and
// underscores directly after them, in upper case: "12a Bok" gives 12A, "7.5" gives 7. Other names
// are cut at a bullet or a bar, and a run of other characters becomes one underscore, dropped at
// the ends: "Półka" gives P_KA. The result stops at 32 characters, here 26 letters plus 6, and
// ELEMENT stands in when nothing is left.
TEST(ElementCode, LeadingNumberOrCleanedName) {
  struct Case {
    const char* name;
    const char* code;
  } cases[] = {
      {"12 Bok lewy", "12"},
      {"12a Bok", "12A"},
      {"7.5", "7"},
      {"12AB", "12AB"},
      {"12_w", "12_W"},
      {"12ą", "12"},
      {"  12-Bok", "12"},
      {"Bok lewy 12", "BOK_LEWY_12"},
      {"Szafka • Bok", "SZAFKA"},
      {"A|B", "A"},
      {"Półka górna", "P_KA_G_RNA"},
      {"", "ELEMENT"},
      {"!!!", "ELEMENT"},
      {"abcdefghijklmnopqrstuvwxyzabcdefghijklmn", "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEF"},
      {"../..\\x", "X"},
      {"١٢ Bok", "BOK"},  // digits of another script are no element number
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(element_code_from_name(c.name), c.code);
  }
}

// The layer number is added without padding. A code that already ends in _W does not get a second
// one: "12_w" gives 12_W_WAR1, the same as "12 Bok lewy", so the working name alone does not tell
// such elements apart.
TEST(ElementCode, WorkingLayerNames) {
  EXPECT_EQ(working_layer_name("12 Bok lewy", 1), "12_W_WAR1");
  EXPECT_EQ(working_layer_name("12_w", 1), "12_W_WAR1");
  EXPECT_EQ(working_layer_name("Półka górna", 2), "P_KA_G_RNA_W_WAR2");
  EXPECT_EQ(working_layer_name("", 1), "ELEMENT_W_WAR1");
  EXPECT_EQ(working_layer_name("Bok", 12), "BOK_W_WAR12");
}

// The literal pins the hash and the exact form of its input; a change to either would give known
// parts new identifiers. The ordinal is part of the input, so two otherwise equal parts in one
// order get different sets.
TEST(SetId, HashOfSourceNameOrdinalAndSize) {
  Part p("12", zv::fs::from_utf8("C:\\zlecenie\\NESTING\\Dąb\\12.dxf"), {}, 596, 720, 0, 0);
  EXPECT_EQ(lamination_set_id(p, 3), "PGR-9D152C00ED80");
  EXPECT_NE(lamination_set_id(p, 2), lamination_set_id(p, 3));
}

TEST(Expansion, ReplacesLaminatedPartsByTheirBlanks) {
  auto plain = make_part("1 Front", 400, 300, "Biały");
  auto lam = make_part("12 Bok", 596, 720, "Dąb");
  auto no_material = make_part("2", 100, 100, "");
  // make_part stored an empty text; the reset turns it into no material at all, which is the case
  // looked up under BEZ_MATERIALU.
  no_material->attrs.material.reset();
  const Value settings = J(R"({
    "Biały": {"thickness": 18, "grain": false, "lamination": {"enabled": false}},
    "Dąb": {"thickness": 39, "grain": true, "lamination": {"enabled": true, "recipe": "18 + 3 HDF + 18"}},
    "BEZ_MATERIALU": {"thickness": 36, "lamination": {"enabled": true, "recipe": "18+18", "allowance": 5}}
  })");
  const auto plain_attrs_before = plain->attrs.lamination.has_value();

  // The parts are shared pointers and the call writes into the laminated ones. The returned list
  // holds the blanks in their place: index 0 is the plain part, 1 to 3 are the layers of "12 Bok",
  // 4 and 5 those of the last part.
  auto out = expand_laminated_parts({plain, lam, no_material}, settings);
  ASSERT_EQ(out.nesting_parts.size(), 1u + 3u + 2u);
  EXPECT_EQ(out.nesting_parts[0], plain);  // the same object
  EXPECT_EQ(plain->attrs.lamination.has_value(), plain_attrs_before);

  // The final part keeps its outline and gets the lamination data.
  EXPECT_EQ(lam->attrs.lamination_role, "final");
  EXPECT_EQ(lam->attrs.material_thickness, 39.0);
  EXPECT_EQ(lam->attrs.material_grain, true);
  // The ordinal is the position in the input counted from 1, with plain parts included, so the
  // second part has 2.
  EXPECT_EQ(lam->attrs.lamination_set_id, lamination_set_id(*lam, 2));
  EXPECT_EQ((**lam->attrs.lamination)["recipe"], "18 Dąb + 3 HDF + 18 Dąb");
  EXPECT_EQ(lam->attrs.material, "Dąb");

  const auto& b2 = *out.nesting_parts[2];
  EXPECT_EQ(b2.name, "12_W_WAR2");
  // The allowance is added on both sides: 596 + 2 × 10 = 616, and 720 + 2 × 10 = 740 for the
  // height.
  EXPECT_EQ(b2.width, 616.0);
  EXPECT_EQ(b2.height, 740.0);
  EXPECT_EQ(b2.source, lam->source);
  ASSERT_EQ(b2.contours.size(), 1u);
  EXPECT_EQ(b2.contours[0].layer, "WARSTWA_02");
  // A blank is cut to the depth of its own layer, 3 mm, and not to the final 39 mm.
  EXPECT_EQ(b2.contours[0].depth, 3.0);
  EXPECT_EQ(b2.contours[0].operation, "outside");
  EXPECT_EQ(b2.contours[0].points, (std::vector<parts::Point>{{0, 0}, {616, 0}, {616, 740}, {0, 740}}));
  // This text joins material, thickness and grain, and is also the key under which the derived
  // settings below hold the blank's entry.
  EXPECT_EQ(b2.attrs.material, "HDF • 3 mm • bez usłojenia");
  EXPECT_EQ(b2.attrs.material_grain, false);
  EXPECT_EQ(b2.attrs.lamination_layer_index, 2);
  EXPECT_EQ(b2.attrs.lamination_layer_count, 3);
  EXPECT_EQ(b2.attrs.final_name, "12 Bok");
  EXPECT_EQ(b2.attrs.final_thickness, 39.0);
  EXPECT_EQ(b2.attrs.allowance_each_side, 10.0);
  // A blank carries no lamination map of its own, unlike the final part it belongs to.
  EXPECT_FALSE(b2.attrs.lamination.has_value());
  EXPECT_EQ(b2.attrs.technology_note, "Warstwa 2/3 kompletu " + *lam->attrs.lamination_set_id +
                                          ". Po sklejeniu obrobić centralnie do 596 × 720 mm.");

  // The part without material was looked up under BEZ_MATERIALU: two 18 mm outer layers with grain.
  EXPECT_EQ(out.nesting_parts[4]->attrs.material, "BEZ_MATERIALU • 18 mm • usłojenie");
  // This entry sets an allowance of 5, so 100 + 2 × 5 = 110.
  EXPECT_EQ(out.nesting_parts[4]->width, 110.0);

  // Derived settings hold one entry per distinct blank material, in order of first use. Layers 1
  // and 3 of "12 Bok" share theirs, and the settings passed in are not repeated here.
  EXPECT_EQ(json::write(*out.derived_settings, json::Layout::OneLine),
            R"({"Dąb • 18 mm • usłojenie": {"thickness": 18.0, "grain": true, "layer_material": "Dąb"}, )"
            R"("HDF • 3 mm • bez usłojenia": {"thickness": 3.0, "grain": false, "layer_material": "HDF"}, )"
            R"("BEZ_MATERIALU • 18 mm • usłojenie": {"thickness": 18.0, "grain": true, )"
            R"("layer_material": "BEZ_MATERIALU"}})");
}

TEST(Expansion, ThicknessFallbacksOrdinalsAndErrors) {
  EXPECT_TRUE(expand_laminated_parts({}, Value::object()).nesting_parts.empty());

  // Without an entry thickness the part's own thickness, then 18, must be matched by the recipe.
  auto a = make_part("A", 100, 100, "M");
  a->attrs.material_thickness = 36;
  auto b = make_part("B", 100, 100, "M");
  const Value settings = J(R"({"M": {"lamination": {"enabled": true, "recipe": "18+18"}}})");
  EXPECT_NO_THROW(expand_laminated_parts({a}, settings));
  // Part B has no thickness of its own, so 18 mm is assumed and the 36 mm recipe no longer fits.
  EXPECT_EQ(error_of([&] { expand_laminated_parts({b}, settings); }),
            "Suma warstw (36 mm) musi odpowiadać finalnej grubości elementu (18 mm).");

  // Moving a part changes its ordinal and so its set identifier; blanks repeat equal on a second run.
  auto x = make_part("X", 10, 10, "plain");
  // Part X has no settings entry and passes through as a plain part, but still takes ordinal 1,
  // which makes Y the second.
  auto y = make_part("Y", 10, 10, "M");
  y->attrs.material_thickness = 36;
  const auto first = expand_laminated_parts({x, y}, settings);
  // A copy is needed here, because the later runs write a new identifier into the same part.
  const std::string id2 = *y->attrs.lamination_set_id;
  EXPECT_EQ(id2, lamination_set_id(*y, 2));
  const auto again = expand_laminated_parts({x, y}, settings);
  // Y already holds the data of the first run when the second starts. The blanks are compared by
  // value, since each run makes new objects.
  EXPECT_EQ(*again.nesting_parts[1], *first.nesting_parts[1]);
  // The returned list is not needed; the call matters for what it writes into Y, which now has
  // ordinal 1.
  expand_laminated_parts({y, x}, settings);
  EXPECT_NE(*y->attrs.lamination_set_id, id2);
}

TEST(Manifest, SetsLayersAndPayloads) {
  auto lam = make_part("12 Bok", 596, 720, "Dąb");
  const Value settings = J(R"({"Dąb": {"thickness": 36, "lamination": {"enabled": true, "recipe": "18 + 18"}}})");
  // Besides returning the blanks, this call fills in the lamination data of lam, which the
  // manifest below is built from.
  auto expansion = expand_laminated_parts({lam}, settings);

  // Blanks and plain parts give no set.
  EXPECT_EQ(json::write(lamination_manifest(expansion.nesting_parts), json::Layout::OneLine),
            R"({"schema_version": 1, "type": "zelvaro_laminated_elements", "sets": []})");

  // The manifest takes the final parts, not the nesting list. A part without lamination data is
  // passed over, which leaves one set.
  Value m = lamination_manifest({lam, make_part("plain", 1, 1)});
  ASSERT_EQ(m["sets"].size(), 1u);
  const Value& s = m["sets"][0];
  const std::string id = *lam->attrs.lamination_set_id;
  EXPECT_EQ(s["set_id"], id);
  EXPECT_EQ(s["element_code"], "12");
  EXPECT_EQ(s["final_width"], 596.0);
  // A number comparison accepts an integer 596 as well, so the float type is checked separately.
  EXPECT_TRUE(s["final_width"].is_number_float());
  EXPECT_EQ(s["blank_width"], 616.0);
  EXPECT_EQ(s["blank_height"], 740.0);
  EXPECT_EQ(s["allowance_each_side"], 10.0);
  EXPECT_EQ(s["final_thickness"], 36.0);
  EXPECT_EQ(s["layers"][0]["working_name"], "12_W_WAR1");
  // The payload has five fields split by bars: format mark, set identifier, working name, layer
  // number over layer count, and a fixed last field.
  EXPECT_EQ(s["layers"][1]["working_label_code"], "ZVL2|" + id + "|12_W_WAR2|2/2|NESTING-WYROWNUJACY");
  EXPECT_EQ(s["layers"][1]["role"], "outer");

  // A new map each time; editing it leaves the part alone.
  Value again = lamination_manifest({lam});
  EXPECT_EQ(again, m);
  again["sets"][0]["layers"][0]["material"] = "changed";
  EXPECT_EQ((**lam->attrs.lamination)["layers"][0]["material"], "Dąb");

  // Lamination data without a set identifier is a broken part.
  auto broken = make_part("B", 1, 1);
  broken->attrs.lamination = json::Box(*lam->attrs.lamination);
  EXPECT_THROW(lamination_manifest({broken}), std::invalid_argument);

  // A lamination restored from a hand-edited project file: layer numbers beyond 64 bits are refused,
  // never converted (the conversion itself would be undefined).
  for (const char* index : {"1e300", "-1e19", "18446744073709551615"}) {
    SCOPED_TRACE(index);
    // Editing a copy keeps lam valid for the next round and for the checks after the loop.
    Value edited = **lam->attrs.lamination;
    // The values miss the signed 64-bit range in different ways: a float far above it, a float
    // just below about -9.22e18, and the largest unsigned 64-bit integer.
    edited["layers"][0]["index"] = J(index);
    auto restored = make_part("12 Bok", 596, 720);
    restored->attrs.lamination = json::Box(edited);
    // With an identifier in place, the missing-identifier check cannot be the one that throws, so
    // the exception has to come from the layer number.
    restored->attrs.lamination_set_id = "PGR-1";
    EXPECT_THROW(lamination_manifest({restored}), std::invalid_argument);
  }
  // Nor may its set identifier split the fields of the working-label payload.
  auto split = make_part("12 Bok", 596, 720);
  split->attrs.lamination = json::Box(*lam->attrs.lamination);
  // Put into a payload, this identifier would read as two fields and shift the real working name
  // one place to the right.
  split->attrs.lamination_set_id = "PGR-1|12_W_WAR9";
  EXPECT_THROW(lamination_manifest({split}), std::invalid_argument);
}

}  // namespace
}  // namespace zv::labels
