// The set of identities that the record of this run's copies is made of,
// on both platforms: it grows past many doublings and keeps every
// identity, it is empty again once emptied (as at a run's start), and once
// it could not grow it answers "maybe" for every identity. The set's own
// code is compiled here, in a namespace of its own, with an allocation
// that can be made to fail, so that memory runs out for the set alone.
#include <gtest/gtest.h>

#include <stdlib.h>


static bool refuseMemory;

static void *RefusableCalloc(size_t count, size_t size)
{
    return refuseMemory ? nullptr : calloc(count, size);
}

#define calloc RefusableCalloc
namespace refusable {
#include "../common/identity_set.cpp"
}
#undef calloc

using namespace refusable;

static Identity Nth(unsigned long long i)
{
    // Neighbouring inode numbers on one device, as a run's copies get them.
    return Identity{ 0x0803, 5000000 + i };
}

TEST(IdentitySet, KeepsEveryIdentityPastManyDoublings)
{
    IdentitySet set = {};
    const unsigned long long count = 240000; // half of it added: from 1,024 slots, eight doublings
    for (unsigned long long i = 0; i < count; i += 2)
        AddIdentity(&set, Nth(i));
    AddIdentity(&set, Identity{ 0, 0 });
    EXPECT_FALSE(set.incomplete);
    for (unsigned long long i = 0; i < count; i++)
        ASSERT_EQ(HoldsIdentity(&set, Nth(i)), i % 2 == 0) << i;
    // The identity that marks a free slot is held too, and another device's
    // identity with a held number is not.
    EXPECT_TRUE(HoldsIdentity(&set, Identity{ 0, 0 }));
    EXPECT_FALSE(HoldsIdentity(&set, Identity{ 0x0804, 5000000 }));
    EXPECT_GE(set.slotCount, 1024u << 8);
    EmptyIdentitySet(&set);
    EXPECT_FALSE(HoldsIdentity(&set, Nth(0)));
    EXPECT_FALSE(HoldsIdentity(&set, Identity{ 0, 0 }));
}

TEST(IdentitySet, CouldNotGrowAnswersMaybeForEveryIdentity)
{
    IdentitySet set = {};
    unsigned long long added = 0;
    for (; added < 896; added++) // the first table's seven eighths
        AddIdentity(&set, Nth(added));
    ASSERT_FALSE(set.incomplete);
    refuseMemory = true;
    AddIdentity(&set, Nth(added));
    refuseMemory = false;
    ASSERT_TRUE(set.incomplete) << "the set grew without asking for memory";
    // What it holds it still holds; what it could not add, and anything
    // else, may be held.
    EXPECT_TRUE(HoldsIdentity(&set, Nth(0)));
    EXPECT_FALSE(HoldsIdentity(&set, Nth(added)));
    for (Identity other : { Nth(added), Nth(added + 1), Identity{ 7, 7 } })
        EXPECT_TRUE(MayHoldIdentity(&set, other));
    // A new run starts whole again.
    EmptyIdentitySet(&set);
    EXPECT_FALSE(MayHoldIdentity(&set, Nth(added)));
}
