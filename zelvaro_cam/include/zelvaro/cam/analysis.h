#pragma once
// Plate analysis: the one entry point of toolpath planning. It checks a plate against a machine profile,
// plans review-only 3-axis toolpaths for it and estimates the machining time.

#include <string>
#include <string_view>
#include <vector>

#include "zelvaro/cam/machining_jobs.h"
#include "zelvaro/cam/model.h"
#include "zelvaro/cam/motion.h"
#include "zelvaro/json/json.h"

namespace zv::cam {

inline constexpr std::string_view TOOLPATHS_MODULE_TEXT =
    "Review-only 3-axis toolpaths. Controller output remains disabled.";
inline constexpr std::string_view ANALYSIS_SCOPE =
    "Podgląd ścieżek 3-osiowych z symulacją ubytku materiału 2,5D; bez pełnego modelu kinematyki i mocowania.";
inline constexpr int MATERIAL_REMOVAL_MAX_CELLS = 12600;

// The analysis record. Its fixed members (estimated true, machine_ready false, scope, the material-removal
// settings) are written by the writers below.
struct PlateAnalysis {
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  zv::json::Box groups;  // operation_groups of the plate
  std::vector<toolpaths::PathSegment> segments;
  toolpaths::Timing timing;
  std::vector<toolpaths::HoldingAid> holding_aids;
};

// Analyses a normalised plate on a normalised machine; neither is changed. Findings are errors and warnings
// of the record; with include_paths false no simulation runs.
PlateAnalysis analyse_plate(const Value& plate, const Value& machine, bool include_paths = true);

// The record as JSON text, members in the record's order: errors, warnings, groups, segments, timing,
// estimated, machine_ready, scope, material_removal. Layout Compact or OneLine (others write OneLine).
std::string analysis_json(const PlateAnalysis& analysis, zv::json::Layout layout = zv::json::Layout::OneLine);
// The same text appended to `out` (for a reply that embeds it without a second copy).
void append_analysis_json(std::string& out, const PlateAnalysis& analysis,
                          zv::json::Layout layout = zv::json::Layout::OneLine);
// The record as a JSON document (for callers that embed it in other documents).
Value analysis_value(const PlateAnalysis& analysis);
// One segment or holding aid as a JSON document.
Value segment_value(const toolpaths::PathSegment& segment);
Value holding_aid_value(const toolpaths::HoldingAid& aid);

}  // namespace zv::cam
