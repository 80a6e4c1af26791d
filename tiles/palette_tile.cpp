#include "tiles/palette_tile.h"

#include <cstring>
#include <stdexcept>

#include "tiles/deflate.h"
#include "tiles/inflate.h"

namespace ksv::agent {

namespace {

constexpr int kMaxColors = 256;
// Room in the record beyond the index bytes: count and a full palette.
constexpr size_t kRecordHeadRoom = 2 + 4 * kMaxColors;

uint32_t ColorAt(const uint8_t* pixel) {
    uint32_t c;
    std::memcpy(&c, pixel, 4);  // the four bytes as a little-endian number
    return c;
}

// An open-addressing set of up to 257 colours in 512 slots (at most half
// full), on the stack.
class ColorSet {
public:
    // True when c was not in the set yet.
    bool Insert(uint32_t c) {
        uint32_t slot = (c * 0x9E3779B1u) >> (32 - kSlotBits);
        for (;;) {
            uint64_t& word = used[slot >> 6];
            uint64_t bit = uint64_t{1} << (slot & 63);
            if (!(word & bit)) {
                word |= bit;
                colors[slot] = c;
                return true;
            }
            if (colors[slot] == c) return false;
            slot = (slot + 1) & (kSlots - 1);
        }
    }

private:
    static constexpr int kSlotBits = 9;
    static constexpr uint32_t kSlots = 1u << kSlotBits;
    uint32_t colors[kSlots];
    uint64_t used[kSlots / 64] = {};
};

}  // namespace

int CountDistinctColors(std::span<const uint8_t> pixels, bool grayscale) {
    const size_t count = pixels.size() / 4;
    const uint8_t* p = pixels.data();
    if (grayscale) {
        bool seen[256] = {};
        int distinct = 0;
        for (size_t i = 0; i < count; ++i) {
            uint8_t key = p[i * 4];
            if (!seen[key]) {
                seen[key] = true;
                ++distinct;
            }
        }
        return distinct;
    }
    ColorSet set;
    int distinct = 0;
    uint32_t last = 0;
    for (size_t i = 0; i < count; ++i) {
        uint32_t c = ColorAt(p + i * 4);
        // Runs of one colour are the rule on a desktop; skip the lookup.
        if (i > 0 && c == last) continue;
        last = c;
        if (set.Insert(c) && ++distinct > kMaxColors) return kMaxColors + 1;
    }
    return distinct;
}

std::vector<uint8_t> EncodePaletteTile(std::span<const uint8_t> pixels, int width, int height, bool grayscale) {
    if (width < 1 || height < 1) throw std::invalid_argument("tile size");
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (pixels.size() / 4 < n) throw std::invalid_argument("tile size");
    const uint8_t* p = pixels.data();

    std::vector<uint32_t> palette;
    palette.reserve(kMaxColors);
    std::vector<uint8_t> indices(n);

    if (grayscale) {
        int16_t indexOfKey[256];
        std::fill(std::begin(indexOfKey), std::end(indexOfKey), int16_t{-1});
        for (size_t i = 0; i < n; ++i) {
            uint8_t key = p[i * 4];
            if (indexOfKey[key] < 0) {
                indexOfKey[key] = static_cast<int16_t>(palette.size());
                palette.push_back(ColorAt(p + i * 4));
            }
            indices[i] = static_cast<uint8_t>(indexOfKey[key]);
        }
        return BuildPalettePayload(palette, indices.data(), n);
    }

    // 1024 slots for at most 256 colours: never more than a quarter full,
    // so linear probing stays short.
    constexpr uint32_t kSlots = 1024;
    uint32_t slotColor[kSlots];
    int16_t slotIndex[kSlots];
    std::fill(std::begin(slotIndex), std::end(slotIndex), int16_t{-1});
    uint32_t last = 0;
    uint8_t lastIndex = 0;
    for (size_t i = 0; i < n; ++i) {
        uint32_t c = ColorAt(p + i * 4);
        if (i > 0 && c == last) {
            indices[i] = lastIndex;
            continue;
        }
        uint32_t slot = (c * 433u) % kSlots;
        while (slotIndex[slot] >= 0 && slotColor[slot] != c) slot = (slot + 1) % kSlots;
        uint8_t index = 0;
        if (slotIndex[slot] >= 0) {
            index = static_cast<uint8_t>(slotIndex[slot]);
        } else if (palette.size() < kMaxColors) {
            slotColor[slot] = c;
            slotIndex[slot] = static_cast<int16_t>(palette.size());
            index = static_cast<uint8_t>(palette.size());
            palette.push_back(c);
        }
        // A 257th colour (which callers never pass) gets index 0 and is not
        // stored, so the palette stays at 256.
        indices[i] = index;
        last = c;
        lastIndex = index;
    }
    return BuildPalettePayload(palette, indices.data(), n);
}

std::vector<uint8_t> BuildPalettePayload(const std::vector<uint32_t>& palette, const uint8_t* indices,
                                         size_t pixelCount) {
    const size_t count = palette.size();
    std::vector<uint8_t> record(2 + 4 * count + pixelCount);
    record[0] = static_cast<uint8_t>(count & 0xFF);
    record[1] = static_cast<uint8_t>((count >> 8) & 0xFF);
    for (size_t i = 0; i < count; ++i) {
        uint32_t c = palette[i];
        uint8_t* entry = &record[2 + 4 * i];
        entry[0] = static_cast<uint8_t>(c);
        entry[1] = static_cast<uint8_t>(c >> 8);
        entry[2] = static_cast<uint8_t>(c >> 16);
        entry[3] = static_cast<uint8_t>(c >> 24);
    }
    if (pixelCount > 0) std::memcpy(record.data() + 2 + 4 * count, indices, pixelCount);
    return ZlibCompress(record);
}

bool DecodePaletteTile(std::span<const uint8_t> payload, int width, int height, std::vector<uint8_t>& bgra) {
    bgra.clear();
    if (width < 1 || height < 1) return false;
    const uint64_t n = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    std::vector<uint8_t> record;
    if (!ZlibDecompress(payload, record, static_cast<size_t>(n + kRecordHeadRoom))) return false;
    if (record.size() < 2) return false;
    const uint32_t count = record[0] + 256u * record[1];
    if (count < 1 || count > kMaxColors) return false;
    const uint64_t indexStart = 2 + 4 * static_cast<uint64_t>(count);
    if (record.size() < indexStart + n) return false;

    uint8_t palette[kMaxColors][4];
    std::memcpy(palette, record.data() + 2, 4 * count);
    // n fits: the record (at most the inflate cap) holds n index bytes.
    bgra.resize(static_cast<size_t>(n) * 4);
    const uint8_t* index = record.data() + indexStart;
    uint8_t* out = bgra.data();
    for (size_t i = 0; i < n; ++i) {
        if (index[i] >= count) return false;
        std::memcpy(out + 4 * i, palette[index[i]], 4);
    }
    return true;
}

}  // namespace ksv::agent
