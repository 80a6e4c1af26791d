// The name under which a data-directory file is written before it is renamed
// over its final name: "<name>.tmp-<process>-<serial>", so that runs never
// collide and a later run can tell what a killed writer left behind.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ksv::platform {

// ".tmp-<process>-<serial>", appended to the final name.
std::string TemporaryFileSuffix(uint64_t processId, uint64_t serial);

// "<name>.tmp-<digits>" or "<name>.tmp-<digits>-<digits>", with a name
// before the mark.
bool IsTemporaryFileName(std::string_view name);

}  // namespace ksv::platform
