// A registry store that is not in order reaches the error log once, through the hook the core gives the
// registry, and the file is left as it was.
#include "core/log/RegistryFaultLog.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/log/ErrorLog.h"
#include "core/tests/LogTestSupport.h"
#include "platform/base/WinError.h"
#include "platform/registry/Registry.h"

namespace {

// Holds one captured event: its ids, plus its first two data blocks as text, the store path and
// the offending line.
struct LoggedEvent {
    uint32_t eventId, major, minor;
    std::string path, line;
};

// A block with null data becomes an empty string instead of being built from a null pointer.
std::string block(const ErrorEvent::Block& b) {
    return b.data ? std::string(static_cast<const char*>(b.data), b.length) : std::string();
}

TEST(RegistryFaultLog, ACorruptStoreIsLoggedAndSaidOnceAndLeftUntouched) {
    logtest::ScratchHome home;
    const std::filesystem::path store = home.home() / "registry.dat";
    const std::string text = "VESK REGISTRY 1\n[HKEY_LOCAL_MACHINE\\Software]\n\"Ioaddr\"=220 2A0\n";
    logtest::writeFile(store, text);
    plat::regSetStorePath(store);
    LogRegistryStoreFaults();

    std::mutex lock;
    std::vector<LoggedEvent> events;
    // The previous observer is kept so it can be restored once the reads are done.
    const ErrorEventObserver previous = clSetErrorEventObserver([&](const ErrorEvent& e) {
        std::lock_guard guard(lock);
        events.push_back({e.eventId, e.major, e.minor, block(e.data[0]), block(e.data[1])});
    });
    testing::internal::CaptureStderr();
    // Six failed calls across three rounds must still produce only one event and one message on
    // stderr.
    for (int round = 0; round < 3; ++round) {
        plat::Handle key = plat::kNullHandle;
        EXPECT_EQ(plat::regOpenKey(plat::HKEY_LOCAL_MACHINE, "Software", key), plat::ERROR_REGISTRY_CORRUPT);
        EXPECT_EQ(plat::regCreateKey(plat::HKEY_LOCAL_MACHINE, "Other", key), plat::ERROR_REGISTRY_CORRUPT);
    }
    const std::string said = testing::internal::GetCapturedStderr();
    clSetErrorEventObserver(previous);
    plat::regSetStorePath({});

    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].eventId, kEventRegistryStoreFault);
    EXPECT_EQ(events[0].major, plat::ERROR_REGISTRY_CORRUPT);
    // The minor value is the number of the line that failed to parse.
    EXPECT_EQ(events[0].minor, 3u);
    EXPECT_EQ(events[0].path, store.string());
    EXPECT_EQ(events[0].line, "\"Ioaddr\"=220 2A0");
    EXPECT_EQ(said,
              std::string(program_invocation_short_name) + ": registry store " + store.string() +
                  ", line 3: \"\\\"Ioaddr\\\"=220 2A0\" does not parse; its settings are not read and the "
                  "file is left as it is\n");
    // The store file's bytes are unchanged after all the failed opens and creates.
    EXPECT_EQ(logtest::readFile(store), text);
}

}  // namespace
