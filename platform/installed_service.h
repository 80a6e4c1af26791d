// The one rule every replaceable platform service follows: a test may install
// its own object for the whole process, and without one the machine's own
// serves. The acquire load pairs with the release store, so that a thread
// which sees an installed object also sees it fully built.
#pragma once

#include <atomic>

#include "platform/machine_services.h"

namespace ksv::platform {

template <class Service>
class InstalledService {
public:
    Service& Get() const {
        Service* installed = installed_.load(std::memory_order_acquire);
        return installed ? *installed : MachineService<Service>();
    }

    // Null puts the machine's own object back.
    void Install(Service* service) { installed_.store(service, std::memory_order_release); }

private:
    std::atomic<Service*> installed_{nullptr};
};

}  // namespace ksv::platform
