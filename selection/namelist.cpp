/*
 * Builds NameLists by appending each name's bytes to one buffer and where they lie to another; two
 * lists are equal when they hold the same names in the same order.
 */
#include "selection/namelist.h"

#include <limits>
#include <stdexcept>

namespace zorvaku {

NameList::NameList(std::initializer_list<std::string_view> names)
{
    for (const std::string_view name : names)
        Add(name);
}

NameList::NameList(const std::vector<std::string>& names)
{
    for (const std::string& name : names)
        Add(name);
}

void NameList::Add(std::string_view name)
{
    // Entries hold 32-bit places, which keeps them small.
    if (name.size() > std::numeric_limits<std::uint32_t>::max() - bytes_.size())
        throw std::length_error("NameList holds at most 4 GiB of names");
    // The key stays 0 until Sort sets it; start is the buffer's size before the name's bytes are
    // appended, where they will begin.
    const Entry entry{0, static_cast<std::uint32_t>(bytes_.size()), static_cast<std::uint32_t>(name.size())};
    bytes_.Append(name.data(), name.size());
    entries_.Append(&entry, 1);
}

bool operator==(const NameList& a, const NameList& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace zorvaku
