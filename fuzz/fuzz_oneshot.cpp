// The one-shot call with a fuzzed flag word and a fuzzed output length.
// Only the two lowest bits of the flag word may matter: the same call with
// the rest of the word cleared must give the same result, errno, lengths and
// bytes.
//
// Data: flag word (4 bytes), output length (2 bytes), input.
#include "fuzz/harness.hpp"

namespace {

struct outcome {
    size_t result;
    int err;
    size_t in_left, out_left;
    std::string bytes;
};

outcome oneshot(const char *in, size_t len, size_t room, int flags)
{
    char *out = fuzz::output_region().tail(room);
    size_t il = len, ol = room;
    errno = 12345;
    outcome o;
    o.result = _icv_iconvstr(in, &il, out, &ol, flags);
    o.err = errno;
    o.in_left = il;
    o.out_left = ol;
    FUZZ_CHECK(il <= len && ol <= room, static_cast<long>(il), static_cast<long>(ol));
    o.bytes.assign(out, room - ol);
    const size_t consumed = len - il;
    if (o.result == static_cast<size_t>(-1)) {
        FUZZ_CHECK(o.err == E2BIG || o.err == EINVAL || o.err == EILSEQ, o.err);
        // An incomplete character is illegal input here; replaced, it takes
        // the rest of the input with it.
        if (flags & GENERIC_ILLEGAL_REPLACE)
            FUZZ_CHECK(o.err == E2BIG, o.err);
    } else {
        FUZZ_CHECK(o.err == 0, o.err);
        FUZZ_CHECK(o.result <= consumed, static_cast<long>(o.result));
        // Success: the whole text, or up to a NUL that ends it.
        if (il != 0)
            FUZZ_CHECK(!(flags & GENERIC_IGNORE_NULL) && in[consumed] == '\0', static_cast<long>(il));
    }
    // Nothing can restore a raw byte in a one-shot call.
    const size_t at = fuzz::johab_structure_break(reinterpret_cast<const unsigned char *>(o.bytes.data()),
                                                  o.bytes.size());
    FUZZ_CHECK(at == o.bytes.size(), static_cast<long>(at));
    return o;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::reader r{data, size};
    const int flags = static_cast<int>(r.u32());
    const size_t room = r.u16() % 8193;
    const char *in = fuzz::guarded_input(r.p, r.n);
    const outcome a = oneshot(in, r.n, room, flags);
    const outcome b = oneshot(in, r.n, room, flags & (GENERIC_IGNORE_NULL | GENERIC_ILLEGAL_REPLACE));
    FUZZ_CHECK(a.result == b.result && a.err == b.err, a.err, b.err);
    FUZZ_CHECK(a.in_left == b.in_left && a.out_left == b.out_left && a.bytes == b.bytes);
    return 0;
}
