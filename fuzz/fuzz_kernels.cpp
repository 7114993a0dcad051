// The batch kernels of every level against the portable run, called
// directly: the same input, stop values and room must give the same run
// (input taken, output written, every byte of it) at each level the CPU
// has.  The input sits at the end of its own allocation and canary bytes
// follow the output room, so a read past the input or a write past the
// room is caught.  The portable run is itself held to the generic instance
// of the loop by the generic_direct targets and the tests.
//
// Every input goes through the kernels of both directions, read once as
// UTF-8 and once as JOHAP92, so that each execution tries every kernel.
//
// Data: control byte (bit 1 stop before NUL, bit 2 stop before 'I' and
// 'N'), two bytes of output room, then the input.
#if defined(__x86_64__)
#include <cpuid.h>
#endif
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "encodings/JOHAP92.hpp"
#include "modules/kernels/johab_to_utf8.hpp"
#include "modules/kernels/utf8_to_johab.hpp"

namespace {

constexpr johab_pair writing_tbl[] = {
#include "modules/utf2njh_tbl.inc"
};
constexpr johab_pair reading_tbl[] = {
#include "modules/njh2utf_tbl.inc"
};

uint32_t lookup(uint32_t u)
{
    const johab_pair *p = johap92_detail::search(writing_tbl, UTF2NJH_TBL_LEN, u);
    return p != nullptr ? p->to : 0;
}

constexpr johab_to_utf8::row_table rows{reading_tbl, NJH2UTF_TBL_LEN};

// Every run above the portable one, of each direction, as the registry of
// levels lists them (the portable run is the reference).
using writing_runs = utf8_to_johab::runs<lookup>;
using reading_runs = johab_to_utf8::runs<rows>;
static_assert(writing_runs::has != 1 && reading_runs::has != 1, "no vector kernels to fuzz on this architecture");

constexpr size_t CANARY = 64;
constexpr unsigned char CANARY_BYTE = 0xA5;

struct run_result {
    size_t used_in, used_out;
};

// The output lands in `out`, which has room + CANARY bytes.
run_result run(batch_kernel::run_fn *f, const unsigned char *in, size_t n, unsigned char *out, size_t room,
               bool nul, uint32_t a, uint32_t b)
{
    memset(out, CANARY_BYTE, room + CANARY);
    run_result r{0, 0};
    f(in, n, out, room, nul, a, b, &r.used_in, &r.used_out);
    if (r.used_in > n || r.used_out > room)
        abort();
    for (size_t k = room; k < room + CANARY; ++k)
        if (out[k] != CANARY_BYTE)
            abort(); // a write past the room
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    const bool nul = data[0] & 2;
    const uint32_t a = data[0] & 4 ? 'I' : GENERIC_NO_CHAR, b = data[0] & 4 ? 'N' : GENERIC_NO_CHAR;
    const size_t n = size - 3;
    // Room from none to twice the input, so that both the room and the
    // input end a run.
    const size_t room = (static_cast<size_t>(data[1]) << 8 | data[2]) % (2 * n + 8);
    // The input alone in its allocation: a read past it is a heap overflow.
    unsigned char *in = static_cast<unsigned char *>(malloc(n == 0 ? 1 : n));
    memcpy(in, data + 3, n);

    static const int cpu = cpu_level::runs_up_to();
    std::vector<unsigned char> want_out(room + CANARY), got_out(room + CANARY);
    for (const bool is_reading : {false, true}) {
        const run_result want = is_reading
                                    ? run(johab_to_utf8::scalar_run<rows>, in, n, want_out.data(), room, nul, a, b)
                                    : run(utf8_to_johab::scalar_run<lookup>, in, n, want_out.data(), room, nul, a, b);
        const auto each = [&](const auto &list) {
            for (const auto &k : list) {
                if (k.level == 0 || k.level > cpu)
                    continue;
                const run_result got = run(k.run, in, n, got_out.data(), room, nul, a, b);
                if (got.used_in != want.used_in || got.used_out != want.used_out ||
                    memcmp(got_out.data(), want_out.data(), want.used_out) != 0)
                    abort(); // the kernel's run differs from the portable one
            }
        };
        if (is_reading)
            each(reading_runs::list);
        else
            each(writing_runs::list);
    }
    free(in);
    return 0;
}
