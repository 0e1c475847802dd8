// How a block's item map is sized (see HtmlBlock.cpp).
#pragma once

#include <cstddef>

namespace htmlbuilder_detail {

// Up to this many items a map keeps no bucket array: they share the map's
// own single bucket, and a lookup compares at most this many kept hashes.
constexpr std::size_t kSmallBlockItems = 8;

// The load factor of a map that has not reached kSmallBlockItems: high
// enough that the standard library keeps its single bucket (libstdc++ sizes
// a first insert's buckets for 11 items at this factor), and never reached,
// since addItem moves to kLoadFactor at kSmallBlockItems.
constexpr float kSmallLoadFactor = 16.0f;

// Items per bucket of a larger map.
constexpr float kLoadFactor = 1.0f;

}  // namespace htmlbuilder_detail
