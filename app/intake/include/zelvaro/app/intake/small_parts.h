#pragma once
// The decision about parts below the machine minimum: the operator enlarges chosen parts to technological
// blanks or combines identical ones into one blank with saw-kerf gaps, in the job's part list itself, until
// none is left below the minimum.
#include <optional>
#include <string>
#include <vector>

#include "zelvaro/parts/core.h"

namespace zv::app {

class SmallPartsDecision {
 public:
  // Works on `parts` in place; the list must outlive the decision.
  SmallPartsDecision(std::vector<parts::PartPtr>& parts, double minimum_width, double minimum_height);

  // The parts below the minimum, in list order.
  std::vector<parts::PartPtr> small_parts() const;
  bool can_confirm() const { return small_parts().empty(); }
  // "Do decyzji: 3" or "Wszystkie małe elementy rozwiązane."
  std::string status_text() const;
  // The explanation under the heading, with the minimum in the general number format.
  std::string explanation() const;
  // "70 × 300" of a list row.
  static std::string size_text(const parts::Part& part);

  // Puts an enlarged copy in the place of each chosen part. Returns the refusal's text when nothing is
  // chosen ("Zaznacz co najmniej jeden element.").
  std::optional<std::string> enlarge(const std::vector<parts::PartPtr>& chosen);
  // Replaces the chosen parts by one combined blank at the first chosen position. The kerf text takes a
  // decimal comma. Returns the refusal's text (and changes nothing) when the kerf is not a number or the
  // parts cannot be combined.
  std::optional<std::string> combine(const std::vector<parts::PartPtr>& chosen, const std::string& kerf_text);

  double minimum_width() const { return minimum_width_; }
  double minimum_height() const { return minimum_height_; }

 private:
  std::vector<parts::PartPtr>& parts_;
  double minimum_width_;
  double minimum_height_;
};

}  // namespace zv::app
