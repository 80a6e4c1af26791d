// What the other OpenSSL backends need of the machine's key storage: the
// OpenSSL key behind a handle, so that certificates and TLS can use a stored
// key without its private half ever leaving memory.
#pragma once

#include <memory>

#include <openssl/evp.h>

#include "platform/key_storage.h"

namespace ksv::platform::linux_backend {

// The key behind a finalized handle of the machine's key storage (a test's
// key storage that passes its handles through to it counts too); null when
// the handle is unknown or not finalized.
std::shared_ptr<EVP_PKEY> OpenSslKeyOf(KeyHandle key);

}  // namespace ksv::platform::linux_backend
