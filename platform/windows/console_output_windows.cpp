// Standard output without waiting on Windows. A console window or a file
// takes a write at once, so those are written directly. A pipe blocks its
// writer while the reader lags and tells nothing reliable about its free
// room, so for a pipe the bytes go to a bounded queue that one writer thread
// empties; what does not fit is refused. At exit the queue gets a short
// while to drain, so the last lines reach a reader who keeps up.
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/console_output.h"

namespace ksv::platform {
namespace {

constexpr size_t kQueueLimitBytes = 256 * 1024;
constexpr std::chrono::milliseconds kExitDrain{500};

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

class PipeWriter {
public:
    explicit PipeWriter(HANDLE handle) : handle(handle) {
        std::thread([this] { Run(); }).detach();
        std::atexit([] { Instance(nullptr)->Drain(); });
    }

    // The one writer of the process, made for the first pipe it is asked for.
    // Never destroyed: its thread and the exit drain use it to the end.
    static PipeWriter* Instance(HANDLE handle) {
        static PipeWriter* const writer = new PipeWriter(handle);
        return writer;
    }

    size_t Take(std::string_view bytes) {
        std::lock_guard<std::mutex> lock(mutex);
        if (broken) return 0;
        const size_t room = kQueueLimitBytes > queued.size() ? kQueueLimitBytes - queued.size() : 0;
        const size_t taken = bytes.size() < room ? bytes.size() : room;
        queued.append(bytes.data(), taken);
        if (taken > 0) wake.notify_all();
        return taken;
    }

private:
    void Run() {
        std::string batch;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                writing = false;
                drained.notify_all();
                wake.wait(lock, [this] { return !queued.empty(); });
                batch.swap(queued);
                writing = true;
            }
            if (WriteSome(handle, batch) < batch.size()) {
                std::lock_guard<std::mutex> lock(mutex);
                broken = true;
                queued.clear();
            }
            batch.clear();
        }
    }

    void Drain() {
        std::unique_lock<std::mutex> lock(mutex);
        drained.wait_for(lock, kExitDrain, [this] { return queued.empty() && !writing; });
    }

    HANDLE handle;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable drained;
    std::string queued;
    bool writing = false;
    bool broken = false;
};

}  // namespace

size_t WriteStandardOutputNow(std::string_view bytes) {
    const HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || bytes.empty()) return 0;
    if (GetFileType(handle) == FILE_TYPE_PIPE) return PipeWriter::Instance(handle)->Take(bytes);
    return WriteSome(handle, bytes);
}

}  // namespace ksv::platform
