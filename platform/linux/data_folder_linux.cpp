#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "platform/data_folder.h"

namespace ksv::platform {

std::string DefaultDataFolder() {
    const uid_t uid = geteuid();
    if (uid == 0) return "/var/lib/kestrava";
    std::string home;
    long bufferSize = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(bufferSize > 0 ? static_cast<size_t>(bufferSize) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/') {
        home = found->pw_dir;
    }
    // An account without a usable home has no folder of its own that other
    // accounts cannot reach (a fixed name in /tmp can be taken over by
    // anyone first), so it gets none and must name one with --data-dir.
    if (home.empty()) return "";
    if (home.size() > 1 && home.back() == '/') home.pop_back();
    return home + "/.local/share/kestrava";
}

}  // namespace ksv::platform
