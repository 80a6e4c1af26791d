// The name under which a key of the machine's key storage sits in the store,
// which the certificate and TLS backends need to link a certificate to it.
#pragma once

#include <string>

#include "platform/key_storage.h"

namespace ksv::platform::windows_backend {

// The key's name in the store; empty for a key that lives only in this
// process, and for a handle that names no key.
std::wstring StoredKeyName(KeyHandle key);

}  // namespace ksv::platform::windows_backend
