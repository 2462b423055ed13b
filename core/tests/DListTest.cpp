#include "core/os/DList.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/os/GlobalLock.h"

namespace {

void* V(intptr_t v) {
    return reinterpret_cast<void*>(v);
}
intptr_t I(void* p) {
    return reinterpret_cast<intptr_t>(p);
}

enum class Op { Start, End, Fwd, Bwd, Get, Replace, Linkin, Linkout };

struct Step {
    Op op;
    intptr_t arg;       // data for Linkin / Replace
    intptr_t expected;  // status for moves and linkin, data (0 = null) for Get / Replace / Linkout
};

struct Case {
    const char* name;
    std::vector<intptr_t> initial;  // linked in one after another from an empty list
    std::vector<Step> steps;
    std::vector<intptr_t> order;  // the list from first to last afterwards
    intptr_t cursor;              // data under the cursor afterwards (0 = none)
};

// Walks the list with the callers' idiom and puts the cursor back where it was.
std::vector<intptr_t> forwardOrder(DList& list) {
    std::vector<intptr_t> out;
    if (list.start() != 0) return out;
    do out.push_back(I(list.get()));
    while (list.fwd() == 0);
    return out;
}

std::vector<intptr_t> backwardOrder(DList& list) {
    std::vector<intptr_t> out;
    if (list.end() != 0) return out;
    do out.push_back(I(list.get()));
    while (list.bwd() == 0);
    return {out.rbegin(), out.rend()};
}

const Case kCases[] = {
    {"empty list",
     {},
     {{Op::Start, 0, 60},
      {Op::End, 0, 60},
      {Op::Fwd, 0, 61},
      {Op::Bwd, 0, 61},
      {Op::Get, 0, 0},
      {Op::Replace, 9, 0},
      {Op::Linkout, 0, 0}},
     {},
     0},
    {"linkin into an empty list", {}, {{Op::Linkin, 1, 0}, {Op::Fwd, 0, 61}, {Op::Bwd, 0, 61}}, {1}, 1},
    {"linkin on the last node appends",
     {1, 2},
     {{Op::Linkin, 3, 0}, {Op::Fwd, 0, 61}, {Op::Get, 0, 3}},
     {1, 2, 3},
     3},
    {"linkin inserts after the cursor", {1, 3}, {{Op::Start, 0, 0}, {Op::Linkin, 2, 0}}, {1, 2, 3}, 2},
    {"linkout of the only node empties the list",
     {1},
     {{Op::Linkout, 0, 1}, {Op::Start, 0, 60}, {Op::Get, 0, 0}},
     {},
     0},
    {"linkout of the last of three moves to the new last", {1, 2, 3}, {{Op::Linkout, 0, 3}}, {1, 2}, 2},
    {"linkout of the first moves to the new first",
     {1, 2, 3},
     {{Op::Start, 0, 0}, {Op::Linkout, 0, 1}},
     {2, 3},
     2},
    {"linkout in the middle moves to the next",
     {1, 2, 3},
     {{Op::Start, 0, 0}, {Op::Fwd, 0, 0}, {Op::Linkout, 0, 2}},
     {1, 3},
     3},
    {"fwd does not wrap from the last node", {1, 2, 3}, {{Op::End, 0, 0}, {Op::Fwd, 0, 61}}, {1, 2, 3}, 3},
    {"bwd does not wrap from the first node", {1, 2, 3}, {{Op::Start, 0, 0}, {Op::Bwd, 0, 61}}, {1, 2, 3}, 1},
    {"replace swaps the cursor's data", {1, 2}, {{Op::Start, 0, 0}, {Op::Replace, 7, 1}}, {7, 2}, 7},
};

// Shown by the test runner in place of the case's bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class DListCursor : public ::testing::TestWithParam<Case> {};

TEST_P(DListCursor, FollowsTheCursorRules) {
    const Case& c = GetParam();
    DList list;
    for (intptr_t v : c.initial) ASSERT_EQ(list.linkin(V(v)), 0);
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step& s = c.steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        switch (s.op) {
            case Op::Start:
                EXPECT_EQ(list.start(), s.expected);
                break;
            case Op::End:
                EXPECT_EQ(list.end(), s.expected);
                break;
            case Op::Fwd:
                EXPECT_EQ(list.fwd(), s.expected);
                break;
            case Op::Bwd:
                EXPECT_EQ(list.bwd(), s.expected);
                break;
            case Op::Get:
                EXPECT_EQ(I(list.get()), s.expected);
                break;
            case Op::Replace:
                EXPECT_EQ(I(list.replace(V(s.arg))), s.expected);
                break;
            case Op::Linkin:
                EXPECT_EQ(list.linkin(V(s.arg)), s.expected);
                break;
            case Op::Linkout:
                EXPECT_EQ(I(list.linkout()), s.expected);
                break;
        }
    }
    EXPECT_EQ(I(list.get()), c.cursor);
    EXPECT_EQ(list.count(), static_cast<int32_t>(c.order.size()));
    EXPECT_EQ(forwardOrder(list), c.order);
    EXPECT_EQ(backwardOrder(list), c.order);  // the links agree both ways
}

INSTANTIATE_TEST_SUITE_P(Table, DListCursor, ::testing::ValuesIn(kCases), [](const auto& p) {
    std::string name = p.param.name;
    for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

struct Counted {
    static inline int alive = 0;
    Counted() { ++alive; }
    ~Counted() { --alive; }
};

TEST(DListOwnership, OwningListFreesItsDataButNotWhatWasTakenOut) {
    Counted* taken = nullptr;
    {
        DList list(1, DList::deleterFor<Counted>());
        for (int i = 0; i < 4; ++i) ASSERT_EQ(list.linkin(new Counted), 0);
        ASSERT_EQ(list.linkin(nullptr), 0);  // a null element is skipped, not freed
        ASSERT_EQ(Counted::alive, 4);
        list.start();
        taken = static_cast<Counted*>(list.linkout());
    }
    EXPECT_EQ(Counted::alive, 1);  // the three left in the list are gone, the one taken out lives
    delete taken;
    EXPECT_EQ(Counted::alive, 0);
}

TEST(DListOwnership, NonOwningListLeavesDataAlone) {
    Counted a, b;
    {
        DList list;
        list.linkin(&a);
        list.linkin(&b);
    }
    EXPECT_EQ(Counted::alive, 2);
}

TEST(GlobalLock, IsRecursiveSoAPostCanLinkUnderIt) {
    DList list;
    GlobalLockGuard outer;
    GlobalLockGuard inner;
    EXPECT_EQ(list.linkin(V(1)), 0);  // takes the lock a third time on the same thread
    EXPECT_EQ(I(list.linkout()), 1);
}

TEST(GlobalLock, SerialisesListChangesAcrossThreads) {
    DList list;
    constexpr int kThreads = 4, kEach = 2000;
    std::vector<std::thread> threads;
    // Each thread holds the global lock while it moves the cursor and links, as a queue post does.
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                GlobalLockGuard lock;
                list.end();
                ASSERT_EQ(list.linkin(V(i + 1)), 0);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(list.count(), kThreads * kEach);
    EXPECT_EQ(forwardOrder(list).size(), static_cast<size_t>(kThreads * kEach));
}

}  // namespace
