/*
 * Finds the parts below the machine minimum and edits the part list to resolve them, swapping
 * parts for enlarged blanks or merging several into one. small_parts() tests the list afresh at
 * each call, so status_text() follows an edit at once. Both editing methods return nullopt on
 * success and a message for the operator on refusal.
 */
#include "zelvaro/app/intake/small_parts.h"

#include <algorithm>

#include "zelvaro/parts/small_elements.h"
#include "zelvaro/text/number_format.h"
#include "zelvaro/text/number_parse.h"

namespace zv::app {

SmallPartsDecision::SmallPartsDecision(std::vector<parts::PartPtr>& parts, double minimum_width, double minimum_height)
    : parts_(parts), minimum_width_(minimum_width), minimum_height_(minimum_height) {}

std::vector<parts::PartPtr> SmallPartsDecision::small_parts() const {
  std::vector<parts::PartPtr> out;
  for (const auto& p : parts_)
    if (parts::below_machine_minimum(*p, minimum_width_, minimum_height_)) out.push_back(p);
  return out;
}

std::string SmallPartsDecision::status_text() const {
  const auto n = small_parts().size();
  return n ? "Do decyzji: " + text::integer(static_cast<long long>(n)) : "Wszystkie małe elementy rozwiązane.";
}

std::string SmallPartsDecision::explanation() const {
  return "Minimum: " + text::general(minimum_width_) + " × " + text::general(minimum_height_) +
         " mm. Zaznacz elementy i powiększ je technologicznie albo połącz identyczne elementy w jedną formatkę. "
         "Operacje pozostaną w pierwotnych współrzędnych; podział formatki jest ręczny.";
}

std::string SmallPartsDecision::size_text(const parts::Part& part) {
  return text::general(part.width) + " × " + text::general(part.height);
}

std::optional<std::string> SmallPartsDecision::enlarge(const std::vector<parts::PartPtr>& chosen) {
  if (chosen.empty()) return std::string("Zaznacz co najmniej jeden element.");
  // Every copy is made before the list changes, so a failure changes nothing.
  std::vector<std::pair<parts::PartPtr, parts::PartPtr>> replaced;
  for (const auto& p : chosen)
    replaced.emplace_back(p, parts::enlarge_to_machine_minimum(*p, minimum_width_, minimum_height_));
  // Matching by pointer puts each blank at the position of its part. For a part chosen twice, the
  // second pass finds the pointer gone and the first blank stays.
  for (auto& [old_part, blank] : replaced) std::replace(parts_.begin(), parts_.end(), old_part, blank);
  return std::nullopt;
}

std::optional<std::string> SmallPartsDecision::combine(const std::vector<parts::PartPtr>& chosen,
                                                       const std::string& kerf_text) {
  std::string t = kerf_text;
  // A decimal comma is accepted: "3,2" is parsed as "3.2", while the refusal below quotes the text
  // as typed.
  std::replace(t.begin(), t.end(), ',', '.');
  text::NumberGrammar g;
  g.allow_inf_nan_words = true;
  const auto kerf = text::parse_double(t, g);
  if (!kerf) return "Rzaz piły musi być liczbą, wpisano „" + kerf_text + "”.";
  parts::PartPtr blank;
  try {
    // A throw here comes before the list is touched, so a refused merge changes nothing.
    blank = parts::combine_parts(chosen, *kerf);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  std::size_t first = parts_.size();
  for (const auto& p : chosen) {
    auto it = std::find(parts_.begin(), parts_.end(), p);
    if (it != parts_.end()) first = std::min(first, static_cast<std::size_t>(it - parts_.begin()));
  }
  std::erase_if(parts_,
                [&](const parts::PartPtr& p) { return std::find(chosen.begin(), chosen.end(), p) != chosen.end(); });
  // With A B C D and B, D chosen, first is 1 and the erase leaves A C, giving A, blank, C. Nothing
  // before first is erased, so the index still fits.
  parts_.insert(parts_.begin() + static_cast<std::ptrdiff_t>(std::min(first, parts_.size())), blank);
  return std::nullopt;
}

}  // namespace zv::app
