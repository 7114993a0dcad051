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
//      codes by shifts and masks in byte lanes, the initial's letter index
//      by a subtraction, the medial's and the final's by shuffles of the
//      32-entry tables of encodings/johab_syllable.hpp (NONE, top bit set:
//      no letter).  None of this waits for the lead mask, so it runs while
//      the scalar unit finds the leads;
//   3. the block as 16-bit lanes, lane j bytes 2j and 2j + 1: U+AC00 +
//      588 L + 28 V + T once from the low bytes (a lead at 2j, its trail at
//      2j + 1) and once from the high ones (a lead at 2j + 1, its trail the
//      next lane's first byte).  Two leads are never neighbours, so a lane
//      holds at most one character: one blend by the lead mask gives each
//      lane its code point, and what follows runs once per lane;
//   4. a lead from D4 on: its lane's code point from the rows' table
//      (`rows_characters`), blended into its lane; a lead below D4 whose
//      fields are not all letters, or a code the table lacks, ends the run
//      there;
//   5. the UTF-8 bytes where they go: a lead's place gets the first byte of
//      its character and the trail's place the other one or two; ASCII keeps
//      its byte; an odd lane's bytes move up one place;
//   6. each group of eight places written as its first bytes with the
//      second bytes of the trails in between, by one shuffle per group.
// U+D55C from D0 65: L 18, V 0, T 4 -> ED 95 9C: ED at the lead's place,
// 95 (first) and 9C (second) at the trail's.  The bytes a group's store
// writes past what it keeps lie within the room the loop asks for, and the
// next group or block writes over them.

namespace reading {

using vec = typename W::vec;

// The constants the loop uses, one 32-byte row each, read from memory:
// an instruction takes them as its operand at no cost, where built from an
// immediate each takes three instructions at every use in the loop.  The
// loop reaches them through one pointer that the compiler may not see
// through (`tables::k`), so that it cannot fold them back into immediates.
// An 8-bit constant is the 16-bit one with the byte twice.
inline constexpr uint16_t constant_values[] = {
    0x00FF, 0x1F1F, 0x1818, 0x0707, 588, 28, johab_space::SYLLABLE_FIRST, 0x80E0, 0x3F00,
    0x8000, 0xF800, 0x80C0, 0, 0xA1A1, 0xA7A7, 0x3131, 0xFFFF, 0xD3D3, 0x0202};
inline constexpr unsigned CONSTANTS = sizeof constant_values / sizeof constant_values[0];
constexpr unsigned constant_row(uint16_t x)
{
    unsigned k = 0;
    while (k < CONSTANTS && constant_values[k] != x)
        ++k;
    return k;
}
struct constant_rows {
    alignas(32) uint16_t v[CONSTANTS][16];
    constexpr constant_rows() : v()
    {
        for (unsigned k = 0; k < CONSTANTS; ++k)
            for (uint16_t &e : v[k])
                e = constant_values[k];
    }
};
inline constexpr constant_rows constant_table{};

// 0, 1, ..., 15: each 16-bit lane's index, for the widest register.
struct lane_indices {
    alignas(32) uint16_t v[16];
    constexpr lane_indices() : v()
    {
        for (uint16_t k = 0; k < 16; ++k)
            v[k] = k;
    }
};
inline constexpr lane_indices lane_index{};
static_assert(sizeof lane_index.v >= W::bytes, "a lane index for every lane");

// The tables the loop shuffles with, loaded once before it.
struct tables {
    vec medial[2], final_[2];
    vec spread, bit, upper;
    vec lane; // each 16-bit lane its index in the register
    const unsigned char *k; // constant_table
};

template <uint16_t X, class Width = W> inline vec c16(const tables &tb)
{
    static_assert(constant_row(X) < CONSTANTS, "a constant missing from constant_values");
    if constexpr (requires { Width::template reg16<X>(); })
        return Width::template reg16<X>();
    else
        return W::load(tb.k + 32 * constant_row(X));
}
template <uint8_t X> inline vec c8(const tables &tb) { return c16<X * 0x101>(tb); }

inline tables load_tables()
{
    using johab_syllable::fields;
    return {{W::table16(fields.medial_index), W::table16(fields.medial_index + 16)},
            {W::table16(fields.final_index), W::table16(fields.final_index + 16)},
            W::table16(blocks::bits.spread),
            W::table16(blocks::bits.bit),
            W::table16(blocks::bits.upper),
            W::load(reinterpret_cast<const unsigned char *>(lane_index.v)),
            reinterpret_cast<const unsigned char *>(constant_table.v)};
}

// An index 0-31 into a table of 32 as two shuffles, one per half, and a
// blend by the index's bit 4 (16), which a shift moves to the byte's top (the
// bits it moves in from the byte below land under it).  A width that looks
// up 32 bytes at once (lookup32) does it in one.
template <class Width = W> inline vec look_up(const vec (&table)[2], vec idx)
{
    if constexpr (requires { Width::lookup32(table, idx); })
        return Width::lookup32(table, idx);
    else
        return W::blend(W::shuffle(table[0], idx), W::shuffle(table[1], idx), W::template shl16<3>(idx));
}

// The same from the table in memory.
inline vec look_up(const uint8_t *table, vec idx)
{
    const vec halves[2] = {W::table16(table), W::table16(table + 16)};
    return look_up(halves, idx);
}

inline vec code_points(vec l, vec m, vec t, vec first, vec k588, vec k28)
{
    return W::add16(W::add16(first, W::mullo16(l, k588)), W::add16(W::mullo16(m, k28), t));
}
inline vec code_points(const tables &tb, vec l, vec m, vec t)
{
    return code_points(l, m, t, c16<johab_space::SYLLABLE_FIRST>(tb), c16<588>(tb), c16<28>(tb));
}
// The same with its constants built where it runs (the wide form's blocks).
inline vec code_points(vec l, vec m, vec t)
{
    return code_points(l, m, t, W::template k16<johab_space::SYLLABLE_FIRST>(), W::template k16<588>(),
                       W::template k16<28>());
}

// The first bytes of lanes of code points, the lead's place low: E0 | u >> 12
// and 80 | (u >> 6 & 3F).  Below U+0800, where `two_bytes` says a lane may
// be: C0 | u >> 6 and 80 | (u & 3F).
inline vec first_bytes(const tables &tb, vec u, bool two_bytes)
{
    const vec three = W::or_(W::or_(W::template shr16<12>(u), c16<0x80E0>(tb)),
                             W::and_(W::template shl16<2>(u), c16<0x3F00>(tb)));
    if (!two_bytes)
        return three;
    const vec two = W::or_(W::or_(W::template shr16<6>(u), c16<0x80C0>(tb)),
                           W::and_(W::template shl16<8>(u), c16<0x3F00>(tb)));
    return W::blend(three, two, W::eq16(W::and_(u, c16<0xF800>(tb)), c16<0>(tb)));
}

// The second byte, at the high byte of the lane: 80 | (u & 3F); the low
// byte 0.
inline vec second_bytes(const tables &tb, vec u)
{
    return W::or_(W::and_(W::template shl16<8>(u), c16<0x3F00>(tb)), c16<0x8000>(tb));
}

// 0xFF at byte k where bit k of m is set, else 0.
inline vec byte_mask(const tables &tb, uint64_t m)
{
    uint64_t q[W::windows];
    ICV_SIMD_UNROLL
    for (unsigned w = 0; w < W::windows; ++w)
        q[w] = m >> (16 * w) & 0xFFFF;
    return W::eq8(W::and_(W::shuffle(W::windows_u64(q), tb.spread), tb.bit), tb.bit);
}

// The characters of the rows' table for the leads `others` (bits at the
// leads D4 and up; `v` and `next` the block and its trails), into their
// lanes of u: each by a blend of its code point into its lane, so that u
// stays in the vector unit.  The first few without a branch on how many
// there are (a block of text with Hanja has one to four at AVX2, and a
// branch on the count is mispredicted in most of them): a turn past the
// last lead changes no lane.  Whether each pair lies in the rows' ranges
// comes from the vector unit, whether the table has it from the look-up;
// the leads that are neither go to `fails`.  `single` gets the trails of
// the characters below U+0800.
template <const auto &Rows>
inline void rows_characters(const tables &tb, const unsigned char *in, vec v, vec next, uint64_t others, vec &u,
                            uint64_t &fails, uint64_t &single)
{
    constexpr unsigned B = W::bytes;
    static_assert(B < 64, "the bit past the block marks no lead");
    // Leads D9-F9 by a signed comparison after moving D9 to -128; trails
    // 31-FE, those whose distance from 31 does not saturate to FF.
    const vec lead_in = W::gt8(c8<0xA1>(tb), W::add8(v, c8<0xA7>(tb)));
    const vec trail_out = W::eq8(W::adds_u8(W::sub8(next, c8<0x31>(tb)), c8<0x31>(tb)), c8<0xFF>(tb));
    uint64_t missing = others & ~(W::bits8(lead_in) & ~W::bits8(trail_out));
    const auto one = [&](unsigned k) {
        const unsigned char *p = in + (k < B ? k : B - 1);
        const uint32_t c = Rows.cell(p[0], p[1]);
        missing |= uint64_t{c == 0} << k;
        u = W::blend(u, W::splat16(static_cast<uint16_t>(c)), W::eq16(tb.lane, W::splat16(static_cast<uint16_t>(k / 2))));
        single |= uint64_t{c < 0x800} << (k + 1);
    };
    ICV_SIMD_UNROLL
    for (unsigned n = 0; n < B / 16 + 1; ++n) { // 2 at SSE4.1, 3 at AVX2: more measured no faster
        one(block_masks::lowest(others | uint64_t{1} << B));
        others &= others - 1;
        __asm__("" : "+r"(others)); // no shortcut once it is empty: that branch is the one avoided
    }
    for (; others != 0; others &= others - 1)
        one(block_masks::lowest(others));
    fails |= missing & block_masks::below(B);
    single &= block_masks::below(B);
}

// Each group of eight places as its first bytes, with the second bytes of
// the places `second` names after theirs, one group after another from
// `out`; returns the bytes kept.
template <class Width = W> inline size_t put_groups(const tables &tb, unsigned char *out, vec first, vec second, uint64_t second_bits)
{
    const vec low = W::unpacklo8(first, second);
    vec high;
    if constexpr (requires(vec a) { Width::unpackhi8(a, a); })
        high = Width::unpackhi8(first, second);
    else
        high = W::unpacklo8(W::shuffle(first, tb.upper), W::shuffle(second, tb.upper));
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
                                  bool stop_nul, uint32_t stop_il, uint32_t stop_ni, size_t *used_in,
                                  size_t *used_out)
{
    const leave_clean clean_on_exit;
    using namespace reading;
    constexpr unsigned B = W::bytes;
    const batch_kernel::stops st{stop_nul, stop_il, stop_ni};
    const bool stopping = st.any();
    tables tb = load_tables();
    __asm__("" : "+r"(tb.k));
    size_t i = 0, o = 0;
    bool ended = false;
    // At most B / 2 characters of three bytes; the last group's store
    // writes 16 bytes from its start.
    while (in_n - i > B && out_n - o >= B / 2 * 3 + 4) {
        const vec v = W::load(in + i);
        const uint64_t high = W::high_bits(v);
        uint64_t stop = stopping ? classify(in + i, st).stop : 0;
        if ((high | stop) == 0) {
            W::store(out + o, v);
            i += B;
            o += B;
            continue;
        }
        const vec next = W::load(in + i + 1);
        const uint64_t all_leads = block_masks::johab_leads(high);
        stop &= ~high & ~(all_leads << 1);
        // Where the next block starts comes from `high` alone and a stop
        // value by a branch (it ends the loop), so that the chain from one
        // block's load to the next is as short as it can be.
        const unsigned whole = B - block_masks::johab_ends_in_lead<B>(high);
        unsigned cut = whole;
        if (stop != 0) [[unlikely]] {
            cut = block_masks::lowest(stop);
            __asm__ volatile("");
        }

        // Every byte taken as a lead with `next` as its trail: its letter
        // indices in byte lanes, which need no mask.  An even lane's
        // character from the low bytes, an odd lane's from the high ones.
        // The initial's letters are its codes 2-20 in order, so its index
        // is the code less 2, which takes no shuffles and no registers:
        // codes 0 and 1 wrap to FE and FF, whose top bit says no letter, and
        // codes 21-31 are the leads from D4 on, which go to the rows' table.
        const vec l = W::sub8(W::and_(W::template shr16<2>(v), c8<0x1F>(tb)), c8<0x02>(tb));
        const vec m = look_up(tb.medial, W::or_(W::and_(W::template shl16<3>(v), c8<0x18>(tb)),
                                                W::and_(W::template shr16<5>(next), c8<0x07>(tb))));
        const vec t = look_up(tb.final_, W::and_(next, c8<0x1F>(tb)));
        const vec low_byte = c16<0x00FF>(tb);
        const vec u_even = code_points(tb, W::and_(l, low_byte), W::and_(m, low_byte), W::and_(t, low_byte));
        const vec u_odd = code_points(tb, W::template shr16<8>(l), W::template shr16<8>(m), W::template shr16<8>(t));

        // The lanes by where their lead is: `lead` 0xFF at the lead bytes; a
        // lane holds at most one lead, so it is 0, 00FF or FF00, and one
        // comparison each finds the lanes with their lead at the high byte
        // (`odd`) and at the low one (`even`), 0xFFFF at both bytes.
        const vec lead = byte_mask(tb, all_leads);
        const vec odd = W::gt16(c16<0>(tb), lead);
        const vec even = W::eq16(lead, low_byte);
        vec u = W::blend(u_even, u_odd, odd);
        // The leads from D4 on go to the rows' table, found by one
        // comparison of the block (D4-FF are the signed bytes above D3)
        // and the scalar lead mask, so that the look-ups start before the
        // field look-ups and the lead mask's way into a vector end.  A
        // lead below D4 whose fields are not all letters fails.  A failing
        // lead cuts the block before it, by a branch the text hardly ever
        // takes, so that where the next block starts does not wait for the
        // look-ups.
        const uint64_t in_block = all_leads & block_masks::below(cut);
        const uint64_t rows_leads = W::bits8(W::gt8(v, c8<0xD3>(tb))) & in_block;
        uint64_t fails = W::high_bits(W::or_(W::or_(l, m), t)) & in_block & ~rows_leads;
        uint64_t single = 0; // the trails of characters below U+0800
        if (rows_leads != 0)
            rows_characters<Rows>(tb, in + i, v, next, rows_leads, u, fails, single);
        if (fails != 0) [[unlikely]] {
            cut = block_masks::lowest(fails);
            __asm__ volatile(""); // keeps it a branch: a select would wait for the look-ups
        }
        const bool two_bytes = single != 0;
        if (cut == 0) {
            ended = true;
            break;
        }

        const uint64_t leads = all_leads & block_masks::below(cut);
        const uint64_t second = leads << 1 & ~single;
        const vec firsts = first_bytes(tb, u, two_bytes), seconds = second_bytes(tb, u);
        const vec first = W::blend(W::blend(v, W::up_one(firsts), W::up_one(odd)), firsts, even);
        // A second byte sits in its lane's high byte, the low byte 0: an
        // odd lane's moves up into the next lane's low byte.
        put_groups(tb, out + o, first, W::or_(seconds, W::up_one(seconds)), second);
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
        scalar_run<Rows>(in + i, in_n - i, out + o, out_n - o, stop_nul, stop_il, stop_ni, &ti, &to);
    *used_in = i + ti;
    *used_out = o + to;
}
