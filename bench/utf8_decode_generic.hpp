// The vector UTF-8 decoder of utf8_decode.hpp, over a width `W`; included
// once per width inside its target region.  No include guard, on purpose.

inline size_t run(const unsigned char *in, size_t n, uint16_t *out, size_t *used)
{
    using vec = typename W::vec;
    constexpr unsigned B = W::bytes, N = W::windows, CHUNK = 64;
    const batch_kernel::stops none{false, 0x110000, 0x110000};
    const vec one8 = W::template k8<1>(), two8 = W::template k8<2>(), zero_index = W::template k8<0x80>();
    const vec low6 = W::template k16<0x3F>(), low5 = W::template k16<0x1F>(), ascii_end = W::template k16<0x80>();
    const vec two_byte_end = W::template k16<0xDF>(), two_byte_max = W::template k16<0x7FF>();
    const vec first_surrogate = W::template k16<0xD800>(), surrogate_span = W::template k16<0x7FF>();
    size_t i = 0, o = 0;
    // Since i never passes n, n - i cannot wrap; fewer than 64 bytes left go to the scalar loop.
    while (n - i >= CHUNK) {
        block_masks::masks m{0, 0, 0, 0, 0};
        ICV_SIMD_UNROLL
        for (unsigned k = 0; k < CHUNK / B; ++k) {
            const block_masks::masks b = classify(in + i + k * B, none);
            m.high |= b.high << (k * B);
            m.cont |= b.cont << (k * B);
            m.lead2 |= b.lead2 << (k * B);
            m.lead3 |= b.lead3 << (k * B);
        }
        const uint64_t ascii = ~m.high;
        // A lead in the chunk's last bytes shifts its end bit out of the 64, so that character
        // waits for a later chunk.
        const uint64_t expected = m.lead2 << 1 | m.lead3 << 1 | m.lead3 << 2;
        // For E3 41 at offset 0, bits 1 and 2 are expected; bit 1 is wrong, so limit is 1 and the
        // E3 has no end below it. A four-byte lead also lands here.
        const uint64_t wrong = (m.cont ^ expected) | (m.high & ~m.cont & ~m.lead2 & ~m.lead3);
        const unsigned limit = wrong != 0 ? block_masks::lowest(wrong) : CHUNK;
        const uint64_t ends = (ascii | m.lead2 << 1 | m.lead3 << 2) & W::below(limit);
        const uint64_t starts = ascii | m.lead2 | m.lead3;
        unsigned p = 0;
        bool stop = false;
        // Each window advances at most 16 bytes, so the last one starts at 48 or earlier and its
        // 16-byte load stays inside the chunk.
        while (!stop && p + 16 * (N - 1) <= CHUNK - 16) {
            unsigned at[N], count[N];
            uint64_t places[N];
            unsigned next = p;
            ICV_SIMD_UNROLL
            for (unsigned w = 0; w < N; ++w) {
                at[w] = next;
                const unsigned edge = next + 16 < limit ? next + 16 : limit;
                const uint64_t e = ends & W::below(edge) & ~W::below(next);
                unsigned stop_at = e != 0 ? block_masks::past_highest(e) : next;
                const uint32_t s = static_cast<uint32_t>((starts & W::below(stop_at)) >> next);
                const unsigned n_low = static_cast<unsigned>(__builtin_popcount(s & 0xFF));
                const uint64_t lo = block_masks::pack.idx[s & 0xFF], hi = block_masks::pack_high.idx[s >> 8];
                // With n_low 8 the shift would be 64, which is undefined; lo alone already fills
                // the eight places.
                places[w] = n_low == 8 ? lo : lo | hi << (8 * n_low);
                count[w] = static_cast<unsigned>(__builtin_popcount(s));
                // Only eight lanes fit, so the window ends where the ninth character starts: for
                // 16 ASCII bytes, n_low is 8, hi's first entry is 8 and stop_at is next + 8.
                if (count[w] > 8) {
                    count[w] = 8;
                    stop_at = next + static_cast<unsigned>(hi >> (8 * (8 - n_low)) & 0xFF);
                }
                next = stop_at;
            }
            if (next == p)
                break;
            const unsigned char *from[N];
            ICV_SIMD_UNROLL
            for (unsigned w = 0; w < N; ++w)
                from[w] = in + i + at[w];
            const vec v = W::load_windows(from);
            const vec pl = W::windows_u64(places);
            // Each lane holds the first byte above the second: E3 81 82 gives 0xE381 here and
            // 0x0082 in b2. Bytes fetched beyond a shorter character are dropped by the blends.
            const vec b01 = W::shuffle(v, W::unpacklo8(W::add8(pl, one8), pl));
            const vec b2 = W::shuffle(v, W::unpacklo8(W::add8(pl, two8), zero_index));
            const vec b0 = W::template shr16<8>(b01);
            const vec is_ascii = W::gt16(ascii_end, b0);
            const vec is_three = W::gt16(b0, two_byte_end);
            const vec tail = W::and_(b01, low6);
            // The shift by 12 pushes the lead's marker bits out of the lane: 0x3000 | 0x40 | 0x02
            // = 0x3042.
            const vec u3 = W::or_(W::or_(W::template shl16<12>(b0), W::template shl16<6>(tail)), W::and_(b2, low6));
            const vec u2 = W::or_(W::template shl16<6>(W::and_(b0, low5)), tail);
            const vec u = W::blend(W::blend(u2, u3, is_three), b0, is_ascii);
            // min(u, max) == u is an unsigned "at most": E0 80 AF yields 0x2F and is flagged.
            const vec overlong = W::and_(is_three, W::eq16(W::min_u16(u, two_byte_max), u));
            // Values below 0xD800 wrap high, so one comparison covers D800 to DFFF.
            const vec su = W::sub16(u, first_surrogate);
            const vec surrogate = W::eq16(W::min_u16(su, surrogate_span), su);
            alignas(32) uint16_t lanes[8 * N];
            W::store(reinterpret_cast<unsigned char *>(lanes), u);
            uint32_t bad = 0;
            if (W::any(W::or_(overlong, surrogate))) {
                bad = W::lane_bits16(W::or_(overlong, surrogate));
            }
            ICV_SIMD_UNROLL
            for (unsigned w = 0; w < N; ++w) {
                // Lanes from count[w] on hold no character, so their flags are masked off.
                const uint32_t bad_here = bad >> (8 * w) & static_cast<uint32_t>(W::below(count[w]));
                const unsigned take = bad_here != 0 ? block_masks::lowest(bad_here) : count[w];
                // All eight lanes are copied whatever take is, and the next copy overwrites the
                // surplus. An output of n units has room, as o never exceeds the bytes consumed.
                __builtin_memcpy(out + o, lanes + 8 * w, 16);
                o += take;
                if (take < count[w]) {
                    // i moves to the refused character itself; the scalar loop refuses it too, so
                    // *used ends there.
                    i += at[w] + (places[w] >> (8 * take) & 0xFF);
                    stop = true;
                    break;
                }
            }
            if (!stop)
                p = next;
        }
        if (stop) {
            size_t used_rest = 0;
            o += scalar(in + i, n - i, out + o, &used_rest);
            *used = i + used_rest;
            return o;
        }
        // No progress means the chunk's first character is beyond the vector path; the scalar loop
        // then takes all the remaining input.
        if (p == 0)
            break;
        i += p;
    }
    size_t used_rest = 0;
    o += scalar(in + i, n - i, out + o, &used_rest);
    *used = i + used_rest;
    return o;
}
