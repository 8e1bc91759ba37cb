// Project normalisation, fingerprints and store edits at the document limits and on a realistic project.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "zelvaro/cam/fingerprint.h"
#include "zelvaro/cam/machine.h"
#include "zelvaro/cam/model.h"
#include "zelvaro/cam/storage.h"
#include "zelvaro/crypto/crypto.h"

namespace {

using zv::cam::Value;

// The points run from left to right with x = 10 + size * t. Odd ones lie on the diagonal y = x and
// even ones on a parabola that dips below it, so the line zigzags. With n = 4 and size = 100 they
// are (10, 10), (35, 35), (60, 35) and (85, 85).
Value closed_points(int n, double size) {
  // n points on a square-ish ring (no closing copy)
  Value pts = Value::array();
  for (int i = 0; i < n; ++i) {
    // Runs from 0 to just below 1, so the last point does not fall on the first; without the cast
    // the integer division would give 0 each time.
    const double t = static_cast<double>(i) / n;
    pts.push_back(Value::array({10 + size * t, 10 + size * (i % 2 == 0 ? t * t : t)}));
  }
  return pts;
}

// The callers of make_project fill this by position, so a new field order means changing their
// number lists as well.
struct Shape {
  int plates;
  int elements;  // in all
  int drills;    // per element
  int pockets;   // per element
  int pocket_points;
  int slots;  // per element
  int slot_points;
};

// Every element: a contour with tabs, then its pockets, slots and drills.
Value make_project(const Shape& s) {
  Value project{{"schema_version", 1},
                {"id", "bench"},
                {"name", "Benchmark"},
                {"revision", 0},
                {"machine_id", "machine-default"},
                {"plates", Value::array()}};
  // Counts on across the plates, so that element ids, and the operation ids built from them, stay
  // unique in the whole project.
  int made = 0;
  for (int p = 0; p < s.plates; ++p) {
    Value plate{{"id", "p" + std::to_string(p)},
                {"name", "Płyta " + std::to_string(p)},
                {"width", 2800},
                {"height", 2070},
                {"thickness", 18},
                {"material", "Dąb"},
                {"elements", Value::array()}};
    // Deals the elements out evenly, the first plates taking one more when the division leaves a
    // remainder: 10 elements on 4 plates give 3, 3, 2 and 2.
    const int here = s.elements / s.plates + (p < s.elements % s.plates ? 1 : 0);
    for (int e = 0; e < here; ++e, ++made) {
      const std::string eid = std::string("e").append(std::to_string(made));
      Value ops = Value::array();
      ops.push_back(Value{{"id", eid + "c"}, {"kind", "contour"}, {"depth", 18}, {"tabs_enabled", true}});
      for (int k = 0; k < s.pockets; ++k) {
        // Each further pocket is 10 smaller: 100, then 90. An eleventh would have size 0, with all
        // its points in one place.
        ops.push_back(Value{{"id", eid + "k" + std::to_string(k)},
                            {"kind", "pocket"},
                            {"depth", 5},
                            {"points", closed_points(s.pocket_points, 100 - 10 * k)}});
      }
      for (int k = 0; k < s.slots; ++k) {
        ops.push_back(Value{{"id", eid + "s" + std::to_string(k)},
                            {"kind", "slot"},
                            {"depth", 3},
                            {"points", closed_points(s.slot_points, 50)}});
      }
      for (int d = 0; d < s.drills; ++d) {
        // Holes sit 32 apart from x = 20: the sixth, at 180, is well inside the 240 wide outline,
        // while an eighth, at 244, would be outside it.
        ops.push_back(Value{{"id", eid + "d" + std::to_string(d)},
                            {"kind", "drill"},
                            {"depth", 12},
                            {"x", 20 + 32 * d},
                            {"y", 37},
                            {"diameter", 5}});
      }
      // Ten elements go in a row at a pitch of 250, and the integer division picks the row, so e =
      // 13 lands at x = 750, y = 250.
      plate["elements"].push_back(Value{{"id", eid},
                                        {"name", "Element " + eid},
                                        {"x", (e % 10) * 250},
                                        {"y", (e / 10) * 250},
                                        {"rotation", 90},
                                        {"outline", Value::array({{0, 0}, {240, 0}, {240, 200}, {0, 200}})},
                                        {"edge_banding", Value{{"left", 1}, {"top", 2}}},
                                        {"operations", ops}});
    }
    project["plates"].push_back(plate);
  }
  return project;
}

// At the limits: 100 plates, 500 elements, 5000 operations, 50000 points (4 + 2 x 40 + 16 per element).
const Value& limits_project() {
  // Each element has one contour, two pockets, one slot and six drills, so ten operations, which
  // gives 5 000 for 500 elements. Every plate gets five elements.
  static const Value p = make_project({100, 500, 6, 2, 40, 1, 16});
  return p;
}

// A kitchen order: 10 plates, 200 elements, each with its contour and four drills.
const Value& realistic_project() {
  static const Value p = make_project({10, 200, 4, 0, 0, 0, 0});
  return p;
}

// The same order with heavy machining: contour, two pockets, a slot and four drills per element.
const Value& heavy_project() {
  static const Value p = make_project({10, 200, 4, 2, 6, 1, 3});
  return p;
}

void BM_NormalizeProjectAtLimits(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(zv::cam::normalize_project(limits_project()));
}
BENCHMARK(BM_NormalizeProjectAtLimits)->Unit(benchmark::kMillisecond);

// One iteration covers all 100 plates, so the reported time is for the whole project and not for
// one plate.
void BM_FingerprintsAtLimits(benchmark::State& state) {
  const Value project = zv::cam::normalize_project(limits_project());
  const Value machine = zv::cam::default_machine();
  for (auto _ : state) {
    for (const auto& plate : project["plates"]) benchmark::DoNotOptimize(zv::cam::plate_fingerprint(plate, machine));
  }
}
BENCHMARK(BM_FingerprintsAtLimits)->Unit(benchmark::kMillisecond);

void BM_OperationGroupsAtLimits(benchmark::State& state) {
  const Value project = zv::cam::normalize_project(limits_project());
  for (auto _ : state) {
    for (const auto& plate : project["plates"]) benchmark::DoNotOptimize(zv::cam::operation_groups(plate));
  }
}
BENCHMARK(BM_OperationGroupsAtLimits)->Unit(benchmark::kMillisecond);

// One edit through the store as the CAM server makes it: revision check, copy, change, update (normalise,
// approval checks, two atomic writes with backups and fsync).
void store_round_trip(benchmark::State& state, const Value& source, bool approve_half) {
  const auto dir = std::filesystem::temp_directory_path() / ("zv-cam-bench-" + zv::crypto::random_hex(8));
  {
    zv::cam::Store store(dir);
    Value p = source;
    p["id"] = store.project()["id"];
    store.update(p, 0);
    if (approve_half) {
      Value approved = store.project();
      auto& plates = approved["plates"];
      // Approves plates 0, 2, 4 and so on, with fingerprints taken from the project as the store
      // holds it after the update. The shapes used here have an even number of plates, so the last
      // plate, the one edited below, stays unapproved.
      for (std::size_t i = 0; i < plates.size(); i += 2) {
        plates[i]["saved_fingerprint"] = zv::cam::plate_fingerprint(plates[i], store.machine());
        plates[i]["approved_at"] = "2026-12-16T22:00:00";
      }
      store.set_project(zv::cam::normalize_project(approved));
      store.persist();
    }
    double x = 0;
    for (auto _ : state) {
      const Value revision = store.project()["revision"];
      store.expect_revision(revision);
      Value edit = store.project();
      auto& plates = edit["plates"];
      // x grows by 0.5 on each pass, so every update carries a real change to one element while
      // the other plates stay as they are.
      plates[plates.size() - 1]["elements"][0]["x"] = (x += 0.5);
      store.update(edit, revision);
    }
  }
  // The inner block has closed by now, so the store is destroyed before its directory is removed.
  std::filesystem::remove_all(dir);
}

// The three store benchmarks differ only in their source: 1 000 operations here, 1 600 in the
// heavy project and 5 000 at the limits.
void BM_StoreUpdateRealistic(benchmark::State& state) { store_round_trip(state, realistic_project(), true); }
BENCHMARK(BM_StoreUpdateRealistic)->Unit(benchmark::kMillisecond);

void BM_StoreUpdateHeavy(benchmark::State& state) { store_round_trip(state, heavy_project(), true); }
BENCHMARK(BM_StoreUpdateHeavy)->Unit(benchmark::kMillisecond);

void BM_StoreUpdateAtLimits(benchmark::State& state) { store_round_trip(state, limits_project(), true); }
BENCHMARK(BM_StoreUpdateAtLimits)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

void BM_NormalizeRealistic(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(zv::cam::normalize_project(realistic_project()));
}
BENCHMARK(BM_NormalizeRealistic)->Unit(benchmark::kMillisecond);

void BM_FingerprintsRealistic(benchmark::State& state) {
  const Value project = zv::cam::normalize_project(realistic_project());
  const Value machine = zv::cam::default_machine();
  for (auto _ : state) {
    for (const auto& plate : project["plates"]) benchmark::DoNotOptimize(zv::cam::plate_fingerprint(plate, machine));
  }
}
BENCHMARK(BM_FingerprintsRealistic)->Unit(benchmark::kMillisecond);

// Times only the making of the text in memory; BM_AtomicJsonRealistic takes the same project to
// disk.
void BM_PrettyTextRealistic(benchmark::State& state) {
  const Value project = zv::cam::normalize_project(realistic_project());
  for (auto _ : state) benchmark::DoNotOptimize(zv::json::write(project, zv::json::Layout::Pretty));
}
BENCHMARK(BM_PrettyTextRealistic)->Unit(benchmark::kMillisecond);

void BM_AtomicJsonRealistic(benchmark::State& state) {
  const Value project = zv::cam::normalize_project(realistic_project());
  const auto dir = std::filesystem::temp_directory_path() / ("zv-cam-bench-" + zv::crypto::random_hex(8));
  // Each pass writes to the same path, so from the second pass on there is already a p.json in
  // place from the pass before.
  for (auto _ : state) zv::cam::atomic_json(dir / "p.json", project);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_AtomicJsonRealistic)->Unit(benchmark::kMillisecond);

}  // namespace
