// Placeholder until the Windows crypto piece exists: every primitive fails.
#include <atomic>
#include <mutex>

#include "platform/crypto.h"
#include "platform/status_codes.h"
#include "platform/windows/pending/missing_area.h"

namespace ksv::platform {
namespace {

std::once_flag reported;
void Missing() { windows_backend::ReportMissingArea(reported, "cryptography (BCrypt)"); }

class PendingCrypto final : public Crypto {
public:
    uint32_t Sha256(std::span<const uint8_t>, Sha256Digest&) override { Missing(); return sec::kStatusUnsuccessful; }
    uint32_t VerifyP256Signature(std::span<const uint8_t>, std::span<const uint8_t>, std::span<const uint8_t>) override {
        Missing();
        return sec::kStatusUnsuccessful;
    }
    uint32_t GenerateRandom(std::span<uint8_t>) override { Missing(); return sec::kStatusUnsuccessful; }
    uint32_t NewGuidText(std::wstring&) override { Missing(); return sec::kStatusUnsuccessful; }
};

PendingCrypto pending;
std::atomic<Crypto*> installed{nullptr};

}  // namespace

Crypto& GetCrypto() {
    Crypto* current = installed.load(std::memory_order_acquire);
    return current ? *current : pending;
}

void InstallCrypto(Crypto* value) { installed.store(value, std::memory_order_release); }

}  // namespace ksv::platform
