// Standard output and error without waiting on Windows. A file takes a write
// at once and is written directly. A console window does not: while the user
// selects text in it (QuickEdit), every write to it waits until the
// selection ends; and a pipe blocks its writer while the reader lags and
// tells nothing reliable about its free room. Both, and any other device,
// are written by a thread of their own through a bounded queue, which
// refuses what does not fit. At exit the queues get a short while to drain,
// so the last lines reach a reader who keeps up.
#include <windows.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/console_output.h"
#include "platform/queued_console_output.h"
#include "platform/standard_stream.h"

namespace ksv::platform {
namespace {

// Writes in pieces of at most 1 MiB until all is written or a write fails;
// returns how much was written.
size_t WriteSome(HANDLE handle, std::string_view bytes) {
    size_t written = 0;
    while (written < bytes.size()) {
        const size_t left = bytes.size() - written;
        const DWORD piece = left > 1048576 ? 1048576 : static_cast<DWORD>(left);
        DWORD done = 0;
        if (!WriteFile(handle, bytes.data() + written, piece, &done, nullptr) || done == 0) break;
        written += done;
    }
    return written;
}

// owner, when set, closes the handle once the queue's thread is done with it.
std::unique_ptr<QueuedConsoleOutput> QueueFor(HANDLE handle, std::shared_ptr<void> owner = {}) {
    return std::make_unique<QueuedConsoleOutput>(
        [handle, owner](std::string_view batch) { return WriteSome(handle, batch) == batch.size(); },
        kStandardStreamQueueBytes);
}

// One of the standard handles, looked at on every write so that a handle
// the process is given later is followed.
class StandardHandleOutput final : public StandardStream {
public:
    explicit StandardHandleOutput(DWORD which) : which_(which) {}

    size_t WriteNow(std::string_view bytes) override {
        std::lock_guard<std::mutex> lock(mutex_);
        const HANDLE handle = GetStdHandle(which_);
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE || bytes.empty()) return 0;
        if (GetFileType(handle) == FILE_TYPE_DISK) return WriteSome(handle, bytes);
        if (!queued_ || handle != queuedHandle_) {
            queued_ = QueueFor(handle);
            queuedHandle_ = handle;
            DrainStandardStreamsAtExit();
        }
        return queued_->WriteNow(bytes);
    }

    void Drain(std::chrono::milliseconds timeout) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (queued_) queued_->Drain(timeout);
    }

private:
    const DWORD which_;
    std::mutex mutex_;
    HANDLE queuedHandle_ = nullptr;
    std::unique_ptr<QueuedConsoleOutput> queued_;
};

}  // namespace

StandardStream* MakeStandardStream(StandardStreamName name) {
    return new StandardHandleOutput(name == StandardStreamName::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

std::unique_ptr<ConsoleOutput> OpenDeviceOutput(const std::filesystem::path& path) {
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    return QueueFor(handle, std::shared_ptr<void>(handle, &CloseHandle));
}

// Windows gives a program without a console no standard handles, and the C
// runtime keeps the numbers 0 to 2 for them either way: nothing to do.
void OpenMissingStandardStreams() {}

}  // namespace ksv::platform
