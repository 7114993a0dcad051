#include "encodings/JOHAP92.hpp"

namespace {

// The byte ranges of the code set.  Lead bytes: the syllable area 0x84-0xD3
// (initial codes 1-20), the user-defined row 0xD8, the symbol rows 0xD9-0xDE
// and the Hanja rows 0xE0-0xF9; any other byte (0x80-0x83, 0xD4-0xD7, 0xDF,
// 0xFA-0xFF) begins no code.
bool lead_in_range(unsigned lead)
{
    return (lead >= 0x84 && lead <= johab_space::SYLLABLE_LEAD_LAST) || (lead >= johab_space::USER_LEAD && lead <= 0xDE) ||
           (lead >= 0xE0 && lead <= johab_space::ROWS_LAST_LEAD);
}

// Trail bytes: 0x41-0x7E and 0x81-0xFE in the syllable area, all that its
// medial and final fields can spell; 0x31-0x7E and 0x91-0xFE in the rows.
bool trail_in_range(unsigned lead, unsigned trail)
{
    if (lead >= 0x84 && lead <= johab_space::SYLLABLE_LEAD_LAST)
        return johab_space::is_syllable_area_trail(trail);
    if (lead_in_range(lead))
        return johab_space::is_row_trail(trail);
    return false;
}

// The three fields of a code of the syllable area as letter indices, from
// the syllables' own tables: the fill codes give FILL_INDEX (an index no
// letter has, unlike the field codes INITIAL_FILL and MEDIAL_FILL), and
// field codes that stand for no letter give johab_syllable::NONE.  The
// final's fill code 1 is T = 0, "no final", as in a syllable.
constexpr uint32_t FILL_INDEX = 0xFE, BAD = johab_syllable::NONE;
static_assert(FILL_INDEX != BAD);
constexpr uint32_t initial_index(uint32_t code)
{
    return code == johab_syllable::INITIAL_FILL ? FILL_INDEX : johab_syllable::fields.initial_index[code];
}
constexpr uint32_t medial_index(uint32_t code)
{
    return code == johab_syllable::MEDIAL_FILL ? FILL_INDEX : johab_syllable::fields.medial_index[code];
}
constexpr uint32_t final_index(uint32_t code) { return johab_syllable::fields.final_index[code]; }

// The Hangul compatibility letters of the consonants, by initial index L and
// by final index T - 1.  The letters U+3131-U+314E list every consonant and
// consonant cluster once, in an order of their own, so the two sets of
// indices pick from it without a rule.
constexpr uint16_t INITIAL_LETTER[19] = {
    0x3131, 0x3132, 0x3134, 0x3137, 0x3138, 0x3139, 0x3141, 0x3142, 0x3143, 0x3145,
    0x3146, 0x3147, 0x3148, 0x3149, 0x314A, 0x314B, 0x314C, 0x314D, 0x314E,
};
constexpr uint16_t FINAL_LETTER[27] = {
    0x3131, 0x3132, 0x3133, 0x3134, 0x3135, 0x3136, 0x3137, 0x3139, 0x313A,
    0x313B, 0x313C, 0x313D, 0x313E, 0x313F, 0x3140, 0x3141, 0x3142, 0x3144,
    0x3145, 0x3146, 0x3147, 0x3148, 0x314A, 0x314B, 0x314C, 0x314D, 0x314E,
};
// The vowels U+314F-U+3163 are in medial order.
constexpr uint32_t FIRST_VOWEL_LETTER = 0x314F;
// All three fields filled: the Hangul filler.
constexpr uint32_t HANGUL_FILLER = 0x3164;

// A code of the syllable area: a syllable when the initial and the medial
// are letters; a lone letter when exactly one field is a letter and the
// others are fills (how other Johab converters write the compatibility
// letters, 0x8841 for U+3131); the filler when all three are fills.  Any
// other combination, or a field code that is no letter, is no character:
// guessing one would put characters into the text that its writer never
// meant.  0 for those.
uint32_t syllable_area_to_ucs4(uint32_t c)
{
    const uint32_t l = initial_index(c >> 10 & 0x1F), v = medial_index(c >> 5 & 0x1F),
                   t = final_index(c & 0x1F);
    if (l == BAD || v == BAD || t == BAD)
        return 0;
    if (l != FILL_INDEX && v != FILL_INDEX)
        return johab_syllable::of_letters(l, v, t);
    if (l != FILL_INDEX)
        return t == 0 ? INITIAL_LETTER[l] : 0;
    if (v != FILL_INDEX)
        return t == 0 ? FIRST_VOWEL_LETTER + v : 0;
    return t == 0 ? HANGUL_FILLER : FINAL_LETTER[t - 1];
}

// Which codes with an ASCII trail byte in the rows 0xD9-0xF9 stand for a
// character (bit trail - 0x31), from the same mapping as the tables.  The
// reader needs the answer for every code it meets, and the reading table
// is carried only by the module that reads JOHAP92, so the writing
// module's exported descriptor would otherwise refuse 0xD97E (SQUARE ROOT,
// 1-78) and every other such code.
constexpr uint64_t ROW_CELLS[][2] = {
#include "encodings/johap92_cells.inc"
};
constexpr unsigned FIRST_ROW_LEAD = johab_space::ROWS_FIRST_LEAD;
static_assert(sizeof ROW_CELLS / sizeof ROW_CELLS[0] == johab_space::ROWS_LAST_LEAD - FIRST_ROW_LEAD + 1);

// For a code whose trail byte is ASCII and in range: whether it stands for
// a character.
bool short_trail_code_is_character(uint32_t lead, uint32_t trail)
{
    if (lead <= johab_space::SYLLABLE_LEAD_LAST)
        return syllable_area_to_ucs4(lead << 8 | trail) != 0;
    if (lead == johab_space::USER_LEAD)
        return true; // every cell of the user-defined row
    const unsigned bit = trail - johab_space::ROW_TRAIL_FIRST;
    return (ROW_CELLS[lead - FIRST_ROW_LEAD][bit / 64] >> (bit % 64) & 1) != 0;
}

} // namespace

int read_johap92_char(generic_state *st, const unsigned char *in, size_t in_left,
                      uint32_t *inc)
{
    if (in[0] < 0x80) {
        *inc = in[0];
        return 1;
    }
    // A byte that begins no code is refused alone, whatever follows, so that
    // the byte after it is read as what it is.
    if (!lead_in_range(in[0])) {
        st->_errno = EILSEQ;
        return 1;
    }
    if (in_left < 2) {
        st->_errno = EINVAL;
        return 0;
    }
    const uint32_t code = mb_to_inc(in, 2);
    // A code that stands for no character ends before its second byte when
    // that byte is ASCII, which is then read again for itself: 88 3C is the
    // illegal byte 88 and a '<', not one illegal pair that hides the '<'
    // (WHATWG's decoders do the same).  A second byte of 0x80 or more
    // begins nothing on its own and goes with the lead byte: D8 90 and
    // D9 E6 are refused as pairs.
    if (in[1] < 0x80) {
        if (!trail_in_range(in[0], in[1]) || !short_trail_code_is_character(in[0], in[1])) {
            st->_errno = EILSEQ;
            return 1;
        }
    } else if (!trail_in_range(in[0], in[1])) {
        st->_errno = EILSEQ;
        return 2;
    }
    *inc = code;
    return 2;
}

// Strict on its own, not only behind the reader: any inc value may reach it
// through the descriptor.
int johap92_inc_to_ucs4(uint32_t *ucs4, size_t *ucs4_len, uint32_t c)
{
    uint32_t u;
    const uint32_t lead = c >> 8, trail = c & 0xFF;
    if (c < 0x80) {
        u = c;
    } else if (c > 0xFFFF || !trail_in_range(lead, trail)) {
        return 0;
    } else if (lead <= johab_space::SYLLABLE_LEAD_LAST) {
        u = syllable_area_to_ucs4(c);
        if (u == 0)
            return 0;
    } else if (lead == johab_space::USER_LEAD) {
        u = johab_space::USER_FIRST + johab_space::row_cell(trail);
    } else {
        const johab_pair *p = johap92_detail::search(njh2utf_tbl, njh2utf_tbl_len, c);
        if (p == nullptr)
            return 0;
        u = p->to;
    }
    *ucs4 = u;
    *ucs4_len = 4;
    return 4;
}

ICV_EXPORT const encoding_desc johap92_desc = {
    GENERIC_UCS4_NON_ID_CHARS,
    sizeof GENERIC_UCS4_NON_ID_CHARS,
    GENERIC_NON_ID_UCS4_REPLACE_PREFIX,
    sizeof GENERIC_NON_ID_UCS4_REPLACE_PREFIX,
    GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX,
    sizeof GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX,
    ascii_hex_to_int,
    nullptr, // init_udata: no private data
    nullptr, // save_udata
    nullptr, // restore_udata
    read_johap92_char,
    nullptr, // read_wchar: Johab has no wide form
    output_johap92_char,
    nullptr, // output_wchar
    nullptr, // output_reset: no shift states
    johap92_inc_to_ucs4,
    ucs4_to_johap92_inc,
};
