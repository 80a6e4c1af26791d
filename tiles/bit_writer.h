// Packs bit fields least significant bit first (RFC 1951 section 3.1.1) onto
// the end of a byte vector. Whole bytes are in the output as soon as 8 bits
// are pending; at most 7 bits wait in bitBuffer between calls.
//
// The vector is kept longer than the bytes written, so that a flush can
// store 8 bytes at once without a bounds check per field; Finish() cuts it
// back to the written length.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

namespace ksv::agent {

class BitWriter {
public:
    // Appends to out from its current end; reserveBytes is the room expected.
    BitWriter(std::vector<uint8_t>& output, size_t reserveBytes) : out(output), size(output.size()) {
        out.resize(size + reserveBytes + kSlack);
    }
    BitWriter(const BitWriter&) = delete;
    BitWriter& operator=(const BitWriter&) = delete;

    // The low count bits of value (count 1..56, the sum of one match's codes
    // and extra bits fits); further bits of value must be 0 above count when
    // count is above 32, and are masked off otherwise.
    void PutBits(uint64_t value, int count) {
        if (count < 32) value &= (uint64_t{1} << count) - 1;
        bitBuffer |= value << bitCount;
        bitCount += count;
        if (bitCount >= 8) {
            if (out.size() - size < kSlack) Grow(kSlack);
            std::memcpy(out.data() + size, &bitBuffer, 8);  // little-endian host
            int whole = bitCount >> 3;
            size += whole;
            bitBuffer >>= whole * 8;  // whole is at most 7
            bitCount &= 7;
        }
    }

    // Pending bits as one byte, its high bits 0; nothing when none pend.
    void AlignToByte() {
        if (bitCount > 0) {
            if (out.size() - size < kSlack) Grow(kSlack);
            out[size++] = static_cast<uint8_t>(bitBuffer);
            bitBuffer = 0;
            bitCount = 0;
        }
    }

    // Bytes straight to the output; only when no bits are pending.
    void PutBytes(const uint8_t* bytes, size_t count) {
        if (out.size() - size < count + kSlack) Grow(count + kSlack);
        if (count > 0) std::memcpy(out.data() + size, bytes, count);
        size += count;
    }

    // Cuts the vector back to the bytes written (pending bits stay pending).
    void Finish() { out.resize(size); }

    // The writer's state as a value for a long run of fields: held in
    // registers, since stores through a byte pointer could otherwise alias
    // the writer's own fields and force them to memory on every field.
    struct Burst {
        uint8_t* cursor;
        uint64_t bitBuffer;
        int32_t bitCount;
        // As PutBits, without the room check: the burst was sized for it.
        void PutBits(uint64_t value, int count) {
            bitBuffer |= value << bitCount;
            bitCount += count;
            std::memcpy(cursor, &bitBuffer, 8);
            int whole = bitCount >> 3;
            cursor += whole;
            bitBuffer >>= whole * 8;
            bitCount &= 7;
        }
    };

    // A burst with room for maxBits bits of fields (each field's value
    // already cut to its count); End() takes its state back.
    Burst Begin(uint64_t maxBits) {
        size_t room = static_cast<size_t>(maxBits / 8) + kSlack;
        if (out.size() - size < room) Grow(room);
        return Burst{out.data() + size, bitBuffer, bitCount};
    }
    void End(const Burst& burst) {
        size = static_cast<size_t>(burst.cursor - out.data());
        bitBuffer = burst.bitBuffer;
        bitCount = burst.bitCount;
    }

private:
    static constexpr size_t kSlack = 16;
    static_assert(std::endian::native == std::endian::little, "the flush stores the bit buffer as is");

    void Grow(size_t atLeast) { out.resize(out.size() + std::max(atLeast, out.size() / 2)); }

    std::vector<uint8_t>& out;
    uint64_t bitBuffer = 0;
    int32_t bitCount = 0;
    size_t size;  // bytes written to out so far
};

}  // namespace ksv::agent
