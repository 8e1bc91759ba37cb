/*
 * Orders machining jobs and plays them through as timed tool movements. Simulation turns a job
 * into moves: it changes the tool if needed, then follows spatial paths as given or cuts flat
 * paths level by level with ramps and tabs. Motion receives those moves one by one, knows the
 * current position and elapsed time, and appends the segments and adds up the times in the
 * caller's objects. simulate_jobs runs jobs in the order it is given, so order_jobs has to be
 * called first where that order matters.
 */
#include "zelvaro/cam/motion.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <tuple>

#include "toolpaths_internal.h"
#include "zelvaro/cam/errors.h"
#include "zelvaro/cam/holding_tabs.h"
#include "zelvaro/cam/speed_profile.h"
#include "zelvaro/text/number_format.h"

namespace zv::cam::toolpaths {

using detail::field;
using detail::flag;
using detail::num;
using detail::text;

std::string_view mode_name(Mode mode) {
  switch (mode) {
    case Mode::Rapid:
      return "rapid";
    case Mode::ToolChange:
      return "toolchange";
    case Mode::Plunge:
      return "plunge";
    case Mode::Cut:
      return "cut";
    case Mode::Finish:
      return "finish";
    case Mode::Bridge:
      return "bridge";
    case Mode::RampOut:
      return "ramp_out";
    case Mode::Sharpen:
      return "sharpen";
  }
  return "rapid";
}

namespace {

// Contours share the last rank with unnamed kinds, so in automatic order holes, pockets and slots
// are cut before a contour can release the part.
int kind_order(const std::string& kind) {
  if (kind == "drill") return 0;
  if (kind == "pocket") return 1;
  if (kind == "slot") return 2;
  return 3;
}

int stage_order(Stage stage) {
  switch (stage) {
    case Stage::Drill:
    case Stage::Rough:
      return 0;
    case Stage::Finish:
    case Stage::RestFinish:
      return 1;
    case Stage::Sharpen:
      return 2;
  }
  return 0;
}

// A drilled hole (not a milled one) counts as drilling; everything else that cuts counts as milling.
bool is_drilling(const MachiningJob& job) {
  return text(*job.operation, "kind") == "drill" && text(*job.operation, "machining_mode", "drill") == "drill";
}

double degrees_to_radians(double d) { return d * std::numbers::pi / 180.0; }

}  // namespace

// In manual order the sequence decides first; otherwise kind, stage and tool number do, and
// sequence only breaks ties. Stage ranks above tool number in both, so a finish pass with tool 1
// still comes after the roughing with tool 2 that it depends on. Jobs with equal keys keep the
// order they came in.
void order_jobs(std::vector<MachiningJob>& jobs, const Value& plate) {
  const bool manual = text(plate, "operation_order_mode") == "manual";
  auto key = [manual](const MachiningJob& j) {
    const long long sequence = detail::whole(*j.operation, "sequence");
    const long long tool = detail::whole(*j.tool, "number");
    const long long stage = stage_order(j.stage);
    if (manual) return std::make_tuple(sequence, stage, tool, 0LL);
    return std::make_tuple(static_cast<long long>(kind_order(text(*j.operation, "kind"))), stage, tool, sequence);
  };
  std::stable_sort(jobs.begin(), jobs.end(),
                   [&key](const MachiningJob& a, const MachiningJob& b) { return key(a) < key(b); });
}

// Returns growing depths that end exactly at target: 10 with a stepdown of 4 gives 3 passes, at 4,
// 8 and 10.
std::vector<double> depth_levels(double target, double stepdown) {
  // A quotient that lands a hair above a whole number (2.1 / 0.7) must not add a second pass at full depth.
  const double passes = std::max(1.0, std::ceil(target / stepdown - 1e-9));
  // A stepdown of zero makes the quotient infinite for a positive target; it is refused here,
  // before the conversion to int, which could not represent it.
  if (!(passes <= 1000)) throw CamError("Zbyt wiele przejść na głębokość.");
  const int n = static_cast<int>(passes);
  std::vector<double> levels;
  levels.reserve(static_cast<std::size_t>(n));
  for (int level = 1; level < n; ++level) levels.push_back(std::min(target, level * stepdown));
  levels.push_back(target);
  return levels;
}

// The tool is taken to start at the origin at safe height. The references are kept, so segments
// and timing must outlive this object.
Motion::Motion(std::vector<PathSegment>& segments, Timing& timing, double safe_height)
    : segments_(segments), timing_(timing), position_{0.0, 0.0, safe_height} {}

// The next segment starts where this one ends, in place and in time, so moves must be issued in
// machining order. A fixed duration replaces the one derived from distance and feed, which lets a
// tool change take time without moving.
void Motion::segment(const std::array<double, 3>& target, Mode mode, const MachiningJob& job,
                     std::optional<double> feed, std::optional<double> fixed_seconds) {
  if (segments_.size() >= MAX_SEGMENTS) throw CamError("Przekroczono limit 200 000 odcinków ścieżki.");
  double seconds = 0;
  if (fixed_seconds) {
    seconds = *fixed_seconds;
  } else {
    const double dx = target[0] - position_[0];
    const double dy = target[1] - position_[1];
    const double dz = target[2] - position_[2];
    // Feed is distance per minute: 100 at a feed of 3000 takes 2 seconds.
    seconds = std::sqrt(dx * dx + dy * dy + dz * dz) / feed.value_or(1.0) * 60;
  }
  // A move to the current position leaves no segment, so callers may raise the tool again without
  // checking whether it is already up.
  if (seconds <= 1e-9) {
    position_ = target;
    return;
  }
  // The owner record is built once per job and shared by its segments. Jobs are told apart by
  // address, so they must not be moved in memory during a run.
  if (owner_job_ != &job || !owner_) {
    auto owner = std::make_shared<SegmentOwner>();
    owner->tool_id = text(*job.tool, "id");
    owner->tool_diameter = num(*job.tool, "diameter");
    owner->kind = text(*job.operation, "kind");
    owner->operation_id = text(*job.operation, "id");
    owner->element_id = text(*job.element, "id");
    owner_ = std::move(owner);
    owner_job_ = &job;
    drilling_ = is_drilling(job);
  }
  PathSegment s;
  s.from = position_;
  s.to = target;
  s.mode = mode;
  s.stage = job.stage;
  s.owner = owner_;
  s.seconds = seconds;
  s.start = elapsed_;
  s.end = elapsed_ + seconds;
  segments_.push_back(std::move(s));
  switch (mode) {
    case Mode::Rapid:
      timing_.rapid += seconds;
      break;
    case Mode::ToolChange:
      timing_.tool_change += seconds;
      break;
    default:
      (drilling_ ? timing_.drilling : timing_.milling) += seconds;
      break;
  }
  elapsed_ += seconds;
  position_ = target;
}

namespace {

class Simulation {
 public:
  Simulation(const Value& plate, const Value& machine, std::vector<PathSegment>& segments, Timing& timing)
      : plate_(plate),
        machine_(machine),
        safe_(num(machine, "safe_height", 10.0)),
        rapid_(num(machine, "rapid_feed")),
        motion_(segments, timing, safe_) {}

  // Both kinds of job leave the tool at safe height, which is why the parking move can travel
  // straight across at that height. It is booked on the last job because a segment needs an owner.
  void run(const std::vector<MachiningJob>& jobs) {
    for (const auto& job : jobs) {
      change_tool(job);
      if (job.spatial) {
        sharpen(job);
      } else {
        cut(job);
      }
    }
    if (!jobs.empty() && flag(machine_, "park_enabled")) {
      const double y =
          text(machine_, "park_mode", "end_table") == "end_table" ? num(machine_, "height") : num(machine_, "park_y");
      motion_.segment({num(machine_, "park_x"), y, safe_}, Mode::Rapid, jobs.back(), rapid_);
    }
  }

  double elapsed() const { return motion_.elapsed(); }

 private:
  void up(const MachiningJob& job) {
    const auto& p = motion_.position();
    motion_.segment({p[0], p[1], safe_}, Mode::Rapid, job, rapid_);
  }

  // The first tool costs no change, as active_tool_ is still empty. Later changes happen at safe
  // height, above wherever the previous job ended.
  void change_tool(const MachiningJob& job) {
    const std::string id = text(*job.tool, "id");
    if (active_tool_ && *active_tool_ != id) {
      up(job);
      motion_.segment(motion_.position(), Mode::ToolChange, job, std::nullopt,
                      num(machine_, "tool_change_seconds", 12.0));
    }
    active_tool_ = id;
  }

  // There is no split into levels here: the cutter plunges to the path's first height and follows
  // the given heights in a single pass.
  void sharpen(const MachiningJob& job) {
    const double feed = num(*job.tool, "feed") * job.feed_factor;
    for (const auto& path : job.spatial_paths) {
      if (path.empty()) continue;
      up(job);
      motion_.segment({path[0].x, path[0].y, safe_}, Mode::Rapid, job, rapid_);
      motion_.segment({path[0].x, path[0].y, path[0].z}, Mode::Plunge, job, num(*job.tool, "plunge"));
      for (std::size_t i = 1; i < path.size(); ++i) {
        motion_.segment({path[i].x, path[i].y, path[i].z}, Mode::Sharpen, job, feed);
      }
      up(job);
    }
  }

  // The paths of a job are all cut at one level before the next level starts. Tabs are placed
  // again on each level, from the same path, count and width, so they end up above one another.
  void cut(const MachiningJob& job) {
    const Value& tool = *job.tool;
    const Value& op = *job.operation;
    const double target = job.target_depth ? *job.target_depth : num(op, "depth");
    const std::vector<double> levels = depth_levels(target, num(tool, "stepdown"));
    const double plunge = num(tool, "plunge");
    const double feed = num(tool, "feed") * job.feed_factor;
    const bool tabs = text(op, "kind") == "contour" && flag(op, "tabs_enabled");
    const bool entry_ramp = flag(op, "entry_ramp");
    const bool exit_ramp = flag(op, "exit_ramp");
    const double angle = degrees_to_radians(num(op, "ramp_angle", 5.0));
    // With thickness 18 and tab_height 2 this is 16: levels down to 16 ignore the tabs, and deeper
    // ones must rise to -16 over them.
    const double tab_depth = std::max(0.0, num(plate_, "thickness") - num(op, "tab_height"));
    const Mode cut_mode = job.stage == Stage::Finish || job.stage == Stage::RestFinish ? Mode::Finish : Mode::Cut;

    double previous = 0;
    for (const double depth : levels) {
      for (const auto& path : job.paths) {
        if (path.size() == 1) {
          const XY p = path[0];
          up(job);
          motion_.segment({p.x, p.y, safe_}, Mode::Rapid, job, rapid_);
          // With levels 4, 8 and 10 the drill returns to safe height after each plunge, and the
          // next one starts from there at plunge feed.
          motion_.segment({p.x, p.y, -depth}, Mode::Plunge, job, plunge);
          motion_.segment({p.x, p.y, safe_}, Mode::Rapid, job, rapid_);
          continue;
        }
        if (path.empty()) continue;
        Profile profile = speed_profile(path, tool, op);
        if (tabs) profile = profile_with_tabs(profile, detail::whole(op, "tab_count"), num(op, "tab_width"));
        Path plain;
        plain.reserve(profile.size());
        for (const auto& r : profile) plain.push_back(r.xy);
        const double increment = depth - previous;
        // The ramp only has to cover this level's increment: 3 at 5 degrees needs about 34.3 of
        // path.
        const double ramp = entry_ramp ? increment / std::tan(angle) : 0.0;
        const double plain_length = length(plain);
        if (ramp != 0 && plain_length + EPS < ramp) {
          throw CamError("Rampa " + zv::text::fixed(ramp, 1) +
                         " mm nie mieści się na ścieżce. Zwiększ kąt lub zmniejsz przejście Z.");
        }
        up(job);
        motion_.segment({plain[0].x, plain[0].y, safe_}, Mode::Rapid, job, rapid_);
        // With an entry ramp the tool goes straight down only to the floor of the previous level,
        // and the ramp takes it the rest of the way; on the first level that is the surface.
        motion_.segment({plain[0].x, plain[0].y, -(entry_ramp ? previous : depth)}, Mode::Plunge, job, plunge);

        const bool bridges = tabs && depth > tab_depth + EPS;
        double travelled = 0;
        XY last = plain[0];
        double last_plain_z = motion_.position()[2];
        bool after_tab = false;
        for (std::size_t i = 1; i < profile.size(); ++i) {
          const ProfilePoint& r = profile[i];
          travelled += std::hypot(r.xy.x - last.x, r.xy.y - last.y);
          // Heights are set at profile points only. A move that runs past the end of the ramp
          // therefore descends over its whole length, more gently than ramp_angle.
          const double z_plain = ramp != 0 ? -(previous + increment * std::min(1.0, travelled / ramp)) : -depth;
          const bool on_tab = r.tab && bridges;
          const double move_feed = feed * r.factor;
          const auto& pos = motion_.position();
          // A tab is a level bridge: rise vertically to the tab's top before crossing it, and go back down
          // vertically once it is crossed, so the part hangs on a full tab rather than on a wedge.
          if (on_tab && pos[2] < -tab_depth) {
            motion_.segment({pos[0], pos[1], -tab_depth}, Mode::Bridge, job, move_feed);
          } else if (!on_tab && after_tab && pos[2] > last_plain_z) {
            motion_.segment({pos[0], pos[1], last_plain_z}, Mode::Plunge, job, plunge);
          }
          // While a ramp is still above the tab's top, the higher value wins and the tool simply
          // stays on the ramp.
          const double z = on_tab ? std::max(z_plain, -tab_depth) : z_plain;
          motion_.segment({r.xy.x, r.xy.y, z}, on_tab ? Mode::Bridge : cut_mode, job, move_feed);
          after_tab = on_tab;
          // This is recorded on tabs too. The descent after a tab then returns to the height the
          // ramp has reached by that point, not at once to the full depth of the level.
          last_plain_z = z_plain;
          last = r.xy;
        }
        if (exit_ramp) {
          // Unlike the entry ramp, this one climbs from the full depth to the surface: 10 at 5
          // degrees needs about 114.3 of path. The length is checked first because reverse_prefix
          // would just stop early on a shorter path, leaving the ramp short of the surface.
          const double exit_length = depth / std::tan(angle);
          if (plain_length + EPS < exit_length) {
            throw CamError("Rampa wyjściowa " + zv::text::fixed(exit_length, 1) + " mm nie mieści się na ścieżce.");
          }
          // The ramp climbs back along the level just cut, where only the tabs still stand: over a tab it
          // keeps to the tab's top as the forward moves do (rising to it vertically first), so that the last
          // pass never cuts into a tab; between tabs it follows its slope.
          double exited = 0;
          XY from = plain.back();
          std::vector<bool> tab_marks;
          // The profile is passed instead of plain because it carries the tab marks; tab_marks[i]
          // belongs to the move that ends at back[i].
          const Path back = reverse_prefix(profile, exit_length, &tab_marks);
          for (std::size_t i = 0; i < back.size(); ++i) {
            const XY& p = back[i];
            exited += std::hypot(p.x - from.x, p.y - from.y);
            // Rounding can take exited slightly past exit_length; the lower bound keeps the ramp
            // from rising above the surface.
            double z = -depth * std::max(0.0, 1 - exited / exit_length);
            Mode mode = Mode::RampOut;
            if (bridges && tab_marks[i]) {
              const auto& pos = motion_.position();
              if (pos[2] < -tab_depth) motion_.segment({pos[0], pos[1], -tab_depth}, Mode::Bridge, job, feed);
              if (z < -tab_depth) {
                z = -tab_depth;
                mode = Mode::Bridge;
              }
            }
            motion_.segment({p.x, p.y, z}, mode, job, feed);
            from = p;
          }
        }
        up(job);
      }
      // Updated after the last path of the level, so that the entry ramps of all its paths start
      // from the same floor.
      previous = depth;
    }
  }

  const Value& plate_;
  const Value& machine_;
  // Must stay declared before motion_: members are initialised in declaration order, and motion_
  // takes its starting height from this one.
  double safe_;
  double rapid_;
  Motion motion_;
  std::optional<std::string> active_tool_;
};

}  // namespace

// Segments are appended and the partial times added to what the caller passes in, while total is
// overwritten with the elapsed time of this run. If a job throws, the segments made so far remain
// and total is not set.
void simulate_jobs(const std::vector<MachiningJob>& jobs, const Value& plate, const Value& machine,
                   std::vector<PathSegment>& segments, Timing& timing) {
  Simulation sim(plate, machine, segments, timing);
  sim.run(jobs);
  timing.total = sim.elapsed();
}

}  // namespace zv::cam::toolpaths
