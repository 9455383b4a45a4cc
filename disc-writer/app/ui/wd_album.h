// An ordered, sortable list of items with a name and a few playlist attributes. The move
// window keeps its recordings in one album: they are added and removed there, sorted by the
// table's sort descriptors and reordered by drag and drop.
//
// Items compare with ==. Sorting reads an item's value for a key through
// albumSortValue(item, key), and containsItem() its number through albumIntegerValue(item),
// both found next to the item's type.
#pragma once

#include <algorithm>
#include <any>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "disc-writer/app/util/app_utilities.h"
#include "platform/foundation/value.h"

namespace tolva {

struct WDSortDescriptor {
  std::string key;
  bool ascending = true;
  bool operator==(const WDSortDescriptor&) const = default;

  // The dictionary form inside an album's "SortDescriptors": {"Key", "Ascending"}; none when
  // the dictionary has no key.
  quarn::Value dictionary() const;
  static std::optional<WDSortDescriptor> fromDictionary(const quarn::Value& value);
};

// Orders two values of one key: nulls first, then numbers, texts and dates by value.
int compareSortValues(const quarn::Value& a, const quarn::Value& b);

// The album's name when it has none of its own.
std::string untitledPlaylistName();

// Albums of numeric item ids.
inline quarn::Value albumSortValue(int64_t item, const std::string&) { return item; }
inline int64_t albumIntegerValue(int64_t item) { return item; }
inline quarn::Value albumItemToValue(int64_t item) { return item; }
inline bool albumItemFromValue(const quarn::Value& v, int64_t* item) {
  if (!v.is_number()) return false;
  *item = v.to_integer();
  return true;
}

template <class Item>
class WDAlbum {
 public:
  WDAlbum() : name_(untitledPlaylistName()) {}

  // Reads the dictionary form (items through albumItemFromValue(value, &item)); null gives
  // a new album.
  static WDAlbum albumWithDictionary(const quarn::Value& dictionary);
  // The dictionary form (items through albumItemToValue(item)).
  quarn::Dictionary dictionary() const;

  std::vector<Item> contents() const { return contents_; }
  void setContents(const std::vector<Item>& items) { contents_ = items; }
  size_t count() const { return contents_.size(); }

  bool addItem(const Item& item) {
    if (std::find(contents_.begin(), contents_.end(), item) == contents_.end()) {
      contents_.push_back(item);
      updateOrdering();
    }
    return true;
  }
  bool removeItem(const Item& item) {
    contents_.erase(std::remove(contents_.begin(), contents_.end(), item), contents_.end());
    return true;
  }
  bool changeItem(const Item& from, const Item& to) {
    removeItem(from);
    contents_.push_back(to);
    return true;
  }
  std::optional<Item> itemAtIndex(int32_t index) const {
    if (index < 0 || static_cast<size_t>(index) >= contents_.size()) return std::nullopt;
    return contents_[static_cast<size_t>(index)];
  }
  bool containsItem(const Item& item) const {
    const int64_t wanted = albumIntegerValue(item);
    return std::any_of(contents_.begin(), contents_.end(),
                       [&](const Item& x) { return albumIntegerValue(x) == wanted; });
  }

  int32_t moveContent(const Item& item, int32_t index) { return moveObject(contents_, item, index); }
  MoveRange moveContents(const std::vector<Item>& items, int32_t index) { return moveObjects(contents_, items, index); }
  std::optional<std::vector<int32_t>> moveContents(const std::vector<Item>& items, const std::vector<int32_t>& indexes) {
    return moveObjects(contents_, items, indexes);
  }

  void setSortDescriptors(std::optional<std::vector<WDSortDescriptor>> descriptors) {
    sortDescriptors_ = descriptors ? std::move(*descriptors) : std::vector<WDSortDescriptor>{};
    updateOrdering();
  }
  const std::vector<WDSortDescriptor>& sortDescriptors() const { return sortDescriptors_; }
  void updateOrdering() {
    if (!sortDescriptors_.empty()) contents_ = sortedContentsUsingDescriptors(sortDescriptors_);
  }
  std::vector<Item> sortedContentsUsingDescriptors(const std::vector<WDSortDescriptor>& descriptors) const {
    std::vector<Item> sorted = contents_;
    if (descriptors.empty()) return sorted;
    std::stable_sort(sorted.begin(), sorted.end(), [&](const Item& a, const Item& b) {
      for (const WDSortDescriptor& d : descriptors) {
        const int c = compareSortValues(albumSortValue(a, d.key), albumSortValue(b, d.key));
        if (c != 0) return d.ascending ? c < 0 : c > 0;
      }
      return false;
    });
    return sorted;
  }

  const std::string& name() const { return name_; }
  void setName(std::string name) { name_ = std::move(name); }
  int64_t index() const { return index_; }
  void setIndex(int64_t index) { index_ = index; }
  bool shuffle() const { return shuffle_; }
  void setShuffle(bool shuffle) {
    shuffle_ = shuffle;
    playedItems_.clear();
  }
  bool repeat() const { return repeat_; }
  void setRepeat(bool repeat) { repeat_ = repeat; }
  const quarn::Value& userObject() const { return userObject_; }
  void setUserObject(quarn::Value object) { userObject_ = std::move(object); }

  // -1 when this album's index is lower, 1 when higher, 0 when equal.
  int compare(const WDAlbum& other) const { return index_ < other.index_ ? -1 : index_ > other.index_ ? 1 : 0; }

 private:
  std::vector<Item> contents_;
  std::string name_;
  int64_t index_ = 0;
  std::vector<WDSortDescriptor> sortDescriptors_;
  quarn::Value userObject_;
  bool shuffle_ = false;
  bool repeat_ = false;
  std::vector<Item> playedItems_;
};

template <class Item>
WDAlbum<Item> WDAlbum<Item>::albumWithDictionary(const quarn::Value& value) {
  WDAlbum album;
  const quarn::Dictionary* d = value.dictionary();
  if (!d) return album;
  auto find = [&](const char* key) -> const quarn::Value* {
    auto it = d->find(key);
    return it == d->end() ? nullptr : &it->second;
  };
  if (auto* v = find("Name"); v && v->is_string()) album.name_ = *v->string();
  if (auto* v = find("Contents"); v && v->array())
    for (const quarn::Value& entry : *v->array()) {
      Item item{};
      if (albumItemFromValue(entry, &item)) album.contents_.push_back(item);
    }
  if (auto* v = find("Index"); v && v->is_number()) album.index_ = v->to_integer();
  if (auto* v = find("SortDescriptors"); v && v->array())
    for (const quarn::Value& entry : *v->array())
      if (auto descriptor = WDSortDescriptor::fromDictionary(entry)) album.sortDescriptors_.push_back(*descriptor);
  if (auto* v = find("Object")) album.userObject_ = *v;
  const quarn::Value* shuffle = find("Shuffle");
  const quarn::Value* repeat = find("Repeat");
  album.setShuffle(shuffle && shuffle->to_bool());
  album.setRepeat(repeat && repeat->to_bool());
  return album;
}

template <class Item>
quarn::Dictionary WDAlbum<Item>::dictionary() const {
  quarn::Array items, descriptors;
  for (const Item& item : contents_) items.push_back(albumItemToValue(item));
  for (const WDSortDescriptor& d : sortDescriptors_) descriptors.push_back(d.dictionary());
  quarn::Dictionary out{{"Name", name_},       {"Contents", items}, {"Index", index_},
                        {"SortDescriptors", descriptors}, {"Shuffle", shuffle_}, {"Repeat", repeat_}};
  if (!userObject_.is_null()) out["Object"] = userObject_;
  return out;
}

}  // namespace tolva
