#pragma once
// The text of the CAM store's project file, kept between saves: each plate's text is kept and made again only
// after its plate changed, and after an edit of one element only that element's text is made again, the
// others taking the plate's new machining order ("sequence" numbers) in place.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zelvaro/cam/model.h"

namespace zv::cam::detail {

// `value` as pretty JSON (two-space indentation, no final line break).
std::string pretty_text(const Value& value);

// A text written as consecutive pieces, each a view into a string that stays in place until the write is
// over: kept texts are written from where they are kept, without being joined into one string first.
class PiecedText {
 public:
  PiecedText() = default;
  PiecedText(const PiecedText&) = delete;
  PiecedText& operator=(const PiecedText&) = delete;

  void borrow(std::string_view text) {
    if (!text.empty()) pieces_.push_back(text);
  }
  void own(std::string text) {
    owned_.push_back(std::move(text));  // a deque keeps the strings before it where they are
    borrow(owned_.back());
  }
  std::span<const std::string_view> pieces() const { return pieces_; }

 private:
  std::deque<std::string> owned_;
  std::vector<std::string_view> pieces_;
};

// The kept text of one element of a plate at its place in the project file (pretty_at(element, 4)), with where
// the value of each of its operations' "sequence" lies in it, so that a renumbering of the plate's machining
// order can be written into the text in place.
struct ElementText {
  std::string text;
  std::vector<std::pair<std::size_t, std::size_t>> sequences;  // offset and length, one for each operation
  bool renumberable = false;                                   // every operation has a "sequence" noted in `sequences`
};

class ProjectTexts {
 public:
  // The pretty text of each plate of the project at its place in the project file, by position, made for the
  // plate's version `version`. A plate with a list of elements keeps the text of each element apart, between
  // `head` (its members up to the list) and `tail` (the rest): after an edit of one element only that
  // element's text is made again and the others take the plate's new machining order in place.
  struct PlateText {
    std::string id;
    std::uint64_t version = 0;
    bool valid = false;
    bool in_elements = false;  // the text is head, the element texts and tail; else all in `head`
    std::string head;
    std::string tail;
    std::vector<ElementText> elements;
  };

  // The element that the edit in place being saved changed, and the version of its plate before the edit:
  // the element texts kept for that version hold for the others but for their machining order.
  struct EditedElement {
    std::string plate_id;
    std::size_t index = 0;
    std::uint64_t version_before = 0;
  };
  std::optional<EditedElement> edited;

  // The pretty text of `value` (the active project or the next one) into `out`, the same bytes as
  // pretty_text(value). `version` gives the version of a plate by its id: a plate's kept text is made again
  // when its version is not the one it was made for.
  void text(const Value& value, PiecedText& out, const std::function<std::uint64_t(const std::string&)>& version);

 private:
  std::vector<PlateText> plate_texts_;
};

}  // namespace zv::cam::detail
