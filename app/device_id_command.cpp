#include "app/device_id_command.h"

#include <cstdio>
#include <string>

#include "transport/device_identity.h"

namespace ksv::agent {

int DeviceIdCommand(const std::wstring& dataDir) {
    std::string error;
    std::unique_ptr<DeviceIdentity> identity = LoadOrCreateDeviceIdentity(dataDir, error);
    if (!identity) {
        std::fprintf(stderr, "could not load the device identity: %s\n", error.c_str());
        std::fflush(stderr);
        return 1;
    }
    std::printf("deviceId: %s\n", identity->deviceId.c_str());
    std::printf("publicKeyJwk: %s\n", identity->PublicJwk().c_str());
    std::fflush(stdout);
    return 0;
}

}  // namespace ksv::agent
