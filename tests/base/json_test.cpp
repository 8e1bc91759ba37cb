#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "zelvaro/json/json.h"

using zv::json::Layout;
using zv::json::Value;

TEST(Json, WriterLayoutsFollowPython) {
  Value v = zv::json::parse(R"({"b":1,"a":[1,2.0,{"x":null}],"e":{},"f":[],"s":"zażółć \"q\" \n\u0001/\u007f"})");
  EXPECT_EQ(zv::json::write(v, Layout::Pretty),
            "{\n  \"b\": 1,\n  \"a\": [\n    1,\n    2.0,\n    {\n      \"x\": null\n    }\n  ],\n  \"e\": {},\n"
            "  \"f\": [],\n  \"s\": \"zażółć \\\"q\\\" \\n\\u0001/\x7f\"\n}");
  EXPECT_EQ(zv::json::write(v["a"], Layout::OneLine), "[1, 2.0, {\"x\": null}]");
  EXPECT_EQ(zv::json::write(v["a"], Layout::Compact), "[1,2.0,{\"x\":null}]");
  Value k = zv::json::parse(R"({"b":{"z":1,"Ż":2,"a":3},"a":true})");
  EXPECT_EQ(zv::json::write(k, Layout::Canonical), R"({"a":true,"b":{"a":3,"z":1,"Ż":2}})");
  EXPECT_EQ(zv::json::write(Value(1e16)), "1e+16");
  EXPECT_EQ(zv::json::write(Value(15.0)), "15.0");
  EXPECT_THROW(zv::json::write(Value(std::nan(""))), std::invalid_argument);
}

TEST(Json, StrictParse) {
  const char* bad[] = {"\xEF\xBB\xBF{}", "{\"a\": NaN}", "[Infinity]", "{\"a\":1} x", "\"\xFF\"", "", "[1,]"};
  for (const char* t : bad) EXPECT_THROW(zv::json::parse(t), zv::json::ParseError) << t;
  std::string deep(65, '[');
  deep += std::string(65, ']');
  EXPECT_THROW(zv::json::parse(deep), zv::json::ParseError);
  std::string ok(64, '[');
  ok += std::string(64, ']');
  EXPECT_NO_THROW(zv::json::parse(ok));
  EXPECT_EQ(zv::json::parse("\"[[[[\"").get<std::string>(), "[[[[");
  Value dup = zv::json::parse(R"({"a":1,"b":2,"a":3})");
  EXPECT_EQ(zv::json::write(dup, Layout::Compact), R"({"a":3,"b":2})");
  EXPECT_TRUE(zv::json::parse("12").is_number_integer());
  EXPECT_TRUE(zv::json::parse("12.0").is_number_float());
}

TEST(Json, PyStrAndTruthiness) {
  EXPECT_EQ(zv::json::py_str(Value()), "None");
  EXPECT_EQ(zv::json::py_str(Value(true)), "True");
  EXPECT_EQ(zv::json::py_str(Value(3)), "3");
  EXPECT_EQ(zv::json::py_str(Value(3.0)), "3.0");
  EXPECT_EQ(zv::json::py_str(Value("x")), "x");
  struct Case {
    const char* text;
    bool want;
  } cases[] = {
      {"null", false}, {"false", false}, {"0", false},    {"0.0", false}, {"\"\"", false}, {"[]", false},
      {"{}", false},   {"1", true},      {"\"0\"", true}, {"[0]", true},  {"-0.5", true},
  };
  for (const auto& c : cases) EXPECT_EQ(zv::json::truthy(zv::json::parse(c.text)), c.want) << c.text;
}

TEST(Json, BoxCopiesDeeply) {
  zv::json::Box a(zv::json::parse(R"({"l":[1]})"));
  zv::json::Box b = a;
  (*b)["l"].push_back(2);
  EXPECT_EQ((*a)["l"].size(), 1u);
  EXPECT_FALSE(a == b);
}

// Objects keep insertion order through erase, re-insert and the squeeze that follows many erasures, on both
// sides of the size where the key index takes over from a scan.
TEST(Json, ObjectsKeepOrderThroughEraseAndReinsert) {
  for (int n : {5, 40, 3000}) {
    Value o = Value::object();
    for (int i = 0; i < n; ++i) o["k" + std::to_string(i)] = i;
    for (int i = 0; i < n; i += 3) EXPECT_EQ(o.erase("k" + std::to_string(i)), 1u);
    EXPECT_EQ(o.erase("missing"), 0u);
    o["k0"] = "again";  // a re-inserted key goes to the end
    std::vector<std::string> want;
    for (int i = 0; i < n; ++i) {
      if (i % 3 != 0) want.push_back("k" + std::to_string(i));
    }
    want.push_back("k0");
    std::vector<std::string> got, backwards;
    for (auto it = o.begin(); it != o.end(); ++it) got.push_back(it.key());
    for (auto it = o.end(); it != o.begin();) backwards.insert(backwards.begin(), (--it).key());
    EXPECT_EQ(got, want) << n;
    EXPECT_EQ(backwards, want) << n;
    EXPECT_EQ(o.size(), want.size());
    EXPECT_EQ(o.at("k1"), 1);
    EXPECT_FALSE(o.contains("k3"));
    EXPECT_EQ(o.find("k3"), o.end());
    // Erasing through iterators while walking returns the next member each time.
    for (auto it = o.begin(); it != o.end();) it = (it.value() == "again") ? std::next(it) : o.erase(it);
    EXPECT_EQ(zv::json::write(o, Layout::Compact), R"({"k0":"again"})") << n;
    Value copy = o;
    EXPECT_EQ(copy, o);
    copy["k0"] = 1;
    EXPECT_NE(copy, o);
  }
  Value a = zv::json::parse(R"({"x":1,"y":2})"), b = zv::json::parse(R"({"y":2,"x":1})");
  EXPECT_NE(a, b) << "member order is part of an object";
}

// Large objects used to cost a scan of every earlier key per member; building, finding and erasing are now
// linear, so two hundred thousand members stay well inside the limit even in a checked build.
TEST(Json, LargeObjectsParseFindAndEraseInLinearTime) {
  constexpr int n = 200000;
  std::string text = "{";
  for (int i = 0; i < n; ++i) text += (i ? ",\"" : "\"") + std::to_string(i) + "\":" + std::to_string(i);
  text += ",\"0\":-1}";  // a repeated key keeps its first place and takes the last value
  const auto start = std::chrono::steady_clock::now();
  Value v = zv::json::parse(text);
  ASSERT_EQ(v.size(), static_cast<std::size_t>(n));
  EXPECT_EQ(v.begin().key(), "0");
  EXPECT_EQ(v.begin().value(), -1);
  for (int i = 1; i < n; i += 7) ASSERT_EQ(v[std::to_string(i)], i);
  for (int i = 0; i < n; i += 2) v.erase(std::to_string(i));
  EXPECT_EQ(v.size(), static_cast<std::size_t>(n / 2));
  EXPECT_EQ(v.begin().key(), "1");
  EXPECT_EQ(std::prev(v.end()).key(), std::to_string(n - 1));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 20.0);
}

// The reader adds an object's members in one go and indexes them when the object closes; the result, repeated
// keys included, matches building the object member by member, and the parsed object keeps working as a map.
TEST(Json, ParsedObjectsMatchMemberByMemberBuilding) {
  auto wide = [](int n, const std::string& tail) {
    std::string t = "{";
    for (int i = 0; i < n; ++i) t += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    return t + tail + "}";
  };
  const std::string texts[] = {
      R"({})",
      R"({"a":1,"a":2,"a":{"x":1}})",
      R"({"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"a":9,"i":10})",  // repeated around the scan size
      R"([{"x":1,"y":{"z":[1,{"z":2,"z":3}]},"x":[]},{"x":2}])",
      wide(40, R"(,"k3":"again","k39":null,"k0":{"k0":1,"k0":2})"),
      wide(3000, R"(,"k2999":-1,"k1":-2)"),
  };
  for (const auto& text : texts) {
    const Value parsed = zv::json::parse(text);
    const Value built = Value::parse(text);  // the library's own reader assigns member by member
    EXPECT_EQ(zv::json::write(parsed, Layout::Compact), zv::json::write(built, Layout::Compact)) << text;
    if (!parsed.is_object()) continue;
    Value changed = parsed;
    for (const auto& [key, value] : built.items()) {
      ASSERT_EQ(changed.at(key), value) << key;
      changed.erase(key);
      EXPECT_FALSE(changed.contains(key)) << key;
    }
    EXPECT_TRUE(changed.empty());
    changed["new"] = 1;
    EXPECT_EQ(zv::json::write(changed, Layout::Compact), R"({"new":1})");
  }
}

// A long run of random inserts, overwrites, erasures and copies, checked against a plain ordered list: the
// object must agree on order, size and every lookup while the index is rebuilt, holes pile up and are squeezed
// out, at sizes from a scan to many thousands of members.
TEST(Json, ObjectsAgreeWithAPlainListThroughRandomChurn) {
  std::mt19937 rng(12);
  for (int keys : {6, 60, 2000}) {
    Value o = Value::object();
    std::vector<std::pair<std::string, int>> model;
    auto model_find = [&](const std::string& k) {
      return std::find_if(model.begin(), model.end(), [&](const auto& m) { return m.first == k; });
    };
    auto check = [&](const Value& v, int step) {
      ASSERT_EQ(v.size(), model.size()) << keys << " step " << step;
      auto m = model.begin();
      for (auto it = v.begin(); it != v.end(); ++it, ++m) {
        ASSERT_EQ(it.key(), m->first) << keys << " step " << step;
        ASSERT_EQ(it.value(), m->second) << keys << " step " << step;
      }
    };
    for (int step = 0; step < 20000; ++step) {
      const std::string k = "key-" + std::to_string(rng() % keys);
      const auto m = model_find(k);
      switch (rng() % 8) {
        case 0:
        case 1:
        case 2:  // insert or overwrite: a new key goes last, an existing one keeps its place
          o[k] = step;
          if (m == model.end())
            model.emplace_back(k, step);
          else
            m->second = step;
          break;
        case 3:
        case 4:
        case 5:
          ASSERT_EQ(o.erase(k), m == model.end() ? 0u : 1u) << k;
          if (m != model.end()) model.erase(m);
          break;
        case 6:  // erase through an iterator, which names the next member
          if (m != model.end()) {
            const auto next = o.erase(o.find(k));
            const auto after = model.erase(m);
            if (after == model.end()) {
              ASSERT_EQ(next, o.end());
            } else {
              ASSERT_EQ(next.key(), after->first);
            }
          }
          break;
        default:
          ASSERT_EQ(o.contains(k), m != model.end()) << k;
          if (m != model.end()) {
            ASSERT_EQ(o.at(k), m->second) << k;
          }
      }
      if (step % 1999 == 0) {
        check(o, step);
        const Value copy = o;  // copies with and without holes
        check(copy, step);
        for (const auto& [mk, mv] : model) ASSERT_EQ(copy.at(mk), mv);
      }
    }
    check(o, -1);
    for (const auto& [mk, mv] : model) ASSERT_EQ(o.at(mk), mv) << mk;
  }
}

// A number beyond a double fails a strict parse; the keeping parse marks it and reads the rest of the text.
TEST(Json, OutOfRangeNumbersCanBeKeptAsMarkers) {
  const std::string text = R"({"a":[1e400,-2E+309,"1e400",1e-400,12.5],"b":)" + std::string(400, '9') + "}";
  EXPECT_THROW(zv::json::parse(text), zv::json::ParseError);
  Value v = zv::json::parse_keeping_out_of_range(text);
  EXPECT_EQ(zv::json::out_of_range_number(v["a"][0]), "1e400");
  EXPECT_EQ(zv::json::out_of_range_number(v["a"][1]), "-2E+309");
  EXPECT_EQ(v["a"][2], "1e400") << "a string is no number";
  EXPECT_EQ(v["a"][3], 0.0) << "an underflow reads as zero, as in a strict parse";
  EXPECT_EQ(v["a"][4], 12.5);
  EXPECT_EQ(zv::json::out_of_range_number(v["b"]), std::string(400, '9'));
  EXPECT_TRUE(zv::json::holds_out_of_range_number(v));
  EXPECT_FALSE(zv::json::holds_out_of_range_number(v["a"][4]));
  EXPECT_FALSE(zv::json::out_of_range_number(Value("x")).has_value());
  EXPECT_THROW(zv::json::parse_keeping_out_of_range("[1e400,]"), zv::json::ParseError);
}
