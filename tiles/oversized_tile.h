// A tile whose payload is too large for any message the connection can carry
// (a full-width strip of a large frame coded losslessly can pass 8 MiB). Left
// as it is, it would be refused on the way out while the frame header still
// counted it and the encoder believed it delivered, so the viewer's picture
// would stay wrong without anyone noticing. Instead the sender codes such a
// tile photographically, at falling quality, until it fits.
#pragma once

#include <cstdint>

#include "tiles/encoded_frame.h"
#include "tiles/tile_image_codec.h"

namespace ksv::agent {

// The largest tile payload that a one-tile batch can carry and still be cut
// into fragments: the fragment input limit less the batch and entry headers.
uint64_t LargestCarriableTilePayload();

// Re-codes tile from its pixels in frame (top-down BGRA, stride frameWidth x
// 4) as JPEG at quality (at half of it when the tile already is a JPEG), then
// at half that and so on down to 1, and keeps the
// first result that is not empty and at most limit bytes. False, with the
// tile unchanged, when there is no codec or no quality gives such a result.
bool RecodeTileToFit(EncodedTile& tile, const uint8_t* frame, int frameWidth, TileImageCodec* codec, int quality,
                     uint64_t limit);

}  // namespace ksv::agent
