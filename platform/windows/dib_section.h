// A 32-bit top-down DIB section selected into its own memory device context:
// the Windows form of a surface, which GDI can blit into and draw icons on.
#pragma once

#include <windows.h>

#include "platform/surface.h"

namespace ksv::platform::windows_backend {

class DibSection final : public Surface {
public:
    // Empty (Bits() null) when the system refuses any of the three objects.
    DibSection(HDC screen, int32_t width, int32_t height);
    ~DibSection() override;
    DibSection(const DibSection&) = delete;
    DibSection& operator=(const DibSection&) = delete;

    uint8_t* Bits() override { return bits_; }
    int32_t Width() const override { return width_; }
    int32_t Height() const override { return height_; }
    HDC MemoryDC() const { return memoryDC_; }

private:
    int32_t width_;
    int32_t height_;
    HDC memoryDC_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ oldObject_ = nullptr;
    uint8_t* bits_ = nullptr;
};

}  // namespace ksv::platform::windows_backend
