#include "capture/matrox_g200.h"

#include <cstdint>

#include "capture/wide_to_utf8.h"
#include "platform/display.h"

namespace ksv::agent {
namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether text holds needle (given in lower case), ASCII letters of text
// compared in lower case.
bool ContainsIgnoringCase(const std::string& text, const char* needle) {
    const std::string lowerNeedle(needle);
    if (text.size() < lowerNeedle.size()) return false;
    for (size_t start = 0; start + lowerNeedle.size() <= text.size(); ++start) {
        size_t i = 0;
        while (i < lowerNeedle.size() && LowerAscii(text[start + i]) == lowerNeedle[i]) ++i;
        if (i == lowerNeedle.size()) return true;
    }
    return false;
}

}  // namespace

bool IsMatroxG200(const std::string& description, int vendorId) {
    if (vendorId != kMatroxVendorId && !ContainsIgnoringCase(description, "matrox")) return false;
    return ContainsIgnoringCase(description, "g200");
}

bool HasMatroxG200Adapter() {
    platform::Display& display = platform::GetDisplay();
    platform::DisplayDevice device;
    for (uint32_t index = 0; display.DisplayDeviceAt(index, device); ++index) {
        // Exactly the two spellings that device ids carry.
        const bool matroxId = device.deviceId.find(L"VEN_102B") != std::wstring::npos ||
                              device.deviceId.find(L"ven_102b") != std::wstring::npos;
        const std::string description = WideToUtf8(device.description.c_str());
        if (IsMatroxG200(description, matroxId ? kMatroxVendorId : 0)) return true;
    }
    return false;
}

}  // namespace ksv::agent
