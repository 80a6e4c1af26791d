#include "common/base_encoding.h"

namespace ksv::agent {

std::string Base64Encode(std::span<const uint8_t> data) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        uint32_t group = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
        out.push_back(kAlphabet[(group >> 18) & 0x3F]);
        out.push_back(kAlphabet[(group >> 12) & 0x3F]);
        out.push_back(kAlphabet[(group >> 6) & 0x3F]);
        out.push_back(kAlphabet[group & 0x3F]);
    }
    size_t left = data.size() - i;
    if (left == 2) {
        uint32_t group = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8);
        out.push_back(kAlphabet[(group >> 18) & 0x3F]);
        out.push_back(kAlphabet[(group >> 12) & 0x3F]);
        out.push_back(kAlphabet[(group >> 6) & 0x3F]);
        out.push_back('=');
    } else if (left == 1) {
        uint32_t group = uint32_t{data[i]} << 16;
        out.push_back(kAlphabet[(group >> 18) & 0x3F]);
        out.push_back(kAlphabet[(group >> 12) & 0x3F]);
        out += "==";
    }
    return out;
}

std::string Base32Encode(std::span<const uint8_t> data) {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
    std::string out;
    out.reserve(data.size() * 8 / 5);
    uint32_t bits = 0;
    int waiting = 0;
    for (uint8_t byte : data) {
        bits = (bits << 8) | byte;
        waiting += 8;
        while (waiting >= 5) {
            waiting -= 5;
            out.push_back(kAlphabet[(bits >> waiting) & 0x1F]);
        }
        // Keep only the bits still waiting, so the accumulator never overflows.
        bits &= (1u << waiting) - 1;
    }
    return out;
}

}  // namespace ksv::agent
