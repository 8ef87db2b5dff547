// Waiting for the refill on the virtual wave device: done after two polls that
// start after the wait, not before, and a clear no when nobody polls.
#include "platform/virtual/wave_out_virtual.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

TEST(VirtualWaveDevice, RefillWaitEndsAfterTwoFreshPollsOrSaysNobodyPolls)
{
    WaveDevice* device = wave_open_device(44100);
    ASSERT_NE(device, nullptr);
    EXPECT_FALSE(wave_virtual_wait_for_refill(nullptr, 10));
    // Polls from before the wait do not count.
    wave_get_position(device);
    wave_get_position(device);
    EXPECT_FALSE(wave_virtual_wait_for_refill(device, 20));

    std::atomic<bool> stop{false};
    std::thread poller([&] {
        while (!stop) {
            wave_get_position(device);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const uint64_t before = wave_virtual_poll_count(device);
    EXPECT_TRUE(wave_virtual_wait_for_refill(device, 30000));
    EXPECT_GE(wave_virtual_poll_count(device), before + 2);
    stop = true;
    poller.join();
    wave_close_device(device);
}

}  // namespace
