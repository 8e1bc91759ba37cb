#pragma once
// The object type of zv::json::Value: members in insertion order, found through a hash index once an object
// has more than a handful of members, so building, looking up and erasing are linear over a whole document.
// Erased members leave a hole that iteration skips; holes are squeezed out when they outnumber the members.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace zv::json {

template <class Key, class T, class IgnoredLess = std::less<Key>,
          class Allocator = std::allocator<std::pair<const Key, T>>>
class IndexedMap {
 public:
  using key_type = Key;
  using mapped_type = T;
  using value_type = std::pair<const Key, T>;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = value_type&;
  using const_reference = const value_type&;
  using allocator_type = Allocator;
  using key_compare = std::equal_to<>;

 private:
  using Slot = std::optional<value_type>;
  // A deque never relocates its elements as it grows: a vector would copy every member (its key is const,
  // so the pair cannot be moved without a possible throw) with all its subtree at each growth.
  using Slots = std::deque<Slot>;

  template <bool Const>
  class Iter {
    using SlotsPtr = std::conditional_t<Const, const Slots*, Slots*>;

   public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = IndexedMap::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = std::conditional_t<Const, const value_type*, value_type*>;
    using reference = std::conditional_t<Const, const value_type&, value_type&>;

    Iter() = default;
    Iter(SlotsPtr slots, std::size_t pos) : slots_(slots), pos_(pos) {}
    template <bool C = Const, std::enable_if_t<C, int> = 0>
    Iter(const Iter<false>& other) : slots_(other.slots_), pos_(other.pos_) {}  // NOLINT: as std iterators

    reference operator*() const { return *(*slots_)[pos_]; }
    pointer operator->() const { return &*(*slots_)[pos_]; }
    Iter& operator++() {
      ++pos_;
      while (pos_ < slots_->size() && !(*slots_)[pos_]) ++pos_;
      return *this;
    }
    Iter operator++(int) {
      Iter old = *this;
      ++*this;
      return old;
    }
    Iter& operator--() {
      --pos_;
      while (pos_ > 0 && !(*slots_)[pos_]) --pos_;
      return *this;
    }
    Iter operator--(int) {
      Iter old = *this;
      --*this;
      return old;
    }
    friend bool operator==(const Iter& a, const Iter& b) { return a.pos_ == b.pos_ && a.slots_ == b.slots_; }
    friend bool operator!=(const Iter& a, const Iter& b) { return !(a == b); }
    std::size_t position() const { return pos_; }

   private:
    friend class IndexedMap;
    friend class Iter<!Const>;
    SlotsPtr slots_ = nullptr;
    std::size_t pos_ = 0;
  };

 public:
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;

  IndexedMap() = default;
  explicit IndexedMap(const Allocator&) {}
  template <class It>
  IndexedMap(It first, It last, const Allocator& = Allocator()) {
    insert(first, last);
  }
  IndexedMap(std::initializer_list<value_type> init, const Allocator& = Allocator()) {
    insert(init.begin(), init.end());
  }
  IndexedMap(const IndexedMap& other) { insert(other.begin(), other.end()); }
  IndexedMap(IndexedMap&& other) noexcept
      : slots_(std::move(other.slots_)), table_(std::move(other.table_)), live_(other.live_), filled_(other.filled_) {
    other.clear();
  }
  IndexedMap& operator=(const IndexedMap& other) {
    if (this != &other) {
      IndexedMap copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  IndexedMap& operator=(IndexedMap&& other) noexcept {
    if (this != &other) {
      slots_ = std::move(other.slots_);
      table_ = std::move(other.table_);
      live_ = other.live_;
      filled_ = other.filled_;
      other.clear();
    }
    return *this;
  }

  iterator begin() noexcept { return iterator(&slots_, first_live()); }
  iterator end() noexcept { return iterator(&slots_, slots_.size()); }
  const_iterator begin() const noexcept { return const_iterator(&slots_, first_live()); }
  const_iterator end() const noexcept { return const_iterator(&slots_, slots_.size()); }
  const_iterator cbegin() const noexcept { return begin(); }
  const_iterator cend() const noexcept { return end(); }

  bool empty() const noexcept { return live_ == 0; }
  size_type size() const noexcept { return live_; }
  size_type max_size() const noexcept { return slots_.max_size(); }
  void clear() noexcept {
    slots_.clear();
    table_.clear();
    live_ = 0;
    filled_ = 0;
  }
  void reserve(size_type) {}  // storage grows in blocks without moving members

  // Appends a member unless the key is present; either way the iterator names the key's member.
  template <class K, class... V>
  std::pair<iterator, bool> emplace(K&& key, V&&... value) {
    const std::size_t found = locate(std::string_view(key));
    if (found != npos) return {iterator(&slots_, found), false};
    slots_.emplace_back(std::in_place, std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
                        std::forward_as_tuple(std::forward<V>(value)...));
    ++live_;
    index_last();
    return {iterator(&slots_, slots_.size() - 1), true};
  }
  std::pair<iterator, bool> insert(const value_type& value) { return emplace(value.first, value.second); }
  std::pair<iterator, bool> insert(value_type&& value) { return emplace(value.first, std::move(value.second)); }
  template <class It, class = std::enable_if_t<std::is_convertible_v<
                          typename std::iterator_traits<It>::iterator_category, std::input_iterator_tag>>>
  void insert(It first, It last) {
    for (; first != last; ++first) emplace(first->first, first->second);
  }

  template <class K>
  T& operator[](K&& key) {
    return emplace(std::forward<K>(key)).first->second;
  }
  template <class K>
  const T& operator[](const K& key) const {
    return at(key);
  }
  template <class K>
  T& at(const K& key) {
    const std::size_t p = locate(std::string_view(key));
    if (p == npos) throw std::out_of_range("key not found");
    return slots_[p]->second;
  }
  template <class K>
  const T& at(const K& key) const {
    const std::size_t p = locate(std::string_view(key));
    if (p == npos) throw std::out_of_range("key not found");
    return slots_[p]->second;
  }
  template <class K>
  iterator find(const K& key) {
    const std::size_t p = locate(std::string_view(key));
    return p == npos ? end() : iterator(&slots_, p);
  }
  template <class K>
  const_iterator find(const K& key) const {
    const std::size_t p = locate(std::string_view(key));
    return p == npos ? end() : const_iterator(&slots_, p);
  }
  template <class K>
  size_type count(const K& key) const {
    return locate(std::string_view(key)) == npos ? 0 : 1;
  }
  template <class K>
  bool contains(const K& key) const {
    return count(key) != 0;
  }

  template <class K, class = std::enable_if_t<!std::is_convertible_v<K, const_iterator>>>
  size_type erase(const K& key) {
    const std::size_t p = locate(std::string_view(key));
    if (p == npos) return 0;
    erase(iterator(&slots_, p));
    return 1;
  }
  iterator erase(const_iterator pos) {
    const_iterator next = pos;
    ++next;
    return erase(pos, next);
  }
  iterator erase(iterator pos) { return erase(const_iterator(pos)); }
  iterator erase(const_iterator first, const_iterator last) {
    std::size_t p = first.pos_;
    for (; p < last.pos_; ++p) {
      if (slots_[p]) {
        slots_[p].reset();  // the index entry stays and is skipped until the next rebuild
        --live_;
      }
    }
    // Members after the erased range keep their order; squeezing holes out renumbers them.
    std::size_t next = p;
    while (next < slots_.size() && !slots_[next]) ++next;
    if (slots_.size() - live_ > live_ + 16) next = compact(next);
    if (live_ == 0) clear(), next = 0;
    return iterator(&slots_, next);
  }
  iterator erase(iterator first, iterator last) { return erase(const_iterator(first), const_iterator(last)); }

  friend bool operator==(const IndexedMap& a, const IndexedMap& b) {
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
      if (!(i->first == j->first) || !(i->second == j->second)) return false;
    }
    return true;
  }
  friend bool operator!=(const IndexedMap& a, const IndexedMap& b) { return !(a == b); }
  friend bool operator<(const IndexedMap& a, const IndexedMap& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  // Objects up to this many slots are searched by a scan; the index is built when one grows past it.
  static constexpr std::size_t kScanLimit = 8;

  std::size_t first_live() const noexcept {
    std::size_t p = 0;
    while (p < slots_.size() && !slots_[p]) ++p;
    return p;
  }

  static std::size_t hash(std::string_view key) { return std::hash<std::string_view>{}(key); }

  std::size_t locate(std::string_view key) const {
    if (table_.empty()) {
      for (std::size_t p = 0; p < slots_.size(); ++p) {
        if (slots_[p] && std::string_view(slots_[p]->first) == key) return p;
      }
      return npos;
    }
    const std::size_t mask = table_.size() - 1;
    for (std::size_t b = hash(key) & mask;; b = (b + 1) & mask) {
      const std::uint32_t entry = table_[b];
      if (entry == 0) return npos;
      const std::size_t p = entry - 1;
      if (slots_[p] && std::string_view(slots_[p]->first) == key) return p;
    }
  }

  void place(std::size_t p) {
    const std::size_t mask = table_.size() - 1;
    std::size_t b = hash(slots_[p]->first) & mask;
    while (table_[b] != 0) b = (b + 1) & mask;
    table_[b] = static_cast<std::uint32_t>(p + 1);
  }

  // Rebuilds the index for every live slot, with room for twice as many.
  void rebuild() {
    std::size_t want = 16;
    while (want < slots_.size() * 2 + 2) want *= 2;
    table_.assign(want, 0);
    filled_ = 0;
    for (std::size_t p = 0; p < slots_.size(); ++p) {
      if (slots_[p]) {
        place(p);
        ++filled_;
      }
    }
  }

  void index_last() {
    if (slots_.size() > 0xFFFFFFFEu) throw std::length_error("JSON object too large");
    if (table_.empty()) {
      if (slots_.size() > kScanLimit) rebuild();
      return;
    }
    if ((filled_ + 1) * 2 > table_.size()) {
      rebuild();
      return;
    }
    place(slots_.size() - 1);
    ++filled_;
  }

  // Moves the live members to the front in order; returns the new position of the slot at `pos`.
  std::size_t compact(std::size_t pos) {
    std::size_t write = 0, moved_pos = npos;
    for (std::size_t read = 0; read < slots_.size(); ++read) {
      if (read == pos) moved_pos = write;
      if (!slots_[read]) continue;
      if (write != read) {
        slots_[write].emplace(std::move(*slots_[read]));
        slots_[read].reset();
      }
      ++write;
    }
    if (moved_pos == npos) moved_pos = write;
    slots_.resize(write);
    if (slots_.size() > kScanLimit) {
      rebuild();
    } else {
      table_.clear();
      filled_ = 0;
    }
    return moved_pos;
  }

  Slots slots_;
  std::vector<std::uint32_t> table_;  // open addressing; slot position + 1, 0 = empty bucket
  std::size_t live_ = 0;
  std::size_t filled_ = 0;  // buckets in use, including those of erased slots
};

}  // namespace zv::json
