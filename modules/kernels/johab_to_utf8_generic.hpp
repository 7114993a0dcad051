// The vector kernel from JOHAP92 to UTF-8, written once over a width `W`
// (modules/kernels/simd.hpp) and compiled once per width: johab_to_utf8.hpp
// includes it inside each level's namespace and target region, with `W`,
// `blocks` and `scalar_run` in scope.  No include guard, on purpose.
//
// A block of W::bytes input bytes at a time, starting at a character, and
// the same bytes one further on (`next`: byte k of it is the byte after
// byte k):
//   1. the lead bytes from the high bytes by mask arithmetic
//      (block_masks::johab_leads); a lead in the block's last byte waits for
//      the next block, and a stop value cuts the block;
//   2. every byte taken as a lead with `next` as its trail: the three field
//      codes by shifts and masks in byte lanes, their letter indices by
//      shuffles of the 32-entry tables of encodings/johab_syllable.hpp
//      (NONE, top bit set: no letter); a lead whose fields are not all
//      letters is looked up in the rows' table, and a code that table lacks
//      too ends the run there;
//   3. in 16-bit lanes, once for the leads at even places and once for those
//      at odd ones: U+AC00 + 588 L + 28 V + T;
//   4. the UTF-8 bytes where they go: a lead's place gets the first byte of
//      its character and the trail's place the other one or two; ASCII keeps
//      its byte; the odd leads' lanes move up one byte to their places;
//   5. each group of eight places written as its first bytes with the
//      second bytes of the trails in between, by one shuffle per group.
// U+D55C from D0 65: L 18, V 0, T 4 -> ED 95 9C: ED at the lead's place,
// 95 (first) and 9C (second) at the trail's.  The bytes a group's store
// writes past what it keeps lie within the room the loop asks for, and the
// next group or block writes over them.

namespace reading {

using vec = typename W::vec;

// An index 0-31 into a table of 32 as two shuffles: each half answers for
// its own indices and gives 0 for the other half's (top bit set).
inline vec look_up(const uint8_t *table, vec idx)
{
    return W::or_(W::shuffle(W::table16(table), W::adds_u8(idx, W::template k8<0x70>())),
                  W::shuffle(W::table16(table + 16), W::sub8(idx, W::template k8<0x10>())));
}

inline vec code_points(vec l, vec m, vec t)
{
    return W::add16(W::add16(W::template k16<johab_space::SYLLABLE_FIRST>(), W::mullo16(l, W::template k16<588>())),
                    W::add16(W::mullo16(m, W::template k16<28>()), t));
}

// The first bytes of lanes of code points, the lead's place low: E0 | u >> 12
// and 80 | (u >> 6 & 3F).  Below U+0800, where `two_bytes` says a lane may
// be: C0 | u >> 6 and 80 | (u & 3F).
inline vec first_bytes(vec u, bool two_bytes)
{
    const vec three = W::or_(W::or_(W::template shr16<12>(u), W::template k16<0x80E0>()),
                             W::and_(W::template shl16<2>(u), W::template k16<0x3F00>()));
    if (!two_bytes)
        return three;
    const vec two = W::or_(W::or_(W::template shr16<6>(u), W::template k16<0x80C0>()),
                           W::and_(W::template shl16<8>(u), W::template k16<0x3F00>()));
    return W::blend(three, two, W::eq16(W::and_(u, W::template k16<0xF800>()), W::template k16<0>()));
}

// The second byte, at the trail's place: 80 | (u & 3F).
inline vec second_bytes(vec u)
{
    return W::or_(W::and_(W::template shl16<8>(u), W::template k16<0x3F00>()), W::template k16<0x8000>());
}

// Byte k's top bit set where bit k of m is.
inline vec places(uint64_t m)
{
    uint64_t q[W::windows];
    ICV_SIMD_UNROLL
    for (unsigned w = 0; w < W::windows; ++w)
        q[w] = m >> (16 * w) & 0xFFFF;
    const vec bit = W::and_(W::shuffle(W::windows_u64(q), W::table16(blocks::bits.spread)), W::table16(blocks::bits.bit));
    return W::adds_u8(bit, W::template k8<0x7F>());
}

// Each group of eight places as its first bytes, with the second bytes of
// the places `second` names after theirs, one group after another from
// `out`; returns the bytes kept.
inline size_t put_groups(unsigned char *out, vec first, vec second, uint64_t second_bits)
{
    const vec upper = W::table16(blocks::bits.upper);
    const vec low = W::unpacklo8(first, second);
    const vec high = W::unpacklo8(W::shuffle(first, upper), W::shuffle(second, upper));
    const unsigned char *low_ctrl[W::windows], *high_ctrl[W::windows];
    ICV_SIMD_UNROLL
    for (unsigned w = 0; w < W::windows; ++w) {
        low_ctrl[w] = blocks::expand.ctrl[second_bits >> (16 * w) & 0xFF];
        high_ctrl[w] = blocks::expand.ctrl[second_bits >> (16 * w + 8) & 0xFF];
    }
    const vec a = W::shuffle(low, W::load_windows(low_ctrl)), b = W::shuffle(high, W::load_windows(high_ctrl));
    size_t o = 0;
    ICV_SIMD_UNROLL
    for (unsigned w = 0; w < W::windows; ++w) {
        W::store_window(out + o, a, w);
        o += 8 + static_cast<unsigned>(__builtin_popcountll(second_bits >> (16 * w) & 0xFF));
        W::store_window(out + o, b, w);
        o += 8 + static_cast<unsigned>(__builtin_popcountll(second_bits >> (16 * w + 8) & 0xFF));
    }
    return o;
}

} // namespace reading

template <const auto &Rows>
__attribute__((flatten)) void run(const unsigned char *in, size_t in_n, unsigned char *out, size_t out_n,
                                  bool stop_nul, uint32_t stop_a, uint32_t stop_b, size_t *used_in,
                                  size_t *used_out)
{
    const leave_clean clean_on_exit;
    using namespace reading;
    using johab_syllable::fields;
    constexpr unsigned B = W::bytes;
    constexpr uint64_t EVEN = 0x5555555555555555u & ((uint64_t{1} << B) - 1);
    const batch_kernel::stops st{stop_nul, stop_a, stop_b};
    const bool stopping = st.any();
    const vec low_byte = W::template k16<0x00FF>();
    size_t i = 0, o = 0;
    bool ended = false;
    // At most B / 2 characters of three bytes; the last group's store
    // writes 16 bytes from its start.
    while (in_n - i > B && out_n - o >= B / 2 * 3 + 4) {
        const vec v = W::load(in + i), next = W::load(in + i + 1);
        const uint64_t high = W::high_bits(v);
        uint64_t stop = stopping ? classify(in + i, st).stop : 0;
        if ((high | stop) == 0) {
            W::store(out + o, v);
            i += B;
            o += B;
            continue;
        }
        const uint64_t all_leads = block_masks::johab_leads(high);
        stop &= ~high & ~(all_leads << 1);
        const unsigned whole = (all_leads >> (B - 1) & 1) != 0 ? B - 1 : B;
        unsigned cut = stop != 0 ? block_masks::lowest(stop) : whole;

        const vec l = look_up(fields.initial_index, W::and_(W::template shr16<2>(v), W::template k8<0x1F>()));
        const vec m = look_up(fields.medial_index, W::or_(W::and_(W::template shl16<3>(v), W::template k8<0x18>()),
                                                          W::and_(W::template shr16<5>(next), W::template k8<0x07>())));
        const vec t = look_up(fields.final_index, W::and_(next, W::template k8<0x1F>()));
        const uint64_t no_syllable = W::high_bits(W::or_(W::or_(l, m), t));
        vec u_even = code_points(W::and_(l, low_byte), W::and_(m, low_byte), W::and_(t, low_byte));
        vec u_odd = code_points(W::template shr16<8>(l), W::template shr16<8>(m), W::template shr16<8>(t));

        uint64_t leads = all_leads & block_masks::below(cut);
        bool two_bytes = false;
        uint64_t single = 0; // the trails of characters below U+0800
        uint64_t others = leads & no_syllable;
        if (others != 0) {
            // The rows' characters, one at a time, into the lanes.
            alignas(32) uint16_t lanes[2][B / 2];
            W::store(reinterpret_cast<unsigned char *>(lanes[0]), u_even);
            W::store(reinterpret_cast<unsigned char *>(lanes[1]), u_odd);
            for (; others != 0; others &= others - 1) {
                const unsigned k = block_masks::lowest(others);
                const uint32_t u = Rows.lookup(in[i + k], in[i + k + 1]);
                if (u == 0) {
                    cut = k;
                    break;
                }
                lanes[k & 1][k / 2] = static_cast<uint16_t>(u);
                if (u < 0x800) {
                    two_bytes = true;
                    single |= uint64_t{2} << k;
                }
            }
            leads &= block_masks::below(cut);
            u_even = W::load(reinterpret_cast<const unsigned char *>(lanes[0]));
            u_odd = W::load(reinterpret_cast<const unsigned char *>(lanes[1]));
        }
        if (cut == 0) {
            ended = true;
            break;
        }

        const uint64_t second = leads << 1 & ~single;
        const uint64_t even_leads = leads & EVEN, odd_leads = leads & ~EVEN;
        const vec even_places = places(even_leads | even_leads << 1);
        const vec odd_places = places(odd_leads | odd_leads << 1);
        const vec first = W::blend(W::blend(v, W::up_one(first_bytes(u_odd, two_bytes)), odd_places),
                                   first_bytes(u_even, two_bytes), even_places);
        const vec seconds = W::blend(W::up_one(second_bytes(u_odd)), second_bytes(u_even), even_places);
        put_groups(out + o, first, seconds, second);
        const uint64_t taken = block_masks::below(cut);
        i += cut;
        o += static_cast<size_t>(__builtin_popcountll(taken) + __builtin_popcountll(second & taken));
        if (cut < whole) {
            ended = true; // a stop value or a code the run may not take
            break;
        }
    }
    size_t ti = 0, to = 0;
    W::clean_upper();
    if (!ended)
        scalar_run<Rows>(in + i, in_n - i, out + o, out_n - o, stop_nul, stop_a, stop_b, &ti, &to);
    *used_in = i + ti;
    *used_out = o + to;
}
