// The beep on a recording tone output and the manual clock: the tone asked for, the caller held for the
// duration also when nothing sounds, frequencies out of range refused at once, and a Tone that sounds
// for its lifetime.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/Beep.h"
#include "platform/testsupport/ManualClock.h"
#include "platform/testsupport/RecordingTones.h"

namespace {

using namespace std::chrono_literals;

using plat::RecordingTones;

// Beep keeps the caller for its duration on the clock, whether the console sounds it or not.
TEST(Beep, HoldsTheCallerForItsDurationOnTheClockWithOrWithoutASpeaker) {
    for (const bool sounds : {true, false}) {
        plat::ScopedManualClock clock;
        RecordingTones tones(sounds);
        std::atomic<long> beeper{0};
        auto beep = std::async(std::launch::async, [&beeper] {
            beeper = ::gettid();
            return plat::Beep(200, 1000);
        });
        // Stepped only once the beep waits on the clock: a step before its wait began would not count.
        for (auto end = std::chrono::steady_clock::now() + 10s;
             !(beeper != 0 && plat::asleepOnManualClock(beeper)) && std::chrono::steady_clock::now() < end;)
            std::this_thread::sleep_for(1ms);
        ASSERT_EQ(tones.beeps(), (std::vector<std::pair<uint32_t, uint32_t>>{{5965, 1000}})) << sounds;
        clock->advance(999);
        EXPECT_EQ(beep.wait_for(50ms), std::future_status::timeout) << "returned before its second";
        clock->advance(1);
        ASSERT_EQ(beep.wait_for(10s), std::future_status::ready);
        EXPECT_TRUE(beep.get());
    }
}

TEST(Beep, FrequenciesOutsideTheSpeakersRangeAreRefusedAtOnce) {
    plat::ScopedManualClock clock;  // never stepped: a wait would hang the test
    RecordingTones tones(true);
    struct Row {
        uint32_t frequency;
        bool taken;
    };
    for (const Row row : {Row{36, false}, Row{32768, false}, Row{0, false}}) {
        EXPECT_EQ(plat::Beep(row.frequency, 500), row.taken) << row.frequency;
    }
    EXPECT_TRUE(plat::Beep(37, 0));
    EXPECT_TRUE(plat::Beep(32767, 0));
    EXPECT_TRUE(tones.beeps().empty()) << "no tone for a refused frequency or no duration";
}

TEST(Tone, SoundsFromItsMakingToItsEnd) {
    RecordingTones tones(true);
    {
        plat::Tone tone(440);
        EXPECT_TRUE(tone.sounding());
        EXPECT_EQ(tones.sounds(), (std::vector<uint32_t>{2711}));
    }
    EXPECT_EQ(tones.sounds(), (std::vector<uint32_t>{2711, 0}));

    RecordingTones quiet(false);
    {
        plat::Tone tone(440);
        EXPECT_FALSE(tone.sounding());
        plat::Tone refused(20);
        EXPECT_FALSE(refused.sounding());
    }
    EXPECT_EQ(quiet.sounds(), (std::vector<uint32_t>{2711})) << "nothing to end when nothing sounded";
}

}  // namespace
