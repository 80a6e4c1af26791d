#include "platform/secret_bytes.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <string.h>
#endif

#include <mutex>

namespace ksv::platform {
namespace {

std::mutex& ObserverMutex() {
    static std::mutex mutex;
    return mutex;
}

SecretReleaseObserver& Observer() {
    static SecretReleaseObserver observer;
    return observer;
}

}  // namespace

void ZeroSecret(void* data, size_t size) {
    if (!data || !size) return;
    // Both calls are stores that the compiler must keep.
#if defined(_WIN32)
    SecureZeroMemory(data, size);
#else
    explicit_bzero(data, size);
#endif
}

void SetSecretReleaseObserverForTests(SecretReleaseObserver observer) {
    std::lock_guard lock(ObserverMutex());
    Observer() = std::move(observer);
}

namespace detail {

void ReleaseSecretBlock(uint8_t* data, size_t size) {
    ZeroSecret(data, size);
    std::lock_guard lock(ObserverMutex());
    if (Observer()) Observer()(std::span<const uint8_t>(data, size));
}

}  // namespace detail
}  // namespace ksv::platform
