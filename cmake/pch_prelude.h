/*
 * Exercises JSON values, strings, containers, paths, shared pointers and function objects on
 * throwaway data. What counts is which types and overloads each statement names; the values are
 * arbitrary and many results are discarded through void casts. use_common_templates is the root,
 * and its last statement reaches the two literal helpers, which repeat the same three
 * constructions for a range of array sizes.
 */
#pragma once
// Part of the precompiled header of the clang test build (see zv_precompile_headers in ZvHelpers.cmake). The
// function below is never called: it uses the JSON value and the standard containers the way nearly every unit
// of the tree does, so that their templates are instantiated and compiled once, in the header's own object,
// instead of once in every library and test program.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zelvaro/json/json.h"
#include <nlohmann/json.hpp>

namespace zv::pch_prelude {

// A path, a JSON value and a text made from a string literal instantiate a constructor for each length of it.
template <std::size_t N>
inline void use_literal_of_length() {
  // Only the array type matters: const char[5] is the type of "text", four characters and the
  // terminator.
  static constexpr char literal[N] = {};
  (void)std::filesystem::path(literal);
  (void)zv::json::Value(literal);
  // emplace_back takes the array by reference, so each length is a separate instantiation.
  std::vector<std::string> texts;
  texts.emplace_back(literal);
}

// The fold expands to one call per index. Adding 2 starts at const char[2], a one-character
// literal; 23 indices, 0 to 22, therefore cover sizes 2 to 24.
template <std::size_t... N>
inline void use_literals_of_lengths(std::index_sequence<N...>) {
  (use_literal_of_length<N + 2>(), ...);
}

inline void use_common_templates() {
  using zv::json::Value;
  Value v = Value::object();
  v["a"] = 1;
  v["b"] = 1.5;
  v["c"] = "text";
  v["d"] = std::string("text");
  v["e"] = true;
  v["f"] = nullptr;
  v["g"] = Value::array();
  v["g"].push_back(Value(2));
  v["g"].emplace_back(3);
  // The signed and unsigned 64-bit sources use converting constructors of their own, apart from
  // the plain int above.
  v["h"] = std::int64_t{4};
  v["i"] = std::size_t{5};
  // A braced list whose elements are all pairs led by a string becomes an object, so w holds k =
  // 1, l = [1, 2, 3] and m = "n".
  Value w = {{"k", 1}, {"l", {1, 2, 3}}, {"m", "n"}};
  // Reading through a const reference selects the const overloads of operator[], find and the
  // iterators. The const operator[] does not insert, so its key must already exist.
  const Value& c = v;
  (void)c.at("a");
  (void)c["a"];
  (void)c.contains("a");
  (void)c.find("a");
  (void)c.count("a");
  (void)c.value("a", 0);
  (void)c.value("c", std::string());
  (void)c["c"].get<std::string>();
  (void)c["a"].get<int>();
  (void)c["a"].get<std::int64_t>();
  (void)c["a"].get<std::size_t>();
  (void)c["b"].get<double>();
  (void)c["e"].get<bool>();
  (void)c["c"].get_ref<const std::string&>();
  for (const auto& item : c.items()) {
    (void)item.key();
    (void)item.value();
  }
  for (const auto& x : c) {
    (void)x;
  }
  // key() is valid only on iterators over an object, which v is.
  for (auto it = c.begin(); it != c.end(); ++it) {
    (void)it.key();
  }
  (void)(v == w);
  (void)(v != w);
  (void)v.dump();
  v.erase("a");
  (void)v.size();
  (void)v.empty();
  Value copy = v;
  Value moved = std::move(copy);
  moved = w;
  std::vector<Value> values;
  values.push_back(v);
  values.emplace_back(w);
  (void)Value::parse("{}");
  (void)Value::parse(std::string("{}"));

  std::string s = "a";
  s += "b";
  s += s;
  s.append("c");
  s.replace(0, 1, "d");
  s = s.substr(1);
  (void)s.find("x");
  (void)s.rfind("x");
  (void)(s + "e");
  (void)std::to_string(1);
  std::vector<std::string> strings;
  strings.push_back(s);
  strings.emplace_back("f");
  strings.push_back(std::move(s));
  std::vector<std::string> strings2(strings);
  strings2.assign(strings.begin(), strings.end());
  strings2 = strings;
  std::vector<std::string> listed{"a", "b"};
  std::vector<std::filesystem::path> paths;
  paths.push_back(std::filesystem::path("a"));
  paths.emplace_back("b");
  const std::filesystem::path& first_path = paths.front();
  // The argument refers to an element of the same vector; push_back must copy it correctly even
  // when the storage is reallocated.
  paths.push_back(first_path);
  std::shared_ptr<int> shared = std::make_shared<int>(1);
  std::vector<unsigned char> bytes(4);
  std::vector<unsigned char> bytes2(bytes);
  std::vector<std::size_t> sizes;
  sizes.resize(3);
  // Two ints are not iterators, so this picks the count-and-value form and appends two zeros,
  // taking the size from 3 to 5.
  sizes.insert(sizes.end(), 2, 0);
  // std::vector<bool> is a separate specialization, so the other vectors do not cover it.
  std::vector<bool> flags;
  flags.push_back(true);
  std::vector<double> doubles;
  doubles.push_back(1.0);
  std::vector<int> ints;
  ints.push_back(1);
  std::map<std::string, std::string> map;
  map["a"] = "b";
  std::set<std::string> set;
  set.insert("a");
  set.insert(s);
  (void)set.count("a");
  (void)set.find("a");
  // 32 characters are ample for both calls below: a 64-bit unsigned value needs at most 20 digits.
  char buffer[32];
  (void)std::to_chars(buffer, buffer + sizeof buffer, 1u);
  (void)std::to_chars(buffer, buffer + sizeof buffer, std::size_t{1});

  for (auto& item : v) {
    (void)item;
  }
  (void)v["g"][0];
  v["g"].push_back(w);
  (void)c["a"].get<long long>();
  std::string_view view = "a";
  (void)view.substr(1);
  (void)(view == "b");
  std::string t = "a";
  (void)t.rfind('x');
  (void)("a" + t);
  std::vector<std::string> more{"a", "b"};
  more = {"c", "d"};
  more = std::move(strings2);
  (void)more.empty();
  std::sort(more.begin(), more.end());
  std::set<std::string> more_set{"a", "b"};
  more_set.insert(more.begin(), more.end());
  std::vector<std::pair<std::string, std::string>> pairs;
  pairs.emplace_back("a", "b");
  // The braced form builds a pair and moves it in, while emplace_back above constructs one in
  // place from two literals.
  pairs.push_back({t, t});
  std::filesystem::path from_text(t);
  const char* chars = "a";
  std::filesystem::path from_chars(chars);
  std::vector<std::filesystem::path> more_paths{from_text, from_chars};
  more_paths = {from_text, from_chars};
  std::sort(more_paths.begin(), more_paths.end());
  std::function<void()> call = [] {};
  std::function<void()> other;
  // The swap leaves call empty, so the assignment below copies an empty function.
  call.swap(other);
  other = call;
  std::shared_ptr<int> shared2 = shared;
  shared2 = shared;
  ints.push_back(ints.front());
  use_literals_of_lengths(std::make_index_sequence<23>());
}

}  // namespace zv::pch_prelude
