/*
 * Tests the lower layer of the import: read_entities splits DXF text into lines, pairs them as
 * code and value, checks the units and returns the records of the ENTITIES section, which
 * group_value and coordinate then query. layer_params reads diameter and depth from a layer name.
 * Most texts are built from kHeader and with_entities(), which form a minimal valid frame around
 * the records under test. Several tests put two faults in one text to fix which of them is
 * reported.
 */
#include "zelvaro/cam/dxf_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cam_fixtures.h"
#include "zelvaro/cam/errors.h"

namespace zv::cam {
namespace {

using detail::coordinate;
using detail::group_value;
using detail::layer_params;
using detail::read_entities;
using fixtures::error_of;

// The value 4 of $INSUNITS stands for millimetres, the only unit the reader accepts.
const std::string kHeader = "0\nSECTION\n2\nHEADER\n9\n$INSUNITS\n70\n4\n0\nENDSEC\n";

// The body has to consist of whole pairs, each line ended by a break, or the lines after it would
// pair up wrongly.
std::string with_entities(const std::string& body) {
  return kHeader + "0\nSECTION\n2\nENTITIES\n" + body + "0\nENDSEC\n0\nEOF\n";
}

TEST(DxfReader, ReadsEntitiesOfTheFirstSectionOnly) {
  // The pair before the first 0 record belongs to no entity and is ignored. The second ENTITIES
  // section is not read, so its CIRCLE is missing from the three results.
  const std::string text = kHeader + "0\nSECTION\n2\nENTITIES\n5\nskipped\n0\nline\n8\nA\n10\n1\n10\n2\n" +
                           "0\nVERTEX\n0\nSEQEND\n0\nENDSEC\n0\nSECTION\n2\nENTITIES\n0\nCIRCLE\n0\nENDSEC\n";
  const auto entities = read_entities(text);
  ASSERT_EQ(entities.size(), 3u);
  EXPECT_EQ(entities[0].type, "line");
  // A repeated code keeps each of its values in file order, which the vertex lists of a light
  // polyline depend on.
  EXPECT_EQ(entities[0].pairs, (std::vector<DxfPair>{{8, "A"}, {10, "1"}, {10, "2"}}));
  EXPECT_EQ(entities[1].type, "VERTEX");
  EXPECT_TRUE(entities[1].pairs.empty());
  EXPECT_EQ(entities[2].type, "SEQEND");
}

TEST(DxfReader, LineBreaksAndTrimming) {
  // The code is padded with spaces and the value with a tab and a no-break space; both are
  // trimmed.
  const std::string lf = with_entities("0\nLINE\n 10 \n\t5.5\u00a0\n");
  std::string crlf;
  for (char c : lf) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  EXPECT_EQ(read_entities(crlf)[0].pairs, read_entities(lf)[0].pairs);
  EXPECT_EQ(read_entities(lf)[0].pairs, (std::vector<DxfPair>{{10, "5.5"}}));
  // Unicode separators count as line breaks as well.
  std::string mixed = lf;
  // One break becomes U+2028 and the other a vertical tab, each of which must end a line for the
  // pairing to hold.
  mixed.replace(mixed.find("0\nLINE\n"), 7, "0\u2028LINE\x0b");
  EXPECT_EQ(read_entities(mixed)[0].type, "LINE");
  // An empty line after the last break makes the count odd.
  EXPECT_EQ(error_of([&] { read_entities(lf + "\n"); }), "Nieprawidłowy DXF: brak pary kod\u2013wartość.");
}

TEST(DxfReader, RefusalsInTheirOrder) {
  const struct {
    // The unit is compared as trimmed text: " 4 " passes below, but "4.0" does not. A second
    // $INSUNITS without a value after it spoils the good one before it. A byte order mark becomes
    // part of the first code and makes it unreadable.
    std::string text;
    std::string message;
  } cases[] = {
      {"\xEF\xBB\xBF" + with_entities(""), "Nieprawidłowy kod grupy DXF."},
      {with_entities("10.0\nx\n"), "Nieprawidłowy kod grupy DXF."},
      {with_entities("\nx\n"), "Nieprawidłowy kod grupy DXF."},
      {with_entities("+\nx\n"), "Nieprawidłowy kod grupy DXF."},
      {"0\nSECTION\n2\nENTITIES\n0\nENDSEC\n", "DXF bez jednostek. Wyeksportuj płytę z Zelvaro w milimetrach."},
      {"9\n$INSUNITS\n70\n1\n", "Obsługiwane są tylko jednostki DXF w milimetrach."},
      {"9\n$INSUNITS\n70\n4.0\n", "Obsługiwane są tylko jednostki DXF w milimetrach."},
      {"9\n$INSUNITS\n70\n4\n9\n$INSUNITS\n", "Obsługiwane są tylko jednostki DXF w milimetrach."},
      {"", "DXF bez jednostek. Wyeksportuj płytę z Zelvaro w milimetrach."},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of([&] { read_entities(c.text); }), c.message) << c.text;
  EXPECT_TRUE(read_entities("9\n$INSUNITS\n70\n 4 \n").empty());
  // A code beyond the 64-bit range is a code like any other.
  EXPECT_EQ(read_entities(with_entities("0\nX\n99999999999999999999999\nv\n"))[0].pairs[0].first,
            std::numeric_limits<long long>::max());
}

TEST(DxfReader, SizeAndPairLimits) {
  // Exactly 10 MiB passes the size test; the padding is one long value line ("ł" counts two bytes).
  const std::string head = with_entities("");
  std::string text = head + "999\n";
  // The 3 leaves room for the two bytes of the last letter and the line break, which brings the
  // text to exactly MAX_DXF_BYTES.
  text += std::string(MAX_DXF_BYTES - text.size() - 3, 'a') + "\xC5\x82\n";
  ASSERT_EQ(text.size(), MAX_DXF_BYTES);
  EXPECT_NO_THROW(read_entities(text));
  // The extra space would also leave a line without a partner, so this shows that the size is
  // checked before the pairing.
  EXPECT_EQ(error_of([&] { read_entities(text + " "); }), "Plik DXF przekracza 10 MB.");

  std::string pairs = head;
  // Five pairs come from kHeader and four from with_entities(). If the frame changes, this number
  // must follow, or the loop misses the exact limit.
  const std::size_t used = 9;  // pairs of the frame above
  for (std::size_t i = used; i < MAX_DXF_PAIRS; ++i) pairs += "999\n\n";
  EXPECT_NO_THROW(read_entities(pairs));
  EXPECT_EQ(error_of([&] { read_entities(pairs + "999\n\n"); }), "Zbyt duży plik DXF.");
  // A bad code is reported before the count.
  EXPECT_EQ(error_of([&] { read_entities(pairs + "999\n\nx\n\n"); }), "Nieprawidłowy kod grupy DXF.");
}

TEST(DxfReader, OddLineCountIsReportedBeforeABadCode) {
  // The bad code stands first and the lone line last: the pairing is judged on the whole text.
  EXPECT_EQ(error_of([&] { read_entities("x\n\n" + with_entities("") + "0"); }),
            "Nieprawidłowy DXF: brak pary kod\u2013wartość.");
}

TEST(DxfReader, SectionEdges) {
  EXPECT_TRUE(read_entities("2\nENTITIES\n9\n$INSUNITS\n70\n4\n0\nLINE\n").empty());
  // Without ENDSEC the EOF record is dropped, and so is an entity the pairs end in.
  EXPECT_EQ(read_entities(kHeader + "0\nSECTION\n2\nENTITIES\n0\nLINE\n0\nEOF\n").size(), 1u);
  // An entity is handed over when the next 0 record closes it. Nothing follows the layer pair
  // here, so the LINE is lost.
  EXPECT_TRUE(read_entities(kHeader + "0\nSECTION\n2\nENTITIES\n0\nLINE\n8\nA\n").empty());
}

TEST(DxfReader, GetAndCoordinates) {
  const DxfEntity e{
      "LWPOLYLINE",
      {{10, "1"}, {20, "2"}, {10, "3"}, {30, "100000"}, {31, "-100000"}, {32, "100000.5"}, {33, "nan"}, {34, "x"}}};
  // Of several values under one code the first is returned: 1, not the later 3.
  EXPECT_EQ(group_value(e, 10), "1");
  EXPECT_EQ(group_value(e, 62), std::nullopt);
  EXPECT_EQ(group_value(e, 62, "0"), "0");
  // Both ends of the range are allowed.
  EXPECT_EQ(coordinate(e, 30), 100000);
  EXPECT_EQ(coordinate(e, 31), -100000);
  EXPECT_EQ(coordinate(e, 99, "0"), 0);
  const std::string range = "Współrzędna DXF: dozwolony zakres -100000\u2013100000.";
  EXPECT_EQ(error_of([&] { coordinate(e, 32); }), range);
  // "nan" can be read as a number and fails on the range, while "x" fails as no number at all.
  EXPECT_EQ(error_of([&] { coordinate(e, 33); }), range);
  EXPECT_EQ(error_of([&] { coordinate(e, 34); }), "Współrzędna DXF: wpisz liczbę.");
  // A missing group without a fallback is reported just like a value that is not a number.
  EXPECT_EQ(error_of([&] { coordinate(e, 99); }), "Współrzędna DXF: wpisz liczbę.");
}

TEST(DxfReader, LayerParameters) {
  // The pair holds the diameter first and the depth second.
  EXPECT_EQ(layer_params("KONTUR_D6_Z18"), std::make_pair(6.0, 18.0));
  EXPECT_EQ(layer_params("OTWOR_D5_Z12.5"), std::make_pair(5.0, 12.5));
  EXPECT_EQ(layer_params("FREZOWANIE_D3_Z4"), std::make_pair(3.0, 4.0));
  const struct {
    // A wrong case, a suffix or missing digits make the whole layer unknown. "Z." and "D1.2.3" get
    // past that test and fail as numbers. In the last name the depth 0 is out of range too, but
    // the diameter is judged first.
    const char* layer;
    std::string message;
  } cases[] = {
      {"kontur_D6_Z18", "Warstwa kontur_D6_Z18: nieznana średnica/głębokość. Popraw ją przed importem."},
      {"KONTUR_D6_Z18_A", "Warstwa KONTUR_D6_Z18_A: nieznana średnica/głębokość. Popraw ją przed importem."},
      {"KONTUR_D_Z18", "Warstwa KONTUR_D_Z18: nieznana średnica/głębokość. Popraw ją przed importem."},
      {"OTWOR_D0.05_Z5", "Średnica: dozwolony zakres 0.1\u2013200."},
      {"ROWEK_D6_Z150", "Głębokość: dozwolony zakres 0.01\u2013100."},
      {"KIESZEN_D6_Z.", "Głębokość: wpisz liczbę."},
      {"KIESZEN_D1.2.3_Z0", "Średnica: wpisz liczbę."},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of([&] { layer_params(c.layer); }), c.message) << c.layer;
}

}  // namespace
}  // namespace zv::cam
