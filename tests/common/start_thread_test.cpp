// The helper threads' stacks: address space that a run under a memory limit cannot spare.
#include "common/start_thread.h"

#include <gtest/gtest.h>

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
TEST(StartThread, AHelperTakesASmallStackNotTheProcessDefault) {
    size_t helper = 0;
    pthread_t thread;
    ASSERT_TRUE(StartThread(&thread, MeasureOwnStack, &helper));
    pthread_join(thread, nullptr);
    size_t standard = 0;
    ASSERT_EQ(pthread_create(&thread, nullptr, MeasureOwnStack, &standard), 0);
    pthread_join(thread, nullptr);
    EXPECT_GT(helper, 0u);
    EXPECT_LT(helper, standard / 2) << "default " << standard;
}

}  // namespace
