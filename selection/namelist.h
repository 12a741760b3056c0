#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "selection/growingbuffer.h"

namespace zorvaku {

// Names (file names as byte strings) kept packed: their bytes end to end in
// one buffer and, for each name, where it lies there. A directory of a
// hundred thousand entries lists into two blocks of memory instead of a
// hundred thousand strings, which makes reading, sorting and handing the
// listing over quick.
class NameList {
    // Where a name lies in the buffer, with room for its sort key (see Sort):
    // sorting in place needs no second array, whose fresh memory would cost
    // more than the sort.
    struct Entry {
        std::uint64_t key;
        std::uint32_t start;
        std::uint32_t size;
    };

public:
    class const_iterator;
    using iterator = const_iterator;
    using value_type = std::string_view;

    NameList() = default;
    NameList(std::initializer_list<std::string_view> names);
    explicit NameList(const std::vector<std::string>& names);

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.size() == 0; }
    std::string_view operator[](std::size_t i) const { return View(entries_[i]); }
    const_iterator begin() const;
    const_iterator end() const;

    // Adds name after the others. Throws std::length_error past 4 GiB of names.
    void Add(std::string_view name);

    // Puts the names in the order of less, a strict weak order on names.
    // key maps each name to a number such that key(a) < key(b) only where
    // less(a, b): most comparisons are then between two numbers side by side
    // in memory, and less reads the names only where their numbers are equal.
    template <typename Key, typename Less>
    void Sort(Key key, Less less);

    friend bool operator==(const NameList& a, const NameList& b);

private:
    std::string_view View(const Entry& entry) const { return {bytes_.data() + entry.start, entry.size}; }

    GrowingBuffer<char> bytes_;      // the names end to end
    GrowingBuffer<Entry> entries_;  // where each name lies in bytes_, in list order
};

// Walks the names of a NameList in order, each as a view into the list.
class NameList::const_iterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;

    const_iterator() = default;
    const_iterator(const NameList* list, std::size_t at)
        : list_(list)
        , at_(at)
    {
    }
    std::string_view operator*() const { return (*list_)[at_]; }
    const_iterator& operator++()
    {
        ++at_;
        return *this;
    }
    const_iterator operator++(int)
    {
        const const_iterator before = *this;
        ++at_;
        return before;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.at_ == b.at_; }

private:
    const NameList* list_ = nullptr;
    std::size_t at_ = 0;
};

inline NameList::const_iterator NameList::begin() const
{
    return {this, 0};
}

inline NameList::const_iterator NameList::end() const
{
    return {this, size()};
}

template <typename Key, typename Less>
void NameList::Sort(Key key, Less less)
{
    Entry* const first = entries_.data();
    Entry* const last = first + entries_.size();
    for (Entry* entry = first; entry != last; ++entry)
        entry->key = key(View(*entry));
    std::sort(first, last, [&](const Entry& a, const Entry& b) {
        return a.key != b.key ? a.key < b.key : less(View(a), View(b));
    });
}

}  // namespace zorvaku
