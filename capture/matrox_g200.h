// The display adapter on which Desktop Duplication is known to be unreliable:
// Matrox's G200 family, found in many servers' management controllers.
#pragma once

#include <string>

namespace ksv::agent {

// Matrox's PCI vendor id.
constexpr int kMatroxVendorId = 0x102B;

// Whether an adapter is a Matrox G200: its description names "G200" and,
// unless the vendor id is Matrox's, "Matrox" as well; ASCII letters compare
// without regard to case.
bool IsMatroxG200(const std::string& description, int vendorId);

// Whether any display device of the machine is a Matrox G200 (its vendor from
// "VEN_102B" or "ven_102b" in the device id).
bool HasMatroxG200Adapter();

}  // namespace ksv::agent
