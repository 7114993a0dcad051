// The wide form's blocks from JOHAP92 to UTF-8, written once over a width
// `W` (modules/kernels/simd.hpp) and compiled once per width:
// wide_blocks.hpp includes it inside each level's namespace and target
// region, with `W` and the byte kernel's `reading` pieces
// (johab_to_utf8_generic.hpp) in scope.  No include guard, on purpose.
//
// A block of W::bytes input bytes at a time, starting at a character, and
// the same bytes one further on (`next`, whose byte k is the byte after
// byte k, so that a lead in a window's last byte finds its trail):
//   1. the lead bytes by mask arithmetic (block_masks::johab_leads), and the
//      characters' first bytes; a lead in the block's last byte is taken
//      with its trail from the byte after the block;
//   2. per window, the first bytes of the characters that start in its
//      first eight bytes gathered to its bytes 0-7 by a shuffle
//      (block_masks::pack), those of its last eight to bytes 8-15, and their
//      second bytes from `next` by the same shuffle;
//   3. the three field codes by shifts and masks in byte lanes, their letter
//      indices by the byte kernel's shuffles of the 32-entry tables; a
//      character that is neither ASCII nor a syllable stops the blocks
//      before the block;
//   4. in 16-bit lanes U+AC00 + 588 L + 28 V + T, ASCII as itself, widened
//      to 32-bit values and stored, window after window.
// The bytes a window stores past its characters lie within the room the
// loop asks for (four bytes an input byte), and the next window or block
// writes over them.

inline size_t johab_to_wide(const unsigned char *in, size_t in_n, unsigned char *out, size_t out_n, size_t *written)
{
    const leave_clean clean_on_exit;
    using vec = typename W::vec;
    using johab_syllable::fields;
    constexpr unsigned B = W::bytes, N = W::windows;
    // Less than a block (a short line) is refused before the set-up.
    *written = 0;
    if (in_n <= B || out_n < 4 * B)
        return 0;
    const vec zero = W::template k16<0>(), ascii_end = W::template k16<0x80>();
    size_t i = 0, o = 0;
    while (in_n - i > B && out_n - o >= 4 * B) {
        const vec v = W::load(in + i), next = W::load(in + i + 1);
        const uint64_t high = W::high_bits(v);
        const uint64_t leads = block_masks::johab_leads(high);
        const uint64_t starts = ((~high & ~(leads << 1)) | leads) & W::below(B);
        // Per window two groups: the characters that start in its first
        // eight bytes, gathered to bytes 0-7, and those in its last eight,
        // to bytes 8-15.
        uint64_t lo[N], hi[N];
        unsigned count_low[N], count_high[N];
        ICV_SIMD_UNROLL
        for (unsigned w = 0; w < N; ++w) {
            const uint32_t s = static_cast<uint32_t>(starts >> (16 * w));
            lo[w] = block_masks::pack.idx[s & 0xFF];
            hi[w] = block_masks::pack_high.idx[s >> 8 & 0xFF];
            count_low[w] = static_cast<unsigned>(__builtin_popcount(s & 0xFF));
            count_high[w] = static_cast<unsigned>(__builtin_popcount(s >> 8 & 0xFF));
        }
        const vec control = W::windows_u128(lo, hi);
        const vec first = W::shuffle(v, control), second = W::shuffle(next, control);
        const vec l = reading::look_up(fields.initial_index, W::and_(W::template shr16<2>(first), W::template k8<0x1F>()));
        const vec m = reading::look_up(fields.medial_index,
                                       W::or_(W::and_(W::template shl16<3>(first), W::template k8<0x18>()),
                                              W::and_(W::template shr16<5>(second), W::template k8<0x07>())));
        const vec t = reading::look_up(fields.final_index, W::and_(second, W::template k8<0x1F>()));
        uint64_t chars = 0;
        ICV_SIMD_UNROLL
        for (unsigned w = 0; w < N; ++w)
            chars |= (W::below(count_low[w]) | W::below(count_high[w]) << 8) << (16 * w);
        // A letter index with its top bit set is no letter.
        if ((W::high_bits(W::or_(W::or_(l, m), t)) & W::high_bits(first) & chars) != 0)
            break;
        vec values[4];
        ICV_SIMD_UNROLL
        for (unsigned h = 0; h < 2; ++h) {
            const vec f = h == 0 ? W::unpacklo8(first, zero) : W::unpackhi8(first, zero);
            const vec u = h == 0 ? reading::code_points(W::unpacklo8(l, zero), W::unpacklo8(m, zero), W::unpacklo8(t, zero))
                                 : reading::code_points(W::unpackhi8(l, zero), W::unpackhi8(m, zero), W::unpackhi8(t, zero));
            const vec c = W::blend(u, f, W::gt16(ascii_end, f));
            values[2 * h] = W::unpacklo16(c, zero);
            values[2 * h + 1] = W::unpackhi16(c, zero);
        }
        ICV_SIMD_UNROLL
        for (unsigned w = 0; w < N; ++w) {
            W::store_window(out + o, values[0], w);
            W::store_window(out + o + 16, values[1], w);
            o += 4 * count_low[w];
            W::store_window(out + o, values[2], w);
            W::store_window(out + o + 16, values[3], w);
            o += 4 * count_high[w];
        }
        // A lead in the last byte took the byte after the block.
        i += B + (leads >> (B - 1) & 1);
    }
    *written = o;
    return i;
}
