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
  // A copy without holes takes the members and the index as they are; otherwise members are re-added in order.
  IndexedMap(const IndexedMap& other)
      : slots_(other.live_ == other.slots_.size() ? other.slots_ : Slots()),
        table_(slots_.empty() ? std::vector<std::uint64_t>() : other.table_),
        live_(slots_.size()),
        filled_(slots_.empty() ? 0 : other.filled_) {
    if (slots_.empty()) insert(other.begin(), other.end());
  }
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
    const std::string_view name(key);
    const std::uint32_t h = table_.empty() ? 0 : hash(name);
    const std::size_t found = table_.empty() ? scan(name) : probe(name, h);
    if (found != npos) return {iterator(&slots_, found), false};
    slots_.emplace_back(std::in_place, std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
                        std::forward_as_tuple(std::forward<V>(value)...));
    ++live_;
    index_last(h);
    return {iterator(&slots_, slots_.size() - 1), true};
  }
  // Bulk building, for the parser: members added by append_unindexed are neither checked nor indexed until
  // index_appended runs, which gives a repeated key its last value at its first place, as emplace and
  // assignment would have. Nothing else may use the map in between.
  T& append_unindexed(Key&& key) {
    if (slots_.size() >= 0x7FFFFFFEu) throw std::length_error("JSON object too large");
    slots_.emplace_back(std::in_place, std::piecewise_construct, std::forward_as_tuple(std::move(key)),
                        std::forward_as_tuple());
    ++live_;
    return slots_.back()->second;
  }
  void index_appended() {
    table_.clear();
    filled_ = 0;
    const bool indexed = slots_.size() > kScanLimit;
    if (indexed) {
      std::size_t want = 16;
      while (want < slots_.size() * 2 + 2) want *= 2;
      table_.assign(want, 0);
    }
    bool repeated = false;
    for (std::size_t p = 0; p < slots_.size(); ++p) {
      if (!slots_[p]) continue;
      const std::string_view name(slots_[p]->first);
      const std::uint32_t h = indexed ? hash(name) : 0;
      const std::size_t first = indexed ? probe(name, h) : scan_before(name, p);
      if (first != npos) {
        slots_[first]->second = std::move(slots_[p]->second);
        slots_[p].reset();
        --live_;
        repeated = true;
      } else if (indexed) {
        place(table_, entry(h, p));
        ++filled_;
      }
    }
    if (repeated) compact(slots_.size());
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

  // The key's hash folded to 32 bits; its low bits choose the bucket and the whole of it sits in the entry,
  // so a probe only looks at a member whose hash matches and the index grows without touching the members.
  static std::uint32_t hash(std::string_view key) {
    const std::uint64_t h = std::hash<std::string_view>{}(key);
    return static_cast<std::uint32_t>(h ^ (h >> 32));
  }
  static std::uint64_t entry(std::uint32_t h, std::size_t p) { return (std::uint64_t{h} << 32) | (p + 1); }

  std::size_t scan(std::string_view key) const { return scan_before(key, slots_.size()); }
  std::size_t scan_before(std::string_view key, std::size_t end) const {
    for (std::size_t p = 0; p < end; ++p) {
      if (slots_[p] && std::string_view(slots_[p]->first) == key) return p;
    }
    return npos;
  }

  std::size_t probe(std::string_view key, std::uint32_t h) const {
    const std::size_t mask = table_.size() - 1;
    for (std::size_t b = h & mask;; b = (b + 1) & mask) {
      const std::uint64_t e = table_[b];
      if (e == 0) return npos;
      if (static_cast<std::uint32_t>(e >> 32) != h) continue;
      const std::size_t p = static_cast<std::uint32_t>(e) - 1;
      if (slots_[p] && std::string_view(slots_[p]->first) == key) return p;
    }
  }

  std::size_t locate(std::string_view key) const { return table_.empty() ? scan(key) : probe(key, hash(key)); }

  static void place(std::vector<std::uint64_t>& table, std::uint64_t e) {
    const std::size_t mask = table.size() - 1;
    std::size_t b = static_cast<std::uint32_t>(e >> 32) & mask;
    while (table[b] != 0) b = (b + 1) & mask;
    table[b] = e;
  }

  // Rebuilds the index for every live slot, with room for twice as many. The hashes come from the old index
  // while it covers every slot, from the keys otherwise.
  void rebuild(bool from_keys) {
    std::size_t want = 16;
    while (want < slots_.size() * 2 + 2) want *= 2;
    std::vector<std::uint64_t> table(want, 0);
    filled_ = 0;
    if (from_keys) {
      for (std::size_t p = 0; p < slots_.size(); ++p) {
        if (!slots_[p]) continue;
        place(table, entry(hash(slots_[p]->first), p));
        ++filled_;
      }
    } else {
      for (const std::uint64_t e : table_) {
        if (e == 0 || !slots_[static_cast<std::uint32_t>(e) - 1]) continue;
        place(table, e);
        ++filled_;
      }
    }
    table_ = std::move(table);
  }

  // Indexes the member just appended, whose key hashes to `h` when the index exists.
  void index_last(std::uint32_t h) {
    if (slots_.size() > 0x7FFFFFFEu) throw std::length_error("JSON object too large");
    if (table_.empty()) {
      if (slots_.size() > kScanLimit) rebuild(true);
      return;
    }
    if ((filled_ + 1) * 2 > table_.size()) rebuild(false);  // sized for every slot, the new one included
    place(table_, entry(h, slots_.size() - 1));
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
      rebuild(true);
    } else {
      table_.clear();
      filled_ = 0;
    }
    return moved_pos;
  }

  Slots slots_;
  std::vector<std::uint64_t> table_;  // open addressing; key hash << 32 | slot position + 1, 0 = empty bucket
  std::size_t live_ = 0;
  std::size_t filled_ = 0;  // buckets in use, including those of erased slots
};

}  // namespace zv::json
