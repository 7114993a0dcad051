// The encodings' private data of a conversion state, set up and given back.
// Every open of a state does this first and every close does it last: the
// engine's own (generic_iconv.cpp) and the gconv bridge's, which sets up a
// state of a module's pair for each call of its own.
#pragma once

#include <stdlib.h>

#include "icv/generic_iconv.h"

namespace generic_engine {

// The source's data, then the target's: a target is not set up once the
// source has failed.  False when either fails; what was set up stays in the
// state for free_encoding_data to give back.
inline bool init_encoding_data(generic_state *st)
{
    if (st->from_enc->init_udata != nullptr && st->from_enc->init_udata(&st->from_enc_udata) <= 0)
        return false;
    return st->to_enc->init_udata == nullptr || st->to_enc->init_udata(&st->to_enc_udata) > 0;
}

inline void free_encoding_data(generic_state *st)
{
    free(st->from_enc_udata);
    st->from_enc_udata = nullptr;
    free(st->to_enc_udata);
    st->to_enc_udata = nullptr;
}

} // namespace generic_engine
