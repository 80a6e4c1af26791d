// What the command line decides about one supporter session.
#pragma once

#include <cstdint>

#include "tiles/tile_options.h"

namespace ksv::agent {

struct SessionOptions {
    // The viewer may watch but not control.
    bool viewOnly = false;
    // The monitor index capture starts on; -1 = all displays.
    int32_t monitor = -1;
    // The session runs through a relay: the target rate is capped.
    bool relayed = false;
    TileOptions tiles;
};

}  // namespace ksv::agent
