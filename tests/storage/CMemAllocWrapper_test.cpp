// Allocation wrappers: the limit and failure reports.
#include "storage/CMemAllocWrapper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Collects the texts the allocation wrappers report, so that the tests can compare the exact
// wording and count.
class Collector : public CMemAllocWrapperCallback
{
public:
    void OnMemAllocError(const char* text) override { texts.emplace_back(text); }
    std::vector<std::string> texts;
};
} // namespace

TEST(CMemAllocWrapper, AboveTheLimitIsReportedAndStillAllocated)
{
    Collector collector;
    CVAMemAllocWrapper va(&collector);
    CMallocMemAllocWrapper heap(&collector);
    void* p = va.Alloc(60000000, "loop.cpp", 12);
    ASSERT_NE(p, nullptr);
    // Writes the last byte to show that the block has its full size although it was reported.
    static_cast<char*>(p)[59999999] = 1;
    va.Free(p, 60000000);
    // Without a source name the description goes straight to the number. The 1000 bytes further
    // down stay under the limit and add no report.
    void* q = heap.Alloc(50000001, nullptr, 7);
    ASSERT_NE(q, nullptr);
    heap.Free(q, 50000001);
    void* r = heap.Alloc(1000, "x.cpp", 1);
    heap.Free(r, 1000);
    EXPECT_EQ(collector.texts,
              (std::vector<std::string>{
                  "Memory allocation error! size=60000000, description='VirtualAlloc(limit_exceeded),loop.cpp,12'",
                  "Memory allocation error! size=50000001, description='malloc(limit_exceeded),7'"}));
}

TEST(CMemAllocWrapper, RefusedAllocationGivesNullAndAReport)
{
    Collector collector;
    CVAMemAllocWrapper va(&collector);
    // A limit of 0 switches the check off: the report below lacks "limit_exceeded", so it comes
    // from the failed allocation of 2^62 bytes alone.
    va.SetLimit(0);
    EXPECT_EQ(va.Alloc(static_cast<size_t>(1) << 62, "big.cpp", 3), nullptr);
    ASSERT_EQ(collector.texts.size(), 1u);
    EXPECT_EQ(collector.texts[0], "Memory allocation error! size=4611686018427387904, description='VirtualAlloc,big.cpp,3'");
    CMemAllocWrapperBase plain(nullptr);
    plain.ReportError("no callback", 1); // nothing to call, nothing happens
}
