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

#include <atomic>
#include <bit>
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

inline constexpr uintptr_t first_block = 64;
constexpr uintptr_t block_size(unsigned k) { return first_block << k; }

// The records of the open handles.  Inserting and erasing take the lock
// that guards the table; a look-up takes none: the slots live in blocks
// that never move and are never freed while the table lives (block k holds
// block_size(k) slots), every field a look-up reads is atomic, and a
// slot is published by `used` only once it is set up.  A look-up reads the
// record before the generation, and a close moves the generation on before
// a later open stores a new record there, so a closed handle never finds
// that record.  Nothing here allocates but handle_insert.
template <class T> struct handle_table {
    struct slot {
        std::atomic<T *> record{nullptr}; // null: free or retired
        std::atomic<uintptr_t> generation{1};
    };
    // Enough blocks for every slot a handle can name (static_assert below).
    static constexpr unsigned block_count = slot_bits - 5;
    std::atomic<slot *> blocks[block_count] = {};
    std::atomic<uintptr_t> used{0}; // slots handed out so far
    std::vector<uintptr_t> free_slots; // reused last in, first out
    uintptr_t last_generation = max_generation; // lower in tests, to reach the retirement

    handle_table() = default;
    handle_table(const handle_table &) = delete;
    handle_table &operator=(const handle_table &) = delete;
    ~handle_table()
    {
        for (std::atomic<slot *> &b : blocks)
            delete[] b.load(std::memory_order_relaxed);
    }
};

// Slot `s` is in block slot_block(s), which begins at slot block_start(k).
constexpr uintptr_t block_start(unsigned k) { return block_size(k) - first_block; }
constexpr unsigned slot_block(uintptr_t s) { return static_cast<unsigned>(std::bit_width(s / first_block + 1)) - 1; }
static_assert(slot_block(0) == 0 && slot_block(63) == 0 && slot_block(64) == 1 && slot_block(191) == 1 &&
              slot_block(192) == 2 && block_start(2) == 192);
static_assert(block_start(slot_bits - 5) > slot_mask, "the blocks hold every slot a handle names");

template <class T> [[gnu::always_inline]] inline typename handle_table<T>::slot &slot_at(const handle_table<T> &t, uintptr_t s)
{
    const unsigned k = slot_block(s);
    return t.blocks[k].load(std::memory_order_acquire)[s - block_start(k)];
}

// The slots handed out so far.
template <class T> uintptr_t handle_slots_used(const handle_table<T> &t)
{
    return t.used.load(std::memory_order_acquire);
}

// A new handle for `record`; 0 when no slot is left.  Throws bad_alloc,
// leaving the table as it was.
template <class T> uintptr_t handle_insert(handle_table<T> &t, T *record)
{
    uintptr_t s;
    if (!t.free_slots.empty()) {
        s = t.free_slots.back();
        t.free_slots.pop_back();
    } else {
        s = t.used.load(std::memory_order_relaxed);
        if (s > slot_mask) return 0;
        // Room for every slot on the free list, so that a close never
        // allocates.
        t.free_slots.reserve(s + 1);
        const unsigned k = slot_block(s);
        if (t.blocks[k].load(std::memory_order_relaxed) == nullptr)
            t.blocks[k].store(new typename handle_table<T>::slot[block_size(k)], std::memory_order_release);
        t.used.store(s + 1, std::memory_order_release);
    }
    slot_at(t, s).record.store(record, std::memory_order_release);
    return pack_handle(s, slot_at(t, s).generation.load(std::memory_order_relaxed));
}

// The record of an open handle, or null.
template <class T> [[gnu::always_inline]] inline T *handle_find(const handle_table<T> &t, uintptr_t handle)
{
    const uintptr_t s = handle_slot(handle);
    if (s >= t.used.load(std::memory_order_acquire)) return nullptr;
    const auto &slot = slot_at(t, s);
    T *const record = slot.record.load(std::memory_order_acquire);
    return slot.generation.load(std::memory_order_acquire) == handle_generation(handle) ? record : nullptr;
}

// Closes an open handle and returns its record, or null when it is not open.
template <class T> T *handle_erase(handle_table<T> &t, uintptr_t handle)
{
    T *const record = handle_find(t, handle);
    if (record == nullptr) return nullptr;
    auto &slot = slot_at(t, handle_slot(handle));
    slot.record.store(nullptr, std::memory_order_release);
    const uintptr_t g = slot.generation.load(std::memory_order_relaxed);
    if (g < t.last_generation) {
        slot.generation.store(g + 1, std::memory_order_release);
        t.free_slots.push_back(handle_slot(handle)); // within the reserved room
    }
    return record;
}

} // namespace icv_host
