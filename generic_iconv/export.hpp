#pragma once

// Everything is hidden by default; only the module's C entry points and data
// carry this mark (a version script enforces the same list at link time).
#define ICV_EXPORT extern "C" __attribute__((visibility("default")))
