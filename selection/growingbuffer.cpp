#include "selection/growingbuffer.h"

#include <sys/mman.h>
#include <unistd.h>

namespace zorvaku {

void MapAtOnce(void* block, std::size_t from, std::size_t to)
{
    // Below this, a block lies among others on the C library's heap, and
    // few pages are at stake.
    constexpr std::size_t Large = 256 * 1024;
    if (to < Large)
        return;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t first = (start + from + page - 1) / page * page;
    const std::uintptr_t last = (start + to) / page * page;
    if (first < last)
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
}

}  // namespace zorvaku
