// Lifetimes of counted objects: heap objects are freed exactly once through
// the most derived destructor, everything else is never freed by a release.
#include "base/CLCException.h"
#include "base/SPtr.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace
{
// Counts destructor runs to show which objects a release frees. Counted objects are placed on the
// stack, in static storage, on the heap and inside another object, and SPtrs then take and drop
// references to them. The counter is shared by the tests, so each one that checks it sets it to 0
// first. The later tests cover exceptions, which are counted objects too and are held, thrown and
// caught through SPtr.
int g_destroyed = 0;

struct Counted : CLCReferenceCounter
{
    ~Counted() override { ++g_destroyed; }
};

struct Derived : Counted
{
    explicit Derived(int* flag) : m_flag(flag) {}
    // The flag lives outside the object because it is read after the object is gone.
    ~Derived() override { *m_flag = 1; }
    int* m_flag;
};

struct Holder : CLCReferenceCounter
{
    // Allocates another counted object while the holder's own block is
    // still waiting for its constructor.
    explicit Holder(SPtr<Counted> inner) : m_inner(std::move(inner)) {}
    // Lies inside the holder's heap block but was not allocated by itself, so it must not count as
    // a heap object. Freeing it alone would hand back an address that new never returned.
    Counted m_member;
    SPtr<Counted> m_inner;
};

Counted g_static;
} // namespace

TEST(CLCReferenceCounter, NonHeapObjectsAreNeverDeleted)
{
    g_destroyed = 0;
    Counted onStack;
    EXPECT_FALSE(onStack.IsFromHeap());
    EXPECT_FALSE(g_static.IsFromHeap());
    // The count falls to zero at the end of each round. The second round shows that the objects
    // can still be used after that.
    for (int round = 0; round < 2; ++round)
    {
        SPtr<Counted> a(&onStack);
        SPtr<Counted> b(&g_static);
        EXPECT_EQ(onStack.GetRefCount(), 1);
    }
    EXPECT_EQ(onStack.GetRefCount(), 0);
    // Checked while onStack is still in scope, so its own normal destruction has not been counted
    // yet.
    EXPECT_EQ(g_destroyed, 0);
}

TEST(CLCReferenceCounter, HeapObjectFreedOnceThroughMostDerived)
{
    int derivedGone = 0;
    g_destroyed = 0;
    {
        // Held through the base type, so derivedGone is set only if deletion goes through the
        // virtual destructor.
        SPtr<Counted> p(new Derived(&derivedGone));
        EXPECT_TRUE(p->IsFromHeap());
        SPtr<Counted> copy = p;
        SPtr<Counted>& same = copy;
        copy = same; // self-assignment keeps it alive
        EXPECT_EQ(p->GetRefCount(), 2);
        // copy still holds the object, so it is freed at the end of the block and not here.
        p = nullptr;
        EXPECT_EQ(derivedGone, 0);
    }
    EXPECT_EQ(derivedGone, 1);
    EXPECT_EQ(g_destroyed, 1);
}

TEST(CLCReferenceCounter, MembersAndNestedAllocationsAreClassifiedRight)
{
    g_destroyed = 0;
    {
        SPtr<Holder> h(new Holder(SPtr<Counted>(new Counted)));
        EXPECT_TRUE(h->IsFromHeap());
        EXPECT_FALSE(h->m_member.IsFromHeap());
        EXPECT_TRUE(h->m_inner->IsFromHeap());
        // A member's count reaching zero must not free it.
        SPtr<Counted> m(&h->m_member);
    }
    EXPECT_EQ(g_destroyed, 2); // the member and the inner object, once each
}

TEST(CLCReferenceCounter, NullHandling)
{
    EXPECT_EQ(CLCReferenceCounter::AddRef(nullptr), nullptr);
    CLCReferenceCounter::Release(nullptr);
    SPtr<Counted> empty(nullptr);
    EXPECT_FALSE(empty);
    EXPECT_DEATH({ (void)empty->GetRefCount(); }, "null SPtr");
}

TEST(CLCException, Texts)
{
    struct Case
    {
        const char* name;
        SPtr<CLCException> ex;
        std::string text;
    };
    // Code 13 has a built-in text, 99 falls back to a general one, and a text passed in replaces
    // both. For device code 9 the socket error picks the text: 10061 has an entry, 12345 does not.
    Case cases[] = {
        {"memory", SPtr<CLCException>(new CLCException(13, 1, "f.cpp")), "MEMORY ALLOCATION ERROR"},
        {"unknown code", SPtr<CLCException>(new CLCException(99, 1, "f.cpp")), "UNDEFINED ERROR"},
        {"given text", SPtr<CLCException>(new CLCException(13, 1, "f.cpp", 0, "own")), "own"},
        {"socket unknown", SPtr<CLCException>(new CLCDeviceException(9, 1, "f.cpp", 12345)),
         "Socket error : CANT CONNECT"},
        {"socket known", SPtr<CLCException>(new CLCDeviceException(9, 1, "f.cpp", 10061)),
         "Socket error : No connection could be made because the target machine actively refused it."},
        {"reading timeout", SPtr<CLCException>(new CLCDeviceException(4, 1, "f.cpp", 0)), "READING TIMEOUT, flags:0"},
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.ex->GetText(), c.text);
        EXPECT_EQ(c.ex->GetText(), c.text); // kept after the first call
    }
    EXPECT_STREQ(cases[0].ex->GetClassText(), "CCL Exception");
    EXPECT_STREQ(cases[3].ex->GetClassText(), "Device Exception");
    EXPECT_EQ(cases[3].ex->GetKind(), CLCException::KindDeviceException);
}

TEST(CLCException, SystemErrorIsTakenAtConstruction)
{
    errno = ENOENT;
    SPtr<CLCException> ex(new CLCDeviceException(27, 1, "f.cpp"));
    // Clearing errno proves that the code and the text below come from the value saved in the
    // constructor.
    errno = 0;
    EXPECT_EQ(ex->GetSystemError(), ENOENT);
    EXPECT_NE(std::string(ex->GetText()).find("No such file"), std::string::npos);
}

TEST(CLCException, ThrownAndCaughtAsSPtr)
{
    try
    {
        QB_THROW_DEVICE(7, 0);
    }
    catch (SPtr<CLCException>& e)
    {
        EXPECT_EQ(e->GetCode(), 7);
        EXPECT_STREQ(e->GetText(), "READING ERROR, flags:0");
        EXPECT_GT(e->GetLine(), 0);
    }
}
