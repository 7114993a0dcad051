// What a program sees of iconv(3) between UTF-8 and JOHAP92, written down
// call by call, so that two runs under different gconv module folders can
// be compared line by line (tests/gconv/direct_test.sh runs it under the
// bridge's direct steps and under the chain through the C library's
// internal form).
//
//   gconv_transcript steps TO FROM
//       the steps iconv_open(TO, FROM) chose, one line each
//   gconv_transcript calls writing|reading SUFFIX...
//       for random texts with illegal bytes and characters JOHAP92 lacks,
//       under each suffix ("-" for none): the input cut at every place and
//       at random ones, output room of every size from 1 to 16 bytes and
//       iconv(1)'s 32768, long texts with the odd character where the
//       library's rounds of characters end; every call's result, errno,
//       bytes consumed and bytes written, then a flush and a reset.
// The locale is the environment's (setlocale), as in iconv(1).
#include <errno.h>
#include <gconv.h>
#include <iconv.h>
#include <locale.h>
#include <stdio.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

namespace {

std::string hex(const std::string &s)
{
    static const char digits[] = "0123456789abcdef";
    std::string h;
    for (unsigned char c : s) {
        h += digits[c >> 4];
        h += digits[c & 15];
    }
    return h;
}

// Long outputs go as their length and a checksum.
std::string digest(const std::string &s)
{
    if (s.size() <= 64)
        return hex(s);
    uint64_t h = 1469598103934665603u;
    for (unsigned char c : s)
        h = (h ^ c) * 1099511628211u;
    char buf[64];
    snprintf(buf, sizeof buf, "%zu bytes #%016llx", s.size(), static_cast<unsigned long long>(h));
    return buf;
}

const char *errno_name(int e)
{
    switch (e) {
    case 0: return "-";
    case E2BIG: return "E2BIG";
    case EILSEQ: return "EILSEQ";
    case EINVAL: return "EINVAL";
    case EBADF: return "EBADF";
    default: return "other";
    }
}

// One program's use of a descriptor: the input in pieces split at `cuts`,
// an output buffer of `room` bytes each call.  A call that fails with
// EILSEQ and consumes nothing is followed by one byte skipped, as a program
// that drops bad bytes does; E2BIG with nothing written ends the piece (no
// room for even one character).  Everything is printed.
void run_case(const std::string &label, const char *to, const char *from, const std::string &in,
              const std::vector<size_t> &cuts, size_t room)
{
    printf("case %s %s <- %s in %s cuts", label.c_str(), to, from, digest(in).c_str());
    for (size_t c : cuts)
        printf(" %zu", c);
    printf(" room %zu\n", room);
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        printf("  open failed: %s\n", strerror(errno));
        return;
    }
    std::string pending;
    std::string out_all;
    size_t pos = 0;
    std::vector<size_t> ends = cuts;
    ends.push_back(in.size());
    std::vector<char> buf(room);
    for (size_t end : ends) {
        pending += in.substr(pos, end - pos);
        pos = end;
        char *ip = pending.data();
        size_t il = pending.size();
        for (int guard = 0; guard < 100000; ++guard) {
            char *op = buf.data();
            size_t ol = room;
            const size_t before = il;
            errno = 0;
            const size_t r = iconv(cd, &ip, &il, &op, &ol);
            const int err = r == static_cast<size_t>(-1) ? errno : 0;
            const std::string written(buf.data(), op);
            out_all += written;
            printf("  call %zu -> r %lld %s took %zu wrote %s\n", before, r == static_cast<size_t>(-1) ? -1LL : static_cast<long long>(r),
                   errno_name(err), before - il, digest(written).c_str());
            if (r != static_cast<size_t>(-1) || err == EINVAL || il == 0)
                break;
            if (err == E2BIG && op == buf.data())
                break;
            if (err == EILSEQ && before == il) {
                ++ip;
                --il;
            }
        }
        pending.erase(0, pending.size() - il);
    }
    char *op = buf.data();
    size_t ol = room;
    errno = 0;
    size_t r = iconv(cd, nullptr, nullptr, &op, &ol);
    printf("  flush -> r %lld %s wrote %zu\n", r == static_cast<size_t>(-1) ? -1LL : static_cast<long long>(r),
           errno_name(r == static_cast<size_t>(-1) ? errno : 0), room - ol);
    r = iconv(cd, nullptr, nullptr, nullptr, nullptr);
    printf("  reset -> r %lld; all %s, left %zu\n", r == static_cast<size_t>(-1) ? -1LL : static_cast<long long>(r),
           digest(out_all).c_str(), pending.size());
    iconv_close(cd);
}

// Pieces of text, in UTF-8 (writing) or JOHAP92 (reading).
std::vector<std::string> writing_pieces()
{
    return {
        "a", "Z", " ", "\n", "0", "\\",
        "\xEA\xB0\x80", "\xED\x9E\xA3", "\xED\x95\x9C", "\xEA\xB8\x80",        // 가 힣 한 글
        "\xE6\xBC\xA2", "\xE5\xAD\x97", "\xE2\x80\xBB", "\xE2\x91\xA0",        // 漢 字 ※ ①
        "\xEF\xBC\x85", "\xCE\xB1", "\xE3\x84\xB1",                            // ％ α ㄱ
        "\xC3\xA9", "\xE2\x82\xAC", "\xEF\xAC\x81", "\xEF\xBD\xB1",            // é € ﬁ ｱ: transliterated
        "\xE0\xB9\x84", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBD",                // ไ 😀 U+10FFFD: lacking
        "\xEF\xBF\xBE", "\xEF\xBF\xBF", "\xEE\x80\x80",                        // U+FFFE U+FFFF U+E000
        // Not UTF-8 by the library's rules.
        "\x80", "\xBF", "\x80\x80\x80\x80\x80\x80\x80", "\xC0\x80", "\xC1\xBF", "\xC2", "\xE3\x81",
        "\xE3", "\xF0\x9F\x98", "\xED\xA0\x80", "\xED\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80",
        "\xF7\xBF\xBF\xBF", "\xE0\x80\xAF", "\xF0\x80\x80\x80", "\xF8\x88\x80\x80\x80",
        "\xFC\x84\x80\x80\x80\x80", "\xFE", "\xFF", "\xE3\x41", "\xE3\x81\x41",
    };
}

std::vector<std::string> reading_pieces()
{
    std::vector<std::string> p = {
        "a", "Z", " ", "\n", "\\", "\xD0\x65", "\x88\x61", "\x8B\x69", "\xD3\xB7",
        // Not JOHAP92: bytes no code begins with, codes with no character,
        // a lead byte before a byte that cannot follow it.
        "\x80", "\xFF", "\xDF", "\xD4", "\xFA", "\x8B\xC1", "\xD9\xE9", "\xD0\x20", "\x84",
    };
    // Symbols and Hanja, by the C library's own JOHAB.
    iconv_t cd = iconv_open("JOHAB", "UTF-8");
    for (const char *u : {"\xE6\xBC\xA2", "\xE5\xAD\x97", "\xE2\x80\xBB", "\xE2\x91\xA0", "\xEF\xBC\x85", "\xCE\xB1"}) {
        char in[8], out[8];
        strcpy(in, u);
        char *ip = in, *op = out;
        size_t il = strlen(in), ol = sizeof out;
        if (iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1))
            p.emplace_back(out, op);
    }
    iconv_close(cd);
    return p;
}

void run_calls(bool writing, const std::vector<std::string> &suffixes)
{
    const std::vector<std::string> pieces = writing ? writing_pieces() : reading_pieces();
    const char *base_to = writing ? "JOHAP92" : "UTF-8";
    const char *from = writing ? "UTF-8" : "JOHAP92";
    std::mt19937 rng(20270104);
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    for (int t = 0; t < 160; ++t) {
        std::string text;
        const size_t n = 1 + pick(14);
        for (size_t k = 0; k < n; ++k)
            text += pieces[pick(pieces.size())];
        for (const std::string &suffix : suffixes) {
            const std::string to = std::string(base_to) + (suffix == "-" ? "" : suffix);
            const std::string label = std::to_string(t);
            // Every cut, with iconv(1)'s room.
            for (size_t cut = 0; cut <= text.size(); ++cut)
                run_case(label, to.c_str(), from, text, {cut}, 32768);
            // Every small room, cut at a random place and at two.
            for (size_t room = 1; room <= 16; ++room) {
                run_case(label, to.c_str(), from, text, {pick(text.size() + 1)}, room);
                size_t a = pick(text.size() + 1), b = pick(text.size() + 1);
                run_case(label, to.c_str(), from, text, {a < b ? a : b, a < b ? b : a}, room);
            }
        }
    }
    // Long texts: the odd piece where the library's rounds of characters
    // end (8160 characters writing, 1024 reading), one call or iconv(1)'s
    // buffer.
    const std::string filler = writing ? "\xED\x95\x9C" : "\xD0\x65";
    const std::string plain = "a";
    for (size_t round : {size_t{1024}, size_t{8160}}) {
        for (long delta : {-2L, -1L, 0L, 1L, 2L}) {
            for (size_t k = 0; k < pieces.size(); ++k) {
                if (pick(3) != 0)
                    continue;
                for (int twice = 0; twice < 2; ++twice) {
                    std::string text;
                    const size_t at = static_cast<size_t>(static_cast<long>(round) + delta);
                    for (size_t c = 0; c < at; ++c)
                        text += c % 7 == 0 ? plain : filler;
                    text += pieces[k];
                    const size_t after = twice ? round + 3 : pick(5);
                    for (size_t c = 0; c < after; ++c)
                        text += filler;
                    if (twice)
                        text += pieces[pick(pieces.size())];
                    for (const std::string &suffix : suffixes) {
                        const std::string to = std::string(base_to) + (suffix == "-" ? "" : suffix);
                        const std::string label = "long" + std::to_string(round) + ":" + std::to_string(k);
                        run_case(label, to.c_str(), from, text, {}, 1 << 20);
                        run_case(label, to.c_str(), from, text, {}, 32768);
                        run_case(label, to.c_str(), from, text, {text.size() / 2}, 4099);
                    }
                }
            }
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    setlocale(LC_ALL, "");
    if (argc == 4 && strcmp(argv[1], "steps") == 0) {
        iconv_t cd = iconv_open(argv[2], argv[3]);
        if (cd == reinterpret_cast<iconv_t>(-1)) {
            perror("iconv_open");
            return 1;
        }
        // The descriptor is the library's public __gconv_t.
        const auto *info = reinterpret_cast<const __gconv_info *>(cd);
        for (size_t i = 0; i < info->__nsteps; ++i)
            printf("%s -> %s\n", info->__steps[i].__from_name, info->__steps[i].__to_name);
        iconv_close(cd);
        return 0;
    }
    if (argc >= 4 && strcmp(argv[1], "calls") == 0 &&
        (strcmp(argv[2], "writing") == 0 || strcmp(argv[2], "reading") == 0)) {
        run_calls(strcmp(argv[2], "writing") == 0, std::vector<std::string>(argv + 3, argv + argc));
        return 0;
    }
    fprintf(stderr, "usage: gconv_transcript steps TO FROM | calls writing|reading SUFFIX...\n");
    return 2;
}
