// Control commands mixed between conversion calls, flushes and resets on
// one open conversion.  The harness keeps its own copy of the flag word and
// holds every command to it: what a query reports, what a setting leaves in
// the state, and that unsupported commands change nothing.  Every conversion
// call in between is checked as in the other targets, under whatever flags
// the commands left.
//
// Data: a program of operations, each an opcode byte and its operands.
#include "fuzz/harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::reader r{data, size};
    uint32_t flags = r.u32();
    generic_state *st = fuzz::open_state(flags);
    std::string out;
    bool text = fuzz::output_is_text(flags); // no raw byte written so far
    for (int ops = 0; r.n > 0 && ops < 256; ++ops) {
        const uint8_t op = r.u8();
        switch (op % 4) {
        case 0: { // a control command; the command number is signed
            const int command = static_cast<int8_t>(r.u8());
            const int32_t arg_in = static_cast<int32_t>(r.u32());
            int32_t arg = arg_in;
            errno = 12345;
            const int res = _icv_iconvctl(st, command, &arg);
            const uint32_t cmd = static_cast<uint32_t>(command);
            if (cmd == 0 || cmd > CTL_GET_WORD7) {
                FUZZ_CHECK(res == -1 && errno == ENOTSUP && arg == arg_in, res, errno);
            } else {
                FUZZ_CHECK(res == 0, res, command);
                switch (cmd) {
                case CTL_GET_FLAGS: FUZZ_CHECK(static_cast<uint32_t>(arg) == flags); break;
                case CTL_GET_DISCARD: FUZZ_CHECK(arg == ((flags & GENERIC_DISCARD_MASK) != 0)); break;
                case CTL_GET_TRANSLITERATE: FUZZ_CHECK(arg == ((flags & GENERIC_NON_ID_TRANSLITERATE) != 0)); break;
                case CTL_SET_FLAGS: flags = static_cast<uint32_t>(arg_in); break;
                case CTL_SET_DISCARD:
                    flags = arg_in != 0 ? flags | GENERIC_DISCARD_MASK : flags & ~uint32_t{GENERIC_DISCARD_MASK};
                    break;
                case CTL_SET_TRANSLITERATE:
                    flags = arg_in != 0 ? flags | GENERIC_NON_ID_TRANSLITERATE
                                        : flags & ~uint32_t{GENERIC_NON_ID_TRANSLITERATE};
                    break;
                case CTL_GET_WORD7: FUZZ_CHECK(arg == 0, arg); break;
                }
                if (cmd >= CTL_SET_FLAGS && cmd <= CTL_SET_TRANSLITERATE)
                    FUZZ_CHECK(arg == arg_in); // a setting command reads its argument only
            }
            FUZZ_CHECK(static_cast<uint32_t>(st->flags) == flags, st->flags, static_cast<long>(flags));
            text = text && fuzz::output_is_text(flags);
            break;
        }
        case 1: { // a conversion call over the next few bytes
            const size_t len = r.u8() % 48;
            const size_t room = r.u8() % 64;
            const size_t n = len < r.n ? len : r.n;
            const char *in = fuzz::guarded_input(r.p, n);
            r.p += n;
            r.n -= n;
            const fuzz::call_result c = fuzz::checked_call(st, in, n, room);
            out.append(c.out, c.written);
            break;
        }
        case 2: { // a flush
            const fuzz::call_result f = fuzz::checked_flush(st, r.u8() % 8);
            out.append(f.out, f.written);
            break;
        }
        case 3: { // a reset: no output buffer, pending values stay
            const size_t pending = st->restore_pending_len;
            size_t il = 0;
            errno = 12345;
            const size_t res = _icv_iconv(st, nullptr, &il, nullptr, nullptr);
            FUZZ_CHECK(res == 0 && errno == 12345 && st->_errno == 0, static_cast<long>(res), errno);
            FUZZ_CHECK(st->restore_pending_len == pending);
            break;
        }
        }
    }
    fuzz::flush_all(st, out, 1);
    // Text stays text as long as no restore bit was ever on (a value held
    // while one was on is flushed as the character it is).
    if (text) {
        const size_t at = fuzz::johab_structure_break(reinterpret_cast<const unsigned char *>(out.data()), out.size());
        FUZZ_CHECK(at == out.size(), static_cast<long>(at));
    }
    _icv_close(st);
    return 0;
}
