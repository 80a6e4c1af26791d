#include "platform/linux/x11_shm_image.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstring>

#include "platform/linux/x11_connection.h"

namespace ksv::platform::x11 {

bool HasBgrxPixels(::Display* display, Visual* visual, int depth) {
    int formats = 0;
    int bitsPerPixel = 0;
    XPixmapFormatValues* list = XListPixmapFormats(display, &formats);
    for (int i = 0; list && i < formats; ++i) {
        if (list[i].depth == depth) bitsPerPixel = list[i].bits_per_pixel;
    }
    if (list) XFree(list);
    return (depth == 24 || depth == 32) && bitsPerPixel == 32 && visual->red_mask == 0xFF0000 &&
           visual->green_mask == 0xFF00 && visual->blue_mask == 0xFF && ImageByteOrder(display) == LSBFirst;
}

// Runs over every captured pixel, so four at a time where the CPU allows.
void ForceOpaque(uint8_t* bits, size_t pixels) {
    constexpr uint32_t kAlpha = 0xFF000000u;
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(kAlpha));
    for (; i + 4 <= pixels; i += 4) {
        __m128i* block = reinterpret_cast<__m128i*>(bits + i * 4);
        _mm_storeu_si128(block, _mm_or_si128(_mm_loadu_si128(block), alpha));
    }
#endif
    for (; i < pixels; ++i) {
        uint32_t pixel;
        std::memcpy(&pixel, bits + i * 4, 4);
        pixel |= kAlpha;
        std::memcpy(bits + i * 4, &pixel, 4);
    }
}

ShmImage::Made ShmImage::Create(::Display* display, Visual* visual, int depth, uint32_t width, uint32_t height) {
    image = XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &info, width, height);
    if (!image) return Made::kFailed;
    if (image->bits_per_pixel != 32 || image->bytes_per_line != static_cast<int>(width * 4)) {
        Destroy(display);
        return Made::kFailed;
    }
    const size_t bytes = static_cast<size_t>(width) * 4 * height;
    info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (info.shmid < 0) {
        Destroy(display);
        return Made::kFailed;
    }
    info.shmaddr = static_cast<char*>(shmat(info.shmid, nullptr, 0));
    if (info.shmaddr == reinterpret_cast<char*>(-1)) {
        info.shmaddr = nullptr;
        shmctl(info.shmid, IPC_RMID, nullptr);
        Destroy(display);
        return Made::kFailed;
    }
    image->data = info.shmaddr;
    info.readOnly = False;
    int failure = 0;
    {
        // A server on another machine refuses the attachment.
        ErrorTrap trap(display);
        XShmAttach(display, &info);
        failure = trap.Sync();
    }
    // Marked for removal now, so that the segment goes with its last user
    // even if the process dies.
    shmctl(info.shmid, IPC_RMID, nullptr);
    if (failure != 0) {
        Destroy(display);
        return Made::kRefused;
    }
    attached = true;
    std::memset(image->data, 0, bytes);
    return Made::kMade;
}

void ShmImage::Destroy(::Display* display) {
    if (attached && display) {
        XShmDetach(display, &info);
        XSync(display, False);
    }
    if (info.shmaddr) shmdt(info.shmaddr);
    if (image) {
        image->data = nullptr;
        XDestroyImage(image);
    }
    *this = {};
}

bool ShmImage::Read(::Display* display, ::Window window, int x, int y) {
    if (!XShmGetImage(display, window, image, x, y, AllPlanes)) return false;
    ForceOpaque(Bits(), static_cast<size_t>(image->width) * static_cast<size_t>(image->height));
    return true;
}

}  // namespace ksv::platform::x11
