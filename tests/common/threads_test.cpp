// The helper threads' stacks: address space that a run under a memory limit cannot spare.
#include <gtest/gtest.h>

#include "applier/applier_threads.h"
#include "maker/maker_threads.h"

using namespace delta;

namespace {

void* MeasureOwnStack(void* size) {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        pthread_attr_getstacksize(&attributes, static_cast<size_t*>(size));
        pthread_attr_destroy(&attributes);
    }
    return nullptr;
}

// Measured against a thread of default attributes, since sanitizers add their own room to both.
TEST(HelperThreads, EachProgramsHelpersTakeASmallStackNotTheProcessDefault) {
    size_t maker = 0;
    size_t applier = 0;
    Thread thread;
    // The smaller first: the C library may hand a later thread a larger stack it kept for reuse.
    ASSERT_TRUE(StartApplierHelper(ApplierHelper::Inflating, &thread, MeasureOwnStack, &applier));
    JoinThread(&thread);
    ASSERT_TRUE(StartMakerHelper(MakerHelper::Compression, &thread, MeasureOwnStack, &maker));
    JoinThread(&thread);
    size_t standard = 0;
    pthread_t plain;
    ASSERT_EQ(pthread_create(&plain, nullptr, MeasureOwnStack, &standard), 0);
    pthread_join(plain, nullptr);
    EXPECT_GT(applier, 0u);
    EXPECT_LT(maker, standard / 2) << "default " << standard;
    // A sanitizer gives every thread a stack of its own least size, which may be above both.
    EXPECT_LE(applier, maker) << "deltaply's helpers take no more than deltagen's";
}

}  // namespace
