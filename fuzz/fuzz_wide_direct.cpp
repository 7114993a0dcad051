// The module's direct instance for its pair with the UTF-8 side in its wide
// form (one host-order 32-bit value per character, the C library's internal
// form that the gconv bridge uses) against the loop through the descriptor
// pointers: a state holding the exported descriptors and one holding copies
// get the same calls and must agree on bytes, result, errno, pointer
// movement and count.
//
// Data as for the other split-plan targets: flag word (4 bytes), plan length
// (1 byte), plan, input.  A plan byte gives the room of a call (low nibble)
// and the piece length (bits 4-6), and with bit 7 a flush before the call.
#include "fuzz/harness.hpp"

namespace {

generic_state *open_wide(uint32_t flags)
{
    generic_state *st = fuzz::open_state(flags);
#ifdef FUZZ_READING
    st->to_wchar = 1;
#else
    st->from_wchar = 1;
#endif
    return st;
}

bool same(const fuzz::call_result &a, const generic_state *sa, const fuzz::call_result &b,
          const generic_state *sb)
{
    return a.result == b.result && a.err == b.err && a.consumed == b.consumed && a.written == b.written &&
           std::memcmp(a.out, b.out, a.written) == 0 && sa->non_id_count == sb->non_id_count &&
           sa->_errno == sb->_errno && sa->restore_pending_len == sb->restore_pending_len;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const fuzz::planned_input d = fuzz::start_planned(data, size);
    generic_state *direct = open_wide(d.flags);
    generic_state *generic = open_wide(d.flags);
    const encoding_desc from_copy = fuzz::source_desc(), to_copy = fuzz::target_desc();
    generic->from_enc = &from_copy;
    generic->to_enc = &to_copy;

    std::string out_direct;
    size_t pos = 0;
    for (size_t step = 0; pos < d.len && step < 4 * d.len + 16; ++step) {
        const uint8_t p = d.step(step, 0x38);
        if (p & 0x80) {
            const fuzz::call_result fd = fuzz::checked_flush(direct, p & 7);
            out_direct.assign(fd.out, fd.written);
            const fuzz::call_result fg = fuzz::checked_flush(generic, p & 7);
            FUZZ_CHECK(fd.result == fg.result && out_direct == std::string(fg.out, fg.written),
                       static_cast<long>(pos));
        }
        // Rooms up to 79 bytes: the wide target needs four for a character.
        const size_t room = (p & 15) * 4 + (step % 7 == 6 ? 64 : 0);
        size_t piece = 1 + (p >> 4 & 7) * 5;
        if (piece > d.len - pos)
            piece = d.len - pos;
        const fuzz::call_result cd = fuzz::checked_call(direct, d.in + pos, piece, room);
        out_direct.assign(cd.out, cd.written);
        const fuzz::call_result cd_copy{cd.result, cd.err, cd.consumed, out_direct.data(), cd.written};
        const fuzz::call_result cg = fuzz::checked_call(generic, d.in + pos, piece, room);
        FUZZ_CHECK(same(cd_copy, direct, cg, generic), static_cast<long>(pos), static_cast<long>(step));
        pos += cd.consumed;
        if (cd.result == static_cast<size_t>(-1) && cd.err == EILSEQ)
            break;
    }
    _icv_close(direct);
    _icv_close(generic);
    return 0;
}
