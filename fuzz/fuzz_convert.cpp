// One conversion with a fuzzed flag word and a fuzzed output room, carried
// on as a caller would: more room after E2BIG, then a flush.
//
// Data: flag word (4 bytes, little-endian), room (2 bytes), input.
#include "fuzz/harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::reader r{data, size};
    const uint32_t flags = r.u32();
    const size_t room = r.u16() % 4097;
    const char *in = fuzz::guarded_input(r.p, r.n);
    const size_t len = r.n;

    generic_state *st = fuzz::open_state(flags);
    std::string out;
    size_t pos = 0;
    fuzz::call_result c = fuzz::checked_call(st, in, len, room);
    out.append(c.out, c.written);
    pos += c.consumed;
    // With room of its own each further call must move, or fail for
    // something other than room.
    for (int calls = 0; c.result == static_cast<size_t>(-1) && c.err == E2BIG; ++calls) {
        FUZZ_CHECK(calls <= static_cast<int>(len), calls);
        c = fuzz::checked_call(st, in + pos, len - pos, room + 64);
        FUZZ_CHECK(c.consumed != 0 || c.written != 0 || c.err != E2BIG, c.err);
        out.append(c.out, c.written);
        pos += c.consumed;
    }
    if (c.result == static_cast<size_t>(-1) && c.err == EILSEQ)
        FUZZ_CHECK((flags & (GENERIC_ILLEGAL_DISCARD | GENERIC_ILLEGAL_REPLACE | GENERIC_ILLEGAL_REPLACE_HEX)) == 0,
                   static_cast<long>(flags)); // a response bit handles every illegal sequence
    fuzz::flush_all(st, out, 1);
    fuzz::check_structure(flags, out);
    _icv_close(st);
    return 0;
}
