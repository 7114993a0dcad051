// The wide form's blocks from UTF-8 to JOHAP92, written once over a width
// `W` (modules/kernels/simd.hpp) and compiled once per width:
// wide_blocks.hpp includes it inside each level's namespace and target
// region, with `W` and the byte kernel's `constants` and `johab_codes`
// (utf8_to_johab_generic.hpp) in scope.  No include guard, on purpose.
//
// A block is eight host-order 32-bit values per window, 32 input bytes:
//   1. window w of one register takes values 8w to 8w + 3, of another
//      8w + 4 to 8w + 7; a value with any of its upper 16 bits set stops
//      the blocks, so that the unsigned pack to 16-bit lanes keeps every
//      value as it is;
//   2. per lane ASCII or a syllable, else the blocks stop before the block;
//   3. a syllable's code by the byte kernel's arithmetic, ASCII as itself;
//   4. each window's lanes packed to one byte or two (lead byte first) by a
//      shuffle from simd::lane_pack and stored whole, window after window.
// The bytes a window stores past what it keeps lie within the room the
// loop asks for (two bytes a value), and the next window or block writes
// over them.

inline size_t wide_to_johab(const unsigned char *in, size_t in_n, unsigned char *out, size_t out_n, size_t *written)
{
    const leave_clean clean_on_exit;
    using vec = typename W::vec;
    constexpr unsigned N = W::windows, VALUES = 8 * N, BLOCK = 4 * VALUES;
    // Less than a block (a short line) is refused before the constants'
    // set-up, which would cost more than the refusal.
    *written = 0;
    if (in_n < BLOCK || out_n < 2 * VALUES)
        return 0;
    const constants k;
    const vec above_16_bits = W::template k32<0xFFFF0000u>(), ascii_max = W::template k16<0x7F>();
    size_t i = 0, o = 0;
    while (in_n - i >= BLOCK && out_n - o >= 2 * VALUES) {
        const unsigned char *low[N], *high[N];
        ICV_SIMD_UNROLL
        for (unsigned w = 0; w < N; ++w) {
            low[w] = in + i + 32 * w;
            high[w] = low[w] + 16;
        }
        const vec a = W::load_windows(low), b = W::load_windows(high);
        if (W::any(W::and_(W::or_(a, b), above_16_bits)))
            break;
        const vec u = W::pack_u32(a, b);
        const vec ascii = W::eq16(W::min_u16(u, ascii_max), u);
        const vec s = W::sub16(u, k.first_syllable);
        const vec syllable = W::eq16(W::min_u16(s, k.syllable_span), s);
        // Every byte of the comparisons' lanes, one test for all lanes.
        if (W::high_bits(W::or_(ascii, syllable)) != W::below(W::bytes))
            break;
        const uint32_t ascii_lanes = W::lane_bits16(ascii);
        const vec codes = W::blend(johab_codes(k, s), u, ascii);
        const vec packed = pack_lanes(codes, ascii_lanes);
        ICV_SIMD_UNROLL
        for (unsigned w = 0; w < N; ++w) {
            W::store_window(out + o, packed, w);
            o += simd::lane_pack.length[ascii_lanes >> (8 * w) & 0xFF];
        }
        i += BLOCK;
    }
    *written = o;
    return i;
}
