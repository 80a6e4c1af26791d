// Standard output and error without waiting on Linux. The inherited
// descriptors stay as the launcher made them: O_NONBLOCK on them, or on a
// copy made with dup, would change the open file that the launcher and a
// terminal's shell share. A terminal, a pipe or another device is instead
// opened anew through /proc/self/fd, which gives this process a file of its
// own on the same terminal or pipe, and that one is non-blocking: a write
// takes what fits at once (a terminal that is paused or never read takes
// nothing, where a blocking write would wait for its last byte even after
// poll said it could take some). A socket is sent to with MSG_DONTWAIT.
// Files never wait for a reader and are written directly. What cannot be
// opened anew (a terminal of another account, no /proc) is written by a
// thread of its own, which alone waits for it.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "platform/console_output.h"
#include "platform/queued_console_output.h"
#include "platform/standard_stream.h"

namespace ksv::platform {
namespace {

// Writes what the descriptor takes without waiting (it is non-blocking, a
// file, or a socket sent to with MSG_DONTWAIT); returns how much that was.
size_t WriteWhatFits(int fd, std::string_view bytes, bool socket) {
    size_t written = 0;
    while (written < bytes.size()) {
        const char* data = bytes.data() + written;
        const size_t left = bytes.size() - written;
        const ssize_t n = socket ? send(fd, data, left, MSG_DONTWAIT | MSG_NOSIGNAL) : write(fd, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    return written;
}

// Only a queue's own thread calls this: it waits as long as the reader does.
bool WriteAll(int fd, std::string_view bytes) {
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        written += static_cast<size_t>(n);
    }
    return true;
}

// A descriptor of this process's own, closed with its last user.
struct OwnedDescriptor {
    explicit OwnedDescriptor(int fd) : fd(fd) {}
    ~OwnedDescriptor() { close(fd); }
    OwnedDescriptor(const OwnedDescriptor&) = delete;
    OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
    const int fd;
};

// A device opened by this process itself, non-blocking.
class NonBlockingOutput final : public ConsoleOutput {
public:
    explicit NonBlockingOutput(int fd) : descriptor_(fd) {}
    size_t WriteNow(std::string_view bytes) override { return WriteWhatFits(descriptor_.fd, bytes, false); }

private:
    OwnedDescriptor descriptor_;
};

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_rdev == b.st_rdev &&
           (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT);
}

// One of the inherited standard descriptors. What it names is looked at on
// every write, so that a test that puts another file there is followed.
class StandardDescriptorOutput final : public StandardStream {
public:
    explicit StandardDescriptorOutput(int fd) : fd_(fd) {}

    size_t WriteNow(std::string_view bytes) override {
        std::lock_guard<std::mutex> lock(mutex_);
        struct stat now {};
        if (bytes.empty() || fstat(fd_, &now) != 0) return 0;
        if (!known_ || !SameFile(now, seen_)) Retarget(now);
        switch (way_) {
            case Way::Direct:
                return WriteWhatFits(fd_, bytes, false);
            case Way::Socket:
                return WriteWhatFits(fd_, bytes, true);
            case Way::Reopened:
                return reopened_->WriteNow(bytes);
            case Way::Queued:
                return queued_->WriteNow(bytes);
            case Way::Nowhere:
                break;
        }
        return 0;
    }

    void Drain(std::chrono::milliseconds timeout) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (queued_) queued_->Drain(timeout);
    }

private:
    enum class Way { Direct, Socket, Reopened, Queued, Nowhere };

    void Retarget(const struct stat& now) {
        known_ = true;
        seen_ = now;
        reopened_.reset();
        queued_.reset();
        const mode_t type = now.st_mode & S_IFMT;
        if (type == S_IFSOCK) {
            way_ = Way::Socket;
            return;
        }
        if (type != S_IFCHR && type != S_IFIFO) {
            way_ = Way::Direct;
            return;
        }
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        const int own = open(self.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (own >= 0) {
            reopened_ = std::make_unique<NonBlockingOutput>(own);
            way_ = Way::Reopened;
            return;
        }
        const int copy = fcntl(fd_, F_DUPFD_CLOEXEC, 3);
        if (copy < 0) {
            way_ = Way::Nowhere;
            return;
        }
        auto descriptor = std::make_shared<OwnedDescriptor>(copy);
        queued_ = std::make_unique<QueuedConsoleOutput>(
            [descriptor](std::string_view batch) { return WriteAll(descriptor->fd, batch); },
            kStandardStreamQueueBytes);
        way_ = Way::Queued;
        DrainStandardStreamsAtExit();
    }

    const int fd_;
    std::mutex mutex_;
    bool known_ = false;
    struct stat seen_ {};
    Way way_ = Way::Nowhere;
    std::unique_ptr<NonBlockingOutput> reopened_;
    std::unique_ptr<QueuedConsoleOutput> queued_;
};

}  // namespace

StandardStream* MakeStandardStream(StandardStreamName name) {
    return new StandardDescriptorOutput(name == StandardStreamName::Output ? STDOUT_FILENO : STDERR_FILENO);
}

std::unique_ptr<ConsoleOutput> OpenDeviceOutput(const std::filesystem::path& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_unique<NonBlockingOutput>(fd);
}

void OpenMissingStandardStreams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lower ones are open, so the lowest free number is this one.
        const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

}  // namespace ksv::platform
