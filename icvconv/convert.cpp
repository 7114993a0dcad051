// One input through the conversion, in one pass.  Input is read in chunks
// into one fixed buffer, and every call has an output buffer large enough for
// anything a chunk can grow into.  What a call leaves unread because the
// chunk ends inside a character (EINVAL) moves to the front of the buffer
// and goes first into the next call; everything else the conversion keeps
// for later (the start of a hex escape) it keeps in its own state.  Where a
// call stops, the engine's input pointer gives the position, and its report
// says why and what the call omitted or replaced.
#include "convert.hpp"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "i18n.hpp"
#include "icv/generic_iconv.h"

namespace icvconv {

namespace {

void emit(converter &cv, const char *p, size_t n)
{
    if (!write_output(*cv.dest, p, n))
        fatal(cv, format(_("cannot write output: %s"), strerror(errno)));
}

// The cells that the target reads differently from the published mapping,
// which the C library follows, and the target's name (generated with the
// Johab tables).
struct moved_cell {
    uint32_t published; // the charmap's code point for the cell
    uint32_t here;      // the target's code point for it
    uint32_t code;      // the cell's two bytes
};
#include "johab_moved_cells.inc"

// Why a character the target lacks may be expected to convert: the C
// library has it, in a cell that the target reads as another character.
// Empty for any other character, and where the module cannot say which
// character the input holds at `p` (`n` bytes there).
std::string moved_cell_hint(icv_t cd, const char *p, size_t n)
{
    uint32_t u = 0;
    if (icv_source_char(cd, p, n, &u) < 0) return "";
    for (const moved_cell &c : moved_cells) {
        if (c.published != u) continue;
        // TRANSLATORS: appended to "cannot convert the character at
        // position N to JOHAP92"; the code point the user wrote, its two
        // bytes in the C library's JOHAB, the code point JOHAP92 reads
        // there, and the same two bytes again.
        return format(_(" (U+%04X is %02X %02X in the C library's JOHAB, which JOHAP92 reads as U+%04X; "
                        "//TRANSLIT writes %02X %02X for it)"),
                 static_cast<unsigned>(u), static_cast<unsigned>(c.code >> 8), static_cast<unsigned>(c.code & 0xFF),
                 static_cast<unsigned>(c.here), static_cast<unsigned>(c.code >> 8),
                 static_cast<unsigned>(c.code & 0xFF));
    }
    return "";
}

// A call over [in, in + left) through a module that takes no mode, made so
// that it stops where the module replaced a character the target lacks,
// which such a module does not report otherwise: the module gets one
// character at a time (a window of one byte, grown while it waits for the
// rest of a character), and the first call that counts a non-identical
// conversion ends the call with EILSEQ, the input left at that character
// and what that call wrote, its replacement, taken back from the output.
// Otherwise the same as one call of the module: its result, its errno, and
// in, left, o and room advanced past what it did.
size_t stop_at_replacement(icv_t cd, const char *&in, size_t &left, char *&o, size_t &room, bool &stopped_non_id)
{
    size_t window = 1;
    while (left > 0) {
        const char *p = in;
        size_t p_left = std::min(window, left);
        char *q = o;
        size_t q_room = room;
        const size_t r = icv(cd, &p, &p_left, &q, &q_room);
        if (r != failed_call && r > 0) {
            stopped_non_id = true;
            errno = EILSEQ;
            return failed_call;
        }
        const size_t used = static_cast<size_t>(p - in);
        in = p;
        left -= used;
        o = q;
        room = q_room;
        if (r != failed_call) {
            if (used == 0) return r; // the module took nothing, as one call would have
            window = 1;
            continue;
        }
        if (errno != EINVAL || window >= left + used) return failed_call;
        window = used > 0 ? 1 : window + 1;
    }
    return 0;
}

struct input_run {
    const char *name; // null: standard input
    size_t base = 0;  // input offset of the buffer's first byte
    bool read_any = false;
    input_result res;
};

// One call over [in, in + left): what it wrote goes out.  The result and
// errno are the call's.
size_t convert_call(converter &cv, input_run &run, const char *&in, size_t &left, bool &stopped_non_id,
                    size_t &written)
{
    char *o = cv.out.data();
    size_t room = cv.out.size();
    const char *const before = in;
    size_t r;
    int err = 0;
    stopped_non_id = false;
    if (cv.with_mode) {
        icv_call_report rep;
        r = icv_mode(cv.cd, &in, &left, &o, &room, cv.stop_unmappable ? ICV_MODE_STOP_NON_ID : 0, &rep);
        err = errno;
        run.res.non_id += rep.non_id;
        run.res.illegal += rep.illegal;
        stopped_non_id = rep.stopped_non_id != 0;
    } else if (cv.stop_unmappable) {
        r = stop_at_replacement(cv.cd, in, left, o, room, stopped_non_id);
        err = errno;
    } else {
        // A module that reports nothing: its count comes with a call that
        // succeeds, and what a failed call converted goes uncounted.
        r = icv(cv.cd, &in, &left, &o, &room);
        err = errno;
        if (r != failed_call)
            run.res.non_id += r;
        else if (in != before)
            run.res.non_id_exact = false;
    }
    written = static_cast<size_t>(o - cv.out.data());
    emit(cv, cv.out.data(), written);
    errno = err;
    return r;
}

enum class step { need_more, stopped };

// Converts the buffered input until the call wants more input or stops the
// input.  `in` and `left` are left at what waits for the next read.
step convert_buffer(converter &cv, input_run &run, const char *&in, size_t &left, bool eof,
                    const char *buffer)
{
    while (left > 0) {
        const char *const before = in;
        bool stopped_non_id = false;
        size_t written = 0;
        const size_t r = convert_call(cv, run, in, left, stopped_non_id, written);
        if (r != failed_call)
            continue;
        const size_t at = run.base + static_cast<size_t>(in - buffer);
        switch (errno) {
        case E2BIG:
            // The output was full and has gone out; a call that neither
            // read nor wrote cannot be helped by calling again.
            if (in == before && written == 0)
                fatal(cv, _("the conversion writes more at once than the output buffer holds"));
            continue;
        case EINVAL:
            if (!eof) return step::need_more;
            report(run.name, _("incomplete character or shift sequence at end of buffer, at position %zu"), at);
            run.res.failed = true;
            return step::stopped;
        case EILSEQ:
            if (stopped_non_id)
                // TRANSLATORS: the byte position, the name of the target code
                // set, and a hint that may be empty.
                report(run.name, _("cannot convert the character at position %zu to %s%s"), at, cv.to.c_str(),
                       cv.moved_cells ? moved_cell_hint(cv.cd, in, left).c_str() : "");
            else
                report(run.name, _("illegal input sequence at position %zu"), at);
            run.res.failed = true;
            return step::stopped;
        default:
            report(run.name, _("cannot convert: %s"), strerror(errno));
            run.res.failed = true;
            return step::stopped;
        }
    }
    return step::need_more;
}

// Ends the input: what the conversion holds is written (`keep`) or dropped,
// and the conversion is back in its initial state for the next input.  A
// reset alone would keep a partly seen escape, so even what is dropped is
// flushed, into a buffer that is not written.
void end_input(converter &cv, bool keep)
{
    for (;;) {
        char *o = cv.out.data();
        size_t room = cv.out.size();
        const size_t r = icv(cv.cd, nullptr, nullptr, &o, &room);
        const int err = errno;
        if (keep) emit(cv, cv.out.data(), static_cast<size_t>(o - cv.out.data()));
        if (r != failed_call) return;
        if (err != E2BIG || o == cv.out.data())
            fatal(cv, format(_("cannot finish the conversion: %s"), strerror(err)));
    }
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

bool has_moved_cells(const std::string &to)
{
    // A canonical name that does not fit is another one.
    char name[sizeof moved_cells_code_set];
    return icv_canonical_name(to.c_str(), name, sizeof name) != failed_call && strcmp(name, moved_cells_code_set) == 0;
}

input_result convert_fd(converter &cv, int fd, const char *name)
{
    input_run run{name, 0, false, {}};
    char *const buffer = cv.in.data();
    size_t carry = 0; // bytes at the front of the buffer from the last read
    step s = step::need_more;
    for (;;) {
        ssize_t n;
        do {
            n = read(fd, buffer + carry, std::min(cv.chunk, cv.in.size() - carry));
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            report(name, _("cannot read: %s"), strerror(errno));
            run.res.failed = true;
            s = step::stopped;
            break;
        }
        const bool eof = n == 0;
        run.read_any = run.read_any || !eof;
        const char *in = buffer;
        size_t left = carry + static_cast<size_t>(n);
        s = convert_buffer(cv, run, in, left, eof, buffer);
        if (s == step::stopped || eof) break;
        // What waits for more input moves to the front of the buffer.
        run.base += static_cast<size_t>(in - buffer);
        memmove(buffer, in, left);
        carry = left;
        if (carry == cv.in.size()) {
            // No character is that long; the conversion keeps its escapes.
            report(name, _("incomplete character or shift sequence at end of buffer, at position %zu"), run.base);
            run.res.failed = true;
            s = step::stopped;
            break;
        }
    }
    end_input(cv, s != step::stopped);
    const bool discards_illegal = (cv.word & GENERIC_ILLEGAL_DISCARD) != 0;
    const bool discards_non_id = (cv.word & GENERIC_NON_ID_DISCARD) != 0;
    run.res.omitted = (discards_non_id && run.res.non_id > 0) || (discards_illegal && run.res.illegal > 0);
    // A module that takes no mode tells what it omitted only as its count
    // of non-identical conversions, and only on a call that succeeds: the
    // illegal input it drops, and what a failed call dropped, go untold.
    run.res.maybe_omitted = !run.res.omitted && !cv.with_mode && run.read_any &&
                            (discards_illegal || (discards_non_id && !run.res.non_id_exact));
    return run.res;
}

} // namespace icvconv
