#include "platform/windows/dib_section.h"

namespace ksv::platform::windows_backend {

DibSection::DibSection(HDC screen, int32_t width, int32_t height) : width_(width), height_(height) {
    memoryDC_ = CreateCompatibleDC(screen);
    if (!memoryDC_) return;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    info.bmiHeader.biSizeImage = static_cast<DWORD>(static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4u);
    void* pixels = nullptr;
    bitmap_ = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
    if (!bitmap_ || !pixels) return;
    oldObject_ = SelectObject(memoryDC_, bitmap_);
    bits_ = static_cast<uint8_t*>(pixels);
}

DibSection::~DibSection() {
    if (memoryDC_ && oldObject_) SelectObject(memoryDC_, oldObject_);
    if (bitmap_) DeleteObject(bitmap_);
    if (memoryDC_) DeleteDC(memoryDC_);
}

}  // namespace ksv::platform::windows_backend
