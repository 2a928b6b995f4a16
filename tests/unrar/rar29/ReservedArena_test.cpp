/*
 * Checks that reserve and commit round to whole commit steps, and that a moved or reserved-again
 * arena stays usable. Each test commits a range before writing to it.
 */
#include "unrar/rar29/ReservedArena.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>

namespace {

using unrar::rar29::ReservedArena;

constexpr size_t step = ReservedArena::commitStep;

TEST(ReservedArena, reserves_whole_steps_and_commits_rounded_out_within_them)
{
    ReservedArena arena;
    arena.reserve(3 * step + 100);
    ASSERT_NE(arena.data(), nullptr);
    EXPECT_EQ(arena.size(), 4 * step);
    EXPECT_EQ(arena.commit(1, 2), std::make_pair(size_t(0), step));
    // The start rounds down and the end up: bytes step + 5 to 2 * step + 1 touch the second and
    // third steps, so the range is step to 3 * step. With the commits around it, all four steps
    // are covered, which the memset below needs.
    EXPECT_EQ(arena.commit(step + 5, 2 * step + 1), std::make_pair(step, 3 * step));
    EXPECT_EQ(arena.commit(4 * step - 1, 4 * step), std::make_pair(3 * step, 4 * step));
    // Every committed byte takes writes and keeps them.
    std::memset(arena.data(), 0x5A, arena.size());
    EXPECT_EQ(arena.data()[arena.size() - 1], 0x5A);
}

TEST(ReservedArena, moves_its_reserve_and_a_new_reserve_replaces_the_old)
{
    ReservedArena first;
    first.reserve(step);
    first.commit(0, step);
    first.data()[0] = 7;
    ReservedArena second(std::move(first));
    EXPECT_EQ(second.data()[0], 7);
    second.reserve(2 * step);
    EXPECT_EQ(second.size(), 2 * step);
    second.commit(0, 1);
    second.data()[0] = 1; // usable again after the new reserve
    second.release();
    EXPECT_EQ(second.data(), nullptr);
    EXPECT_EQ(second.size(), 0u);
}

} // namespace
