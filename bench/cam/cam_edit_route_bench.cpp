// Vector edits at the document limits the way the CAM server carries them out: in place on the store's project
// and written to the data folder (store path), and the whole edit route with the state reply and its JSON text.
// The store and route figures print the device's floor beside them ("floor_ms": two flushed writes of the
// project file's size, as a save makes them): a save is on the device before it returns, so it takes at least
// that.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cam_limits.h"
#include "zelvaro/cam/element_resize.h"
#include "zelvaro/cam/server/application.h"
#include "zelvaro/cam/storage.h"
#include "zelvaro/cam/vector_edit.h"
#include "zelvaro/json/json.h"
#include "zelvaro/platform/files.h"

namespace {

using zv::cam::Value;
namespace bench = zv::cam::bench;

// A data folder of its own, removed at the end.
struct DataFolder {
  std::filesystem::path path;
  explicit DataFolder(const char* name)
      : path(std::filesystem::temp_directory_path() /
             (std::string("zv-bench-") + name + "-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(path);
  }
  ~DataFolder() { std::filesystem::remove_all(path); }
};

// The edit of case `c` made in place on the store's project as the server makes it, with the store's limit
// counts and the position of the edited element ("e" is the first of "p0").
void edit_in_store(zv::cam::Store& store, const Value& base_revision, const bench::EditCase& c, const Value& data) {
  const std::optional<std::string_view> op = c.operation ? std::optional<std::string_view>(c.operation) : std::nullopt;
  store.update_in_place(
      base_revision, "p0",
      [&](Value& project) {
        return zv::cam::edit_geometry_in_place(project, "p0", "e", op, c.action, data, store.limit_counts());
      },
      {}, 0);
}

// Puts `first_plate` back as the project's first plate through the store, as an edit of that plate only, and
// lets the store's own thread close the old backups of that save as it does between an operator's edits.
void put_back_first_plate(zv::cam::Store& store, const Value& first_plate) {
  store.update_in_place(store.project()["revision"], "p0", [&](Value& project) -> zv::cam::Store::Undo {
    Value* slot = &project["plates"][0];
    Value previous = first_plate;
    slot->swap(previous);
    return [slot, previous]() mutable { slot->swap(previous); };
  });
  store.wait_for_writes();
}

// The request of the edit route for case `c` (its base revision set before each edit).
Value route_request(const bench::EditCase& c) {
  return Value{{"base_revision", 0}, {"plate_id", "p0"},
               {"element_id", "e"},  {"operation_id", c.operation ? c.operation : ""},
               {"action", c.action}, {"data", Value::parse(c.data)}};
}

// The device's floor for a save of `bytes` bytes in two files (the project file and the autosave): the time
// of writing and flushing two new files of that size, the second on a thread of its own as the store writes
// the autosave, in milliseconds; the median of five. A save cannot be faster than this on the same disk.
double device_floor_ms(const std::filesystem::path& folder, std::size_t bytes) {
  using Clock = std::chrono::steady_clock;
  std::filesystem::create_directories(folder);
  const std::string text(bytes, 'x');
  std::vector<double> times;
  for (int run = 0; run < 5; ++run) {
    zv::platform::TempFile first = zv::platform::create_exclusive_temp(folder, ".floor-", "", false);
    zv::platform::TempFile second = zv::platform::create_exclusive_temp(folder, ".floor-", "", false);
    const Clock::time_point start = Clock::now();
    std::thread alongside([&] {
      zv::platform::write_all(second.handle, text);
      zv::platform::flush_to_device(second.handle);
    });
    zv::platform::write_all(first.handle, text);
    zv::platform::flush_to_device(first.handle);
    alongside.join();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    first.handle.close();
    second.handle.close();
    std::filesystem::remove(first.path);
    std::filesystem::remove(second.path);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The size of the project file (and the autosave) of `project`.
std::size_t project_file_size(const Value& project) {
  return zv::json::write(project, zv::json::Layout::Pretty).size();
}

// The edit in place on the stored project, the store's checks and the two project files written; as the server
// makes it, with the store's limit counts and the position of the edited element ("e" is the first of "p0").
void BM_StoreEditAtLimits(benchmark::State& state) {
  const bench::EditCase& c = bench::kEdits[state.range(0)];
  state.SetLabel(c.action);
  const Value data = Value::parse(c.data);
  const Value source = bench::edit_source(c);
  DataFolder folder("store-edit");
  zv::cam::Store store(folder.path);
  for (auto _ : state) {
    state.PauseTiming();
    store.set_project(source);
    state.ResumeTiming();
    edit_in_store(store, Value(0), c, data);
  }
}
BENCHMARK(BM_StoreEditAtLimits)->DenseRange(0, 11)->Unit(benchmark::kMillisecond)->Iterations(20);

// The same after earlier saves of the project (as the server makes one edit after another): between the runs
// the edited plate is put back through the store, so only that plate has changed since the last save, and the
// store's own thread closes the old backups of that save as it does between an operator's edits.
void BM_StoreEditAfterSavesAtLimits(benchmark::State& state) {
  const bench::EditCase& c = bench::kEdits[state.range(0)];
  state.SetLabel(c.action);
  const Value data = Value::parse(c.data);
  const Value source = bench::edit_source(c);
  const Value first_plate = source["plates"][0];
  DataFolder folder("store-edit-saved");
  zv::cam::Store store(folder.path);
  store.set_project(source);
  store.persist();
  state.counters["floor_ms"] = device_floor_ms(folder.path / "floor", project_file_size(source));
  for (auto _ : state) {
    state.PauseTiming();
    put_back_first_plate(store, first_plate);
    state.ResumeTiming();
    edit_in_store(store, store.project()["revision"], c, data);
  }
}
BENCHMARK(BM_StoreEditAfterSavesAtLimits)->DenseRange(0, 11)->Unit(benchmark::kMillisecond)->Iterations(20);

// The part of the same edit that comes before the first byte of the project file is written (the edit, the
// store's checks and the project's text): the time from the call until the project file's temporary file is
// made. What follows is the file system's and the device's.
void BM_StoreEditUntilFirstWriteAtLimits(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const bench::EditCase& c = bench::kEdits[state.range(0)];
  state.SetLabel(c.action);
  const Value data = Value::parse(c.data);
  const Value source = bench::edit_source(c);
  const Value first_plate = source["plates"][0];
  DataFolder folder("store-edit-first-write");
  zv::cam::Store store(folder.path);
  store.set_project(source);
  store.persist();
  const std::filesystem::path project_file = store.project_path(source["id"]);
  std::optional<Clock::time_point> first_write;
  zv::cam::detail::set_save_step_hook([&](std::string_view step, const std::filesystem::path& target) {
    if (step == "save-temp" && target == project_file && !first_write) first_write = Clock::now();
  });
  for (auto _ : state) {
    put_back_first_plate(store, first_plate);
    first_write.reset();
    const Clock::time_point start = Clock::now();
    edit_in_store(store, store.project()["revision"], c, data);
    state.SetIterationTime(std::chrono::duration<double>(first_write.value_or(start) - start).count());
  }
  zv::cam::detail::set_save_step_hook({});
}
BENCHMARK(BM_StoreEditUntilFirstWriteAtLimits)
    ->DenseRange(0, 11)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(20);

// An element resize with the re-layout of its material group, stored as the next revision.
void BM_StoreResizeAtLimits(benchmark::State& state) {
  DataFolder folder("store-resize");
  zv::cam::Store store(folder.path);
  for (auto _ : state) {
    state.PauseTiming();
    store.set_project(bench::limit_project());
    state.ResumeTiming();
    store.update_normalised(zv::cam::resize_element_and_repack(store.project(), "p1", "p1e0", 80, 80, 10, Value()),
                            Value(0));
  }
}
BENCHMARK(BM_StoreResizeAtLimits)->Unit(benchmark::kMillisecond)->Iterations(10);

// The whole edit route: the application's edit (revision check, edit, store) and the state reply it answers
// with, as the pieces of JSON text the HTTP layer sends.
void BM_RouteEditAtLimits(benchmark::State& state) {
  const bench::EditCase& c = bench::kEdits[state.range(0)];
  state.SetLabel(c.action);
  const Value source = bench::edit_source(c);
  DataFolder folder("route-edit");
  zv::cam::Store store(folder.path);
  store.set_project(source);
  store.persist();
  // What the device alone takes for the two files of the save, printed beside the route's figure.
  state.counters["floor_ms"] = device_floor_ms(folder.path / "floor", project_file_size(source));
  zv::cam::server::CamApplication app(std::move(store));
  Value request = route_request(c);
  for (auto _ : state) {
    state.PauseTiming();
    const Value revision = app.store().project()["revision"];
    app.update_project(Value{{"project", source}, {"base_revision", revision}});
    request["base_revision"] = app.store().project()["revision"];
    app.store().wait_for_writes();
    state.ResumeTiming();
    benchmark::DoNotOptimize(app.edit_geometry(request).pieces(Value{{"ok", true}}));
  }
}
BENCHMARK(BM_RouteEditAtLimits)->DenseRange(0, 11)->Unit(benchmark::kMillisecond)->Iterations(8);

// Edits one right after another through the whole route, as an operator pressing keys quickly: nothing waits
// for the store's own thread between them, so a save may find the old backups of the one before still being
// closed. Only edits that can be made again and again (mirror, reverse).
void BM_RouteEditsBackToBack(benchmark::State& state) {
  const bench::EditCase& c = bench::kEdits[state.range(0)];
  state.SetLabel(c.action);
  DataFolder folder("route-back-to-back");
  zv::cam::Store store(folder.path);
  store.set_project(bench::edit_source(c));
  store.persist();
  zv::cam::server::CamApplication app(std::move(store));
  Value request = route_request(c);
  app.store().wait_for_writes();
  for (auto _ : state) {
    request["base_revision"] = app.store().project()["revision"];
    benchmark::DoNotOptimize(app.edit_geometry(request).pieces(Value{{"ok", true}}));
  }
  app.store().wait_for_writes();
}
BENCHMARK(BM_RouteEditsBackToBack)->Arg(6)->Arg(7)->Unit(benchmark::kMillisecond)->Iterations(20);

// The part of the edit route before the first byte of the project file is written, as in
// BM_StoreEditUntilFirstWriteAtLimits: the request read, the edit, the store's checks and the project's text.
void BM_RouteEditUntilFirstWriteAtLimits(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const bench::EditCase& c = bench::kEdits[state.range(0)];
  state.SetLabel(c.action);
  const Value source = bench::edit_source(c);
  DataFolder folder("route-edit-first-write");
  zv::cam::Store store(folder.path);
  store.set_project(source);
  store.persist();
  const std::filesystem::path project_file = store.project_path(source["id"]);
  zv::cam::server::CamApplication app(std::move(store));
  Value request = route_request(c);
  std::optional<Clock::time_point> first_write;
  zv::cam::detail::set_save_step_hook([&](std::string_view step, const std::filesystem::path& target) {
    if (step == "save-temp" && target == project_file && !first_write) first_write = Clock::now();
  });
  for (auto _ : state) {
    const Value revision = app.store().project()["revision"];
    app.update_project(Value{{"project", source}, {"base_revision", revision}});
    request["base_revision"] = app.store().project()["revision"];
    app.store().wait_for_writes();
    first_write.reset();
    const Clock::time_point start = Clock::now();
    benchmark::DoNotOptimize(app.edit_geometry(request));
    state.SetIterationTime(std::chrono::duration<double>(first_write.value_or(start) - start).count());
  }
  zv::cam::detail::set_save_step_hook({});
}
BENCHMARK(BM_RouteEditUntilFirstWriteAtLimits)
    ->DenseRange(0, 11)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(8);

// The parts of a save at the limits: the project's text, and one file written through atomic_json (text, the
// old file kept as the backup under a second name, new content through a flushed temporary file, folder
// flushed).
void BM_ProjectTextAtLimits(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) bytes = zv::json::write(bench::limit_project()).size();
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ProjectTextAtLimits)->Unit(benchmark::kMillisecond);

void BM_AtomicJsonAtLimits(benchmark::State& state) {
  DataFolder folder("atomic");
  for (auto _ : state) zv::cam::atomic_json(folder.path / "p.json", bench::limit_project());
}
BENCHMARK(BM_AtomicJsonAtLimits)->Unit(benchmark::kMillisecond);

// The state alone at the limits: as a value (a copy of the project), as the reply pieces the HTTP layer sends,
// and as one text.
void BM_StateAtLimits(benchmark::State& state) {
  DataFolder folder("state");
  zv::cam::Store store(folder.path);
  store.set_project(bench::limit_project());
  store.persist();
  const zv::cam::server::CamApplication app(std::move(store));
  for (auto _ : state) benchmark::DoNotOptimize(app.state());
}
BENCHMARK(BM_StateAtLimits)->Unit(benchmark::kMillisecond);

void BM_StateReplyAtLimits(benchmark::State& state) {
  DataFolder folder("state-reply");
  zv::cam::Store store(folder.path);
  store.set_project(bench::limit_project());
  store.persist();
  const zv::cam::server::CamApplication app(std::move(store));
  for (auto _ : state) benchmark::DoNotOptimize(app.state_reply().pieces(Value{{"ok", true}}));
}
BENCHMARK(BM_StateReplyAtLimits)->Unit(benchmark::kMillisecond);

void BM_StateReplyTextAtLimits(benchmark::State& state) {
  DataFolder folder("state-reply-text");
  zv::cam::Store store(folder.path);
  store.set_project(bench::limit_project());
  store.persist();
  const zv::cam::server::CamApplication app(std::move(store));
  for (auto _ : state) benchmark::DoNotOptimize(app.state_reply().text(Value{{"ok", true}}));
}
BENCHMARK(BM_StateReplyTextAtLimits)->Unit(benchmark::kMillisecond);

}  // namespace
