// Scripted conversion calls: the calls a case makes one after another on one
// open state, each with everything it must do, run and checked by one
// function.  The restore and composition tests write their cases this way.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/convert.hpp"

namespace icv_test {

inline constexpr size_t ALL = static_cast<size_t>(-1); // the whole input consumed

// One call of a script and what it must do.
struct step {
    enum kind_t { convert, flush, set_flags } kind;
    std::string in;  // convert: the input
    size_t room;     // convert, flush: output room
    std::string out; // bytes written
    size_t result;   // the call's result
    int err;         // errno, looked at when the call fails
    size_t consumed; // convert: input bytes moved past (ALL: every one)
    size_t pending;  // the held values the script follows, afterwards
    int flags;       // set_flags: the new flag word
};

// A flush that writes `out` and leaves nothing held.
inline step flush(std::string out, size_t room = 4096)
{
    return {step::flush, "", room, std::move(out), 0, 0, 0, 0, 0};
}
// A flush without room for what is held: nothing written, `pending` kept.
inline step flush_fail(size_t pending, size_t room)
{
    return {step::flush, "", room, "", FAIL, E2BIG, 0, pending, 0};
}

// Runs the steps in order on c.  `pending` names the count of held values
// the script follows (`restore_pending_len`, `compose_pending_len`).
inline void run_script(conversion &c, const std::vector<step> &steps,
                       size_t generic_state::*pending)
{
    for (size_t i = 0; i < steps.size(); ++i) {
        const step &o = steps[i];
        SCOPED_TRACE(testing::Message() << "call " << i);
        if (o.kind == step::set_flags) {
            c.st->flags = o.flags;
            continue;
        }
        const call r = o.kind == step::convert ? c.convert(o.in, o.room) : c.flush(o.room);
        EXPECT_EQ(r.out, o.out);
        EXPECT_EQ(r.result, o.result);
        if (o.result == FAIL) {
            EXPECT_EQ(r.err, o.err);
        } else if (o.kind == step::convert) {
            EXPECT_EQ(r.err, 0);
        }
        if (o.kind == step::convert) {
            EXPECT_EQ(r.consumed, o.consumed == ALL ? o.in.size() : o.consumed);
        }
        EXPECT_EQ(c.st->*pending, o.pending);
    }
}

} // namespace icv_test
