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
//      (NONE, top bit set: no letter).  None of this waits for the lead
//      mask, so it runs while the scalar unit finds the leads;
//   3. the block as 16-bit lanes, lane j bytes 2j and 2j + 1: U+AC00 +
//      588 L + 28 V + T once from the low bytes (a lead at 2j, its trail at
//      2j + 1) and once from the high ones (a lead at 2j + 1, its trail the
//      next lane's first byte).  Two leads are never neighbours, so a lane
//      holds at most one character: one blend by the lead mask gives each
//      lane its code point, and what follows runs once per lane;
//   4. a lead whose fields are not all letters: its lane's code point from
//      the rows' table (`rows_characters`); a code that table lacks too ends
//      the run there;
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
    0x00FF, 0xFF00, 0x1F1F, 0x1818, 0x0707, 0x7070, 0x1010, 588, 28, johab_space::SYLLABLE_FIRST, 0x80E0, 0x3F00,
    0x8000, 0xF800, 0x80C0, 0};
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

// The tables the loop shuffles with, loaded once before it.
struct tables {
    vec initial[2], medial[2], final_[2];
    vec spread, bit, upper;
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
    return {{W::table16(fields.initial_index), W::table16(fields.initial_index + 16)},
            {W::table16(fields.medial_index), W::table16(fields.medial_index + 16)},
            {W::table16(fields.final_index), W::table16(fields.final_index + 16)},
            W::table16(blocks::bits.spread),
            W::table16(blocks::bits.bit),
            W::table16(blocks::bits.upper),
            reinterpret_cast<const unsigned char *>(constant_table.v)};
}

// An index 0-31 into a table of 32 as two shuffles: each half answers for
// its own indices and gives 0 for the other half's (top bit set).  An
// index byte of 0xFF gives 0.  A width that looks up 32 bytes at once
// (lookup32) does it in one.
template <class Width = W> inline vec look_up(const vec (&table)[2], vec idx, vec k70, vec k10)
{
    if constexpr (requires { Width::lookup32(table, idx); })
        return Width::lookup32(table, idx);
    else
        return W::or_(W::shuffle(table[0], W::adds_u8(idx, k70)), W::shuffle(table[1], W::sub8(idx, k10)));
}
inline vec look_up(const tables &tb, const vec (&table)[2], vec idx) { return look_up(table, idx, c8<0x70>(tb), c8<0x10>(tb)); }

// The same from the table in memory.
inline vec look_up(const uint8_t *table, vec idx)
{
    const vec halves[2] = {W::table16(table), W::table16(table + 16)};
    return look_up(halves, idx, W::template k8<0x70>(), W::template k8<0x10>());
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
// leads), into their lanes of u, one lead at a time through the lanes in
// memory; a code the table lacks cuts the block before it; `single` gets
// the trails of the characters below U+0800.
template <const auto &Rows>
inline void rows_characters(const unsigned char *in, uint64_t others, vec &u, unsigned &cut, uint64_t &single)
{
    alignas(32) uint16_t lanes[W::bytes / 2];
    W::store(reinterpret_cast<unsigned char *>(lanes), u);
    for (; others != 0; others &= others - 1) {
        const unsigned k = block_masks::lowest(others);
        const uint32_t c = Rows.lookup(in[k], in[k + 1]);
        if (c == 0) {
            cut = k;
            break;
        }
        lanes[k / 2] = static_cast<uint16_t>(c);
        if (c < 0x800)
            single |= uint64_t{2} << k;
    }
    u = W::load(reinterpret_cast<const unsigned char *>(lanes));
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
        const unsigned whole = (all_leads >> (B - 1) & 1) != 0 ? B - 1 : B;
        unsigned cut = stop != 0 ? block_masks::lowest(stop) : whole;

        // Every byte taken as a lead with `next` as its trail: its letter
        // indices in byte lanes, which need no mask.  An even lane's
        // character from the low bytes, an odd lane's from the high ones.
        const vec l = look_up(tb, tb.initial, W::and_(W::template shr16<2>(v), c8<0x1F>(tb)));
        const vec m = look_up(tb, tb.medial, W::or_(W::and_(W::template shl16<3>(v), c8<0x18>(tb)),
                                                W::and_(W::template shr16<5>(next), c8<0x07>(tb))));
        const vec t = look_up(tb, tb.final_, W::and_(next, c8<0x1F>(tb)));
        const vec low_byte = c16<0x00FF>(tb);
        const vec u_even = code_points(tb, W::and_(l, low_byte), W::and_(m, low_byte), W::and_(t, low_byte));
        const vec u_odd = code_points(tb, W::template shr16<8>(l), W::template shr16<8>(m), W::template shr16<8>(t));

        // The lanes by where their lead is: 0xFF at the lead bytes, and at
        // both bytes of the lanes with their lead at the high one.
        const vec lead = byte_mask(tb, all_leads);
        const vec odd_high = W::and_(lead, c16<0xFF00>(tb));
        const vec odd = W::or_(odd_high, W::template shr16<8>(odd_high));
        const vec even_low = W::and_(lead, low_byte);
        const vec even = W::or_(even_low, W::template shl16<8>(even_low));
        vec u = W::blend(u_even, u_odd, odd);
        // The leads whose fields are not all letters: top bit at the lead.
        const vec none = W::and_(W::or_(W::or_(l, m), t), lead);
        const uint64_t others = W::high_bits(none) & block_masks::below(cut);
        bool two_bytes = false;
        uint64_t single = 0; // the trails of characters below U+0800
        if (others != 0)
            rows_characters<Rows>(in + i, others, u, cut, single);
        two_bytes = single != 0;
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
