#include "tests/support/unread_consoles.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace ksv::testing {

UnreadTerminal::UnreadTerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    name_ = ptsname(master_);
    terminal_ = open(name_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
}

UnreadTerminal::~UnreadTerminal() {
    if (terminal_ >= 0) close(terminal_);
    if (master_ >= 0) close(master_);
}

void UnreadTerminal::Fill() const {
    const int writer = open(name_.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // Lines, and then single bytes into what room the last line left.
    const std::string line = std::string(1023, 'f') + "\n";
    while (write(writer, line.data(), line.size()) > 0) {
    }
    while (write(writer, "f", 1) > 0) {
    }
    close(writer);
}

bool UnreadTerminal::ReadOnce(size_t bytes) const {
    std::string buffer(bytes, '\0');
    return read(master_, buffer.data(), bytes) > 0;
}

FullPipe::FullPipe() {
    if (pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
        fds_[0] = fds_[1] = -1;
        return;
    }
    fcntl(fds_[1], F_SETPIPE_SZ, 4096);
    const std::string chunk(512, 'f');
    while (write(fds_[1], chunk.data(), chunk.size()) > 0) {
    }
    while (write(fds_[1], "f", 1) > 0) {
    }
    fcntl(fds_[1], F_SETFL, 0);
}

FullPipe::~FullPipe() {
    if (fds_[0] >= 0) close(fds_[0]);
    if (fds_[1] >= 0) close(fds_[1]);
}

}  // namespace ksv::testing
