// The board's own flash tools write inside the flash-write guard: a decided reboot holds them off.
#include "flash/tool_write.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "runtime/flash_guard.h"
#include "support/fake_seams.h"

namespace {

TEST(ToolWrite, RunsTheToolWhileNoRebootIsDecided) {
    FakeCalls calls;
    FakeProcesses processes(&calls);
    processes.onSystem = [](const std::string&) { return 3; };
    testing::internal::CaptureStdout();
    EXPECT_EQ(3, FLASH_RunToolWrite("flash_tool w /tmp/logo.gz"));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(FakeCalls{"system flash_tool w /tmp/logo.gz"}, calls);
}

// The reboot is decided in a child process of the test, so that the other tests keep their guard.
TEST(ToolWriteDeathTest, ADecidedRebootHoldsTheToolOff) {
    EXPECT_EXIT(
        {
            FakeCalls calls;
            FakeProcesses processes(&calls);
            UPDATE_DecideReboot();
            const int iRet = FLASH_RunToolWrite("loadtools /tmp/manuinfo ManuInfo");
            exit(iRet == -1 && calls.empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// While the tool runs, a reboot decided on another thread waits for it.
TEST(ToolWriteDeathTest, TheRebootWaitsForTheToolUnderWay) {
    EXPECT_EXIT(
        {
            FakeCalls calls;
            FakeProcesses processes(&calls);
            std::atomic<bool> bRebootReturned{false};
            std::thread reboot;
            bool bWaited = false;
            processes.onSystem = [&](const std::string&) {
                reboot = std::thread([&bRebootReturned] {
                    UPDATE_DecideReboot();
                    bRebootReturned = true;
                });
                while (UPDATE_IsRebootDecided() == 0) {
                    std::this_thread::yield();
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                bWaited = !bRebootReturned;
                return 0;
            };
            testing::internal::CaptureStdout();
            const int iRet = FLASH_RunToolWrite("flash_tool w /tmp/res.tar.gz");
            reboot.join();
            testing::internal::GetCapturedStdout();
            exit(iRet == 0 && bWaited && bRebootReturned ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
