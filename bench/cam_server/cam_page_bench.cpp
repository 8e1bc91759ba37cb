// The CAM page in headless Chromium (software WebGL) against the CAM server of this build: the time from the
// start of navigation to the first drawn plate on a cold and on warm loads, with the page's own marks, and the
// frame times of panning and zooming a plate with 200 000 toolpath segments. Figures are counters in ms.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "webdriver.h"
#include "zelvaro/cam/server/serve.h"
#include "zelvaro/json/json.h"

namespace {

using Value = zv::json::Value;
using zv::cam::testing::WebDriver;
namespace stdfs = std::filesystem;

// The constructor of Server lays out its elements by the same grid formula as big_analysis, so the
// toolpaths lie over the drawn elements only while both agree. With gaps of 20 the grid reaches x
// = 20 + 5 * 440 + 420 = 2640 and y = 20 + 3 * 480 + 460 = 1920, inside the 2800 by 2070 plate.
constexpr int kColumns = 6, kRows = 4;  // elements of the plate
constexpr double kElementWidth = 420, kElementHeight = 460;

// A synthetic analysis of `count` segments: per element three contour passes of 400 short moves each and a
// zigzag pocket filling the rest, with rapid moves between the elements.
Value big_analysis(std::size_t count) {
  Value segments = Value::array();
  // Integer division: 200000 / 24 gives 8333 per element, 199992 in all, and the 8 left over are
  // added at the end. Each element needs a share of at least 1201, because the pocket's part is
  // found below by an unsigned subtraction.
  const std::size_t per_element = count / (kColumns * kRows);
  double clock = 0;
  // Appends one move at the fixed depth of -6. It holds `clock` by reference and advances it, so
  // each segment starts at the time the one before ended; moves must therefore be added in the
  // order they are run.
  auto add = [&](double x0, double y0, double x1, double y1, const char* mode, const char* kind, int element) {
    const double seconds = std::hypot(x1 - x0, y1 - y0) / 100;
    const std::string id = std::string("e").append(std::to_string(element));
    segments.push_back(Value{{"from", Value::array({x0, y0, -6.0})},
                             {"to", Value::array({x1, y1, -6.0})},
                             {"mode", mode},
                             {"stage", std::string(mode) == "rapid" ? "rapid" : "profile"},
                             {"tool_id", "T1"},
                             {"tool_diameter", 6.0},
                             {"kind", kind},
                             {"operation_id", std::string(mode) == "rapid" ? "" : id + "-" + kind},
                             {"element_id", id},
                             {"seconds", seconds},
                             {"start", clock},
                             {"end", clock + seconds}});
    clock += seconds;
  };
  double px = 0, py = 0;
  for (int e = 0; e < kColumns * kRows && segments.size() < count; ++e) {
    // Column from the remainder, row from the quotient: element 7 is in column 1 of row 1, at x =
    // 460 and y = 500.
    const double x = 20 + (e % kColumns) * (kElementWidth + 20), y = 20 + (e / kColumns) * (kElementHeight + 20);
    add(px, py, x, y, "rapid", "", e);
    // Counts the segments of this element so far, beginning with the rapid move just added; after
    // the three passes it is 1 + 3 * 400 = 1201.
    std::size_t made = 1;
    for (int pass = 0; pass < 3; ++pass) {
      for (int i = 0; i < 400; ++i, ++made) {
        // Each pass is the ellipse inscribed in the element, cut into 400 chords of 0.9 degrees.
        // The last chord ends at the full turn, which closes the contour.
        const double a0 = 2 * M_PI * i / 400, a1 = 2 * M_PI * (i + 1) / 400;
        const double cx = x + kElementWidth / 2, cy = y + kElementHeight / 2;
        add(cx + kElementWidth / 2 * std::cos(a0), cy + kElementHeight / 2 * std::sin(a0),
            cx + kElementWidth / 2 * std::cos(a1), cy + kElementHeight / 2 * std::sin(a1), "cut", "contour", e);
      }
    }
    // A pocket line takes two segments, the line and the step to the next one: (8333 - 1201) / 2 =
    // 3566 lines, about 0.118 apart over the inner height of 420.
    const std::size_t lines = (per_element - made) / 2;
    const double step = (kElementHeight - 40) / static_cast<double>(lines);
    // The check leaves room for both segments of a line, so the pocket can't push the total past
    // `count`.
    for (std::size_t i = 0; i < lines && segments.size() + 2 <= count; ++i) {
      const double ly = y + 20 + i * step;
      // Even lines run left to right and odd ones back; the short step then follows on the side
      // where the line ended, so the cut stays connected.
      const bool right = i % 2 == 0;
      add(right ? x + 20 : x + kElementWidth - 20, ly, right ? x + kElementWidth - 20 : x + 20, ly, "cut", "pocket", e);
      add(right ? x + kElementWidth - 20 : x + 20, ly, right ? x + kElementWidth - 20 : x + 20, ly + step, "cut",
          "pocket", e);
    }
    px = x;
    py = y;
  }
  while (segments.size() < count) add(px, py, px + 1, py, "rapid", "", 0);
  // The total equals the end time of the last segment, as both come from `clock`.
  return Value{
      {"errors", Value::array()},
      {"warnings", Value::array()},
      {"groups", Value::array()},
      {"segments", segments},
      {"timing", {{"drilling", 0.0}, {"milling", clock}, {"rapid", 0.0}, {"tool_change", 0.0}, {"total", clock}}},
      {"estimated", true},
      {"machine_ready", false},
      {"scope", "Podgląd ścieżek"},
      {"material_removal", Value::object()}};
}

// A CAM server over a fresh data folder with one plate of 24 elements; analyses answer `segments` segments
// when that is not 0, else the real planner runs.
class Server {
 public:
  // Starts the server on its own thread, then fills the project by direct calls to the application
  // instead of HTTP requests.
  explicit Server(std::size_t segments) {
    dir_ = stdfs::temp_directory_path() / ("zv-bench-page-" + std::to_string(::getpid()));
    // The folder name depends only on the process id, so a second benchmark in the same run gets
    // the same path and must start from an empty folder. For the same reason two of these objects
    // must not be alive at once in one process.
    stdfs::remove_all(dir_);
    zv::cam::server::ServeOptions options;
    options.data_dir = dir_ / "data";
    options.static_dir = stdfs::path(ZV_CAM_STATIC_DIR);
    if (segments) {
      // The analysis is built once, before the server starts. The function shares ownership of it
      // and answers each call with a copy, whatever plate and machine it is given.
      auto analysis = std::make_shared<Value>(big_analysis(segments));
      options.engine.analyse_plate = [analysis](const Value&, const Value&) { return *analysis; };
    }
    server_ = std::make_unique<zv::cam::server::CamServer>(std::move(options));
    loop_ = std::thread([this] { server_->run(); });
    auto& app = server_->application();
    // Read again before each edit, since the edits are sent with the project's current revision as
    // their base.
    auto revision = [&] { return app.state()["project"]["revision"]; };
    app.add_plate(Value{{"base_revision", revision()},
                        {"width", 2800},
                        {"height", 2070},
                        {"name", "Płyta 1"},
                        {"thickness", 18},
                        {"material", "Biały"}});
    // The plate's id is read back from the project because the elements must name the plate they
    // belong to.
    const std::string plate = app.state()["project"]["plates"][0]["id"];
    for (int e = 0; e < kColumns * kRows; ++e) {
      app.add_element(Value{{"base_revision", revision()},
                            {"plate_id", plate},
                            {"name", "Element " + std::to_string(e + 1)},
                            {"width", kElementWidth},
                            {"height", kElementHeight},
                            {"x", 20 + (e % kColumns) * (kElementWidth + 20)},
                            {"y", 20 + (e / kColumns) * (kElementHeight + 20)}});
    }
  }
  ~Server() {
    // The server has to be told to stop before the join, which waits for run() to return. A thread
    // still joinable when destroyed would terminate the process.
    server_->stop();
    loop_.join();
    // With an error code a folder that can't be removed is left behind, instead of an exception
    // leaving the destructor.
    std::error_code ec;
    stdfs::remove_all(dir_, ec);
  }
  std::string url() const { return server_->url(); }
  zv::cam::server::CamApplication& app() { return server_->application(); }
  const stdfs::path& dir() const { return dir_; }

 private:
  stdfs::path dir_;
  std::unique_ptr<zv::cam::server::CamServer> server_;
  std::thread loop_;
};

// Sorts its own copy, so the caller's order is kept. For an even count it takes the upper of the
// two middle values: the eleventh of 20. An empty list gives 0.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
// Takes a measured value without interpolation: q = 0.9 of 20 values is index 18, the nineteenth
// smallest. The cap on the index keeps q = 1 inside the list.
double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * v.size()))];
}

// The page's marks of one load, in ms from the start of navigation.
const char* const kLoadMarks = R"(
  const t = window.zvTimings, nav = performance.getEntriesByType('navigation')[0];
  const res = (name) => { const e = performance.getEntriesByType('resource').find((r) => r.name.endsWith(name));
    return e ? e.responseEnd : 0; };
  return { html: nav.responseEnd, scripts: Math.max(res('/app.js'), res('/webgl.js')), script: t.scriptStart,
    view: t.viewReady, request: t.stateRequest, response: res('/api/state'), reply: t.stateReply, painted: t.stateReply + t.firstPaint,
    presented: t.stateReply + t.presented };
)";

// Reports medians from three fresh browsers and from repeated loads in one more browser, all
// against the same server. Without a browser the benchmark is skipped, not failed.
void BM_CamPageFirstPaint(benchmark::State& state) {
  if (!WebDriver::available()) {
    state.SkipWithError("no chromium or chromedriver");
    return;
  }
  for (auto _ : state) {
    Server server(0);
    const auto t0 = std::chrono::steady_clock::now();
    // Times one direct call, without HTTP, as the server's own share of the state reply. The
    // constructor has already called it, so this isn't a first call.
    server.app().state();
    state.counters["server_state"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    // These names must match the keys of the object that kLoadMarks returns.
    const std::vector<std::string> marks = {"html",     "scripts", "script",  "view",     "request",
                                            "response", "reply",   "painted", "presented"};
    // Cold: the first load of a fresh browser (its GPU process, fonts and caches start then); three browsers.
    std::map<std::string, std::vector<double>> cold;
    for (int run = 0; run < 3; ++run) {
      // A new browser with a folder of its own for each run keeps the runs cold. It is declared
      // after the server, so it is gone before the server and the shared folder are.
      WebDriver browser(server.dir() / ("browser" + std::to_string(run)), server.dir() / "downloads");
      browser.open(server.url());
      // The object is tested first because the page may not have created it yet; the marks are
      // complete only once `presented` is set.
      browser.wait_for("window.zvTimings && window.zvTimings.presented > 0", std::chrono::seconds(60));
      const Value m = browser.script(kLoadMarks);
      for (const auto& key : marks) cold[key].push_back(m[key].get<double>());
      // The time the page itself needs after the state reply: a reply at 300 and a presentation at
      // 340 give 40.
      cold["after_reply"].push_back(m["presented"].get<double>() - m["reply"].get<double>());
    }
    for (const auto& [key, values] : cold) state.counters["cold_" + key] = median(values);
    // Warm: eight more loads in the last browser.
    WebDriver browser(server.dir() / "browser-warm", server.dir() / "downloads");
    std::map<std::string, std::vector<double>> warm;
    for (int run = 0; run < 9; ++run) {
      browser.open(server.url());
      browser.wait_for("window.zvTimings && window.zvTimings.presented > 0", std::chrono::seconds(60));
      const Value m = browser.script(kLoadMarks);
      // The first of the nine loads is the cold one. It is waited for like the others and then
      // dropped, which leaves eight values for each median.
      if (run == 0) continue;
      warm["presented"].push_back(m["presented"].get<double>());
      warm["after_reply"].push_back(m["presented"].get<double>() - m["reply"].get<double>());
      warm["state_reply"].push_back(m["reply"].get<double>() - m["request"].get<double>());
    }
    for (const auto& [key, values] : warm) state.counters["warm_" + key] = median(values);
  }
}
// One iteration, since the body repeats its own loads. The benchmark's own time also includes
// starting the server and browsers, so the counters are the figures to read.
BENCHMARK(BM_CamPageFirstPaint)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Drags the drawing by 5 px a frame for `frames` frames (or turns the wheel), then lets go; the time between
// frames while moving, and from letting go until the full drawing is on screen.
const char* const kMotion = R"(return (async (frames, wheel) => {
  const canvas = document.getElementById('canvas');
  const r = canvas.getBoundingClientRect();
  let x = r.left + r.width / 2, y = r.top + r.height / 2;
  const frame = () => new Promise((done) => requestAnimationFrame(() => done(performance.now())));
  if (!wheel) canvas.dispatchEvent(new MouseEvent('mousedown', { button: 0, clientX: x, clientY: y, bubbles: true }));
  let last = await frame();
  const moving = [], draws = window.zvTimings.draws, full = window.zvTimings.fullDraws;
  for (let i = 0; i < frames; i++) {
    x += 5;
    if (wheel) canvas.dispatchEvent(new WheelEvent('wheel', { deltaY: i % 2 ? 60 : -60, clientX: x, clientY: y,
      bubbles: true, cancelable: true }));
    else window.dispatchEvent(new MouseEvent('mousemove', { clientX: x, clientY: y, bubbles: true }));
    const now = await frame();
    moving.push(now - last);
    last = now;
  }
  const drawsMoving = window.zvTimings.draws - draws, fullMoving = window.zvTimings.fullDraws - full;
  const released = performance.now();
  if (!wheel) window.dispatchEvent(new MouseEvent('mouseup', { button: 0, clientX: x, clientY: y, bubbles: true }));
  const drawn = window.zvTimings.fullDraws || 0;
  while ((window.zvTimings.fullDraws || 0) === drawn && performance.now() - released < 5000) await frame();
  await frame();
  return { moving, settled: performance.now() - released, drawsMoving, fullMoving };
})(...arguments);
)";

void BM_CamPagePan200k(benchmark::State& state) {
  if (!WebDriver::available()) {
    state.SkipWithError("no chromium or chromedriver");
    return;
  }
  for (auto _ : state) {
    // A count other than 0 replaces the planner, so the analysis figures below hold no planning
    // time.
    Server server(200000);
    // The server's share of the analysis reply: the call and its JSON text.
    {
      const std::string plate = server.app().state()["project"]["plates"][0]["id"];
      const auto t0 = std::chrono::steady_clock::now();
      const Value reply = server.app().analyse(plate);
      const auto t1 = std::chrono::steady_clock::now();
      const std::string text = zv::json::write(reply, zv::json::Layout::Compact);
      const auto t2 = std::chrono::steady_clock::now();
      state.counters["server_analyse"] = std::chrono::duration<double, std::milli>(t1 - t0).count();
      state.counters["server_reply_text"] = std::chrono::duration<double, std::milli>(t2 - t1).count();
      state.counters["reply_mb"] = static_cast<double>(text.size()) / 1e6;
    }
    WebDriver browser(server.dir() / "browser", server.dir() / "downloads");
    browser.open(server.url());
    browser.wait_for("window.zvTimings && window.zvTimings.presented > 0", std::chrono::seconds(60));
    // The floor: the same motion over the plate without toolpaths.
    const Value plain = browser.script(kMotion, Value::array({20, false}));
    // This motion has to run before the click on #analyse, while no toolpaths are loaded; it is
    // the base for judging the pan figures.
    std::vector<double> plain_frames;
    for (const auto& v : plain["moving"]) plain_frames.push_back(v.get<double>());
    state.counters["plain_pan_frame_p50"] = median(plain_frames);
    browser.click("#analyse");
    browser.wait_for("window.zvTimings.analysis && window.zvTimings.analysis.presented > 0", std::chrono::seconds(120));
    const Value analysis = browser.script("return window.zvTimings.analysis;");
    state.counters["analyse_reply"] = analysis["reply"].get<double>();
    state.counters["analyse_drawn"] = analysis["drawn"].get<double>();
    state.counters["analyse_presented"] = analysis["presented"].get<double>();
    // The drag comes first, then the wheel. The wheel's steps alternate between -60 and 60, so
    // over 20 frames they sum to zero.
    for (const bool wheel : {false, true}) {
      const Value m = browser.script(kMotion, Value::array({20, wheel}));
      std::vector<double> moving;
      for (const auto& v : m["moving"]) moving.push_back(v.get<double>());
      const std::string what = wheel ? "zoom" : "pan";
      state.counters[what + "_frame_p50"] = median(moving);
      // Of 20 frames this is the nineteenth smallest, so one slower frame doesn't show here.
      state.counters[what + "_frame_p90"] = quantile(moving, 0.9);
      // The script stops waiting for a full drawing after 5000 ms, so a value near that can mean
      // that none came.
      state.counters[what + "_settled"] = m["settled"].get<double>();
      state.counters[what + "_draws"] = m["drawsMoving"].get<double>();
      // Counted up to the moment of letting go, so the full drawing that `settled` waits for isn't
      // included.
      state.counters[what + "_full_draws"] = m["fullMoving"].get<double>();
      // ZV_BENCH_FRAMES=1 prints every frame time, to see single slow frames behind a median.
      if (std::getenv("ZV_BENCH_FRAMES")) std::fprintf(stderr, "%s %s\n", what.c_str(), m.dump().c_str());
    }
  }
}
BENCHMARK(BM_CamPagePan200k)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
