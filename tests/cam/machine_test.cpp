// The machine profile: built-in default, defaults of absent members, tools and layer templates.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cam_fixtures.h"
#include "zelvaro/cam/machine.h"

namespace zv::cam {
namespace {

using fixtures::error_of;
using Value = zv::json::Value;

// The merge is shallow: a nested object such as capabilities replaces the old one whole. The base
// is taken by value, so the caller's profile stays unchanged.
Value with(Value base, const Value& extra) {
  for (auto& [k, v] : extra.items()) base[k] = v;
  return base;
}

// Erasing a key that is not there does nothing, so a misspelt key would leave the profile valid
// and the refusal case would fail.
Value without(Value base, const char* key) {
  base.erase(key);
  return base;
}

// The smallest profile the rules accept: only the required members.
Value minimal() {
  // installed_tool_id must name an entry of tools, so a case that replaces the tool list has to
  // keep a T1 or change this id too. The measures are integers here, which lets the tests see them
  // turned into doubles.
  return Value{{"id", "m1"},
               {"name", "Router"},
               {"width", 3100},
               {"height", 2100},
               {"spoilboard", 18},
               {"atc", false},
               {"installed_tool_id", "T1"},
               {"tools", Value::array({Value{{"id", "T1"},
                                             {"number", 1},
                                             {"name", "Frez"},
                                             {"kind", "mill"},
                                             {"diameter", 6},
                                             {"feed", 4000},
                                             {"plunge", 800},
                                             {"rpm", 18000},
                                             {"stepdown", 6}}})}};
}

// Stepover, angle and tip diameter are left out, so a profile built from these tools also
// exercises their defaults.
Value tool(const std::string& id, int number, const char* kind, double diameter = 6) {
  return Value{{"id", id},     {"number", number}, {"name", "N"}, {"kind", kind}, {"diameter", diameter},
               {"feed", 1000}, {"plunge", 500},    {"rpm", 9000}, {"stepdown", 3}};
}

// Holds what the template rules tell apart: two mills (T1 and the thinner T2), a drill (D5) and a
// V-bit (V). T1 stays in the list because minimal() has it installed.
Value with_tools_and_templates(const Value& templates) {
  return with(minimal(), {{"tools", Value::array({tool("T1", 1, "mill"), tool("D5", 2, "drill", 5),
                                                  tool("V", 3, "vbit", 12), tool("T2", 4, "mill", 3)})},
                          {"templates", templates}});
}

// The default must already be in normalised form, and each call must hand out a profile of its
// own.
TEST(CamMachine, DefaultProfileIsStableAndIndependent) {
  const Value d = default_machine();
  // Comparing the dumps is stricter than comparing the values: it also catches a changed member
  // order or a 6 that became 6.0, which the JSON equality treats as the same number.
  EXPECT_EQ(normalize_machine(d).dump(), d.dump());
  EXPECT_EQ(d["tools"].size(), 5u);
  EXPECT_EQ(d["tools"][4]["stepover"], 0.3);
  // Tool numbers stay integers, while measures such as the diameter are stored as doubles.
  EXPECT_TRUE(d["tools"][0]["number"].is_number_integer());
  // If calls shared one object, this rename would show up in the next default_machine().
  Value changed = default_machine();
  changed["tools"][0]["name"] = "zmieniony";
  EXPECT_EQ(default_machine(), d);
}

TEST(CamMachine, BuiltInToolLibrary) {
  // id, number, name, kind, diameter, feed, plunge, rpm, stepdown, stepover (+ angle, tip of the V-bit)
  std::string rows;
  // The tools are copied into a local before the loop. Iterating over default_machine()["tools"]
  // directly would, before C++23, leave the loop with a reference into a temporary profile that is
  // already destroyed.
  const Value library = default_machine()["tools"];
  for (const auto& t : library) {
    // Only the values are joined, in member order, so moving a member or changing its number
    // format breaks the comparison even when the values are the same.
    for (auto it = t.begin(); it != t.end(); ++it) rows += it.value().dump() + " ";
    rows += "\n";
  }
  EXPECT_EQ(rows,
            "\"T1\" 1 \"Frez spiralny D6\" \"mill\" 6.0 4500.0 900.0 18000.0 6.0 0.4 \n"
            "\"T2\" 2 \"Frez D3\" \"mill\" 3.0 2400.0 500.0 18000.0 3.0 0.4 \n"
            "\"T3\" 3 \"Wiertło D5\" \"drill\" 5.0 3000.0 1200.0 5000.0 12.0 0.4 \n"
            "\"T4\" 4 \"Wiertło D8\" \"drill\" 8.0 3000.0 1200.0 5000.0 12.0 0.4 \n"
            "\"T5\" 5 \"Frez kątowy V90\" \"vbit\" 12.0 1800.0 400.0 18000.0 3.0 0.3 90.0 0.2 \n");
  const Value d = default_machine();
  EXPECT_EQ(d["id"], "machine-default");
  EXPECT_EQ(d["name"], "Moja maszyna");
  // The three dumps are joined without a separator: 3100.0, 2100.0 and 18.0.
  EXPECT_EQ(d["width"].dump() + d["height"].dump() + d["spoilboard"].dump(), "3100.02100.018.0");
}

TEST(CamMachine, AbsentOptionalMembersTakeTheirDefaults) {
  const Value m = normalize_machine(minimal());
  EXPECT_EQ(m["minimum_part_width"].dump(), "100.0");
  EXPECT_EQ(m["minimum_part_height"].dump(), "80.0");
  EXPECT_EQ(m["rapid_feed"].dump(), "15000.0");
  EXPECT_EQ(m["park_enabled"], false);
  EXPECT_EQ(m["park_mode"], "end_table");
  // This default is no constant: it is the table length, which minimal() sets to 2100.
  EXPECT_EQ(m["park_y"].dump(), "2100.0");
  EXPECT_EQ(m["capabilities"].dump(), R"({"nesting":true,"drilling":true,"edge_drilling":true})");
  EXPECT_EQ(m["output_paths"].dump(), R"({"nesting":"","edge":""})");
  EXPECT_EQ(m["tools"][0]["stepover"], 0.4);
  EXPECT_EQ(m["templates"], Value::array());
  // Key order of the whole profile.
  std::string keys;
  // The order is fixed by the normalisation and not by the input: minimal() has no model, yet it
  // comes out third, between name and width.
  for (auto it = m.begin(); it != m.end(); ++it) keys += it.key() + ",";
  EXPECT_EQ(keys,
            "id,name,model,width,height,spoilboard,origin,axis_x,axis_y,minimum_part_width,minimum_part_height,"
            "capabilities,output_paths,nesting_postprocessor_id,edge_postprocessor_id,atc,installed_tool_id,"
            "rapid_feed,tool_change_seconds,safe_height,park_enabled,park_mode,park_x,park_y,tools,templates,");
}

// These inputs are accepted but altered. The refusals, where a wrong value raises an error
// instead, are in the tests further down.
TEST(CamMachine, ValuesAreConvertedCutOrDropped) {
  const Value m =
      normalize_machine(with(minimal(), {{"width", "3100"},
                                         {"origin", nullptr},
                                         {"model", std::string(200, 'x')},
                                         {"output_paths", Value{{"nesting", std::string(1100, 'p')}, {"x", 1}}},
                                         {"capabilities", Value{{"drilling", false}, {"laser", true}}},
                                         {"nesting_postprocessor_id", 5},
                                         {"park_mode", "custom"},
                                         {"park_y", 50},
                                         {"extra", 1}}));
  EXPECT_EQ(m["width"].dump(), "3100.0");
  // A null origin counts as absent and takes the default; a null park_mode, in contrast, is
  // refused.
  EXPECT_EQ(m["origin"], "bottom_left");
  // A model that is too long is cut to 180 characters, while a machine name of 181 characters is
  // refused.
  EXPECT_EQ(m["model"].get<std::string>().size(), 180u);
  EXPECT_EQ(m["output_paths"]["nesting"].get<std::string>().size(), 1024u);
  EXPECT_FALSE(m["output_paths"].contains("x"));
  // The given flags are laid over the defaults: drilling turns false, the two flags that were not
  // given stay true, and the unknown laser is dropped.
  EXPECT_EQ(m["capabilities"].dump(), R"({"nesting":true,"drilling":false,"edge_drilling":true})");
  EXPECT_EQ(m["nesting_postprocessor_id"], "5");
  // The 50 survives because park_mode is custom here.
  EXPECT_EQ(m["park_y"].dump(), "50.0");
  EXPECT_FALSE(m.contains("extra"));
  // In end-of-table mode the park Y follows the table length.
  EXPECT_EQ(normalize_machine(with(minimal(), {{"park_y", 50}}))["park_y"].dump(), "2100.0");
  // Without its own value the park Y is the given table length, in both modes, not the built-in 2100.
  for (const char* mode : {"end_table", "custom"}) {
    // The height is given as text, so the park Y must come from the converted table length: "1500"
    // becomes 1500.0.
    EXPECT_EQ(normalize_machine(with(minimal(), {{"height", "1500"}, {"park_mode", mode}}))["park_y"].dump(), "1500.0")
        << mode;
  }
  // The table edge itself is allowed: 3100 on a table 3100 wide passes, and 3100.5 is refused
  // below.
  EXPECT_EQ(normalize_machine(with(minimal(), {{"park_x", 3100}}))["park_x"].dump(), "3100.0");
}

// Covers the members that depend on the tool kind, the limits of the tool list and the message for
// each broken rule.
TEST(CamMachine, ToolsAreCheckedAndCompleted) {
  Value vbit = tool("V", 2, "vbit", 12);
  Value mill = with(tool("M", 3, "mill"), {{"angle", 60}, {"tip_diameter", 1}});
  const Value m = normalize_machine(with(
      minimal(),
      {{"tools", Value::array({tool("T1", 1, "mill"), vbit, mill, with(tool("t1", 4, "drill"), {{"number", "4"}})})}}));
  // A V-bit without an angle and a tip gets 90 and 0.2. The mill after it loses the 60 and 1 it
  // was given, since these members are kept for V-bits.
  EXPECT_EQ(m["tools"][1]["angle"].dump(), "90.0");
  EXPECT_EQ(m["tools"][1]["tip_diameter"].dump(), "0.2");
  EXPECT_FALSE(m["tools"][2].contains("angle"));
  EXPECT_FALSE(m["tools"][2].contains("tip_diameter"));
  EXPECT_EQ(m["tools"][3]["number"].dump(), "4");  // numeric text stored as a whole number
  // The tip may be as wide as the tool: 12 on a diameter of 12 passes, and 12.5 is refused in the
  // table below.
  EXPECT_NO_THROW(normalize_machine(
      with(minimal(), {{"tools", Value::array({tool("T1", 1, "mill"), with(vbit, {{"tip_diameter", 12}})})}})));
  Value two_hundred = Value::array();
  // The first tool keeps the id T1, otherwise the list would not contain the installed tool and
  // would be refused for that reason instead.
  for (int i = 1; i <= 200; ++i) two_hundred.push_back(tool(i == 1 ? "T1" : "X" + std::to_string(i), i, "mill"));
  EXPECT_NO_THROW(normalize_machine(with(minimal(), {{"tools", two_hundred}})));
  // The 201st tool has a new id and a number within 1 to 999, so the length of the list is the one
  // rule it breaks.
  two_hundred.push_back(tool("X201", 201, "mill"));

  // One message covers a list that is empty, too long, missing or not an array.
  const std::string count = "Baza musi zawierać 1\u2013200 narzędzi.";
  // Shared by repeated numbers, repeated ids and numbers that are not whole, such as 2.5. A whole
  // number outside 1 to 999, such as 0, gets a range message instead.
  const std::string unique = "Numery i identyfikatory narzędzi muszą być unikalne i całkowite.";
  const std::pair<Value, std::string> cases[] = {
      {with(minimal(), {{"tools", two_hundred}}), count},
      {with(minimal(), {{"tools", Value::array()}}), count},
      {without(minimal(), "tools"), count},
      {with(minimal(), {{"tools", Value::object()}}), count},
      {with(minimal(), {{"tools", Value::array({1})}}), "Nieprawidłowe narzędzie."},
      {with(minimal(),
            {{"tools", Value::array({tool("T1", 1, "mill"), with(tool("T2", 1, "mill"), {{"number", 1.0}})})}}),
       unique},
      {with(minimal(), {{"tools", Value::array({tool("T1", 1, "mill"), tool("T1", 2, "mill")})}}), unique},
      {with(minimal(), {{"tools", Value::array({with(tool("T1", 1, "mill"), {{"number", 2.5}})})}}), unique},
      {with(minimal(), {{"tools", Value::array({tool("T1", 0, "mill")})}}),
       "Numer narzędzia: dozwolony zakres 1\u2013999."},
      {with(minimal(), {{"tools", Value::array({tool("T1", 1, "Mill")})}}),
       "Rodzaj narzędzia: frez, wiertło lub frez kątowy."},
      {with(minimal(), {{"tools", Value::array({with(tool("T1", 1, "mill"), {{"kind", Value::array()}})})}}),
       "Rodzaj narzędzia: frez, wiertło lub frez kątowy."},
      {with(minimal(), {{"tools", Value::array({tool("T1", 1, "mill"), with(vbit, {{"tip_diameter", 12.5}})})}}),
       "Średnica końcówki: dozwolony zakres 0\u201312."},
      {with(minimal(), {{"tools", Value::array({with(tool("T1", 1, "mill"), {{"stepover", 0.81}})})}}),
       "Krok frezowania: dozwolony zakres 0.05\u20130.8."},
      {with(minimal(), {{"tools", Value::array({without(tool("T1", 1, "mill"), "name")})}}),
       "Nazwa narzędzia: wymagany tekst (maks. 180 znaków)."},
      {with(minimal(), {{"installed_tool_id", "T9"}}), "Założone narzędzie nie istnieje w bazie."},
  };
  for (const auto& [in, message] : cases) {
    // The explicit &in = in is needed because C++17 does not let a lambda capture a structured
    // binding by a plain [&].
    EXPECT_EQ(error_of([&, &in = in] { normalize_machine(in); }), message) << in["tools"].dump().substr(0, 120);
  }
  // Ids differing in case are different tools; an installed drill or V-bit is fine.
  EXPECT_NO_THROW(
      normalize_machine(with(minimal(), {{"tools", Value::array({tool("T1", 1, "mill"), tool("t1", 2, "drill")})},
                                         {"installed_tool_id", "t1"}})));
}

TEST(CamMachine, ProfileLevelRefusals) {
  // Parking is checked in two steps: first against 0 to 100000, then against the table. So -1 gets
  // the range message and 3100.5 the one about the table. The range applies to park_y even in
  // end-of-table mode, but the 2200 case needs custom mode, because otherwise the table length
  // would replace the value before the second check.
  const std::pair<Value, std::string> cases[] = {
      {Value::array(), "Nieprawidłowy profil maszyny."},
      {without(minimal(), "id"), "Nieprawidłowy identyfikator obiektu."},
      {without(minimal(), "name"), "Nazwa maszyny: wymagany tekst (maks. 180 znaków)."},
      {with(minimal(), {{"name", std::string(181, 'n')}}), "Nazwa maszyny: wymagany tekst (maks. 180 znaków)."},
      {without(minimal(), "width"), "Szerokość stołu: wpisz liczbę."},
      {with(minimal(), {{"width", 49.9}}), "Szerokość stołu: dozwolony zakres 50\u2013100000."},
      {with(minimal(), {{"width", true}}), "Szerokość stołu: oczekiwano liczby, nie wartości logicznej."},
      {without(minimal(), "height"), "Długość stołu: wpisz liczbę."},
      {with(minimal(), {{"spoilboard", 100.5}}), "Aktualny podkład: dozwolony zakres 0\u2013100."},
      {without(minimal(), "atc"), "ATC: oczekiwano tak/nie."},
      {without(minimal(), "installed_tool_id"), "Nieprawidłowy identyfikator obiektu."},
      {with(minimal(), {{"origin", "center"}}), "Punkt bazowy maszyny musi wskazywać narożnik stołu."},
      {with(minimal(), {{"origin", 5}}), "Punkt bazowy maszyny musi wskazywać narożnik stołu."},
      {with(minimal(), {{"axis_y", "left"}}), "Nieprawidłowy kierunek osi maszyny."},
      {with(minimal(), {{"axis_x", "up"}}), "Nieprawidłowy kierunek osi maszyny."},
      {with(minimal(), {{"capabilities", Value::array()}}), "Nieprawidłowe możliwości maszyny."},
      {with(minimal(), {{"capabilities", Value{{"drilling", "tak"}}}}), "Możliwość drilling: oczekiwano tak/nie."},
      {with(minimal(), {{"output_paths", "C:/"}}), "Nieprawidłowe ścieżki wyjściowe maszyny."},
      {with(minimal(), {{"park_mode", nullptr}}), "Pozycja końcowa: koniec stołu lub własne współrzędne."},
      {with(minimal(), {{"park_mode", ""}}), "Pozycja końcowa: koniec stołu lub własne współrzędne."},
      {with(minimal(), {{"park_y", -1}}), "Pozycja parkowania Y: dozwolony zakres 0\u2013100000."},
      {with(minimal(), {{"park_x", 3100.5}}), "Pozycja parkowania znajduje się poza stołem maszyny."},
      {with(minimal(), {{"park_mode", "custom"}, {"park_y", 2200}}),
       "Pozycja parkowania znajduje się poza stołem maszyny."},
      {with(minimal(), {{"minimum_part_width", 0}}), "Minimalna szerokość elementu: dozwolony zakres 1\u201310000."},
      {with(minimal(), {{"safe_height", 1}}), "Wysokość przejazdu: dozwolony zakres 2\u2013100."},
      // The earliest step wins.
      {with(minimal(), {{"origin", "x"}, {"park_mode", "x"}}), "Punkt bazowy maszyny musi wskazywać narożnik stołu."},
      {with(minimal(), {{"park_mode", "x"}, {"tools", Value::array()}}),
       "Pozycja końcowa: koniec stołu lub własne współrzędne."},
  };
  // Messages are compared in full, so a case also fails when another rule refuses the profile
  // first.
  for (const auto& [in, message] : cases)
    EXPECT_EQ(error_of([&, &in = in] { normalize_machine(in); }), message) << in.dump();
}

// Guards against swapped labels: the fields share the same kinds of check, and the label in the
// message is what tells the user which one to correct.
TEST(CamMachine, EveryFieldReportsItsOwnLabel) {
  const auto tool_with = [](const char* key, const Value& v) {
    // The changed member goes on a V-bit because the angle case needs a tool that keeps an angle.
    // T1 stays beside it as the installed tool.
    Value t = with(tool("V", 2, "vbit", 12), {{key, v}});
    return with(minimal(), {{"tools", Value::array({tool("T1", 1, "mill"), t})}});
  };
  // Several values lie just past their limit, such as 301 for a maximum of 300 or 9 for a minimum
  // of 10, so a shifted limit fails as well as a wrong label.
  const std::pair<Value, std::string> cases[] = {
      {with(minimal(), {{"minimum_part_height", 10001}}), "Minimalna długość elementu: dozwolony zakres 1–10000."},
      {with(minimal(), {{"rapid_feed", 0}}), "Posuw szybki: dozwolony zakres 1–100000."},
      {with(minimal(), {{"tool_change_seconds", 301}}), "Zmiana narzędzia: dozwolony zakres 0–300."},
      {with(minimal(), {{"park_enabled", "tak"}}), "Odjazd po zakończeniu: oczekiwano tak/nie."},
      {with(minimal(), {{"park_x", -1}}), "Pozycja parkowania X: dozwolony zakres 0–100000."},
      {tool_with("diameter", 0), "Średnica narzędzia: dozwolony zakres 0.1–200."},
      {tool_with("feed", 0), "Posuw: dozwolony zakres 1–100000."},
      {tool_with("plunge", nullptr), "Posuw Z: wpisz liczbę."},
      {tool_with("rpm", 100001), "Obroty: dozwolony zakres 1–100000."},
      {tool_with("stepdown", 0), "Głębokość przejścia: dozwolony zakres 0.1–100."},
      {tool_with("angle", 9), "Kąt frezu: dozwolony zakres 10–170."},
      {tool_with("id", "a b"), "Nieprawidłowy identyfikator obiektu."},
  };
  for (const auto& [in, message] : cases)
    EXPECT_EQ(error_of([&, &in = in] { normalize_machine(in); }), message) << message;
}

TEST(CamMachine, LayerTemplates) {
  // The spaces around the layer name and the junk member are there to be removed: the name is
  // trimmed to KONTUR, and junk must not add to the member count checked below.
  const Value contour{{"layer", " KONTUR "}, {"kind", "contour"}, {"tool_id", "T1"}, {"depth", 18}, {"junk", 1}};
  const Value edge{{"layer", "BOK"}, {"kind", "edge_drill"}, {"tool_id", "D5"}, {"depth", 10}, {"cut_side", "x"}};
  const Value m =
      normalize_machine(with_tools_and_templates(Value::array({contour, edge, with(contour, {{"layer", "kontur"}})})));
  EXPECT_EQ(m["templates"][0]["layer"], "KONTUR");
  EXPECT_EQ(m["templates"][0].size(), 24u);  // layer, kind, tool_id, depth and the 20 strategy members
  // Edge drilling carries no strategy members, so the cut_side given in the input disappears
  // without an error.
  EXPECT_EQ(m["templates"][1].dump(), R"({"layer":"BOK","kind":"edge_drill","tool_id":"D5","depth":10.0})");
  EXPECT_EQ(m["templates"].size(), 3u);  // layers differing in case are distinct
  // Normalising a second time must change nothing, so a stored profile can be loaded and
  // normalised again.
  EXPECT_EQ(normalize_machine(m).dump(), m.dump());

  // 500 templates is the largest list accepted. Each gets its own layer name, as a repeated one
  // would be refused for another reason.
  Value five_hundred = Value::array();
  for (int i = 0; i < 500; ++i) five_hundred.push_back(with(contour, {{"layer", "L" + std::to_string(i)}}));
  EXPECT_NO_THROW(normalize_machine(with_tools_and_templates(five_hundred)));
  five_hundred.push_back(with(contour, {{"layer", "L500"}}));

  // The second cutter and the corner sharpening belong to pockets, so their cases start from this
  // template.
  const Value pocket{{"layer", "KIESZEN"}, {"kind", "pocket"}, {"tool_id", "T1"}, {"depth", 5}};
  // Also the answer to templates that are an object or null. An absent member gives an empty list,
  // but an explicit null is refused.
  const std::string too_many = "Zbyt wiele szablonów warstw.";
  // Layers are compared after trimming: " KONTUR " and "KONTUR  " are the same layer, while
  // "kontur" is a different one.
  const std::string bad = "Szablon: warstwa musi być unikalna, obróbka i narzędzie prawidłowe.";
  // The tool exists but its kind does not suit the work: a contour refuses the drill D5 and the
  // V-bit V, and both kinds of drilling refuse the mill T1.
  const std::string mismatch = "Szablon ma narzędzie niezgodne z rodzajem obróbki.";
  // A second cutter must be a mill and a corner tool a V-bit, so D5 and T2 fail in those roles.
  // The last case names a valid second mill and is refused because its template is a contour.
  const std::pair<Value, std::string> cases[] = {
      {with_tools_and_templates(five_hundred), too_many},
      {with_tools_and_templates(Value::object()), too_many},
      {with_tools_and_templates(nullptr), too_many},
      {with_tools_and_templates(Value::array({1})), "Nieprawidłowy szablon warstwy."},
      {with_tools_and_templates(Value::array({contour, with(contour, {{"layer", "KONTUR  "}})})), bad},
      {with_tools_and_templates(Value::array({with(contour, {{"tool_id", "T9"}})})), bad},
      {with_tools_and_templates(Value::array({with(contour, {{"kind", "saw"}})})), bad},
      {with_tools_and_templates(Value::array({with(contour, {{"tool_id", Value::array()}})})), bad},
      {with_tools_and_templates(Value::array({without(contour, "depth")})), "Głębokość szablonu: wpisz liczbę."},
      {with_tools_and_templates(Value::array({with(contour, {{"kind", "drill"}})})), mismatch},
      {with_tools_and_templates(Value::array({with(contour, {{"tool_id", "D5"}})})), mismatch},
      {with_tools_and_templates(Value::array({with(contour, {{"tool_id", "V"}})})), mismatch},
      {with_tools_and_templates(Value::array({with(edge, {{"tool_id", "T1"}})})), mismatch},
      {with_tools_and_templates(Value::array({with(pocket, {{"use_second_tool", true}})})),
       "Szablon dwóch frezów wymaga drugiego frezu z bazy."},
      {with_tools_and_templates(Value::array({with(pocket, {{"use_second_tool", true}, {"secondary_tool_id", "D5"}})})),
       "Szablon dwóch frezów wymaga drugiego frezu z bazy."},
      {with_tools_and_templates(Value::array({with(pocket, {{"corner_sharpen", true}, {"corner_tool_id", "T2"}})})),
       "Wyostrzanie narożników wymaga frezu kątowego z bazy."},
      {with_tools_and_templates(
           Value::array({with(contour, {{"use_second_tool", true}, {"secondary_tool_id", "T2"}})})),
       "Drugi frez i wyostrzanie narożników dotyczą kieszeni."},
  };
  for (const auto& [in, message] : cases) {
    EXPECT_EQ(error_of([&, &in = in] { normalize_machine(in); }), message) << in["templates"].dump().substr(0, 150);
  }
  // Both options may be used on one pocket when each names a tool of the right kind: the mill T2
  // and the V-bit V.
  EXPECT_NO_THROW(normalize_machine(with_tools_and_templates(Value::array({with(
      pocket,
      {{"use_second_tool", true}, {"secondary_tool_id", "T2"}, {"corner_sharpen", true}, {"corner_tool_id", "V"}})}))));
}

}  // namespace
}  // namespace zv::cam
