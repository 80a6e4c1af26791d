// Bytes that must not outlive their use: private key exports, decrypted data,
// the machine's protection secret. Every block such a buffer gives back to the
// heap, when it grows, shrinks or dies, on success and failure paths alike, is
// overwritten with zeros first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace ksv::platform {

// Overwrites the bytes with zeros in a way the compiler may not drop.
void ZeroSecret(void* data, size_t size);

// Tests watch released blocks through this (after zeroing, before freeing);
// null removes the observer. Not for use outside tests.
using SecretReleaseObserver = std::function<void(std::span<const uint8_t> released)>;
void SetSecretReleaseObserverForTests(SecretReleaseObserver observer);

namespace detail {
void ReleaseSecretBlock(uint8_t* data, size_t size);
}  // namespace detail

template <typename T>
struct ZeroingAllocator {
    using value_type = T;
    ZeroingAllocator() = default;
    template <typename U>
    ZeroingAllocator(const ZeroingAllocator<U>&) {}
    T* allocate(size_t count) { return std::allocator<T>{}.allocate(count); }
    void deallocate(T* data, size_t count) {
        detail::ReleaseSecretBlock(reinterpret_cast<uint8_t*>(data), count * sizeof(T));
        std::allocator<T>{}.deallocate(data, count);
    }
    template <typename U>
    bool operator==(const ZeroingAllocator<U>&) const { return true; }
};

using SecretBytes = std::vector<uint8_t, ZeroingAllocator<uint8_t>>;

}  // namespace ksv::platform
