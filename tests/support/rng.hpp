// A small deterministic generator (splitmix64) for the tests that build
// their texts and cuts at random: the same seed gives the same run on every
// machine, so a failure can be replayed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace icv_test {

struct rng {
    uint64_t s;
    uint64_t next()
    {
        uint64_t z = (s += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }
    size_t below(size_t n) { return static_cast<size_t>(next() % n); }
    uint32_t in(uint32_t lo, uint32_t hi) { return lo + static_cast<uint32_t>(below(hi - lo + 1)); }
    bool chance(unsigned percent) { return below(100) < percent; }
};

} // namespace icv_test
