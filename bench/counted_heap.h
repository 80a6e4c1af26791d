// Heap bytes in use and their high-water mark, counted by replacing the
// operators new and delete of the whole program. Include it in one source
// file of a benchmark program only; the benchmark reads the counts around
// the call it measures.
#pragma once

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace ksv::bench {

inline std::atomic<int64_t> heapInUse{0};
inline std::atomic<int64_t> heapPeak{0};

inline void CountAllocation(void* block) {
    if (!block) return;
    const int64_t now = heapInUse.fetch_add(static_cast<int64_t>(malloc_usable_size(block))) +
                        static_cast<int64_t>(malloc_usable_size(block));
    int64_t peak = heapPeak.load();
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
    }
}

inline void CountRelease(void* block) {
    if (block) heapInUse.fetch_sub(static_cast<int64_t>(malloc_usable_size(block)));
}

// Starts a measurement: the peak from now on, above what is in use now.
inline int64_t StartPeakMeasurement() {
    const int64_t before = heapInUse.load();
    heapPeak.store(before);
    return before;
}

}  // namespace ksv::bench

// These operators pair malloc with free themselves, which the compiler
// cannot see once it inlines them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
    void* block = std::malloc(size ? size : 1);
    if (!block) throw std::bad_alloc();
    ksv::bench::CountAllocation(block);
    return block;
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    void* block = std::malloc(size ? size : 1);
    ksv::bench::CountAllocation(block);
    return block;
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* block) noexcept {
    ksv::bench::CountRelease(block);
    std::free(block);
}
void operator delete[](void* block) noexcept { operator delete(block); }
void operator delete(void* block, size_t) noexcept { operator delete(block); }
void operator delete[](void* block, size_t) noexcept { operator delete(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { operator delete(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { operator delete(block); }
