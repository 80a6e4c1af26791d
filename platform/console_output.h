// Standard output written without ever waiting for whoever reads it: a
// launcher that read the connect line and then stopped reading must not be
// able to stop the agent through its log.
#pragma once

#include <cstddef>
#include <string_view>

namespace ksv::platform {

// Hands as much of bytes to standard output as it takes at once and returns
// how many bytes that was: all of them while the reader keeps up, fewer or
// none while it lags behind or has gone away. Never waits. Called by one
// thread at a time.
size_t WriteStandardOutputNow(std::string_view bytes);

}  // namespace ksv::platform
