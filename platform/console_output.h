// Standard output and standard error written without ever waiting for
// whoever reads them: a launcher that read the connect line and then stopped
// reading, a terminal paused with Ctrl+S or one whose link went away, or a
// console window in which the user is selecting text must not be able to
// stop the agent, its set-up or its end.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string_view>

namespace ksv::platform {

class ConsoleOutput {
public:
    virtual ~ConsoleOutput() = default;
    // Hands as much of bytes on as is taken at once and returns how many
    // bytes that was: all of them while the reader keeps up, fewer or none
    // while it lags behind or has gone away. Never waits; may be called from
    // any thread.
    virtual size_t WriteNow(std::string_view bytes) = 0;
};

// The process's standard output.
ConsoleOutput& GetConsoleOutput();
// Installs a standard output for the whole process; null puts the machine's
// back. The installed one must outlive every use.
void InstallConsoleOutput(ConsoleOutput* output);

// Standard error, the same way; a text that is not taken is lost.
size_t WriteStandardErrorNow(std::string_view bytes);

// A device named as the log target (a terminal, a serial port, /dev/null),
// opened for writing in the same way; null when it cannot be opened so.
std::unique_ptr<ConsoleOutput> OpenDeviceOutput(const std::filesystem::path& path);

// Standard input, output and error that the launcher left closed are opened
// on the null device, so that no file the agent opens later takes their
// number and receives what is meant for the console. Called first in main.
void OpenMissingStandardStreams();

}  // namespace ksv::platform
