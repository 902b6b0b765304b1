// The two faces of an entry written once for every block: the transmitted
// set's entry (today's name and arguments, block soil-air) and the block
// entry, whose first argument names the block. Both call the same function,
// so the soil-air rows are one code path whichever face asks.
#pragma once

#include <string>

#include "kernel/kernel.hpp"
#include "module/value_checks.hpp"

namespace hk {

// What a block entry's docstring starts with, before its transmitted twin's.
constexpr const char* kBlockDoc =
    "The block's six (block 'soil-air': the transmitted set, as the entry without 'block'; "
    "'soil-soil' and 'air-air': the reflected parts with both points in the soil, z <= 0 and "
    "zp <= 0, or in the air, z >= 0 and zp >= 0, at the image distance R' = sqrt(rho^2 + "
    "(z + zp)^2)); each name followed by '/dz', as 'soil-air/dz': the z-derivatives d/dz of that "
    "block's six, z the observer's height; '/dz2' their second z-derivatives). Otherwise: ";

// f(Block::soil_air, args...) under the entry's own arguments.
template <class R, class... A>
auto soil_air_form(R (*f)(Block, A...)) {
    return [f](A... args) { return f(Block::soil_air, args...); };
}

// f(parse_block(block), args...), the block's name first.
template <class R, class... A>
auto block_form(R (*f)(Block, A...)) {
    return [f](const std::string& block, A... args) { return f(parse_block(block), args...); };
}

}  // namespace hk
