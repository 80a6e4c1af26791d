#include <cstdlib>
#include <mutex>

#include "platform/installed_service.h"
#include "platform/standard_stream.h"

namespace ksv::platform {
namespace {

constexpr std::chrono::milliseconds kExitDrain{300};

// Never destroyed: a line may be logged from any thread until the very end.
StandardStream& Stream(StandardStreamName name) {
    static StandardStream* const output = MakeStandardStream(StandardStreamName::Output);
    static StandardStream* const error = MakeStandardStream(StandardStreamName::Error);
    return name == StandardStreamName::Output ? *output : *error;
}

void DrainAtExit() { DrainStandardStreams(kExitDrain); }

}  // namespace

void DrainStandardStreams(std::chrono::milliseconds timeout) {
    Stream(StandardStreamName::Output).Drain(timeout);
    Stream(StandardStreamName::Error).Drain(timeout);
}

void DrainStandardStreamsAtExit() {
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(&DrainAtExit); });
}

template <>
ConsoleOutput& MachineService<ConsoleOutput>() {
    return Stream(StandardStreamName::Output);
}

size_t WriteStandardErrorNow(std::string_view bytes) { return Stream(StandardStreamName::Error).WriteNow(bytes); }

}  // namespace ksv::platform
