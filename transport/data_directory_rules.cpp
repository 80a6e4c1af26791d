// Carried here by the platform's data-directory access (mode 0700 and no ACL
// entries on Linux); the failure text keeps the name of the call that sets a
// directory's rules on the agent's home platform.
#include "transport/data_directory_rules.h"

#include "common/format_failure.h"
#include "platform/data_directory.h"
#include "platform/status_codes.h"
#include "platform/text.h"

namespace ksv::agent {

bool RestrictDataDirectory(const std::wstring& directory, std::string& error) {
    error.clear();
    const uint32_t status = platform::GetDataDirectoryAccess().RestrictToOwner(platform::PathFromWide(directory));
    if (status == platform::win32::kInvalidOwner) {
        // Refused before any call that sets rules: nothing failed, the
        // directory is simply not this account's to lock down.
        error = "refused: the directory belongs to another account, which could undo any rules set on it; its rules "
                "are left as they were";
        return false;
    }
    if (status != platform::win32::kSuccess) {
        error = FormatFailure("SetNamedSecurityInfo", status);
        return false;
    }
    return true;
}

}  // namespace ksv::agent
