// The project document: structure, limits, identifiers, outlines, bandings, edge drills and sequences.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cam_fixtures.h"
#include "zelvaro/cam/model.h"

namespace zv::cam {
namespace {

using fixtures::element;
using fixtures::error_of;
using fixtures::plate;
using fixtures::project;
using Value = zv::json::Value;

// The plate is called pl, so an element with the id pl collides with it; the identifier test uses
// that.
Value one_element(Value el) { return project(Value::array({plate("pl", Value::array({std::move(el)}))})); }

// Gives the refusal message for one element, or an empty string when the project is accepted,
// which the edge drill test compares against.
std::string error_for_element(const Value& el) {
  return error_of([&] { normalize_project(one_element(el)); });
}

// Feeds in one document with an extra closing point, a wrong width and unknown keys, and pins the
// exact form that comes out. junk, saved and groups vanish from the key lists, the closing point
// is gone, and the size is taken from the outline: 600 × 400.
TEST(CamProject, NormalisesAFullDocumentInKeyOrder) {
  Value el = element("e1");
  el["outline"] = Value::array({{0, 0}, {600, 0}, {600, 400}, {0, 400}, {0, 0}});
  el["width"] = 1;  // derived, input ignored
  el["junk"] = "x";
  el["operations"] = Value::array({fixtures::drill("d1", 10, 20)});
  Value pl = plate("pl", Value::array({el}));
  pl["saved"] = true;
  pl["groups"] = Value::array();
  Value raw = project(Value::array({pl}));
  raw["revision"] = 3.0;
  raw["view"] = Value::object();
  const Value raw_copy = raw;

  const Value p = normalize_project(raw);
  EXPECT_EQ(raw, raw_copy);
  // 3.0 and 3 compare equal in JSON, so the integer kind is checked apart from the value.
  EXPECT_TRUE(p["revision"].is_number_integer());
  EXPECT_EQ(p["revision"], 3);
  const Value& out_plate = p["plates"][0];
  const Value& e = out_plate["elements"][0];
  std::string plate_keys;
  for (auto it = out_plate.begin(); it != out_plate.end(); ++it) plate_keys += it.key() + ",";
  EXPECT_EQ(plate_keys,
            "id,name,width,height,thickness,material,source,elements,grain,operation_order_mode,saved_fingerprint,"
            "approved_at,");
  std::string element_keys;
  for (auto it = e.begin(); it != e.end(); ++it) element_keys += it.key() + ",";
  EXPECT_EQ(element_keys,
            "id,name,x,y,rotation,outline,operations,technology_note,combined_children,width,height,final_width,"
            "final_height,manual_cut_kerf,edge_banding,");
  EXPECT_EQ(e["outline"].size(), 4u);
  EXPECT_EQ(e["width"].dump(), "600.0");
  EXPECT_EQ(e["height"].dump(), "400.0");
  EXPECT_EQ(e["final_width"].dump(), "600.0");
  EXPECT_EQ(e["edge_banding"].dump(), R"({"left":0.0,"right":0.0,"bottom":0.0,"top":0.0})");
  EXPECT_EQ(out_plate["grain"], true);
  EXPECT_EQ(out_plate["operation_order_mode"], "automatic");
  EXPECT_EQ(out_plate["source"], "");

  // The result shares nothing with the argument, and a second pass changes nothing.
  Value changed = p;
  changed["plates"][0]["elements"][0]["outline"][0][0] = 5;
  EXPECT_EQ(raw, raw_copy);
  EXPECT_EQ(normalize_project(p).dump(), p.dump());
}

// Removing just one repeated closing point would leave 5 outline points and let the second pass
// remove another, so the result would not be stable. All of them have to go at once: 6 outline
// points become 4, and 6 pocket points become 3.
TEST(CamProject, SecondPassIsStableForRepeatedClosingPoints) {
  Value el = element("e1");
  el["outline"] = Value::array({{0, 0}, {600, 0}, {600, 400}, {0, 400}, {0, 0}, {0, 0}});
  el["operations"] =
      Value::array({Value{{"id", "p1"},
                          {"kind", "pocket"},
                          {"depth", 5},
                          {"points", Value::array({{10, 10}, {50, 10}, {50, 50}, {10, 10}, {10, 10}, {10, 10}})}}});
  const Value once = normalize_project(one_element(el));
  EXPECT_EQ(once["plates"][0]["elements"][0]["outline"].size(), 4u);
  EXPECT_EQ(once["plates"][0]["elements"][0]["operations"][0]["points"].size(), 3u);
  EXPECT_EQ(normalize_project(once).dump(), once.dump());
}

// A document that is not an object, a wrong version and a missing version share one message.
// Missing plates, plates of the wrong type and too many plates share another, so those rows show
// that a refusal happens, not which of the causes it was.
TEST(CamProject, DocumentLevelRules) {
  Value v2 = project();
  v2["schema_version"] = 2;
  Value no_version = project();
  no_version.erase("schema_version");
  Value fractional = project();
  fractional["revision"] = 2.5;
  Value plates_missing = project();
  plates_missing.erase("plates");
  Value plates_map = project();
  plates_map["plates"] = Value::object();
  Value too_many = project();
  // 101 is one over the limit; the ids differ, so the duplicate check cannot be what refuses the
  // document.
  for (int i = 0; i < 101; ++i) too_many["plates"].push_back(plate("pl" + std::to_string(i)));
  Value bad_plate = project(Value::array({5}));
  Value bad_mode = project(Value::array({plate("pl")}));
  bad_mode["plates"][0]["operation_order_mode"] = "random";
  Value no_elements = project(Value::array({plate("pl")}));
  no_elements["plates"][0].erase("elements");
  Value bad_element = project(Value::array({plate("pl", Value::array({"x"}))}));
  const std::string plate_limit = "Projekt może mieć maks. 100 płyt.";
  const std::pair<Value, std::string> cases[] = {
      {Value::array(), "Nieobsługiwana wersja projektu CAM."},
      {v2, "Nieobsługiwana wersja projektu CAM."},
      {no_version, "Nieobsługiwana wersja projektu CAM."},
      {fractional, "Wersja projektu musi być całkowita."},
      {plates_missing, plate_limit},
      {plates_map, plate_limit},
      {too_many, plate_limit},
      {bad_plate, "Nieprawidłowa płyta."},
      {bad_mode, "Kolejność obróbek: wybierz tryb automatyczny albo ręczny."},
      {no_elements, "Płyta może mieć maks. 500 elementów."},
      {bad_element, "Nieprawidłowy element."},
  };
  for (const auto& [in, message] : cases) {
    EXPECT_EQ(error_of([&, &in = in] { normalize_project(in); }), message) << in.dump().substr(0, 100);
  }
  Value hundred = project();
  for (int i = 0; i < 100; ++i) hundred["plates"].push_back(plate("pl" + std::to_string(i)));
  EXPECT_EQ(normalize_project(hundred)["plates"].size(), 100u);
  Value no_revision = project();
  no_revision.erase("revision");
  EXPECT_EQ(normalize_project(no_revision)["revision"], 0);
  Value manual = project(Value::array({plate("pl")}));
  manual["plates"][0]["operation_order_mode"] = "manual";
  manual["plates"][0]["source"] = nullptr;  // printed form, kept as such
  // A fingerprint longer than 64 characters is cut to 64 and not refused, unlike an operation
  // order mode outside the known ones.
  manual["plates"][0]["saved_fingerprint"] = std::string(70, 'f');
  const Value m = normalize_project(manual);
  EXPECT_EQ(m["plates"][0]["operation_order_mode"], "manual");
  EXPECT_EQ(m["plates"][0]["source"], "None");
  EXPECT_EQ(m["plates"][0]["saved_fingerprint"], std::string(64, 'f'));
}

// The 500 elements are equal but for their ids and so lie on top of each other. normalize_project
// accepts that, as overlaps are found by check_plate.
TEST(CamProject, ElementLimitCountsBeforeReading) {
  Value elements = Value::array();
  for (int i = 0; i < 500; ++i) elements.push_back(element("e" + std::to_string(i), 10, 10));
  Value p = project(Value::array({plate("pl", elements)}));
  EXPECT_EQ(normalize_project(p)["plates"][0]["elements"].size(), 500u);
  p["plates"][0]["elements"].push_back(element("e500", 10, 10));
  EXPECT_EQ(error_of([&] { normalize_project(p); }), "Płyta może mieć maks. 500 elementów.");
}

// One set covers project, plates, elements and operations. The two drills named d sit on different
// plates and still collide, and an element may not reuse the id of the project or its plate, nor
// an operation the id of its own element.
TEST(CamProject, IdentifiersAreUniqueAcrossTheProject) {
  const std::string dup = "Powtórzony identyfikator w projekcie.";
  Value ops_twice = project(
      Value::array({plate("a", Value::array({element("e1", 600, 400, Value::array({fixtures::drill("d", 1, 1)}))})),
                    plate("b", Value::array({element("e2", 600, 400, Value::array({fixtures::drill("d", 1, 1)}))}))}));
  EXPECT_EQ(error_of([&] { normalize_project(ops_twice); }), dup);
  EXPECT_EQ(error_for_element(element("proj")), dup);
  EXPECT_EQ(error_for_element(element("pl")), dup);
  EXPECT_EQ(error_for_element(element("e1", 600, 400, Value::array({fixtures::drill("e1", 1, 1)}))), dup);
  // machine_id takes no part in the set.
  EXPECT_NO_THROW(normalize_project(one_element(element("machine-default"))));
}

// Rows made with el set one or two keys on a valid element. Some rows pin which rule comes first:
// a rotation of 300 is reported as out of range, while 45 is in range and fails for not being a
// quarter turn.
TEST(CamProject, ElementRules) {
  const auto el = [](const Value& extra) {
    Value e = element("e1");
    for (auto& [k, v] : extra.items()) e[k] = v;
    return e;
  };
  Value no_ops = element("e1");
  no_ops.erase("operations");
  // The outline rows cover three ways to have no usable shape: edges that cross, points on one
  // line, and an area of 0.05 × 0.1 = 0.005, which counts as zero. For bandings, 15 + 15 on a
  // width of 30 leaves nothing and is refused.
  const std::pair<Value, std::string> cases[] = {
      {no_ops, "Brak listy obróbek."},
      {el({{"operations", Value::object()}}), "Brak listy obróbek."},
      {el({{"rotation", 45}}), "Obrót elementu: 0, 90, 180 lub 270 stopni."},
      {el({{"rotation", 300}}), "Obrót: dozwolony zakres 0\u2013270."},
      {el({{"rotation", -90}}), "Obrót: dozwolony zakres 0\u2013270."},
      {el({{"rotation", nullptr}}), "Obrót: wpisz liczbę."},
      {el({{"outline", Value::array({{5, 0}, {605, 0}, {605, 400}, {5, 400}})}}),
       "Obrys lokalny musi zaczynać się od X=0, Y=0."},
      {el({{"outline", Value::array({{0, 0}, {600, 400}, {600, 0}, {0, 400}})}}),
       "Bok e1: obrys przecina się lub ma zerową powierzchnię."},
      {el({{"outline", Value::array({{0, 0}, {600, 0}, {1200, 0}})}}),
       "Bok e1: obrys przecina się lub ma zerową powierzchnię."},
      {el({{"outline", Value::array({{0, 0}, {0.05, 0}, {0.05, 0.1}, {0, 0.1}})}}),
       "Bok e1: obrys przecina się lub ma zerową powierzchnię."},
      {el({{"final_width", 600.01}}), "Bok e1: wymiar docelowy nie może być większy od formatki technologicznej."},
      {el({{"final_height", 0.05}}), "Docelowa długość elementu: dozwolony zakres 0.1\u2013100000."},
      {el({{"combined_children", Value::object()}}), "Nieprawidłowy rozkrój formatki zbiorczej."},
      {el({{"combined_children", Value::array({1})}}), "Nieprawidłowy element formatki zbiorczej."},
      {el({{"combined_children", Value::array({Value{{"name", "A"}, {"width", 10}}})}}),
       "Długość elementu składowego: wpisz liczbę."},
      {el({{"manual_cut_kerf", 31}}), "Rzaz piły: dozwolony zakres 0\u201330."},
      {el({{"edge_banding", Value::array()}}), "Nieprawidłowe ustawienia obrzeża."},
      {el({{"edge_banding", Value{{"left", 25}}}}), "Obrzeże left: dozwolony zakres 0\u201320."},
      {el({{"outline", fixtures::rect(30, 400)}, {"edge_banding", Value{{"left", 15}, {"right", 15}}}}),
       "Bok e1: obrzeża są większe niż element."},
      {el({{"outline", fixtures::rect(600, 30)}, {"edge_banding", Value{{"top", 20}, {"bottom", 10}}}}),
       "Bok e1: obrzeża są większe niż element."},
      {el({{"name", " "}}), "Nazwa elementu: wymagany tekst (maks. 180 znaków)."},
      {el({{"x", -1}}), "Pozycja X: dozwolony zakres 0\u2013100000."},
  };
  for (const auto& [in, message] : cases) EXPECT_EQ(error_for_element(in), message) << in.dump().substr(0, 120);

  // The return type is deduced as a value, so the element is copied out before the temporary
  // project is destroyed.
  const auto normalised = [](const Value& e) { return normalize_project(one_element(e))["plates"][0]["elements"][0]; };
  EXPECT_EQ(normalised(el({{"rotation", 90}}))["rotation"].dump(), "90.0");
  // The final width may exceed the 600 outline by a small tolerance: 0.0005 passes, 0.01 is
  // refused above. The value is kept as given and not pulled back to 600.
  EXPECT_EQ(normalised(el({{"final_width", 600.0005}}))["final_width"], 600.0005);
  // 15 + 14.9 leaves 0.1 of the 30 mm width and passes, and the unknown key x is dropped from the
  // banding.
  const Value banded = normalised(
      el({{"outline", fixtures::rect(30, 400)}, {"edge_banding", Value{{"left", 15}, {"right", 14.9}, {"x", 1}}}}));
  EXPECT_EQ(banded["edge_banding"].dump(), R"({"left":15.0,"right":14.9,"bottom":0.0,"top":0.0})");
  Value children = Value::array();
  // 200 children are the most allowed; the 201st, added further down, gives the same message as a
  // list of the wrong type. Offsets left out become 0.0, and a technology_note of 0 becomes an
  // empty string.
  for (int i = 0; i < 200; ++i) children.push_back(Value{{"name", "C"}, {"width", 10}, {"height", 10}});
  const Value kept = normalised(el({{"combined_children", children}, {"technology_note", 0}}));
  EXPECT_EQ(kept["combined_children"].size(), 200u);
  EXPECT_EQ(kept["combined_children"][0].dump(),
            R"({"name":"C","width":10.0,"height":10.0,"offset_x":0.0,"offset_y":0.0})");
  EXPECT_EQ(kept["technology_note"], "");
  children.push_back(children[0]);
  EXPECT_EQ(error_for_element(el({{"combined_children", children}})), "Nieprawidłowy rozkrój formatki zbiorczej.");
}

// A row puts one bad value into one field at its level, so the label in the message proves which
// field was read and catches labels swapped between neighbours. Heights are labelled as length,
// Długość, and widths as Szerokość.
TEST(CamProject, EveryFieldReportsItsOwnLabel) {
  const auto project_with = [](const char* key, const Value& v) {
    Value p = project();
    p[key] = v;
    return p;
  };
  const auto plate_with = [](const char* key, const Value& v) {
    Value p = project(Value::array({plate("pl")}));
    p["plates"][0][key] = v;
    return p;
  };
  const auto element_with = [](const char* key, const Value& v) {
    Value e = element("e1");
    e[key] = v;
    return one_element(e);
  };
  // The child is complete before the override, so the replaced key is the only thing that can be
  // refused.
  const auto child_with = [](const char* key, const Value& v) {
    Value child{{"name", "A"}, {"width", 10}, {"height", 10}};
    child[key] = v;
    Value e = element("e1");
    e["combined_children"] = Value::array({child});
    return one_element(e);
  };
  const std::string text = ": wymagany tekst (maks. 180 znaków).";
  // The upper limit of revision is 100000000, printed in the short form 1e+08, while 100000 is
  // still written out in full. Changing how numbers are formatted would change these messages.
  const std::pair<Value, std::string> cases[] = {
      {project_with("name", 5), "Nazwa projektu" + text},
      {project_with("revision", -1), "Wersja projektu: dozwolony zakres 0–1e+08."},
      {project_with("id", "a/b"), "Nieprawidłowy identyfikator obiektu."},
      {project_with("machine_id", nullptr), "Nieprawidłowy identyfikator obiektu."},
      {plate_with("name", ""), "Nazwa płyty" + text},
      {plate_with("width", 0.5), "Szerokość płyty: dozwolony zakres 1–100000."},
      {plate_with("height", "x"), "Długość płyty: wpisz liczbę."},
      {plate_with("thickness", 101), "Grubość materiału: dozwolony zakres 0.1–100."},
      {plate_with("material", Value::array()), "Materiał" + text},
      {plate_with("grain", 1), "Usłojenie płyty: oczekiwano tak/nie."},
      {element_with("y", 100001), "Pozycja Y: dozwolony zakres 0–100000."},
      {element_with("final_width", 0), "Docelowa szerokość elementu: dozwolony zakres 0.1–100000."},
      {element_with("outline", nullptr), "Obrys elementu: wymagane 3–2000 punktów."},
      {child_with("name", nullptr), "Nazwa elementu składowego" + text},
      {child_with("width", 0), "Szerokość elementu składowego: dozwolony zakres 0.1–100000."},
      {child_with("offset_x", -1), "Przesunięcie X elementu składowego: dozwolony zakres 0–100000."},
      {child_with("offset_y", true), "Przesunięcie Y elementu składowego: oczekiwano liczby, nie wartości logicznej."},
  };
  for (const auto& [in, message] : cases) {
    EXPECT_EQ(error_of([&, &in = in] { normalize_project(in); }), message) << message;
  }
}

// For an edge drill x runs along the chosen edge and y is the height within the material. Left and
// right edges are 400 long and top and bottom ones 600, so 400.5 fails on the right although it is
// less than the element's width. Both bounds are inclusive: x = 400 and y = 18 pass.
TEST(CamProject, EdgeDrillsStayWithinTheEdgeAndTheThickness) {
  const auto edge = [](const char* side, double x, double y) {
    return Value{{"id", "ed"}, {"kind", "edge_drill"}, {"depth", 10}, {"x", x},
                 {"y", y},     {"diameter", 5},        {"side", side}};
  };
  const auto check = [&](const char* side, double x, double y) {
    return error_for_element(element("e1", 600, 400, Value::array({edge(side, x, y)})));
  };
  EXPECT_EQ(check("left", 400, 9), "");
  EXPECT_EQ(check("right", 400.5, 9), "Bok e1: pozycja wiercenia boku wykracza poza długość wybranej krawędzi.");
  EXPECT_EQ(check("bottom", 600, 9), "");
  EXPECT_EQ(check("top", 600.5, 9), "Bok e1: pozycja wiercenia boku wykracza poza długość wybranej krawędzi.");
  EXPECT_EQ(check("left", 10, 18), "");
  EXPECT_EQ(check("left", 10, 18.5), "Bok e1: wysokość wiercenia boku wykracza poza grubość materiału.");
}

// An operation without a sequence gets its position in the plate, counted on through the elements.
// The explicit 7 stands in for position 2 and does not shift what follows, so the next one gets 3
// and not 8; the second plate starts again at 0.
TEST(CamProject, SequencesFollowThePlatePosition) {
  const auto two_ops = [](const std::string& prefix) {
    return Value::array({fixtures::drill(prefix + "a", 1, 1), fixtures::drill(prefix + "b", 2, 2)});
  };
  Value first = plate("p1", Value::array({element("e1", 600, 400, two_ops("x")), element("e2", 600, 400, two_ops("y")),
                                          element("e3", 600, 400, two_ops("z"))}));
  first["elements"][1]["operations"][0]["sequence"] = 7;
  Value second = plate("p2", Value::array({element("e4", 600, 400, two_ops("w"))}));
  const Value p = normalize_project(project(Value::array({first, second})));
  std::vector<int> seen;
  for (const auto& pl : p["plates"]) {
    for (const auto& e : pl["elements"]) {
      for (const auto& op : e["operations"]) seen.push_back(op["sequence"].get<int>());
    }
  }
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 7, 3, 4, 5, 0, 1}));
}

// Operations and points share one message, so each total gets its own document: the first has
// drills without points, the second only 25 operations.
TEST(CamProject, ProjectWideTotalsAreInclusive) {
  // 5000 operations: ten elements of 500 drills each.
  Value elements = Value::array();
  for (int e = 0; e < 10; ++e) {
    Value ops = Value::array();
    for (int i = 0; i < 500; ++i)
      ops.push_back(fixtures::drill("d" + std::to_string(e) + "_" + std::to_string(i), 1, 1));
    elements.push_back(element("e" + std::to_string(e), 600, 400, ops));
  }
  Value ops_doc = project(Value::array({plate("pl", elements)}));
  EXPECT_NO_THROW(normalize_project(ops_doc));
  ops_doc["plates"][0]["elements"][0]["operations"].push_back(fixtures::drill("extra", 1, 1));
  EXPECT_EQ(error_of([&] { normalize_project(ops_doc); }), "Projekt przekracza limit obróbek lub punktów geometrii.");

  // 50000 points: a 4-point outline, 24 pockets of 2000 points and one of 1996.
  const auto pocket = [](const std::string& id, int n) {
    Value pts = Value::array();
    // The points run in rows of 1000, x from 1 to 1000 at y = 1 and then on at y = 2. The last
    // point differs from the first, so none is dropped as a closing point and the count stays n.
    for (int i = 0; i < n; ++i) pts.push_back(Value::array({1 + i % 1000, 1 + i / 1000}));
    return Value{{"id", id}, {"kind", "pocket"}, {"depth", 5}, {"points", pts}};
  };
  Value ops = Value::array();
  for (int i = 0; i < 24; ++i) ops.push_back(pocket("k" + std::to_string(i), 2000));
  ops.push_back(pocket("last", 1996));
  Value pts_doc = one_element(element("e1", 1200, 400, ops));
  EXPECT_NO_THROW(normalize_project(pts_doc));
  // 4 + 24 × 2000 + 1997 = 50001. Each pocket stays within its own limit of 2000 points, so it is
  // the project total that refuses.
  pts_doc["plates"][0]["elements"][0]["operations"][24] = pocket("last", 1997);
  EXPECT_EQ(error_of([&] { normalize_project(pts_doc); }), "Projekt przekracza limit obróbek lub punktów geometrii.");
}

}  // namespace
}  // namespace zv::cam
