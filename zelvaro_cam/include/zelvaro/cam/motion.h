#pragma once
// Machining order of the accepted jobs and the motion simulation of a 3-axis machine walking through them:
// every move becomes a PathSegment with its duration, and the durations add up to the time estimate.

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelvaro/cam/machining_jobs.h"

namespace zv::cam::toolpaths {

// Most path segments of one plate.
inline constexpr std::size_t MAX_SEGMENTS = 200000;

enum class Mode { Rapid, ToolChange, Plunge, Cut, Finish, Bridge, RampOut, Sharpen };
std::string_view mode_name(Mode mode);

// The job data a segment carries; shared by all segments of one job.
struct SegmentOwner {
  std::string tool_id;
  double tool_diameter = 0;
  std::string kind;
  std::string operation_id;
  std::string element_id;
};

struct PathSegment {
  std::array<double, 3> from{};
  std::array<double, 3> to{};
  Mode mode = Mode::Rapid;
  Stage stage = Stage::Rough;
  std::shared_ptr<const SegmentOwner> owner;
  double seconds = 0;
  double start = 0;
  double end = 0;
};

struct Timing {
  double drilling = 0;
  double milling = 0;
  double rapid = 0;
  double tool_change = 0;
  double total = 0;
};

// Sorts the jobs (stably) into machining order: by sequence in the plate's "manual" mode, else holes,
// pockets, slots, contours.
void order_jobs(std::vector<MachiningJob>& jobs, const Value& plate);

// Appends the moves of every job, then the parking move, to `segments` and adds their seconds to `timing`.
// Throws CamError (segment limit, too many passes, ramps, tabs); `segments` and `timing` are then partial.
void simulate_jobs(const std::vector<MachiningJob>& jobs, const Value& plate, const Value& machine,
                   std::vector<PathSegment>& segments, Timing& timing);

// The depth levels of a target depth cut in step-downs; the last is exactly `target`. Throws CamError beyond
// 1000 levels.
std::vector<double> depth_levels(double target, double stepdown);

// The motion state of one simulation and its one move primitive.
class Motion {
 public:
  Motion(std::vector<PathSegment>& segments, Timing& timing, double safe_height);

  // One move to `target`: at `feed` mm/min, or lasting `fixed_seconds`. A move of 1e-9 s or less only moves
  // the position. Throws CamError once the segment list is full.
  void segment(const std::array<double, 3>& target, Mode mode, const MachiningJob& job,
               std::optional<double> feed = std::nullopt, std::optional<double> fixed_seconds = std::nullopt);

  const std::array<double, 3>& position() const { return position_; }
  double elapsed() const { return elapsed_; }

 private:
  std::vector<PathSegment>& segments_;
  Timing& timing_;
  std::array<double, 3> position_;
  double elapsed_ = 0;
  const MachiningJob* owner_job_ = nullptr;
  std::shared_ptr<const SegmentOwner> owner_;
  bool drilling_ = false;  // the owner job's cutting moves count as drilling
};

}  // namespace zv::cam::toolpaths
