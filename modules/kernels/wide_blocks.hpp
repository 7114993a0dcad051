// Blocks of the wide form: one host-order 32-bit value per character, the
// C library's internal form, which the gconv bridge hands a module, to and
// from JOHAP92 bytes, for text that is all ASCII and syllables.  What stops
// a block (anything else) goes through the wide form's per-value runs
// (modules/wide_form.hpp).  A module's resolver binds one level of each
// direction once (`pick_writing`, `pick_reading`), by the same choice as
// the byte kernels'.
//
// The SSE4.1 and AVX2 blocks are one source per direction over the
// vector-width layer (wide_to_johab_generic.hpp, johab_to_wide_generic.hpp)
// that borrows the byte kernels' syllable arithmetic and letter look-ups.
// AVX2 ends with SSE4.1, so that a block the wide one refuses is tried in
// smaller pieces before the per-value runs.
// Nothing here includes the module layer.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "modules/kernels/cpu_level.hpp"
#include "modules/kernels/johab_to_utf8.hpp"
#include "modules/kernels/simd.hpp"
#include "modules/kernels/utf8_to_johab.hpp"

namespace wide_blocks {

// Returns the input bytes taken, `*written` the bytes written.  Writing:
// blocks of eight values (32 bytes) a window; reading: blocks of 16 bytes a
// window.  Each stops before the first block that holds anything but ASCII
// and syllables, or when less than a block of input or the block's room is
// left.
using blocks_fn = size_t(const unsigned char *in, size_t in_n, unsigned char *out, size_t out_n,
                         size_t *written);

inline size_t no_blocks(const unsigned char *, size_t, unsigned char *, size_t, size_t *written)
{
    *written = 0;
    return 0;
}

#if defined(__x86_64__)

namespace sse41 {
ICV_SIMD_REGION_BEGIN(ICV_TARGET_LIST_sse41)
using W = simd::sse41;
using utf8_to_johab::sse41::constants;
using utf8_to_johab::sse41::leave_clean;
using utf8_to_johab::sse41::johab_codes;
using utf8_to_johab::sse41::pack_lanes;
namespace reading = johab_to_utf8::sse41::reading;
#include "modules/kernels/wide_to_johab_generic.hpp"
#include "modules/kernels/johab_to_wide_generic.hpp"
ICV_SIMD_END
} // namespace sse41

namespace avx2 {
ICV_SIMD_REGION_BEGIN(ICV_TARGET_LIST_avx2)
using W = simd::avx2;
using utf8_to_johab::avx2::constants;
using utf8_to_johab::avx2::leave_clean;
using utf8_to_johab::avx2::johab_codes;
using utf8_to_johab::avx2::pack_lanes;
namespace reading = johab_to_utf8::avx2::reading;
#include "modules/kernels/wide_to_johab_generic.hpp"
#include "modules/kernels/johab_to_wide_generic.hpp"
ICV_SIMD_END

// Then the blocks of one window.
ICV_TARGET(avx2) inline size_t writing(const unsigned char *in, size_t in_n, unsigned char *out, size_t out_n,
                                      size_t *written)
{
    // Less than a wide block goes to the narrow one alone: a short line
    // pays for one kernel's call, not two.
    if (in_n < 4 * 8 * W::windows)
        return sse41::wide_to_johab(in, in_n, out, out_n, written);
    size_t o, more;
    size_t i = wide_to_johab(in, in_n, out, out_n, &o);
    i += sse41::wide_to_johab(in + i, in_n - i, out + o, out_n - o, &more);
    *written = o + more;
    return i;
}

ICV_TARGET(avx2) inline size_t reading_blocks(const unsigned char *in, size_t in_n, unsigned char *out,
                                             size_t out_n, size_t *written)
{
    if (in_n <= W::bytes)
        return sse41::johab_to_wide(in, in_n, out, out_n, written);
    size_t o, more;
    size_t i = johab_to_wide(in, in_n, out, out_n, &o);
    i += sse41::johab_to_wide(in + i, in_n - i, out + o, out_n - o, &more);
    *written = o + more;
    return i;
}
} // namespace avx2

#endif // __x86_64__

// The blocks by level, both directions: the x86 widths have them, and
// AVX2 ends with SSE4.1; other architectures have the portable blocks
// (none) alone.  AVX-512 blocks measured no faster than these AVX2 ones on
// a CPU with AVX-512 VBMI2, in either direction, and were deleted, so such
// a CPU runs AVX2 (docs/performance.md has what each level measures).
#if defined(__x86_64__)
using writing_runs = cpu_level::level_runs<blocks_fn, cpu_level::level_run<cpu_level::portable, no_blocks>,
                                           cpu_level::level_run<cpu_level::sse41, sse41::wide_to_johab>,
                                           cpu_level::level_run<cpu_level::avx2, avx2::writing>>;
using reading_runs = cpu_level::level_runs<blocks_fn, cpu_level::level_run<cpu_level::portable, no_blocks>,
                                           cpu_level::level_run<cpu_level::sse41, sse41::johab_to_wide>,
                                           cpu_level::level_run<cpu_level::avx2, avx2::reading_blocks>>;
#else
using writing_runs = cpu_level::level_runs<blocks_fn, cpu_level::level_run<cpu_level::portable, no_blocks>>;
using reading_runs = writing_runs;
#endif
static_assert(writing_runs::has == reading_runs::has, "one choice for both directions");
inline constexpr unsigned has_levels = writing_runs::has;
inline constexpr unsigned shipped_levels = has_levels;

// The level of the blocks this build binds on this CPU, both directions.
[[gnu::always_inline]] ICV_RESOLVER inline int chosen_level()
{
    return cpu_level::shipped_level(cpu_level::runs_up_to(), cpu_level::choosable(has_levels, shipped_levels));
}

ICV_RESOLVER inline blocks_fn *pick_writing() { return writing_runs::at(chosen_level()); }
ICV_RESOLVER inline blocks_fn *pick_reading() { return reading_runs::at(chosen_level()); }

} // namespace wide_blocks
