// The Linux side of the stop request: a descriptor that becomes readable
// once a stop was requested, for waits that must end with it.
#pragma once

namespace ksv::platform {

// -1 when it could not be made; then waits only see the request when they
// wake for another reason.
int StopWakeDescriptor();

}  // namespace ksv::platform
