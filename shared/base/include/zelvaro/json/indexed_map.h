#pragma once
// The object type of zv::json::Value: members in insertion order, found through a hash index once an object
// has more than a handful of members, so building, looking up and erasing are linear over a whole document.
// Erased members leave a hole that iteration skips; holes are squeezed out when they outnumber the members.
// A member costs its key and value (48 bytes) and 8 bytes of index, a small object one allocation besides
// its own: on large documents the memory touched, more than the instructions run, decides the speed.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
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
  // The members in blocks of 8, 16, 32, ... slots. A member never moves once placed: its key is const, so a
  // vector could only copy every member with its whole subtree as it grew. A small object takes a single
  // allocation, and the unused end of a large object's last block is never written, so never touched.
  // An erased member stays in place as a hole, its value emptied and its bit set in holes_, until the holes
  // are squeezed out.
  class Slots {
   public:
    Slots() noexcept = default;
    Slots(const Slots& other) : Slots() {  // delegating, so a throwing copy destroys what it made
      for (std::size_t p = 0; p < other.size_; ++p) emplace_back(other[p]);
    }
    Slots(Slots&& other) noexcept
        : first_(std::exchange(other.first_, nullptr)),
          more_(std::exchange(other.more_, {})),
          size_(std::exchange(other.size_, 0)) {}
    Slots& operator=(Slots&& other) noexcept {
      if (this != &other) {
        clear();
        first_ = std::exchange(other.first_, nullptr);
        more_ = std::exchange(other.more_, {});
        size_ = std::exchange(other.size_, 0);
      }
      return *this;
    }
    Slots& operator=(const Slots&) = delete;
    ~Slots() { clear(); }

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    value_type& operator[](std::size_t p) noexcept { return *slot(p); }
    const value_type& operator[](std::size_t p) const noexcept { return *slot(p); }
    value_type& back() noexcept { return *slot(size_ - 1); }

    template <class... A>
    value_type& emplace_back(A&&... args) {
      if (size_ == capacity()) grow();
      value_type* s = slot(size_);
      std::construct_at(s, std::forward<A>(args)...);
      ++size_;
      return *s;
    }
    void pop_back() noexcept { std::destroy_at(slot(--size_)); }
    void clear() noexcept {
      for (std::size_t p = 0; p < size_; ++p) std::destroy_at(slot(p));
      size_ = 0;
      std::allocator<value_type> alloc;
      if (first_ != nullptr) alloc.deallocate(first_, kFirst);
      for (std::size_t k = 0; k < more_.size(); ++k) alloc.deallocate(more_[k], kFirst << (k + 1));
      first_ = nullptr;
      more_.clear();
    }

   private:
    static constexpr std::size_t kFirst = 8;  // a power of two

    std::size_t capacity() const noexcept { return first_ == nullptr ? 0 : (kFirst << (more_.size() + 1)) - kFirst; }
    void grow() {
      std::allocator<value_type> alloc;
      if (first_ == nullptr) {
        first_ = alloc.allocate(kFirst);
        return;
      }
      more_.push_back(nullptr);
      try {
        more_.back() = alloc.allocate(kFirst << more_.size());
      } catch (...) {
        more_.pop_back();
        throw;
      }
    }
    // Block k >= 1 holds kFirst << k slots from position (kFirst << k) - kFirst on.
    value_type* slot(std::size_t p) const noexcept {
      if (p < kFirst) return first_ + p;
      const unsigned k = static_cast<unsigned>(std::bit_width(p / kFirst + 1)) - 1;
      return more_[k - 1] + (p - ((kFirst << k) - kFirst));
    }

    value_type* first_ = nullptr;
    std::vector<value_type*> more_;  // blocks 1, 2, ...
    std::size_t size_ = 0;
  };

  template <bool Const>
  class Iter {
    using MapPtr = std::conditional_t<Const, const IndexedMap*, IndexedMap*>;

   public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = IndexedMap::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = std::conditional_t<Const, const value_type*, value_type*>;
    using reference = std::conditional_t<Const, const value_type&, value_type&>;

    Iter() = default;
    Iter(MapPtr map, std::size_t pos) : map_(map), pos_(pos) {}
    template <bool C = Const, std::enable_if_t<C, int> = 0>
    Iter(const Iter<false>& other) : map_(other.map_), pos_(other.pos_) {}  // NOLINT: as std iterators

    reference operator*() const { return map_->slots_[pos_]; }
    pointer operator->() const { return &map_->slots_[pos_]; }
    Iter& operator++() {
      ++pos_;
      while (pos_ < map_->slots_.size() && map_->hole(pos_)) ++pos_;
      return *this;
    }
    Iter operator++(int) {
      Iter old = *this;
      ++*this;
      return old;
    }
    Iter& operator--() {
      --pos_;
      while (pos_ > 0 && map_->hole(pos_)) --pos_;
      return *this;
    }
    Iter operator--(int) {
      Iter old = *this;
      --*this;
      return old;
    }
    friend bool operator==(const Iter& a, const Iter& b) { return a.pos_ == b.pos_ && a.map_ == b.map_; }
    friend bool operator!=(const Iter& a, const Iter& b) { return !(a == b); }
    std::size_t position() const { return pos_; }

   private:
    friend class IndexedMap;
    friend class Iter<!Const>;
    MapPtr map_ = nullptr;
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
        table_(slots_.empty() ? std::vector<std::uint32_t>() : other.table_),
        live_(slots_.size()) {
    if (slots_.empty()) insert(other.begin(), other.end());
  }
  IndexedMap(IndexedMap&& other) noexcept
      : slots_(std::move(other.slots_)),
        table_(std::move(other.table_)),
        holes_(std::move(other.holes_)),
        live_(other.live_) {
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
      holes_ = std::move(other.holes_);
      live_ = other.live_;
      other.clear();
    }
    return *this;
  }

  iterator begin() noexcept { return iterator(this, first_live()); }
  iterator end() noexcept { return iterator(this, slots_.size()); }
  const_iterator begin() const noexcept { return const_iterator(this, first_live()); }
  const_iterator end() const noexcept { return const_iterator(this, slots_.size()); }
  const_iterator cbegin() const noexcept { return begin(); }
  const_iterator cend() const noexcept { return end(); }

  bool empty() const noexcept { return live_ == 0; }
  size_type size() const noexcept { return live_; }
  size_type max_size() const noexcept { return kMaxSlots; }
  void clear() noexcept {
    slots_.clear();
    table_.clear();
    holes_.clear();
    live_ = 0;
  }
  void reserve(size_type) {}  // storage grows in blocks without moving members

  // Appends a member unless the key is present; either way the iterator names the key's member.
  template <class K, class... V>
  std::pair<iterator, bool> emplace(K&& key, V&&... value) {
    const std::string_view name(key);
    const std::uint64_t h = table_.empty() ? 0 : hash(name);
    const std::size_t found = table_.empty() ? scan(name) : probe(name, h);
    if (found != npos) return {iterator(this, found), false};
    if (slots_.size() >= kMaxSlots) throw std::length_error("JSON object too large");
    slots_.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
                        std::forward_as_tuple(std::forward<V>(value)...));
    ++live_;
    try {
      index_last(h);
    } catch (...) {
      slots_.pop_back();
      --live_;
      throw;
    }
    return {iterator(this, slots_.size() - 1), true};
  }
  // Bulk building, for the parser: members added by append_unindexed are neither checked nor indexed until
  // index_appended runs, which gives a repeated key its last value at its first place, as emplace and
  // assignment would have. Nothing else may use the map in between.
  T& append_unindexed(Key&& key) {
    if (slots_.size() >= kMaxSlots) throw std::length_error("JSON object too large");
    slots_.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::move(key)), std::forward_as_tuple());
    ++live_;
    return slots_.back().second;
  }
  void index_appended() {
    table_.clear();
    bool repeated = false;
    if (slots_.size() <= kScanLimit) {
      for (std::size_t p = 1; p < slots_.size(); ++p) {
        if (hole(p)) continue;
        const std::size_t first = scan_before(slots_[p].first, p);
        if (first != npos) repeated = take_repeated(first, p);
      }
    } else {
      table_.assign(table_size_for(slots_.size()), 0);
      const std::size_t mask = table_.size() - 1;
      const unsigned bits = position_bits(table_.size());
      // The keys are hashed a few members ahead and their buckets fetched meanwhile: on a large object almost
      // every bucket is a cache miss.
      constexpr std::size_t kAhead = 16;
      std::uint64_t ahead[kAhead];
      auto hash_ahead = [&](std::size_t q) {
        const std::uint64_t h = hash(slots_[q].first);
        __builtin_prefetch(&table_[h & mask], 1);
        return h;
      };
      for (std::size_t q = 0; q < kAhead && q < slots_.size(); ++q) ahead[q] = hash_ahead(q);
      for (std::size_t p = 0; p < slots_.size(); ++p) {
        const std::uint64_t h = ahead[p % kAhead];
        if (p + kAhead < slots_.size()) ahead[p % kAhead] = hash_ahead(p + kAhead);
        if (hole(p)) continue;
        const std::uint32_t want = tag(h, bits);
        for (std::size_t b = h & mask;; b = (b + 1) & mask) {
          const std::uint32_t e = table_[b];
          if (e == 0) {
            table_[b] = (want << bits) | static_cast<std::uint32_t>(p + 1);
            break;
          }
          if ((e >> bits) != want) continue;
          const std::size_t first = (e & ((std::uint32_t{1} << bits) - 1)) - 1;
          if (!hole(first) && slots_[first].first == slots_[p].first) {
            repeated = take_repeated(first, p);
            break;
          }
        }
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
    return slots_[p].second;
  }
  template <class K>
  const T& at(const K& key) const {
    const std::size_t p = locate(std::string_view(key));
    if (p == npos) throw std::out_of_range("key not found");
    return slots_[p].second;
  }
  template <class K>
  iterator find(const K& key) {
    const std::size_t p = locate(std::string_view(key));
    return p == npos ? end() : iterator(this, p);
  }
  template <class K>
  const_iterator find(const K& key) const {
    const std::size_t p = locate(std::string_view(key));
    return p == npos ? end() : const_iterator(this, p);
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
    erase(iterator(this, p));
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
      if (!hole(p)) make_hole(p);  // the index entry stays and is skipped until the next rebuild
    }
    // Members after the erased range keep their order; squeezing holes out renumbers them.
    std::size_t next = p;
    while (next < slots_.size() && hole(next)) ++next;
    if (slots_.size() - live_ > live_ + 16) next = compact(next);
    if (live_ == 0) clear(), next = 0;
    return iterator(this, next);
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
  // Index entries hold a slot position in 31 bits at most.
  static constexpr std::size_t kMaxSlots = 0x7FFFFFFE;

  bool hole(std::size_t p) const noexcept {
    return (p >> 6) < holes_.size() && ((holes_[p >> 6] >> (p & 63)) & 1) != 0;
  }
  void make_hole(std::size_t p) {
    if ((p >> 6) >= holes_.size()) holes_.resize((slots_.size() + 63) >> 6, 0);
    holes_[p >> 6] |= std::uint64_t{1} << (p & 63);
    slots_[p].second = T();  // the key stays until the holes are squeezed out
    --live_;
  }

  // A key met again while indexing: its last value goes to its first place and the later member goes.
  bool take_repeated(std::size_t first, std::size_t p) {
    slots_[first].second = std::move(slots_[p].second);
    make_hole(p);
    return true;
  }

  std::size_t first_live() const noexcept {
    std::size_t p = 0;
    while (p < slots_.size() && hole(p)) ++p;
    return p;
  }

  // A table of 2^b buckets holds at most 2^(b-1) - 1 slots, so an entry is the slot position + 1 in its low
  // b - 1 bits and the top 33 - b bits of the key's hash above them (0 marks an empty bucket). The low hash bits
  // choose the bucket; a probe compares keys only where the stored hash bits match.
  static std::size_t table_size_for(std::size_t slots) {
    std::size_t want = 16;
    while (want < slots * 2 + 2) want *= 2;
    return want;
  }
  static std::uint64_t hash(std::string_view key) { return std::hash<std::string_view>{}(key); }
  static unsigned position_bits(std::size_t table_size) {
    return static_cast<unsigned>(std::countr_zero(table_size)) - 1;
  }
  static std::uint32_t tag(std::uint64_t h, unsigned bits) { return static_cast<std::uint32_t>(h >> (32 + bits)); }

  std::size_t scan(std::string_view key) const { return scan_before(key, slots_.size()); }
  std::size_t scan_before(std::string_view key, std::size_t end) const {
    for (std::size_t p = 0; p < end; ++p) {
      if (!hole(p) && std::string_view(slots_[p].first) == key) return p;
    }
    return npos;
  }

  std::size_t probe(std::string_view key, std::uint64_t h) const {
    const std::size_t mask = table_.size() - 1;
    const unsigned bits = position_bits(table_.size());
    const std::uint32_t want = tag(h, bits);
    const std::uint32_t pos_mask = (std::uint32_t{1} << bits) - 1;
    for (std::size_t b = h & mask;; b = (b + 1) & mask) {
      const std::uint32_t e = table_[b];
      if (e == 0) return npos;
      if ((e >> bits) != want) continue;
      const std::size_t p = (e & pos_mask) - 1;
      if (!hole(p) && std::string_view(slots_[p].first) == key) return p;
    }
  }

  std::size_t locate(std::string_view key) const { return table_.empty() ? scan(key) : probe(key, hash(key)); }

  static void place(std::vector<std::uint32_t>& table, std::uint64_t h, std::size_t p) {
    const std::size_t mask = table.size() - 1;
    const unsigned bits = position_bits(table.size());
    std::size_t b = h & mask;
    while (table[b] != 0) b = (b + 1) & mask;
    table[b] = (tag(h, bits) << bits) | static_cast<std::uint32_t>(p + 1);
  }

  // Rebuilds the index for every live slot, with room for twice as many slots as there are.
  void rebuild() {
    std::vector<std::uint32_t> table(table_size_for(slots_.size()), 0);
    for (std::size_t p = 0; p < slots_.size(); ++p) {
      if (hole(p)) continue;
      place(table, hash(slots_[p].first), p);
    }
    table_ = std::move(table);
  }

  // Indexes the member just appended, whose key hashes to `h` when the index exists.
  void index_last(std::uint64_t h) {
    if (table_.empty()) {
      if (slots_.size() > kScanLimit) rebuild();
      return;
    }
    // Every slot, erased or not, holds at most one entry, so a table with room for every position is at most
    // half full.
    if (slots_.size() * 2 + 2 > table_.size()) {
      rebuild();
      return;
    }
    place(table_, h, slots_.size() - 1);
  }

  // Moves the live members, in order, into fresh storage; returns the new position of the slot at `pos`.
  // A key is const, so it is copied; should that throw, the values go back and the map is as it was.
  std::size_t compact(std::size_t pos) {
    Slots kept;
    std::size_t moved_pos = npos;
    try {
      for (std::size_t read = 0; read < slots_.size(); ++read) {
        if (read == pos) moved_pos = kept.size();
        if (hole(read)) continue;
        kept.emplace_back(std::piecewise_construct, std::forward_as_tuple(slots_[read].first),
                          std::forward_as_tuple(std::move(slots_[read].second)));
      }
    } catch (...) {
      std::size_t i = 0;
      for (std::size_t read = 0; read < slots_.size() && i < kept.size(); ++read) {
        if (!hole(read)) slots_[read].second = std::move(kept[i++].second);
      }
      throw;
    }
    if (moved_pos == npos) moved_pos = kept.size();
    slots_ = std::move(kept);
    holes_.clear();
    table_.clear();  // without an index the members are scanned, so a failed rebuild leaves a working map
    if (slots_.size() > kScanLimit) rebuild();
    return moved_pos;
  }

  Slots slots_;
  std::vector<std::uint32_t> table_;  // open addressing, see table_size_for
  std::vector<std::uint64_t> holes_;  // one bit per slot, set for an erased one; empty while there are none
  std::size_t live_ = 0;
};

}  // namespace zv::json
