// An owned COM reference, released when it goes: the one holder of the
// Windows backends' COM objects.
#pragma once

#include <windows.h>

#include <utility>

namespace ksv::platform {

template <typename T>
class ComRef {
public:
    ComRef() = default;
    // Takes over a reference that the caller owns.
    explicit ComRef(T* pointer) : pointer_(pointer) {}
    ~ComRef() { Reset(); }
    ComRef(const ComRef& other) : pointer_(other.pointer_) {
        if (pointer_) pointer_->AddRef();
    }
    ComRef(ComRef&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
    ComRef& operator=(ComRef other) noexcept {
        std::swap(pointer_, other.pointer_);
        return *this;
    }

    void Reset() {
        if (pointer_) pointer_->Release();
        pointer_ = nullptr;
    }
    T* Get() const { return pointer_; }
    T* operator->() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }
    // For the calls that hand out a new reference.
    T** Out() {
        Reset();
        return &pointer_;
    }
    // The object's interface U, or none.
    template <typename U>
    ComRef<U> As() const {
        ComRef<U> other;
        if (pointer_ && FAILED(pointer_->QueryInterface(__uuidof(U), reinterpret_cast<void**>(other.Out())))) {
            other.Reset();
        }
        return other;
    }

private:
    T* pointer_ = nullptr;
};

}  // namespace ksv::platform
