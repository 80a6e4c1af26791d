// The secure attention sequence (Ctrl+Alt+Del), which only the system itself
// can raise: a user's keys alone never produce it.
#pragma once

namespace ksv::platform {

enum class SecureAttentionResult {
    // The system library that raises the sequence is not there.
    LibraryMissing,
    // The library is there but offers no entry to raise it.
    EntryMissing,
    // Asked for; the system tells nothing about what came of it.
    Requested,
};

class SecureAttention {
public:
    virtual ~SecureAttention() = default;
    // Raises the sequence as a service would (not on behalf of a user).
    virtual SecureAttentionResult Raise() = 0;
};

SecureAttention& GetSecureAttention();
// Installs a secure attention for the whole process; null puts the
// machine's back. The installed one must outlive every use.
void InstallSecureAttention(SecureAttention* secureAttention);

}  // namespace ksv::platform
