// The entry point: parses the command line, opens the log file and runs one
// command. The argument record and the command functions are private to this
// file; the commands themselves live in the app library.
#include <cstdint>
#include <cstdio>
#include <string>

#include "app/device_id_command.h"
#include "app/log_path_check.h"
#include "app/selftest_command.h"
#include "app/serve_command.h"
#include "app/tls_selftest_command.h"
#include "app/utf8_to_wide.h"
#include "common/logger.h"
#include "platform/console_output.h"
#include "platform/data_folder.h"
#include "platform/stop_request.h"

namespace {

struct Arguments {
    std::string command = "serve";
    uint16_t port = 7443;
    int32_t monitor = -1;
    bool viewOnly = false;
    bool relayed = false;
    int32_t strips = 0;
    std::string logPath;
    // The platform's machine-wide data folder: never a relative path, empty
    // for an account without a home folder (the identity code refuses it).
    std::wstring dataDir = ksv::agent::Utf8ToWide(ksv::platform::DefaultDataFolder());
    bool listenLan = false;
    std::string token;
    bool insecurePlaintext = false;
};

constexpr const char* kUsage =
    "Kestrava agent\n"
    "\n"
    "  ksv-agent serve [--port N] [--monitor N] [--view-only] [--relayed]\n"
    "                  [--strips N] [--log PATH]\n"
    "  ksv-agent device-id [--data-dir PATH]\n"
    "  ksv-agent selftest [--monitor N] [--strips N]\n";

bool IsStrtolSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A base-10 integer read the way strtol reads it (leading white space, one
// sign, digits up to the end), saturated to the 32-bit range.
bool ParseInt32(const char* text, int32_t& value) {
    const char* p = text;
    while (IsStrtolSpace(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (*p < '0' || *p > '9') return false;
    int64_t magnitude = 0;
    constexpr int64_t kLimit = int64_t{INT32_MAX} + 1;
    for (; *p >= '0' && *p <= '9'; ++p) {
        magnitude = magnitude * 10 + (*p - '0');
        if (magnitude > kLimit) magnitude = kLimit;
    }
    if (*p != '\0') return false;
    const int64_t signedValue = negative ? -magnitude : magnitude;
    value = static_cast<int32_t>(signedValue > INT32_MAX ? INT32_MAX : signedValue);
    return true;
}

bool ParseArguments(int argc, char** argv, Arguments& arguments) {
    if (argc < 2) return true;
    int next = 1;
    if (argv[1][0] != '-') {
        arguments.command = argv[1];
        next = 2;
    }
    for (; next < argc; ++next) {
        const std::string option = argv[next];
        const bool takesValue = option == "--port" || option == "--monitor" || option == "--strips" ||
                                option == "--token" || option == "--log" || option == "--data-dir";
        if (takesValue) {
            if (next + 1 >= argc) return false;
            const char* value = argv[++next];
            if (option == "--token") {
                arguments.token = value;
            } else if (option == "--log") {
                arguments.logPath = value;
            } else if (option == "--data-dir") {
                arguments.dataDir = ksv::agent::Utf8ToWide(value);
            } else {
                int32_t number = 0;
                if (!ParseInt32(value, number)) return false;
                if (option == "--port") {
                    if (number < 1 || number > 65535) return false;
                    arguments.port = static_cast<uint16_t>(number);
                } else if (option == "--monitor") {
                    arguments.monitor = number;
                } else {
                    arguments.strips = number;
                }
            }
        } else if (option == "--view-only") {
            arguments.viewOnly = true;
        } else if (option == "--listen-lan") {
            arguments.listenLan = true;
        } else if (option == "--insecure-plaintext") {
            arguments.insecurePlaintext = true;
        } else if (option == "--relayed") {
            arguments.relayed = true;
        } else {
            std::fprintf(stderr, "unknown option: %s\n", option.c_str());
            return false;
        }
    }
    return true;
}

int RunServe(const Arguments& arguments) {
    ksv::agent::ServeSettings settings;
    settings.port = arguments.port;
    settings.monitor = arguments.monitor;
    settings.viewOnly = arguments.viewOnly;
    settings.relayed = arguments.relayed;
    settings.strips = arguments.strips;
    settings.dataDir = arguments.dataDir;
    settings.listenLan = arguments.listenLan;
    settings.token = arguments.token;
    settings.insecurePlaintext = arguments.insecurePlaintext;
    // A signal ends the run through its tear-down, which gives back the
    // input and keyboard map that the session holds.
    ksv::platform::WatchTerminationRequests();
    return ksv::agent::ServeCommand(settings);
}

int RunDeviceId(const Arguments& arguments) { return ksv::agent::DeviceIdCommand(arguments.dataDir); }

int RunSelftest(const Arguments& arguments) {
    return ksv::agent::SelftestCommand(arguments.monitor, arguments.strips);
}

int RunTlsSelftest(const Arguments& arguments) {
    return ksv::agent::TlsSelftestCommand(arguments.port, arguments.dataDir);
}

bool IsCommand(const std::string& word) {
    return word == "serve" || word == "device-id" || word == "selftest" || word == "tls-selftest";
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything is opened: a launcher that closed standard output
    // would otherwise have the log file opened as it, and get each line twice.
    ksv::platform::OpenMissingStandardStreams();
    // A console that went away (`| head -c 0`) must not end the run: the log
    // file, when there is one, goes on.
    ksv::platform::IgnoreBrokenPipes();
    Arguments arguments;
    if (ParseArguments(argc, argv, arguments)) {
        if (!arguments.logPath.empty()) {
            std::string reason;
            const bool logPathUsable = ksv::agent::CheckLogPath(arguments.logPath, reason);
            // A command line that is wrong gets its usage text, as without --log.
            if (!logPathUsable && IsCommand(arguments.command)) {
                std::fprintf(stderr, "cannot write the log to %s: %s\n", arguments.logPath.c_str(), reason.c_str());
                return 1;
            }
            if (logPathUsable) ksv::agent::Logger::Instance().OpenFile(ksv::agent::Utf8ToWide(arguments.logPath));
        }
        if (arguments.command == "serve") return RunServe(arguments);
        if (arguments.command == "device-id") return RunDeviceId(arguments);
        if (arguments.command == "selftest") return RunSelftest(arguments);
        if (arguments.command == "tls-selftest") return RunTlsSelftest(arguments);
    }
    std::fputs(kUsage, stderr);
    return 2;
}
