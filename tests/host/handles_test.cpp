// The host's handle values (host/handles.hpp): a closed handle is never
// found again, however its slot is used after it, and no value is given
// out twice, also when a slot's generations run out.
#include <stdint.h>

#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "host/handles.hpp"

namespace {

using icv_host::handle_erase;
using icv_host::handle_find;
using icv_host::handle_insert;
using table = icv_host::handle_table<int>;

TEST(Handles, NeverNullNorTheFailureValue)
{
    table t;
    int r = 0;
    const uintptr_t h = handle_insert(t, &r);
    EXPECT_NE(h, 0u);
    EXPECT_EQ(handle_find(t, h), &r);
    for (const uintptr_t bad : {uintptr_t{0}, ~uintptr_t{0}, icv_host::handle_slot(h),
                                icv_host::pack_handle(icv_host::handle_slot(h) + 1, 1),
                                icv_host::pack_handle(icv_host::handle_slot(h), 2)})
        EXPECT_EQ(handle_find(t, bad), nullptr) << std::hex << bad;
    EXPECT_EQ(handle_erase(t, ~uintptr_t{0}), nullptr);
    EXPECT_EQ(handle_find(t, h), &r);
}

// Closes and opens reuse the last slot freed, each time with a new value;
// every value closed stays unknown to find and to a second close.
TEST(Handles, AReusedSlotGetsANewValue)
{
    table t;
    int a = 1, b = 2;
    const uintptr_t keep = handle_insert(t, &a);
    std::vector<uintptr_t> closed;
    uintptr_t h = handle_insert(t, &b);
    for (int round = 0; round < 100; ++round) {
        ASSERT_EQ(handle_erase(t, h), &b);
        closed.push_back(h);
        h = handle_insert(t, &b);
        EXPECT_EQ(icv_host::handle_slot(h), icv_host::handle_slot(closed.back()));
        for (const uintptr_t c : closed) {
            ASSERT_NE(c, h);
            EXPECT_EQ(handle_find(t, c), nullptr);
            EXPECT_EQ(handle_erase(t, c), nullptr);
        }
        EXPECT_EQ(handle_find(t, h), &b);
        EXPECT_EQ(handle_find(t, keep), &a);
    }
    EXPECT_EQ(icv_host::handle_slots_used(t), 2u);
}

// A slot whose last generation is closed is retired: a new slot takes the
// next open, and every value of the retired one stays unknown.
TEST(Handles, ASlotOutOfGenerationsIsRetired)
{
    table t;
    t.last_generation = 3;
    int r = 0;
    std::set<uintptr_t> given;
    std::vector<uintptr_t> order;
    for (int round = 0; round < 7; ++round) {
        const uintptr_t h = handle_insert(t, &r);
        EXPECT_TRUE(given.insert(h).second) << "value given twice: " << std::hex << h;
        order.push_back(h);
        ASSERT_EQ(handle_erase(t, h), &r);
    }
    // Slot 0 for generations 1-3, slot 1 for 1-3, then slot 2.
    const uintptr_t want[] = {icv_host::pack_handle(0, 1), icv_host::pack_handle(0, 2), icv_host::pack_handle(0, 3),
                              icv_host::pack_handle(1, 1), icv_host::pack_handle(1, 2), icv_host::pack_handle(1, 3),
                              icv_host::pack_handle(2, 1)};
    EXPECT_EQ(order, std::vector<uintptr_t>(std::begin(want), std::end(want)));
    for (const uintptr_t h : given)
        EXPECT_EQ(handle_find(t, h), nullptr);
}

} // namespace
