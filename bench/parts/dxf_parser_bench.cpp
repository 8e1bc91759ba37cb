// Reading speed of part drawings: a generated drawing of about 10 MB with outlines (some corners rounded
// by bulges), grooves, holes, arcs and old-style polylines on the usual layers.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "zelvaro/parts/dxf_parser.h"
#include "zelvaro/text/number_format.h"

namespace {

using zv::text::fixed;

// Writes DXF text as pairs of a group code line and a value line, and times the parser on it from
// memory, from a file and in an old code page. These three share one large drawing, built on first
// use from a fixed seed, so their times can be compared. The last benchmark builds its own text of
// arcs with extreme angles. Throughput is based on the bytes of the text that was parsed.
void pair(std::string& out, int code, const std::string& value) {
  out += "  ";
  out += zv::text::integer(code);
  out += '\n';
  out += value;
  out += '\n';
}

std::string make_drawing(std::size_t target_bytes) {
  std::mt19937_64 rng(20261216);
  std::uniform_real_distribution<double> coord(0.0, 2000.0);
  const char* layers[] = {"OBRYS", "OTWOR_5_13MM", "ROWEK_HDF_3,5MM", "FREZ_6MM", "KIESZEŃ_Z4", "35_13MM"};

  std::string out;
  // The size is checked only before each round of entities, so the last round overshoots the
  // target. The extra 64 KB takes that overshoot without another allocation.
  out.reserve(target_bytes + 65536);
  pair(out, 0, "SECTION");
  pair(out, 2, "HEADER");
  pair(out, 9, "$ACADVER");
  pair(out, 1, "AC1024");
  pair(out, 0, "ENDSEC");
  pair(out, 0, "SECTION");
  pair(out, 2, "ENTITIES");
  while (out.size() < target_bytes) {
    // An outline of 200 vertices, every tenth segment an arc of 45 degrees.
    pair(out, 0, "LWPOLYLINE");
    pair(out, 8, layers[0]);
    pair(out, 90, "200");
    // Flag 1 closes the outline, so the last vertex joins the first without being repeated.
    pair(out, 70, "1");
    for (int v = 0; v < 200; ++v) {
      pair(out, 10, fixed(coord(rng), 4));
      pair(out, 20, fixed(coord(rng), 4));
      // A bulge is the tangent of a quarter of the arc's angle: tan(45 / 4 degrees) = 0.1989. It
      // follows the coordinates of the vertex where the arc starts, and 20 of the 200 vertices get
      // one.
      if (v % 10 == 0) pair(out, 42, "0.198912367379658");
    }
    for (int k = 0; k < 20; ++k) {
      pair(out, 0, "LINE");
      pair(out, 8, layers[2]);
      pair(out, 10, fixed(coord(rng), 4));
      pair(out, 20, fixed(coord(rng), 4));
      pair(out, 11, fixed(coord(rng), 4));
      pair(out, 21, fixed(coord(rng), 4));
    }
    for (int k = 0; k < 5; ++k) {
      pair(out, 0, "CIRCLE");
      pair(out, 8, layers[k % 2 == 0 ? 1 : 5]);
      pair(out, 10, fixed(coord(rng), 4));
      pair(out, 20, fixed(coord(rng), 4));
      pair(out, 40, "2.5");
      pair(out, 0, "ARC");
      pair(out, 8, layers[3]);
      pair(out, 10, fixed(coord(rng), 4));
      pair(out, 20, fixed(coord(rng), 4));
      pair(out, 40, "12.0");
      // The arc passes through zero: from 350 up to 80 degrees is a sweep of 90, so the parser
      // cannot simply subtract start from end.
      pair(out, 50, "350.0");
      pair(out, 51, "80.0");
    }
    pair(out, 0, "POLYLINE");
    pair(out, 8, layers[4]);
    pair(out, 70, "1");
    for (int v = 0; v < 8; ++v) {
      // In the old style each vertex is an entity of its own, and the list runs until SEQEND
      // rather than to a count given in advance.
      pair(out, 0, "VERTEX");
      pair(out, 8, layers[4]);
      pair(out, 10, fixed(coord(rng), 4));
      pair(out, 20, fixed(coord(rng), 4));
    }
    pair(out, 0, "SEQEND");
  }
  pair(out, 0, "ENDSEC");
  pair(out, 0, "EOF");
  return out;
}

const std::string& drawing() {
  // A function-local static is built once, on the first call, and every later caller gets the same
  // string. Callers fetch it before their loop, so its making is not timed.
  static const std::string text = make_drawing(10u * 1024u * 1024u);
  return text;
}

void BM_ParseDxfInMemory(benchmark::State& state) {
  const std::string& text = drawing();
  std::size_t points = 0;
  for (auto _ : state) {
    zv::parts::Part part = zv::parts::parse_dxf_bytes(text, "rysunek.dxf");
    // Reset in each iteration, so the counter shows the points of one drawing and not a sum that
    // grows with the iterations.
    points = 0;
    for (const auto& c : part.contours) points += c.points.size();
    benchmark::DoNotOptimize(part);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["points"] = static_cast<double>(points);
}
BENCHMARK(BM_ParseDxfInMemory)->Unit(benchmark::kMillisecond);

void BM_ParseDxfFile(benchmark::State& state) {
  const std::string& text = drawing();
  const auto path = std::filesystem::temp_directory_path() / "zelvaro_dxf_parser_bench.dxf";
  {
    // The inner block closes the stream, which flushes it, before the parser opens the same path.
    std::ofstream f(path, std::ios::binary);
    f.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(zv::parts::parse_dxf(path));
  }
  std::filesystem::remove(path);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseDxfFile)->Unit(benchmark::kMillisecond);

// A drawing in the old single-byte code page: the whole text goes through the lossy decoder first.
void BM_ParseDxfLegacyCodePage(benchmark::State& state) {
  const std::string& utf8 = drawing();
  std::string text;
  text.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    // Ń is the only letter outside ASCII in the drawing, so replacing it converts the whole text.
    // Its two bytes become one, and the extra ++i skips the second. At the last byte compare takes
    // just what is left, so it does not read past the end.
    if (utf8.compare(i, 2, "\xC5\x83") == 0) {
      text += '\xD1';  // Ń in Windows-1250
      ++i;
    } else {
      text += utf8[i];
    }
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(zv::parts::parse_dxf_bytes(text, "rysunek.dxf"));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseDxfLegacyCodePage)->Unit(benchmark::kMillisecond);

// 99 999 small arcs whose angles lie near the bound of a million degrees, start and end almost two million
// degrees apart: the whole turns between them cost one step each when added one at a time.
void BM_ParseArcsNearTheAngleBound(benchmark::State& state) {
  std::string text;
  pair(text, 0, "SECTION");
  pair(text, 2, "ENTITIES");
  for (int k = 0; k < 99999; ++k) {
    pair(text, 0, "ARC");
    pair(text, 8, "FREZ_6MM");
    // Centres lie on a grid 100 wide, so no two arcs coincide: k = 250 gives x = 10 + 50 = 60 and
    // y = 10 + 2 = 12.
    pair(text, 10, fixed(10.0 + k % 100, 4));
    pair(text, 20, fixed(10.0 + k / 100, 4));
    pair(text, 40, "3.0");
    // For k = 0 the arc starts at 999999 and ends at -999771. Adding 5555 whole turns, 1999800
    // degrees, brings the end to 1000029, a sweep of 30 degrees. The small offsets vary the angles
    // from arc to arc.
    pair(text, 50, fixed(999999.0 - (k % 7) * 0.125, 4));
    pair(text, 51, fixed(-999771.0 + (k % 11) * 0.375, 4));
  }
  pair(text, 0, "ENDSEC");
  pair(text, 0, "EOF");
  for (auto _ : state) benchmark::DoNotOptimize(zv::parts::parse_dxf_bytes(text, "luki.dxf"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_ParseArcsNearTheAngleBound)->Unit(benchmark::kMillisecond);

}  // namespace
