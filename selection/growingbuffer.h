#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace zorvaku {

// Has the pages of block from byte from up to byte to mapped in one request,
// where the block is large: mapped page by page as they are first written,
// each 4 KiB costs a page fault, which takes many times longer. Where the
// system cannot (before Linux 5.14), they are mapped as they are written.
void MapAtOnce(void* block, std::size_t from, std::size_t to);

// A growing array of trivially copyable T in one block from malloc, so that
// it grows with realloc: the C library moves the pages of a large block to
// its new place rather than copying its bytes, so each byte of a long array
// (the names of a directory of a hundred thousand entries) is written once,
// and memory is not touched twice while the array grows. The room a large
// block gains is mapped at once (see MapAtOnce).
template <typename T>
class GrowingBuffer {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    GrowingBuffer() = default;
    GrowingBuffer(const GrowingBuffer& other) { Append(other.data_, other.size_); }
    GrowingBuffer(GrowingBuffer&& other) noexcept
        : data_(std::exchange(other.data_, nullptr))
        , size_(std::exchange(other.size_, 0))
        , capacity_(std::exchange(other.capacity_, 0))
    {
    }
    GrowingBuffer& operator=(GrowingBuffer other) noexcept
    {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
        return *this;
    }
    ~GrowingBuffer() { std::free(data_); }

    T* data() { return data_; }
    const T* data() const { return data_; }
    std::size_t size() const { return size_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }

    // Adds count items, which lie outside this buffer, at the end. Throws
    // std::bad_alloc when there is no memory for them.
    void Append(const T* items, std::size_t count)
    {
        if (count == 0)
            return;
        if (count > capacity_ - size_)
            Grow(size_ + count);
        std::memcpy(data_ + size_, items, count * sizeof(T));
        size_ += count;
    }

private:
    // Makes room for needed items at least, doubling the room.
    void Grow(std::size_t needed)
    {
        constexpr std::size_t most = SIZE_MAX / sizeof(T) / 2;
        if (needed > most)
            throw std::bad_alloc();
        const std::size_t capacity = std::max({needed, capacity_ * 2, std::size_t{64}});
        void* grown = std::realloc(data_, capacity * sizeof(T));
        if (!grown)
            throw std::bad_alloc();
        data_ = static_cast<T*>(grown);
        MapAtOnce(data_, capacity_ * sizeof(T), capacity * sizeof(T));
        capacity_ = capacity;
    }

    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;  // room for this many items
};

}  // namespace zorvaku
