/*
 * Checks how a layer name is read as an operation, a depth and a diameter. Each table row runs
 * through one parameterized body, which asks the three single-value functions and then the
 * combined one, so a row also fails when these disagree. The plain tests after the tables cover
 * the normalized text, the palette triple and numbers too large for a double.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "zelvaro/parts/dxf_parser.h"

namespace zv::parts {
namespace {

// An empty optional means the name must yield no value, which is not the same as zero: "FREZ_0MM"
// expects a depth of 0. Depth comes before diameter, so "35_13MM" is written as 13, 35.
struct LayerCase {
  const char* layer;
  const char* operation;
  std::optional<double> depth;
  std::optional<double> diameter;
};

// GoogleTest finds this through the argument's namespace and prints the layer name for a failing
// row instead of the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const LayerCase& c) { return os << '"' << c.layer << '"'; }

constexpr std::nullopt_t none = std::nullopt;

class LayerRules : public ::testing::TestWithParam<LayerCase> {};

TEST_P(LayerRules, GiveOperationDepthAndDiameter) {
  const LayerCase& c = GetParam();
  EXPECT_EQ(op_from_layer(c.layer), c.operation);
  EXPECT_EQ(depth_from_layer(c.layer), c.depth);
  EXPECT_EQ(diameter_from_layer(c.layer), c.diameter);
  EXPECT_EQ(layer_machining(c.layer), (LayerMachining{c.depth, c.operation, c.diameter}));
}

// The worked examples of the rules, in their order.
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, LayerRules,
    ::testing::Values(LayerCase{"35_13MM", "pocket", 13, 35}, LayerCase{"8,5-12 mm", "pocket", 12, 8.5},
                      LayerCase{"35 13 MM", "pocket", 13, 35}, LayerCase{"FREZOWANIE_6MM", "inside", 6, none},
                      LayerCase{"frez 6mm", "inside", 6, none}, LayerCase{"kieszeń 10mm", "pocket", 10, none},
                      LayerCase{"HDF_3MM", "slot", 3, none}, LayerCase{"ROWEK_HDF_3,5MM", "slot", 3.5, none},
                      LayerCase{"FREZ_HDF3MM", "slot", 3, none}, LayerCase{"ZEWN_FREZ_6MM", "inside", 6, none},
                      LayerCase{"IGNORE_KIESZEN_5MM", "pocket", 5, none}, LayerCase{"KONTUR_D6_Z18", "auto", 18, none},
                      LayerCase{"D8_Z12MM", "auto", 12, none}, LayerCase{"OBRYS", "outside", none, none},
                      LayerCase{"OBRYS_Z18", "outside", 18, none}, LayerCase{"POMIN_Z5", "ignore", 5, none},
                      LayerCase{"OTWOR_D5_Z12", "pocket", 12, none}, LayerCase{"OTWOR_35_13MM", "pocket", none, none},
                      LayerCase{"FREZ6", "inside", 6, none}, LayerCase{"głęb 8", "auto", 8, none},
                      LayerCase{"GLEB_7,5", "auto", 7.5, none}, LayerCase{"DEPTH-4.5", "auto", 4.5, none},
                      LayerCase{"POCKET_OUTSIDE", "outside", none, none},
                      LayerCase{"OBRYS_FREZ", "outside", none, none}, LayerCase{"ZEWNĘTRZNY", "outside", none, none},
                      LayerCase{"WEWNĘTRZNY", "inside", none, none}, LayerCase{"0", "auto", none, none}));

INSTANTIATE_TEST_SUITE_P(EdgeCases, LayerRules,
                         ::testing::Values(
                             // Numbers need digits on both sides of the point, and the size needs its MM.
                             LayerCase{"8_12", "auto", none, none}, LayerCase{"8._12MM", "auto", none, none},
                             // The size pattern covers the whole name.
                             LayerCase{"35_13MMX", "auto", none, none}, LayerCase{"X35_13MM", "auto", none, none},
                             LayerCase{"  35_13MM\t", "pocket", 13, 35},
                             // Exactly one separator between the two sizes; a blank may serve as it.
                             LayerCase{"35__13MM", "auto", none, none}, LayerCase{"35 _ 13MM", "pocket", 13, 35},
                             LayerCase{"35\t 13MM", "pocket", 13, 35}, LayerCase{"35\t13MM", "auto", none, none},
                             // White space is Unicode white space (no-break space, ideographic space).
                             LayerCase{"35_\u00A013MM", "pocket", 13, 35},
                             LayerCase{"FREZ\u3000 6 MM", "inside", 6, none},
                             // Depth pattern: at most one separator, leftmost match, Z at the end of a word.
                             LayerCase{"Z  12", "auto", none, none}, LayerCase{"Z 12", "auto", 12, none},
                             LayerCase{"Z5_Z9", "auto", 5, none}, LayerCase{"FREZ_0MM", "inside", 0, none},
                             // Keywords are tested on the upper-cased name, Polish letters included.
                             LayerCase{"POMIN", "ignore", none, none}, LayerCase{"pomiń", "auto", none, none},
                             LayerCase{"KIESZEŃ_Z4", "pocket", 4, none}, LayerCase{"otwór", "pocket", none, none},
                             LayerCase{"LEDGE", "slot", none, none},
                             // Word pattern before keywords, even when the name also says IGNORE or OBRYS.
                             LayerCase{"OBRYS_ROWEK 4mm", "slot", 4, none}, LayerCase{"", "auto", none, none}));

TEST(LayerRulesNormalize, UpperCasesReplacesCommasAndStripsUnicodeSpace) {
  EXPECT_EQ(normalize_layer("  kieszeń 3,5mm "), "KIESZEŃ 3.5MM");
  EXPECT_EQ(normalize_layer("\u00A0łódź\u2003"), "ŁÓDŹ");
  // Upper-casing can lengthen the text, here from six letters to seven, so it can't be done letter
  // by letter in place.
  EXPECT_EQ(normalize_layer("straße"), "STRASSE");
}

// The triple runs diameter, depth, operation, unlike the rows above.
TEST(LayerRulesPalette, SizeAndWordPatternsAsATriple) {
  EXPECT_EQ(palette_layer_params("8,5-12 mm"), (LayerParams{8.5, 12, "pocket"}));
  EXPECT_EQ(palette_layer_params("ROWEK_HDF_3,5MM"), (LayerParams{none, 3.5, "slot"}));
  // The full rules read outside and 18 from this name, but the palette must return the default
  // triple, since neither of its two patterns matches.
  EXPECT_EQ(palette_layer_params("OBRYS_Z18"), (LayerParams{}));
}

TEST(LayerRulesNumbers, NumbersTooLongToBeFiniteGiveNoValue) {
  // 400 nines are about 1e400, beyond the largest double of roughly 1.8e308.
  const std::string digits(400, '9');
  // The names put the long number in the Z depth, the word pattern and the first size in turn.
  // Either no value or a finite one passes; infinity and NaN fail.
  for (const std::string& layer : {"Z" + digits, "FREZ " + digits + "MM", digits + "_5MM"}) {
    const auto depth = depth_from_layer(layer);
    EXPECT_TRUE(!depth || std::isfinite(*depth)) << layer.substr(0, 8);
    const auto diameter = diameter_from_layer(layer);
    EXPECT_TRUE(!diameter || std::isfinite(*diameter)) << layer.substr(0, 8);
  }
}

}  // namespace
}  // namespace zv::parts
