// The worker that syncs the temporary file while the commands are written: every ask is followed
// by a sync, a failure of any of them is kept until the end, and without a thread nothing syncs.
#include "applier/background_sync.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "support/host_faults.h"
#include "support/test_support.h"

using namespace delta;

namespace {

struct BackgroundSyncTest : testing::Test {
    ScratchDir dir;
    FILE* stream = fopen(dir.Path("file").c_str(), "wb");
    void SetUp() override {
        ASSERT_NE(stream, nullptr);
        ClearHostFault();
    }
    void TearDown() override {
        ClearHostFault();
        fclose(stream);
    }
};

// The worker runs on its own time; this waits for it to have made `count` syncs in all.
bool SyncsReach(uint32_t count) {
    for (int i = 0; i < 5000; i++) {
        if (HostCallCount(HostCall::FileSyncData) >= count)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST_F(BackgroundSyncTest, EveryAskIsFollowedByASync) {
    BackgroundSync sync;
    PrepareBackgroundSync(&sync, stream, true);
    fputs("some data", stream);
    fflush(stream);
    AskForSync(&sync);
    AskForSync(&sync);
    // However the asks fell, the last one is followed by a sync before the worker stops.
    EXPECT_EQ(FinishBackgroundSync(&sync), 0);
    EXPECT_GE(HostCallCount(HostCall::FileSyncData), 1u);
    EXPECT_EQ(FinishBackgroundSync(&sync), 0);
}

TEST_F(BackgroundSyncTest, TheFirstFailureIsKeptThroughLaterSyncs) {
    PlanHostFault(HostCall::FileSyncData, 1, EIO);
    BackgroundSync sync;
    PrepareBackgroundSync(&sync, stream, true);
    AskForSync(&sync);
    ASSERT_TRUE(SyncsReach(1));
    AskForSync(&sync);
    ASSERT_TRUE(SyncsReach(2));
    EXPECT_EQ(FinishBackgroundSync(&sync), EIO);
    EXPECT_EQ(FinishBackgroundSync(&sync), EIO);
}

TEST_F(BackgroundSyncTest, WithoutAThreadOrAnAskNothingSyncs) {
    BackgroundSync sync;
    PrepareBackgroundSync(&sync, stream, false);
    AskForSync(&sync);
    EXPECT_EQ(FinishBackgroundSync(&sync), 0);
    PrepareBackgroundSync(&sync, stream, true);
    EXPECT_EQ(FinishBackgroundSync(&sync), 0);
    AskForSync(&sync);  // too late: a finished sync starts no worker
    EXPECT_EQ(FinishBackgroundSync(&sync), 0);
    BackgroundSync zeroed = {};
    EXPECT_EQ(FinishBackgroundSync(&zeroed), 0);
    EXPECT_EQ(HostCallCount(HostCall::FileSyncData), 0u);
}

}  // namespace
