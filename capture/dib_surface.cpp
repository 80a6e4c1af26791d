#include "capture/dib_surface.h"

namespace ksv::agent {

void DibSurface::Release() {
    image.reset();
    bits = nullptr;
    size = 0;
}

bool DibSurface::Create(int width, int height) {
    Release();
    if (width < 1 || height < 1) return false;
    platform::Surfaces& surfaces = platform::GetSurfaces();
    std::unique_ptr<platform::ScreenContext> screen = surfaces.OpenScreen();
    if (!screen) return false;
    image = surfaces.CreateSurface(*screen, width, height);
    if (!image || image->Bits() == nullptr) {
        Release();
        return false;
    }
    bits = image->Bits();
    size = static_cast<size_t>(static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4u);
    return true;
}

}  // namespace ksv::agent
