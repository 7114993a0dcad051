// One input through the conversion.  Input is read in chunks into one fixed
// buffer (what waits for the next read moves to its front), and every call
// has an output buffer large enough for anything a chunk can grow into.
//
// The module's count of non-identical conversions comes only with a call
// that succeeds.  Clean text costs one call per chunk and nothing more: the
// count is 0.  Only where it matters (a character the target lacks, which by
// default ends the input; --verbose; characters omitted) and a call failed
// or counted something does icvconv go over that stretch again with a
// second conversion from the initial state, which the first one is in at
// the start of every call (see boundary.hpp).
#include "convert.hpp"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "icv/generic_iconv.h"
#include "i18n.hpp"

namespace icvconv {

namespace {

constexpr const char *program = "icvconv";
const size_t failed_call = static_cast<size_t>(-1);
icv_t const no_conversion = reinterpret_cast<icv_t>(-1);

struct call_result {
    size_t r;       // the module's result
    int err;        // errno when it failed
    size_t written; // bytes at the start of the output buffer
};

call_result call(icv_t cd, const char *&in, size_t &left, std::vector<char> &buf)
{
    char *o = buf.data();
    size_t room = buf.size();
    const size_t r = icv(cd, &in, &left, &o, &room);
    return {r, r == failed_call ? errno : 0, static_cast<size_t>(o - buf.data())};
}

void emit(converter &cv, const std::vector<char> &buf, size_t n)
{
    if (!write_output(*cv.dest, buf.data(), n))
        fatal(cv, format(_("cannot write output: %s"), strerror(errno)));
}

void set_flags(converter &cv, icv_t cd, int flags)
{
    int arg = flags;
    if (icvctl(cd, CTL_SET_FLAGS, &arg) != 0)
        fatal(cv, format(_("cannot change the conversion flags: %s"), strerror(errno)));
}

// The second conversion, reset to its initial state, running with `flags`.
icv_t fresh_shadow(converter &cv, int flags)
{
    if (cv.shadow == no_conversion) {
        cv.shadow = icv_open_flags(cv.to.c_str(), cv.from.c_str(), cv.run_flags);
        if (cv.shadow == no_conversion)
            fatal(cv, format(_("cannot open a second conversion: %s"), strerror(errno)));
        cv.shadow_flags = cv.run_flags;
        cv.shadow_out.resize(cv.out.size());
    }
    icv(cv.shadow, nullptr, nullptr, nullptr, nullptr);
    if (flags != cv.shadow_flags) {
        set_flags(cv, cv.shadow, flags);
        cv.shadow_flags = flags;
    }
    return cv.shadow;
}

// The count of [a, b) converted with `flags`, or nullopt when the second
// conversion does not succeed on it either.
std::optional<size_t> recount(converter &cv, const char *a, const char *b, int flags)
{
    icv_t sh = fresh_shadow(cv, flags);
    size_t left = static_cast<size_t>(b - a);
    const call_result c = call(sh, a, left, cv.shadow_out);
    if (c.r == failed_call) return std::nullopt;
    return c.r;
}

struct input_run {
    const char *name; // null: standard input
    const char *start; // the input buffer
    size_t base;      // input offset of its first byte
    input_result res;

    size_t position(const char *p) const { return base + static_cast<size_t>(p - start); }
};

enum class step { done, need_more, stopped };

step stop(input_run &run)
{
    run.res.failed = true;
    return step::stopped;
}

// Goes over [a, b) again with `flags`, one character at a time, writing what
// comes out, up to the first character that the target lacks: there the
// input stops.  done when there is none.
step stop_at_unmappable(converter &cv, input_run &run, const char *a, const char *b, int flags)
{
    icv_t sh = fresh_shadow(cv, flags);
    const char *p = a;
    size_t k = 1; // bytes offered: one more until the module takes some
    while (p < b && k <= static_cast<size_t>(b - p)) {
        const char *q = p;
        size_t left = k;
        const call_result c = call(sh, q, left, cv.shadow_out);
        if (c.r != failed_call && c.r > 0) {
            // TRANSLATORS: the byte position, then the name of the target code set.
            report(run.name, _("cannot convert the character at position %zu to %s"), run.position(p),
                   cv.to.c_str());
            return stop(run);
        }
        // A call may write without taking input: the characters of an
        // escape it no longer expects.
        emit(cv, cv.shadow_out, c.written);
        if (c.r != failed_call || q != p) {
            p = q;
            k = 1;
        } else if (c.err == EINVAL) {
            ++k;
        } else if (c.err != E2BIG || c.written == 0) {
            report(run.name, _("illegal input sequence at position %zu"), run.position(p));
            return stop(run);
        }
    }
    return step::done;
}

// Steps over the illegal sequence at `in` with the whole flag word, offering
// the module one more byte at a time until it takes something: so exactly
// the sequence it would have dropped is dropped, and icvconv knows that it
// was.  The module then runs without the illegal-input responses again.
step skip_illegal(converter &cv, input_run &run, const char *&in, size_t &left, bool eof)
{
    set_flags(cv, cv.cd, cv.word);
    step s = step::need_more;
    for (size_t k = 1; k <= left && s == step::need_more; ++k) {
        const char *p = in;
        size_t kl = k;
        const call_result c = call(cv.cd, p, kl, cv.out);
        if (p != in || c.r != failed_call) {
            if (c.r != failed_call && c.r > 0 && cv.stop_unmappable) {
                s = stop_at_unmappable(cv, run, in, p, cv.word);
                if (s == step::stopped) break;
            } else {
                if (c.r != failed_call) run.res.non_id += c.r;
                emit(cv, cv.out, c.written);
            }
            left -= static_cast<size_t>(p - in);
            in = p;
            s = step::done;
        } else if (c.err == E2BIG && c.written > 0) {
            emit(cv, cv.out, c.written);
            --k; // the output was full; offer the same again
        } else if (c.err == EINVAL) {
            emit(cv, cv.out, c.written); // an escape given up, maybe
        } else {
            report(run.name, _("cannot convert: %s"), strerror(c.err));
            s = stop(run);
        }
    }
    if (s == step::need_more && eof) {
        // The sequence runs to the end of the input.
        report(run.name, _("incomplete character or shift sequence at end of buffer"));
        s = stop(run);
    }
    set_flags(cv, cv.cd, cv.run_flags);
    return s;
}

// Converts the buffered input.  need_more: `left` bytes at `in` wait for the
// next read.
step convert_buffer(converter &cv, input_run &run, const char *&in, size_t &left, bool eof, bool &skipping)
{
    const bool count_needed = cv.stop_unmappable || cv.verbose || (cv.word & GENERIC_NON_ID_DISCARD);
    while (left > 0) {
        if (skipping) {
            const step s = skip_illegal(cv, run, in, left, eof);
            if (s != step::done) return s;
            skipping = false;
            continue;
        }
        const char *const a = in;
        const call_result c = call(cv.cd, in, left, cv.out);
        if (c.r != failed_call) {
            if (c.r > 0 && cv.stop_unmappable) {
                // Nothing of this call is written: the second conversion
                // writes up to the character.
                if (stop_at_unmappable(cv, run, a, in, cv.run_flags) == step::stopped) return step::stopped;
                continue;
            }
            run.res.non_id += c.r;
            emit(cv, cv.out, c.written);
            continue;
        }
        // A failed call converted [a, in) and its count is gone.
        bool written = false;
        if (in > a && count_needed) {
            const std::optional<size_t> r = recount(cv, a, in, cv.run_flags);
            if (cv.stop_unmappable && (!r || *r > 0)) {
                if (stop_at_unmappable(cv, run, a, in, cv.run_flags) == step::stopped) return step::stopped;
                written = true;
            } else if (r) {
                run.res.non_id += *r;
            } else {
                run.res.non_id_exact = false;
            }
        }
        if (!written) emit(cv, cv.out, c.written);
        switch (c.err) {
        case E2BIG:
            if (c.written == 0)
                fatal(cv, _("the conversion writes more at once than the output buffer holds"));
            continue;
        case EINVAL:
            if (!eof) return step::need_more;
            report(run.name, _("incomplete character or shift sequence at end of buffer"));
            return stop(run);
        case EILSEQ:
            if (cv.step_illegal) {
                skipping = true;
                run.res.omitted = true;
                continue;
            }
            report(run.name, _("illegal input sequence at position %zu"), run.position(in));
            return stop(run);
        default:
            report(run.name, _("cannot convert: %s"), strerror(c.err));
            return stop(run);
        }
    }
    return step::done;
}

} // namespace

void report(const char *name, const char *fmt, ...)
{
    if (name != nullptr)
        fprintf(stderr, "%s: %s: ", program, name);
    else
        fprintf(stderr, "%s: ", program);
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fputc('\n', stderr);
}

void fatal(converter &cv, const std::string &msg)
{
    fprintf(stderr, "%s: %s\n", program, msg.c_str());
    abandon_output(*cv.dest);
    exit(1);
}

input_result convert_fd(converter &cv, int fd, const char *name)
{
    input_run run{name, cv.in.data(), 0, {}};
    size_t carry = 0; // bytes at the front of the buffer from the last read
    bool skipping = false;
    step s = step::done;
    while (true) {
        ssize_t n;
        do {
            n = read(fd, cv.in.data() + carry, std::min(cv.chunk, cv.in.size() - carry));
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            report(name, _("cannot read: %s"), strerror(errno));
            s = stop(run);
            break;
        }
        const bool eof = n == 0;
        const char *in = cv.in.data();
        const size_t avail = carry + static_cast<size_t>(n);
        const size_t whole =
            eof || cv.complete_prefix == nullptr ? avail : cv.complete_prefix(in, avail, cv.run_flags);
        size_t left = whole;
        s = convert_buffer(cv, run, in, left, eof, skipping);
        left += avail - whole;
        if (s == step::stopped || eof) break;
        // Keep what waits for more input at the front of the buffer.
        run.base += static_cast<size_t>(in - cv.in.data());
        memmove(cv.in.data(), in, left);
        carry = left;
        if (carry == cv.in.size()) {
            report(name, _("incomplete character or shift sequence at end of buffer"));
            s = stop(run);
            break;
        }
    }
    if (s == step::stopped) {
        // Nothing more of this input: what the conversion holds is dropped.
        icv(cv.cd, nullptr, nullptr, nullptr, nullptr);
    } else {
        // Pending values out, the conversion back to its initial state.
        while (true) {
            char *o = cv.out.data();
            size_t room = cv.out.size();
            const size_t r = icv(cv.cd, nullptr, nullptr, &o, &room);
            emit(cv, cv.out, static_cast<size_t>(o - cv.out.data()));
            if (r != failed_call) break;
            if (errno != E2BIG || o == cv.out.data())
                fatal(cv, format(_("cannot finish the conversion: %s"), strerror(errno)));
        }
    }
    if ((cv.word & GENERIC_NON_ID_DISCARD) && run.res.non_id > 0) run.res.omitted = true;
    return run.res;
}

} // namespace icvconv
