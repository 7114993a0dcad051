// The vector kernel from UTF-8 to JOHAP92, written once over a width `W`
// (modules/kernels/simd.hpp) and compiled once per width: utf8_to_johab.hpp
// includes it inside each level's namespace and target region, with `W`,
// `lookup_fn` and `scalar_run` in scope.  No include guard, on purpose.
//
// A chunk of 64 input bytes at a time, starting at a character:
//   1. the byte classes of the block; the first byte out of place (a stray
//      or missing continuation byte, a byte no character starts with, a
//      stop value) cuts it, and only characters that end before the cut
//      count;
//   2. each window of 16 bytes takes up to eight whole characters, window
//      w + 1 starting where window w stopped; a shuffle gathers each
//      character's first and second byte into a 16-bit lane (first byte
//      high) and its third into another;
//   3. per lane the code point, and for a syllable its code from
//      S = u - 0xAC00 by multiply-high and steps (code_steps);
//   4. the table's characters (symbols, Hanja) one lane at a time by the
//      module's look-up, in the windows that the block's masks say may
//      hold one (or whose lanes do); the first character the run may not take (one
//      JOHAP92 lacks, the user-defined row, an overlong form) ends the run
//      (before_refused, which the AVX-512 kernel shares, and look_up_lanes);
//   5. each window's lanes packed to one byte (ASCII) or two (lead byte
//      first) by a shuffle from simd::lane_pack and stored whole.
// The bytes stored past what a window packs lie within the room the loop
// asks for, and the next window or block writes over them.

// The whole characters of a block of UTF-8 (its classes `m`, `width`
// bytes, at most 64) that a run may take, the block starting at a
// character: the first byte out of place (a stray or missing continuation
// byte, a byte no character starts with, a stop value) cuts the block, and
// only the characters that end before the cut count.  The AVX-512 kernel
// takes the AVX2 width's.
struct utf8_chars {
    uint64_t wrong;     // the bytes out of place; 0 for none
    unsigned whole_end; // past the last whole character before the cut; 0 for none
    uint64_t starts;    // the first bytes of those characters
};
inline utf8_chars whole_characters(const block_masks::masks &m, unsigned width)
{
    const uint64_t ascii = ~m.high;
    const uint64_t expected = m.lead2 << 1 | m.lead3 << 1 | m.lead3 << 2;
    const uint64_t wrong = (m.cont ^ expected) | (m.high & ~m.cont & ~m.lead2 & ~m.lead3) | m.stop;
    const unsigned limit = wrong != 0 ? block_masks::lowest(wrong) : width;
    const uint64_t ends = (ascii | m.lead2 << 1 | m.lead3 << 2) & W::below(limit);
    const unsigned whole_end = ends != 0 ? block_masks::past_highest(ends) : 0;
    return {wrong, whole_end, (ascii | m.lead2 | m.lead3) & W::below(whole_end)};
}

// The kernel's constants, built once before its loop (see W::k16).  The
// constructor is declared here so that it is compiled for the level.
struct constants {
    using vec = typename W::vec;
    constants() {}
    vec one8 = W::template k8<1>(), two8 = W::template k8<2>(), zero_index = W::template k8<0x80>();
    vec low6 = W::template k16<0x3F>(), low5 = W::template k16<0x1F>(), ascii_end = W::template k16<0x80>();
    vec two_byte_end = W::template k16<0xDF>(), first_syllable = W::template k16<johab_space::SYLLABLE_FIRST>();
    vec syllable_span = W::template k16<johab_space::SYLLABLE_SPAN>();
    vec first_user = W::template k16<johab_space::USER_FIRST>(), user_span = W::template k16<johab_space::USER_SPAN>();
    vec two_byte_max = W::template k16<0x7FF>(), ones = W::template k16<0xFFFF>();
    vec l_mul = W::template k16<14267>(), per_l = W::template k16<588>(), v_mul = W::template k16<2341>();
    vec per_v = W::template k16<28>(), one16 = W::template k16<1>(), sixth = W::template k16<10923>();
    vec base = W::template k16<code_steps::BASE>(), l_step = W::template k16<436>(), t_step = W::template k16<16>();
    vec to_syllable_leads = W::template k8<0x6A>(), past_syllable_leads = W::template k8<0x84>();
};

// The lead bytes 0xEA-0xED among the 64 bytes at p (U+A000-U+DFFF, which
// hold every Hangul syllable).  A window whose other leads are none of
// these, nor two-byte leads, holds ASCII and such characters only.
inline uint64_t syllable_leads(const constants &k, const unsigned char *p)
{
    uint64_t leads = 0;
    ICV_SIMD_UNROLL
    for (unsigned r = 0; r < 64 / W::bytes; ++r) {
        const typename W::vec x = W::load(p + r * W::bytes);
        // 0xEA-0xED less 0x6A are the four lowest signed bytes.
        leads |= W::bits8(W::gt8(k.past_syllable_leads, W::sub8(x, k.to_syllable_leads))) << (r * W::bytes);
    }
    return leads;
}

// Johab codes of the syllable lanes (S = u - 0xAC00), lead byte high;
// other lanes hold junk.  The arithmetic is code_steps::code's, proven
// there.
inline typename W::vec johab_codes(const constants &k, typename W::vec s)
{
    using vec = typename W::vec;
    const vec l = W::template shr16<7>(W::mulhi_u16(s, k.l_mul));
    const vec r = W::sub16(s, W::mullo16(l, k.per_l));
    const vec v = W::mulhi_u16(r, k.v_mul);
    const vec t = W::sub16(r, W::mullo16(v, k.per_v));
    const vec q = W::mulhi_u16(W::add16(v, k.one16), k.sixth);
    const vec base = W::add16(W::add16(s, k.base), W::mullo16(l, k.l_step));
    const vec vq = W::add16(W::template shl16<2>(v), W::template shl16<6>(q));
    // The comparison is -1 where T > 16.
    return W::sub16(W::add16(base, vq), W::gt16(t, k.t_step));
}

// The characters of the window at `next` (a character's start, at most
// 48): those that start before the first start at or after next + 14, which
// end within the window's 16 bytes, and before `whole_end`; eight at most.
// `starts` holds the starts of whole characters only.  The window's end
// thus comes from one bit scan, and the next window waits on little.
struct window_chars {
    unsigned stop_at; // past the last character taken
    unsigned count;   // characters taken
    uint64_t places;  // their first bytes' places in the window, a byte each
};

inline window_chars window_at(uint64_t starts, unsigned whole_end, unsigned next)
{
    const uint64_t later = starts >> (next + 14);
    unsigned q = next + 14 + (later != 0 ? static_cast<unsigned>(__builtin_ctzll(later)) : 64);
    q = q < whole_end ? q : whole_end;
    window_chars wc{q, 0, 0};
    const uint32_t s = static_cast<uint32_t>((starts >> next) & W::below(q - next));
    const uint32_t low = s & 0xFF;
    const unsigned n_low = static_cast<unsigned>(__builtin_popcount(low));
    const uint64_t lo = block_masks::pack.idx[low], hi = block_masks::pack_high.idx[s >> 8];
    // Two shifts, so that all eight low places leave nothing of hi.
    wc.places = lo | (hi << (4 * n_low)) << (4 * n_low);
    wc.count = static_cast<unsigned>(__builtin_popcount(s));
    if (wc.count > 8) {
        // The ninth character (at least one is in the low half) starts
        // the next window.
        wc.count = 8;
        wc.stop_at = next + static_cast<unsigned>(hi >> (8 * (8 - n_low)) & 0xFF);
    }
    return wc;
}

// A kernel's choice made at compile time (see `windows` below).
template <bool On> struct masks_on {
    static constexpr bool value = On;
};
template <lookup_fn Lookup>
void run(const unsigned char *in, size_t in_n, unsigned char *out, size_t out_n, bool stop_nul, uint32_t stop_il,
         uint32_t stop_ni, size_t *used_in, size_t *used_out)
{
    const auto below = W::below;
    using block_masks::lowest;
    using vec = typename W::vec;
    // A chunk of 64 bytes is classified at once; its windows of 16 bytes go
    // N at a time while the last of them starts in its first 48 bytes.
    constexpr unsigned B = W::bytes, N = W::windows, CHUNK = 64;
    const leave_clean clean_on_exit;
    const batch_kernel::stops st{stop_nul, stop_il, stop_ni};
    const bool stopping = st.any();
    const constants k;
    size_t i = 0, o = 0;
    unsigned quiet = 0; // chunks since one that met the table
    // Output never outgrows its input here (1 -> 1, 2 -> 2, 3 -> 2 bytes),
    // and the stores of a chunk end within CHUNK bytes of where it began.
    while (in_n - i >= CHUNK && out_n - o >= CHUNK) {
        if (!stopping) {
            const size_t room = in_n - i < out_n - o ? in_n - i : out_n - o;
            const size_t n = ascii_copy(in + i, room, out + o);
            i += n;
            o += n;
            if (in_n - i < CHUNK || out_n - o < CHUNK)
                break;
        }
        block_masks::masks m{0, 0, 0, 0, 0};
        ICV_SIMD_UNROLL
        for (unsigned k = 0; k < CHUNK / B; ++k) {
            const block_masks::masks b = classify(in + i + k * B, st);
            m.high |= b.high << (k * B);
            m.cont |= b.cont << (k * B);
            m.lead2 |= b.lead2 << (k * B);
            m.lead3 |= b.lead3 << (k * B);
            m.stop |= b.stop << (k * B);
        }
        if ((m.high | m.stop) == 0) {
            ICV_SIMD_UNROLL
            for (unsigned k = 0; k < CHUNK / B; ++k)
                W::store(out + o + k * B, W::load(in + i + k * B));
            i += CHUNK;
            o += CHUNK;
            continue;
        }
        const utf8_chars chars = whole_characters(m, CHUNK);
        const unsigned whole_end = chars.whole_end;
        const uint64_t starts = chars.starts;
        // The characters that may be the table's: what its windows test
        // first (see below).  They cost a little, so a chunk finds them
        // only within a few chunks of one that met the table.
        const uint64_t maybe_table = quiet < 4 ? m.lead2 | (m.lead3 & ~syllable_leads(k, in + i)) : 0;
        ++quiet;

        unsigned p = 0; // where the chunk's next window starts
        bool ended = false;
        // The windows of the chunk, compiled with the masks' test and
        // without, so that a chunk that has no masks pays nothing for it.
        const auto windows = [&](auto masks) __attribute__((always_inline)) {
            while (p + 16 * (N - 1) <= CHUNK - 16) {
                unsigned at[N];
                window_chars wc[N];
                unsigned next = p;
                ICV_SIMD_UNROLL
                for (unsigned w = 0; w < N; ++w) {
                    at[w] = next;
                    wc[w] = window_at(starts, whole_end, next);
                    next = wc[w].stop_at;
                }
                if (next == p)
                    break; // what cut the chunk begins the rest

                const unsigned char *from[N];
                uint64_t places[N];
                ICV_SIMD_UNROLL
                for (unsigned w = 0; w < N; ++w) {
                    from[w] = in + i + at[w];
                    places[w] = wc[w].places;
                }
                const vec v = W::load_windows(from);
                const vec pl = W::windows_u64(places);
                const vec ctl01 = W::unpacklo8(W::add8(pl, k.one8), pl);
                const vec ctl2 = W::unpacklo8(W::add8(pl, k.two8), k.zero_index);
                const vec b01 = W::shuffle(v, ctl01);
                const vec b2 = W::shuffle(v, ctl2);
                const vec b0 = W::template shr16<8>(b01);
                const vec low6 = k.low6;
                const vec is_ascii = W::gt16(k.ascii_end, b0);
                const vec is_three = W::gt16(b0, k.two_byte_end);
                const vec tail = W::and_(b01, low6);
                const vec u3 = W::or_(W::or_(W::template shl16<12>(b0), W::template shl16<6>(tail)), W::and_(b2, low6));
                const vec u2 = W::or_(W::template shl16<6>(W::and_(b0, k.low5)), tail);
                const vec u = W::blend(W::blend(u2, u3, is_three), b0, is_ascii);
                const vec s = W::sub16(u, k.first_syllable);
                const vec syllable = W::eq16(W::min_u16(s, k.syllable_span), s);
                const vec pu = W::sub16(u, k.first_user);
                const vec private_use = W::eq16(W::min_u16(pu, k.user_span), pu);
                const vec overlong = W::and_(is_three, W::eq16(W::min_u16(u, k.two_byte_max), u));
                vec codes = W::blend(johab_codes(k, s), u, is_ascii);

                uint32_t lanes = 0;
                ICV_SIMD_UNROLL
                for (unsigned w = 0; w < N; ++w)
                    lanes |= static_cast<uint32_t>(below(wc[w].count)) << (8 * w);
                const uint32_t lane_ascii = W::lane_bits16(is_ascii);
                // The lanes past a window's characters hold its first one
                // again (place 0): one test finds whether any lane holds
                // something other than ASCII or a syllable.  The test on the
                // chunk's masks comes first: it is known long before the
                // lanes are, so that in a text with a few table characters
                // among syllables, where about every other window has one and
                // neither test can be predicted, a mispredicted branch costs
                // little.  Only the rare characters of U+A000-U+DFFF that are
                // not syllables (and overlong or surrogate forms there) are
                // left to the lanes' test.  (A register's windows span at most
                // 16 N < 64 bytes.)
                const vec unusual = W::or_(W::or_(private_use, overlong),
                                           W::andnot(W::or_(is_ascii, syllable), k.ones));
                if ((decltype(masks)::value && (maybe_table >> p & ((uint64_t{1} << (next - p)) - 1)) != 0) ||
                    W::any(unusual)) {
                    lanes = before_refused(lanes, W::lane_bits16(W::or_(private_use, overlong)));
                    const uint32_t others = ~(lane_ascii | W::lane_bits16(syllable)) & lanes;
                    if (others != 0) {
                        quiet = 0;
                        alignas(32) uint16_t code_points[8 * N], johab[8 * N];
                        W::store(reinterpret_cast<unsigned char *>(code_points), u);
                        W::store(reinterpret_cast<unsigned char *>(johab), codes);
                        lanes = look_up_lanes<Lookup>(lanes, others, code_points, johab);
                        codes = W::load(reinterpret_cast<const unsigned char *>(johab));
                    }
                }

                // Each window's bytes, by the shuffle for its ASCII lanes.
                const vec packed = pack_lanes(codes, lane_ascii);
                ICV_SIMD_UNROLL
                for (unsigned w = 0; w < N; ++w) {
                    const uint32_t kept = lanes >> (8 * w) & 0xFF;
                    const unsigned n = static_cast<unsigned>(__builtin_popcount(kept));
                    W::store_window(out + o, packed, w);
                    o += 2 * n - static_cast<unsigned>(__builtin_popcount(lane_ascii >> (8 * w) & kept));
                    if (n < wc[w].count) {
                        // Up to the first character the run may not take.
                        *used_in = i + at[w] + (wc[w].places >> (8 * n) & 0xFF);
                        *used_out = o;
                        ended = true;
                        return;
                    }
                }
                p = next;
            }
        };
        if (maybe_table != 0)
            windows(masks_on<true>{});
        else
            windows(masks_on<false>{});
        if (ended)
            return;
        if (p == 0)
            break;
        i += p;
    }
    size_t ti = 0, to = 0;
    W::clean_upper();
    scalar_run<Lookup>(in + i, in_n - i, out + o, out_n - o, stop_nul, stop_il, stop_ni, &ti, &to);
    *used_in = i + ti;
    *used_out = o + to;
}
