// How often a part occurs in a text (a captured log, a console's output),
// overlapping occurrences included.
#pragma once

#include <cstddef>
#include <string>

namespace ksv::test_support {

size_t Count(const std::string& text, const std::string& part);

}  // namespace ksv::test_support
