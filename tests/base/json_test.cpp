#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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
  struct Case { const char* text; bool want; } cases[] = {
      {"null", false}, {"false", false}, {"0", false}, {"0.0", false}, {"\"\"", false}, {"[]", false},
      {"{}", false}, {"1", true}, {"\"0\"", true}, {"[0]", true}, {"-0.5", true},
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
