// A conversion in pieces with a fuzzed split plan: the input handed over a
// few bytes at a time, the output room of each call drawn from the plan,
// continuing after E2BIG with more room and after EINVAL with more input.
// The result must be that of one call with ample room: the same bytes, the
// same first error at the same input offset, whatever the flags, restore
// bits included (an escape held across calls and broken off must come out as
// it does in one call).
//
// With the top bit of the flag word the calls run in the mode that stops at
// a character the target lacks (the bit itself is not handed on); the stop
// falls at the same offset, and the calls' reports add up to the one call's.
//
// Data: flag word (4 bytes), plan length (1 byte), plan (that many bytes:
// low nibble the room of a call less one, high nibble the piece length less
// one), input.
#include "fuzz/harness.hpp"

namespace {

struct outcome {
    std::string bytes;
    int err = 0;
    size_t err_pos = 0;
    size_t non_id = 0;
    size_t illegal = 0;
    int32_t stopped_non_id = 0;
};

outcome whole(uint32_t flags, int mode, const char *in, size_t len)
{
    generic_state *st = fuzz::open_state(flags);
    outcome o;
    icv_call_report rep;
    const fuzz::call_result c = fuzz::checked_call(st, in, len, len * 36 + 16, mode, &rep);
    o.non_id = rep.non_id;
    o.illegal = rep.illegal;
    o.stopped_non_id = rep.stopped_non_id;
    o.bytes.assign(c.out, c.written);
    if (c.result == static_cast<size_t>(-1)) {
        FUZZ_CHECK(c.err != E2BIG);
        o.err = c.err;
        o.err_pos = c.consumed;
    }
    fuzz::flush_all(st, o.bytes, 1);
    _icv_close(st);
    return o;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const fuzz::planned_input d = fuzz::start_planned(data, size);
    const size_t len = d.len;
    size_t step = 0;
    const auto next = [&] { return d.step(step++, 0x31); };

    const uint32_t flags = d.flags & 0x7FFFFFFFu;
    const int mode = (d.flags >> 31) != 0 ? ICV_MODE_STOP_NON_ID : 0;
    generic_state *st = fuzz::open_state(flags);
    outcome o;
    size_t pos = 0, limit = 0, grow = 0;
    // Hands the next piece over: up to 16 more bytes, as the plan says.
    const auto extend = [&] {
        limit += 1 + (next() >> 4);
        if (limit > len)
            limit = len;
    };
    for (int calls = 0;; ++calls) {
        FUZZ_CHECK(calls < 64 * static_cast<int>(len) + 64, calls);
        if (pos == limit) {
            if (limit == len)
                break;
            extend();
            continue;
        }
        const size_t room = 1 + (next() & 15) + grow;
        icv_call_report rep;
        const fuzz::call_result c = fuzz::checked_call(st, d.in + pos, limit - pos, room, mode, &rep);
        o.non_id += rep.non_id;
        o.illegal += rep.illegal;
        o.stopped_non_id = rep.stopped_non_id;
        o.bytes.append(c.out, c.written);
        pos += c.consumed;
        grow = c.consumed == 0 && c.written == 0 ? grow + 8 : 0;
        if (c.result != static_cast<size_t>(-1) || c.err == E2BIG)
            continue;
        if (c.err == EINVAL && limit < len) {
            extend();
            continue;
        }
        o.err = c.err;
        o.err_pos = pos;
        break;
    }
    fuzz::flush_all(st, o.bytes, 1);
    _icv_close(st);
    fuzz::check_structure(flags, o.bytes);

    {
        // However the input was cut, restore bits included, the output is
        // that of one call over the same bytes, and so are the reports.
        const outcome w = whole(flags, mode, d.in, len);
        FUZZ_CHECK(w.err == o.err && w.err_pos == o.err_pos, static_cast<long>(w.err_pos),
                   static_cast<long>(o.err_pos));
        FUZZ_CHECK(w.bytes == o.bytes, static_cast<long>(w.bytes.size()), static_cast<long>(o.bytes.size()));
        FUZZ_CHECK(w.stopped_non_id == o.stopped_non_id, w.stopped_non_id, o.stopped_non_id);
        FUZZ_CHECK(w.non_id == o.non_id && w.illegal == o.illegal, static_cast<long>(w.non_id),
                   static_cast<long>(o.non_id));
    }
    return 0;
}
