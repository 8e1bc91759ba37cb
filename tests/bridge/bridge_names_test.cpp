// File names from listed values and the polling interval read from the configuration.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <zelvaro/bridge/bridge.h>

namespace zv::bridge {
namespace {

using json::Value;

TEST(SafeName, CleansListedValuesIntoOneFolderOrFileName) {
  struct Case {
    Value in;
    std::string out;
  };
  const Case cases[] = {
      {"2024/15", "2024_15"},
      {" ..Szafka: lewa?.nc", "Szafka_ lewa_.nc"},
      {"<>:\"/\\|?* ._", "bez_nazwy"},
      {"Półka górna.nc", "Półka górna.nc"},
      {"a\x01\x02"
       "b",
       "a_b"},
      {"../../etc/passwd", "etc_passwd"},
      {"..", "bez_nazwy"},
      {Value(), "bez_nazwy"},
      {"", "bez_nazwy"},
      {42, "42"},
      {"x.y.nc", "x.y.nc"},
      // Device names of Windows get the file name the labels give them, on every system.
      {"CON.nc", "CON_.nc"},
      {"nul", "nul_"},
      {"Lpt3.tap", "Lpt3_.tap"},
      {"COM10.nc", "COM10.nc"},
      {"CONSOLA.nc", "CONSOLA.nc"},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_name(c.in), c.out) << c.in.dump();
}

TEST(SafeName, LongNamesAreCutKeepingTheExtension) {
  std::string stem;
  for (int i = 0; i < 150; ++i) stem += "ż";  // 2 bytes each
  const std::string out = safe_name(Value(stem + ".nc"));
  EXPECT_LE(out.size(), 200u);
  EXPECT_EQ(out.substr(out.size() - 3), ".nc");
  EXPECT_EQ(out.substr(0, 4), "żż");
  // the cut stays on a character boundary
  EXPECT_EQ((out.size() - 3) % 2, 0u);
  EXPECT_EQ(safe_name(Value(std::string(200, 'a'))), std::string(200, 'a'));
}

TEST(PollInterval, ConfigurationValuesGiveThePause) {
  struct Case {
    Value raw;
    long long seconds;
  };
  const Case cases[] = {
      {Value(), 30}, {0, 30},      {false, 30}, {"", 30},  {5, 10},   {-5, 10},   {10, 10},   {45, 45},
      {"15", 15},    {" 20 ", 20}, {12.7, 12},  {"0", 10}, {0.5, 10}, {true, 10}, {"-3", 10},
  };
  for (const auto& c : cases) EXPECT_EQ(poll_interval(c.raw), c.seconds) << c.raw.dump();
  for (const Value& bad : {Value("abc"), Value("1.5"), Value::array({1}), Value::object({{"a", 1}})}) {
    EXPECT_THROW(poll_interval(bad), std::invalid_argument) << bad.dump();
  }
}

}  // namespace
}  // namespace zv::bridge
