// Standard output without waiting on Linux. The descriptor stays as the
// launcher made it (setting O_NONBLOCK would change it for every process that
// shares it, a terminal's shell among them): each piece is written only when
// poll() says it fits. A piece of at most PIPE_BUF bytes into a pipe that
// polls writable never blocks; files and /dev/null are always writable.
#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/console_output.h"

namespace ksv::platform {

size_t WriteStandardOutputNow(std::string_view bytes) {
    size_t written = 0;
    while (written < bytes.size()) {
        pollfd out{STDOUT_FILENO, POLLOUT, 0};
        const int ready = poll(&out, 1, 0);
        if (ready < 0 && errno == EINTR) continue;
        // A reader that went away shows as POLLERR: the write would only fail.
        if (ready <= 0 || (out.revents & POLLOUT) == 0 || (out.revents & (POLLERR | POLLNVAL)) != 0) break;
        const size_t piece = std::min<size_t>(bytes.size() - written, PIPE_BUF);
        const ssize_t n = write(STDOUT_FILENO, bytes.data() + written, piece);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    return written;
}

}  // namespace ksv::platform
