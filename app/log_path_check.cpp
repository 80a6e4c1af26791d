#include "app/log_path_check.h"

#include <filesystem>
#include <system_error>

#include "app/utf8_to_wide.h"
#include "platform/text.h"

namespace ksv::agent {

bool CheckLogPath(const std::string& path, std::string& reason) {
    std::error_code error;
    // Follows links: what counts is what the agent would open.
    const std::filesystem::file_status status = std::filesystem::status(platform::PathFromWide(Utf8ToWide(path)), error);
    switch (status.type()) {
        case std::filesystem::file_type::directory:
            reason = "it is a folder; name a file in it";
            return false;
        case std::filesystem::file_type::fifo:
            reason = "it is a named pipe, which would hold the agent until something reads it; name a regular file";
            return false;
        case std::filesystem::file_type::socket:
        case std::filesystem::file_type::block:
            reason = "it is not a regular file";
            return false;
        default:
            // A missing file is created; one that cannot be looked at is
            // left to the opening, which goes on without it.
            return true;
    }
}

}  // namespace ksv::agent
