// The values of the host's handles.  A handle is not the address of its
// record: an address comes back from the allocator for a later conversion,
// and a closed handle would then name that one.  It packs the index of a
// slot in a table of records with the slot's generation, which every close
// moves on, so that no value is ever given out twice in a process:
//
//     handle = generation << slot_bits | slot      (64-bit: 31 + 32 bits)
//
// Slot 5 opened for the first time is 0x1'00000005; closed and opened again,
// 0x2'00000005.  Generations start at 1 and the top bit stays clear, so a
// handle is never null and never the failure value (icv_t)-1.  A slot whose
// generation is used up is retired instead of reused.
#pragma once

#include <stdint.h>

#include <vector>

namespace icv_host {

inline constexpr unsigned slot_bits = sizeof(uintptr_t) * 4;
inline constexpr uintptr_t slot_mask = (uintptr_t{1} << slot_bits) - 1;
inline constexpr uintptr_t max_generation = (uintptr_t{1} << (slot_bits - 1)) - 1;

constexpr uintptr_t pack_handle(uintptr_t slot, uintptr_t generation)
{
    return generation << slot_bits | slot;
}
constexpr uintptr_t handle_slot(uintptr_t handle) { return handle & slot_mask; }
constexpr uintptr_t handle_generation(uintptr_t handle) { return handle >> slot_bits; }

static_assert(pack_handle(5, 1) == (uintptr_t{1} << slot_bits) + 5);
static_assert(pack_handle(slot_mask, max_generation) != ~uintptr_t{0});
static_assert(handle_slot(pack_handle(7, 3)) == 7 && handle_generation(pack_handle(7, 3)) == 3);

// The records of the open handles.  The caller holds the lock that guards
// it; nothing here allocates but handle_insert.
template <class T> struct handle_table {
    struct slot {
        T *record = nullptr; // null: free or retired
        uintptr_t generation = 1;
    };
    std::vector<slot> slots;
    std::vector<uintptr_t> free_slots; // reused last in, first out
    uintptr_t last_generation = max_generation; // lower in tests, to reach the retirement
};

// A new handle for `record`; 0 when no slot is left.  Throws bad_alloc,
// leaving the table as it was.
template <class T> uintptr_t handle_insert(handle_table<T> &t, T *record)
{
    uintptr_t s;
    if (!t.free_slots.empty()) {
        s = t.free_slots.back();
        t.free_slots.pop_back();
    } else {
        if (t.slots.size() > slot_mask) return 0;
        // Room for every slot on the free list, so that a close never
        // allocates.
        t.free_slots.reserve(t.slots.size() + 1);
        t.slots.emplace_back();
        s = t.slots.size() - 1;
    }
    t.slots[s].record = record;
    return pack_handle(s, t.slots[s].generation);
}

// The record of an open handle, or null.
template <class T> T *handle_find(const handle_table<T> &t, uintptr_t handle)
{
    const uintptr_t s = handle_slot(handle);
    if (s >= t.slots.size()) return nullptr;
    const auto &slot = t.slots[s];
    return slot.generation == handle_generation(handle) ? slot.record : nullptr;
}

// Closes an open handle and returns its record, or null when it is not open.
template <class T> T *handle_erase(handle_table<T> &t, uintptr_t handle)
{
    T *const record = handle_find(t, handle);
    if (record == nullptr) return nullptr;
    auto &slot = t.slots[handle_slot(handle)];
    slot.record = nullptr;
    if (slot.generation < t.last_generation) {
        ++slot.generation;
        t.free_slots.push_back(handle_slot(handle)); // within the reserved room
    }
    return record;
}

} // namespace icv_host
