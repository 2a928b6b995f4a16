// A derivation asked for while a DerivationWait lives runs aside: the same keys come out, and the
// asking thread calls the hook meanwhile, itself, never the deriving thread.
#include "unrar/crypto/DerivationWait.h"
#include "unrar/crypto/Rar5Key.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <stdexcept>
#include <thread>

namespace {

using namespace unrar::crypto;

const std::array<uint8_t, rar5SaltSize> salt{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// 2^20 iterations take a fifth of a second here: long enough for the hook to come round.
constexpr unsigned slowCount = 20;

TEST(DerivationWaitTest, the_asking_thread_calls_the_hook_while_the_same_keys_are_derived)
{
    const Rar5Keys plain = *deriveRar5Keys("password", salt, slowCount);
    const std::thread::id asking = std::this_thread::get_id();
    int calls = 0;
    bool otherThread = false;
    std::optional<Rar5Keys> aside;
    {
        DerivationWait wait([&] {
            ++calls;
            otherThread = otherThread || std::this_thread::get_id() != asking;
        });
        aside = deriveRar5Keys("password", salt, slowCount);
    }
    ASSERT_TRUE(aside);
    EXPECT_EQ(aside->aesKey, plain.aesKey);
    EXPECT_EQ(aside->hashKey, plain.hashKey);
    EXPECT_EQ(aside->passwordCheck, plain.passwordCheck);
    EXPECT_GT(calls, 0);
    EXPECT_FALSE(otherThread);

    // Once the wait is gone, nothing calls the hook.
    const int before = calls;
    deriveRar5Keys("password", salt, slowCount);
    EXPECT_EQ(calls, before);
}

TEST(DerivationWaitTest, a_hook_that_throws_ends_the_wait_with_its_exception)
{
    DerivationWait wait([] { throw std::runtime_error("the caller gave up"); });
    EXPECT_THROW(deriveRar5Keys("password", salt, slowCount), std::runtime_error);
    // The wait is usable afterwards: a quick derivation needs no hook.
    EXPECT_TRUE(deriveRar5Keys("password", salt, 4));
}

} // namespace
