// The module's direct instance of the loop against the generic one: a state
// holding the exported descriptors and a state holding copies of them get
// the same calls (pieces and rooms from a fuzzed plan, flushes, and flag
// changes) and must agree on every call in everything: bytes, result, errno,
// pointer movement and the state's fields.
//
// Data: flag word (4 bytes), plan length (1 byte), plan, input.  A plan byte
// gives the room of a call (low nibble), the piece length (bits 4-6), and
// with bit 7 a flush before the call.
#include "fuzz/harness.hpp"

namespace {

struct snapshot {
    size_t result;
    int err;
    size_t consumed;
    std::string bytes;
    int32_t st_errno, flags, hex_restored;
    size_t non_id_count, restore_pending_len, saved_bytes_len;
    uint32_t restore_pending[6];

    bool operator==(const snapshot &o) const
    {
        return result == o.result && err == o.err && consumed == o.consumed && bytes == o.bytes &&
               st_errno == o.st_errno && flags == o.flags && hex_restored == o.hex_restored &&
               non_id_count == o.non_id_count && restore_pending_len == o.restore_pending_len &&
               saved_bytes_len == o.saved_bytes_len &&
               std::memcmp(restore_pending, o.restore_pending, restore_pending_len * 4) == 0;
    }
};

snapshot take(const generic_state *st, const fuzz::call_result &c)
{
    snapshot s{};
    s.result = c.result;
    s.err = c.err;
    s.consumed = c.consumed;
    s.bytes.assign(c.out, c.written);
    s.st_errno = st->_errno;
    s.flags = st->flags;
    s.hex_restored = st->hex_restored;
    s.non_id_count = st->non_id_count;
    s.restore_pending_len = st->restore_pending_len;
    s.saved_bytes_len = st->saved_bytes_len;
    std::memcpy(s.restore_pending, st->restore_pending, sizeof s.restore_pending);
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const fuzz::planned_input d = fuzz::start_planned(data, size);
    const size_t len = d.len;
    generic_state *direct = fuzz::open_state(d.flags);
    generic_state *generic = fuzz::open_state(d.flags);
    const encoding_desc from_copy = fuzz::source_desc(), to_copy = fuzz::target_desc();
    generic->from_enc = &from_copy;
    generic->to_enc = &to_copy;

    size_t pos = 0;
    for (size_t step = 0; pos < len && step < 4 * len + 16; ++step) {
        const uint8_t p = d.step(step, 0x38);
        if (p & 0x80) {
            const fuzz::call_result fd = fuzz::checked_flush(direct, p & 7);
            const snapshot sd = take(direct, fd);
            const fuzz::call_result fg = fuzz::checked_flush(generic, p & 7);
            FUZZ_CHECK(take(generic, fg) == sd, static_cast<long>(pos));
        }
        const size_t room = (p & 15) + (step % 7 == 6 ? 64 : 0);
        size_t piece = 1 + (p >> 4 & 7) * 3;
        if (piece > len - pos)
            piece = len - pos;
        const fuzz::call_result cd = fuzz::checked_call(direct, d.in + pos, piece, room);
        const snapshot sd = take(direct, cd);
        const fuzz::call_result cg = fuzz::checked_call(generic, d.in + pos, piece, room);
        const snapshot sg = take(generic, cg);
        FUZZ_CHECK(sd == sg, static_cast<long>(pos), static_cast<long>(step));
        pos += cd.consumed;
        if (cd.result == static_cast<size_t>(-1) && cd.err == EILSEQ)
            break;
    }
    const fuzz::call_result fd = fuzz::checked_flush(direct, 64);
    const snapshot sd = take(direct, fd);
    const fuzz::call_result fg = fuzz::checked_flush(generic, 64);
    FUZZ_CHECK(take(generic, fg) == sd);
    _icv_close(direct);
    _icv_close(generic);
    return 0;
}
