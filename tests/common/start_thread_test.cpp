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

TEST(StartThread, AHelperTakesASmallStackNotTheProcessDefault) {
    size_t size = 0;
    pthread_t thread;
    ASSERT_TRUE(StartThread(&thread, MeasureOwnStack, &size));
    pthread_join(thread, nullptr);
    EXPECT_GT(size, 0u);
    EXPECT_LE(size, size_t{512} << 10);
}

}  // namespace
