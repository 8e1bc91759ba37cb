#include "project_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "model/model_internal.h"
#include "zelvaro/concurrency/concurrency.h"
#include "zelvaro/json/json.h"

namespace zv::cam::detail {

std::string pretty_text(const Value& value) { return zv::json::write(value, zv::json::Layout::Pretty); }

namespace {

// Appends `value` as pretty JSON nested `depth` levels deep: every line after the first indented by 2 * depth
// more spaces (a line break in the text is always the layout's; strings hold theirs escaped).
void append_pretty_at(std::string& out, const Value& value, int depth) {
  if (!value.is_array() && !value.is_object()) {
    zv::json::write_to(out, value);  // one line
    return;
  }
  const std::string text = pretty_text(value);
  const std::size_t pad = static_cast<std::size_t>(depth) * 2;
  std::size_t start = 0;
  for (;;) {
    const std::size_t line_end = text.find('\n', start);
    if (line_end == std::string::npos) break;
    out.append(text, start, line_end + 1 - start);
    out.append(pad, ' ');
    start = line_end + 1;
  }
  out.append(text, start, std::string::npos);
}

std::string pretty_at(const Value& value, int depth) {
  std::string out;
  append_pretty_at(out, value, depth);
  return out;
}

// Appends `key` and its separator as pretty JSON writes a member: on a new line `depth` levels deep.
void append_key(std::string& out, std::string_view key, bool first, int depth) {
  out += first ? "\n" : ",\n";
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
  zv::json::write_string_to(out, key);
  out += ": ";
}

void write_element_text(const Value& element, ElementText& kept) {
  kept.sequences.clear();
  kept.renumberable = element.is_object() && !element.empty();
  if (!kept.renumberable) {
    kept.text = pretty_at(element, 4);
    return;
  }
  std::string out;
  out.reserve(kept.text.size() + 64);
  out += '{';
  for (auto m = element.begin(); m != element.end(); ++m) {
    append_key(out, m.key(), m == element.begin(), 5);
    const Value& operations = m.value();
    if (m.key() != "operations" || !operations.is_array() || operations.empty()) {
      append_pretty_at(out, operations, 5);
      continue;
    }
    out += '[';
    for (std::size_t i = 0; i < operations.size(); ++i) {
      out += i == 0 ? "\n            " : ",\n            ";
      const Value& op = operations[i];
      const auto sequence = op.is_object() ? op.find("sequence") : op.end();
      if (sequence == op.end()) {
        kept.renumberable = false;
        append_pretty_at(out, op, 6);
        continue;
      }
      out += '{';
      for (auto o = op.begin(); o != op.end(); ++o) {
        append_key(out, o.key(), o == op.begin(), 7);
        const std::size_t start = out.size();
        append_pretty_at(out, o.value(), 7);
        if (o == sequence) kept.sequences.emplace_back(start, out.size() - start);
      }
      out += "\n            }";
    }
    out += "\n          ]";
  }
  out += "\n        }";
  kept.text = std::move(out);
}

// Brings the text in `kept` up to date with `element`, which can differ from the element the text was made from
// only in the "sequence" of its operations: the new numbers take the places of the old ones. False when the
// text does not note those places; `kept` is then as it was.
bool renumber_element_text(const Value& element, ElementText& kept, std::string& scratch) {
  const Value& operations = field(element, "operations");
  if (!kept.renumberable || !operations.is_array() || operations.size() != kept.sequences.size()) return false;
  // The numbers first: an element whose numbers are all as they were (most of them) is left alone, and one
  // whose numbers keep their lengths is written over in place.
  std::size_t from = operations.size();  // the first operation whose number changed
  std::vector<std::string> numbers;      // the numbers from there on
  bool same_lengths = true;
  for (std::size_t i = 0; i < operations.size(); ++i) {
    const Value& op = operations[i];
    const auto sequence = op.is_object() ? op.find("sequence") : op.end();
    if (sequence == op.end()) return false;
    scratch.clear();
    zv::json::write_to(scratch, *sequence);
    const auto [start, length] = kept.sequences[i];
    if (from == operations.size()) {
      if (std::string_view(kept.text).substr(start, length) == scratch) continue;
      from = i;
    }
    same_lengths = same_lengths && scratch.size() == length;
    numbers.push_back(scratch);
  }
  if (from == operations.size()) return true;
  if (same_lengths) {
    for (std::size_t i = from; i < operations.size(); ++i) {
      const auto [start, length] = kept.sequences[i];
      kept.text.replace(start, length, numbers[i - from]);
    }
    return true;
  }
  std::string out;
  out.reserve(kept.text.size() + 16 * numbers.size());
  std::size_t copied = 0;  // bytes of the old text taken over into `out`
  for (std::size_t i = from; i < operations.size(); ++i) {
    auto& [start, length] = kept.sequences[i];
    out.append(kept.text, copied, start - copied);
    copied = start + length;
    start = out.size();
    length = numbers[i - from].size();
    out += numbers[i - from];
  }
  out.append(kept.text, copied, std::string::npos);
  kept.text = std::move(out);
  return true;
}

// Makes each text of `kept` that of the element at its place in `elements`. With `edited_index`, the kept
// texts are those of the elements before an edit that changed only that element and the machining order:
// the others take their new numbers in place. The elements are done on several threads, each on one.
void write_element_texts(const Value& elements, std::vector<ElementText>& kept, const std::size_t* edited_index) {
  const auto write = [&](std::size_t j, std::string& scratch) {
    if (edited_index == nullptr || j == *edited_index || !renumber_element_text(elements[j], kept[j], scratch)) {
      write_element_text(elements[j], kept[j]);
    }
  };
  constexpr std::size_t kChunk = 16;
  const std::size_t chunks = (elements.size() + kChunk - 1) / kChunk;
  zv::concurrency::parallel_for(
      chunks,
      [&](std::size_t chunk) {
        std::string scratch;
        const std::size_t end = std::min(elements.size(), (chunk + 1) * kChunk);
        for (std::size_t j = chunk * kChunk; j < end; ++j) write(j, scratch);
      },
      chunks < 4 ? 1 : 0);
}

// Makes `cached` the text of `plate` (pretty_at(plate, 2)). With `edited_index`, the element texts in
// `cached` are those of the plate before an edit that changed the element at that position and may have
// renumbered the plate's operations: only that element is written again.
void make_plate_text(const Value& plate, ProjectTexts::PlateText& cached, const std::size_t* edited_index) {
  const auto list = plate.is_object() ? plate.find("elements") : plate.end();
  if (list == plate.end() || !list->is_array() || list->empty()) {
    cached.in_elements = false;
    cached.elements.clear();
    cached.tail.clear();
    cached.head = pretty_at(plate, 2);
    return;
  }
  std::string head = "{";
  std::string tail;
  bool before = true;  // members before the list go to the head, the others to the tail
  for (auto it = plate.begin(); it != plate.end(); ++it) {
    std::string& out = before ? head : tail;
    append_key(out, it.key(), it == plate.begin(), 3);
    if (it == list) {
      out += '[';
      before = false;
      continue;
    }
    append_pretty_at(out, it.value(), 3);
  }
  tail.insert(0, "\n      ]");
  tail += "\n    }";
  const Value& elements = *list;
  const bool by_edit = edited_index != nullptr && cached.in_elements && cached.elements.size() == elements.size() &&
                       *edited_index < elements.size();
  cached.elements.resize(elements.size());
  write_element_texts(elements, cached.elements, by_edit ? edited_index : nullptr);
  cached.head = std::move(head);
  cached.tail = std::move(tail);
  cached.in_elements = true;
}

}  // namespace

void ProjectTexts::text(const Value& value, PiecedText& out,
                        const std::function<std::uint64_t(const std::string&)>& version) {
  const auto plates = value.is_object() ? value.find("plates") : value.end();
  if (!value.is_object() || plates == value.end() || !plates->is_array() || plates->empty()) {
    out.own(pretty_text(value));
    return;
  }
  plate_texts_.resize(plates->size());
  std::string glue = "{";
  bool first = true;
  for (auto it = value.begin(); it != value.end(); ++it) {
    glue += first ? "\n  " : ",\n  ";
    first = false;
    glue += pretty_text(Value(it.key()));
    glue += ": ";
    if (it.key() != "plates") {
      glue += pretty_at(it.value(), 1);
      continue;
    }
    glue += '[';
    for (std::size_t i = 0; i < it->size(); ++i) {
      const Value& plate = (*it)[i];
      PlateText& cached = plate_texts_[i];
      const Value& id = field(plate, "id");
      const std::string key = id.is_string() ? id.get<std::string>() : std::string();
      const std::uint64_t now = version(key);
      if (!cached.valid || cached.id != key || cached.version != now) {
        const bool by_edit = edited && edited->plate_id == key && cached.valid && cached.id == key &&
                             cached.version == edited->version_before;
        cached.valid = false;
        cached.id = key;
        make_plate_text(plate, cached, by_edit ? &edited->index : nullptr);
        cached.version = now;
        cached.valid = true;
      }
      glue += i == 0 ? "\n    " : ",\n    ";
      out.own(std::move(glue));
      glue.clear();
      out.borrow(cached.head);
      if (cached.in_elements) {
        for (std::size_t j = 0; j < cached.elements.size(); ++j) {
          out.borrow(j == 0 ? std::string_view("\n        ") : std::string_view(",\n        "));
          out.borrow(cached.elements[j].text);
        }
        out.borrow(cached.tail);
      }
    }
    glue += "\n  ]";
  }
  glue += "\n}";
  out.own(std::move(glue));
}

}  // namespace zv::cam::detail
