/*
 * Tests the by-class factories for adapters, PDEVs and VDEVs, the ClassRegistry template's
 * capacity and concurrent lookups, and the class-name and address tables. The namespace-scope
 * ObjectSupport objects register their factories during static initialisation, in declaration
 * order, before any test runs. Those registrations, and the address flags a PDEV registration
 * sets, last as long as the process. Each check goes by the integer result codes the lookups
 * return and by what is left in the caller's output pointer.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "core/resources/ClassRegistry.h"
#include "core/resources/ClassTables.h"
#include "core/resources/ObjectSupport.h"
#include "core/tests/EventRecorder.h"

namespace {

// Keeps slot and key so a test can see that MakeAdapterByClass passed its arguments through
// unchanged; the base gets the key cast to short, and the overrides do nothing and return 0.
struct TestAdapter : ADAPTER {
    TestAdapter(int s, unsigned short k) : ADAPTER(s, static_cast<short>(k), "TESTADPT"), slot(s), key(k) {}
    int CloseDD() override { return 0; }
    int OpenDD() override { return 0; }
    int Run(int, int) override { return 0; }
    int RequestBuffer() override { return 0; }
    int SendFrame(const unsigned char*, int) override { return 0; }
    int slot;
    unsigned short key;
};

// The tag records which factory made the object, since the base PDEV is given the same name by
// every factory here.
struct TestPdev : PDEV {
    TestPdev(const DeviceID& i, int t) : PDEV(i, "TESTPDEV"), id(i), tag(t) {}
    DeviceID id;
    int tag;
};

// The tag tells apart the two factories registered under kTwiceVdevClass.
struct TestVdev : VDEV {
    TestVdev(const DeviceID& i, int h, int t) : id(i), handle(h), tag(t) {}
    DeviceID id;
    int handle;
    int tag;
};

// Class ids no library of the system uses; the registries live as long as the process.
constexpr unsigned short kAdapterClass = 61001;
constexpr unsigned short kNullAdapterClass = 61002;
constexpr unsigned short kPdevClass = 61003;
constexpr unsigned short kNullPdevClass = 61004;
constexpr unsigned short kVdevClass = 61005;
constexpr unsigned short kNullVdevClass = 61006;
constexpr unsigned short kTwiceVdevClass = 61007;
constexpr unsigned short kAddressPdevClass = 61008;
// Never registered, so every Make call with it takes the unknown-class path.
constexpr unsigned short kUnknownClass = 61099;

// Registered during static initialisation, so the factory is found by the first test that asks for
// it.
const ObjectSupport registerAdapter(kAdapterClass, [](int slot, unsigned short key) -> ADAPTER* {
    return new TestAdapter(slot, key);
});
// Factories that return null make the Make functions answer 305 and leave the output pointer null.
const ObjectSupport registerNullAdapter(kNullAdapterClass,
                                        [](int, unsigned short) -> ADAPTER* { return nullptr; });
const ObjectSupport registerPdev(kPdevClass, [](const DeviceID& id) -> PDEV* { return new TestPdev(id, 1); });
const ObjectSupport registerNullPdev(kNullPdevClass, [](const DeviceID&) -> PDEV* { return nullptr; });
const ObjectSupport registerVdev(kVdevClass, [](const DeviceID& id, int handle) -> VDEV* {
    return new TestVdev(id, handle, 1);
});
const ObjectSupport registerNullVdev(kNullVdevClass, [](const DeviceID&, int) -> VDEV* { return nullptr; });
// Two factories share one class id; since they are defined in this order, registerTwiceFirst is
// registered first, and FirstRegistrationOfAClassWins expects its tag 1.
const ObjectSupport registerTwiceFirst(kTwiceVdevClass, [](const DeviceID& id, int handle) -> VDEV* {
    return new TestVdev(id, handle, 1);
});
const ObjectSupport registerTwiceSecond(kTwiceVdevClass, [](const DeviceID& id, int handle) -> VDEV* {
    return new TestVdev(id, handle, 2);
});

constexpr DeviceID kDevice{2, 0x11, 0x20};

TEST(ObjectSupport, MakesObjectsByClassIdOrAnswersPerRegistry) {
    // Unknown classes leave the output as it was.
    auto keptAdapter = std::make_unique<TestAdapter>(9, 9);
    ADAPTER* const keptAdapterPointer = keptAdapter.get();
    std::unique_ptr<ADAPTER> adapter = std::move(keptAdapter);
    // An unknown adapter class answers 327, where unknown PDEV and VDEV classes answer -1; in all
    // three cases the output keeps the object it already held.
    EXPECT_EQ(MakeAdapterByClass(kUnknownClass, 1, 2, adapter), 327);
    EXPECT_EQ(adapter.get(), keptAdapterPointer);

    std::unique_ptr<PDEV> pdev = std::make_unique<TestPdev>(kDevice, 9);
    PDEV* const keptPdev = pdev.get();
    EXPECT_EQ(MakePdevByClass(kUnknownClass, kDevice, pdev), -1);
    EXPECT_EQ(pdev.get(), keptPdev);

    // Starts empty, so the check after the call shows that an unknown class puts nothing into it.
    std::unique_ptr<VDEV> vdev;
    EXPECT_EQ(MakeVdevByClass(kUnknownClass, kDevice, 3, vdev), -1);
    EXPECT_EQ(vdev, nullptr);

    // A factory without memory.
    EXPECT_EQ(MakeAdapterByClass(kNullAdapterClass, 1, 2, adapter), 305);
    EXPECT_EQ(MakePdevByClass(kNullPdevClass, kDevice, pdev), 305);
    EXPECT_EQ(MakeVdevByClass(kNullVdevClass, kDevice, 3, vdev), 305);
    // After a factory returns null, the adapter and PDEV outputs no longer hold the objects kept
    // from the unknown-class calls.
    EXPECT_EQ(adapter, nullptr);
    EXPECT_EQ(pdev, nullptr);

    // The arguments reach the factories.
    ASSERT_EQ(MakeAdapterByClass(kAdapterClass, 4, 0xEECF, adapter), 0);
    // The dynamic_cast shows the object came from this file's factory, not from some other
    // registration.
    auto* a = dynamic_cast<TestAdapter*>(adapter.get());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->slot, 4);
    // 0xEECF reaches the factory whole in the unsigned short key field, even though the base is
    // given it as short.
    EXPECT_EQ(a->key, 0xEECF);

    ASSERT_EQ(MakePdevByClass(kPdevClass, kDevice, pdev), 0);
    auto* p = dynamic_cast<TestPdev*>(pdev.get());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->id, kDevice);

    ASSERT_EQ(MakeVdevByClass(kVdevClass, kDevice, 7, vdev), 0);
    auto* v = dynamic_cast<TestVdev*>(vdev.get());
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->id, kDevice);
    EXPECT_EQ(v->handle, 7);
}

TEST(ObjectSupport, FirstRegistrationOfAClassWins) {
    std::unique_ptr<VDEV> vdev;
    ASSERT_EQ(MakeVdevByClass(kTwiceVdevClass, kDevice, 1, vdev), 0);
    // A dynamic_cast to a reference throws std::bad_cast if the object is not a TestVdev, which
    // fails the test.
    EXPECT_EQ(dynamic_cast<TestVdev&>(*vdev).tag, 1);
}

TEST(ObjectSupport, PdevRegistrationMarksItsAddresses) {
    // The flags live as long as the process: a repeated run finds them set.
    static bool firstRun = true;
    // std::exchange gives true only the first time this test runs in the process (for example
    // under repeated runs), since the flags the registration below sets are never cleared.
    if (std::exchange(firstRun, false)) {
        ASSERT_EQ(CheckAddressRegistered(0x4A), 307);
        ASSERT_EQ(CheckAddressRegistered(0x4B), 307);
    }
    EventRecorder recorder;
    // The table has 128 rows, 0x00 to 0x7F, so 0x90 cannot be marked and is reported as an event
    // instead.
    constexpr uint8_t kAddresses[] = {0x4A, 0x4B, 0x90};  // 0x90 lies outside the address table
    // Giving an address list as the third argument marks each in-table address as registered when
    // the object is constructed.
    ObjectSupport registration(
        kAddressPdevClass, [](const DeviceID& id) -> PDEV* { return new TestPdev(id, 3); }, kAddresses);
    EXPECT_EQ(CheckAddressRegistered(0x4A), 0);
    EXPECT_EQ(CheckAddressRegistered(0x4B), 0);
    EXPECT_FALSE(IsAddressRegistered(0x90));
    std::unique_ptr<PDEV> pdev;
    EXPECT_EQ(MakePdevByClass(kAddressPdevClass, DeviceID{1, 0x11, 0x4A}, pdev), 0);

    std::vector<RecordedEvent> events = recorder.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].eventId, kEventHighAddressListed);
    // The minor word carries the class id above the address byte: 61008 << 8 | 0x90 gives
    // 0xEE5090.
    EXPECT_EQ(events[0].minor, uint32_t{kAddressPdevClass} << 8 | 0x90);

    std::array<AddressTableRow, 128> copy{};
    CopyAddressTable(copy);
    EXPECT_EQ(copy[0x4A].registered, 1);
    // Class 4 is the fixed row value for 0x4A from the address table, while 0x4C, which was not
    // listed, stays unregistered.
    EXPECT_EQ(copy[0x4A].deviceClass, 4);
    EXPECT_EQ(copy[0x4C].registered, 0);
}

TEST(ClassRegistry, RefusesAndLogsARegistrationBeyondItsCapacity) {
    // Room for three factories; when full, the registry logs the event id given here.
    ClassRegistry<PdevFactory, 3> registry(kEventPdevRegistryFull);
    PdevFactory factories[4] = {
        [](const DeviceID& id) -> PDEV* { return new TestPdev(id, 0); },
        [](const DeviceID& id) -> PDEV* { return new TestPdev(id, 1); },
        [](const DeviceID& id) -> PDEV* { return new TestPdev(id, 2); },
        [](const DeviceID& id) -> PDEV* { return new TestPdev(id, 3); },
    };
    EventRecorder recorder;
    for (uint16_t i = 0; i < 3; ++i) EXPECT_TRUE(registry.Register(100 + i, factories[i]));
    bool ranBeforeAppend = false;
    // The fourth Register returns false without calling the callback passed with it, and the three
    // earlier entries stay findable.
    EXPECT_FALSE(registry.Register(103, factories[3], [&] { ranBeforeAppend = true; }));
    EXPECT_FALSE(ranBeforeAppend);
    EXPECT_EQ(registry.count(), 3u);
    for (uint16_t i = 0; i < 3; ++i) EXPECT_EQ(registry.Find(100 + i), factories[i]);
    EXPECT_EQ(registry.Find(103), nullptr);

    std::vector<RecordedEvent> events = recorder.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].eventId, kEventPdevRegistryFull);
    // The event's major word is 305, the same code a factory answers with when it returns null,
    // and its minor word is the refused class id.
    EXPECT_EQ(events[0].major, 305u);
    EXPECT_EQ(events[0].minor, 103u);
}

TEST(ClassRegistry, LookupsRunSafelyWhileALibraryRegisters) {
    // A capacity of 96 holds exactly ids 0 to 95, so no registration below is refused.
    ClassRegistry<VdevFactory, 96> registry(kEventVdevRegistryFull);
    const VdevFactory factory = [](const DeviceID& id, int handle) -> VDEV* {
        return new TestVdev(id, handle, 0);
    };
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    // While the main thread registers, the reader keeps looking up every id; each result must be
    // either null or the registered factory, never any other value.
    std::thread reader([&] {
        while (!done.load()) {
            for (uint16_t id = 0; id < 96; ++id) {
                VdevFactory found = registry.Find(id);
                if (found != nullptr && found != factory) ++wrong;
            }
        }
    });
    for (uint16_t id = 0; id < 96; ++id) registry.Register(id, factory);
    done = true;
    reader.join();
    EXPECT_EQ(wrong.load(), 0);
    // The last id fills the registry to its capacity and is still found.
    EXPECT_EQ(registry.Find(95), factory);
}

TEST(ClassTables, OpenChecks) {
    int number = -5;
    // Names are matched whole and with case; a miss answers 331 and leaves number as it was (-5).
    EXPECT_EQ(ClassNameToNumber("PosPrinter", number), 0);
    EXPECT_EQ(number, 3);
    EXPECT_EQ(ClassNameToNumber("PosInternal", number), 0);
    EXPECT_EQ(number, 1);
    number = -5;
    EXPECT_EQ(ClassNameToNumber("posprinter", number), 331);
    EXPECT_EQ(ClassNameToNumber("PosPrinte", number), 331);
    EXPECT_EQ(ClassNameToNumber("", number), 331);
    EXPECT_EQ(number, -5);

    struct Case {
        uint8_t address;
        int classNumber;
        int registered;
        int fits;
    };
    // A registered value of -1 skips the CheckAddressRegistered check for that row.
    const Case cases[] = {
        {0x83, 6, 0, 0},                         // the second cash drawer, a high address
        {0x83, 7, 0, 319},                       // ... not an alarm
        {0x84, 7, 0, 0},                         // the alarm served at 0x54
        {0x88, 6, 307, 319},                     // in neither table
        {0x20, 3, -1, 319},                      // a display address opened as a printer
        {0x20, 2, -1, 0},    {0x7F, 0, 307, 0},  // no class: refused until a library registers it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "address 0x" << std::hex << int{c.address} << " class " << c.classNumber);
        if (c.registered >= 0) {
            EXPECT_EQ(CheckAddressRegistered(c.address), c.registered);
        }
        EXPECT_EQ(CheckAddressClass(c.address, c.classNumber), c.fits);
    }
    // 0x86 is listed among the high addresses and is served at 0x51; 0x90 is not listed.
    ASSERT_NE(FindHighAddress(0x86), nullptr);
    EXPECT_EQ(FindHighAddress(0x86)->mappedAddress, 0x51);
    EXPECT_EQ(FindHighAddress(0x90), nullptr);
}

// The address table row by row: the listed groups, every other row {30, 0, class 0, flags 0}.
TEST(ClassTables, AddressTableHoldsTheListedRows) {
    struct Group {
        std::vector<uint8_t> addresses;
        uint8_t addressWait, byteWait, deviceClass, flags;
    };
    const Group groups[] = {
        {{0x10, 0x11, 0x12, 0x13, 0x16, 0x17, 0x19, 0x1A, 0x1B, 0x1C, 0x1D}, 30, 0, 9, 0},
        {{0x20, 0x21, 0x2A, 0x2B, 0x2C, 0x2D}, 96, 0, 2, 0},
        {{0x22, 0x23}, 35, 0, 2, 0},
        {{0x24, 0x25}, 96, 72, 2, 0},
        {{0x26, 0x27}, 30, 0, 2, 0},
        {{0x30}, 192, 72, 3, 0},
        {{0x32, 0x34, 0x35, 0x37}, 144, 72, 3, 0},
        {{0x38}, 30, 72, 3, 0},
        {{0x40, 0x41, 0x46, 0x47, 0x48, 0x49}, 30, 0, 5, 0},
        {{0x42}, 80, 32, 4, 0},
        {{0x4A, 0x4B}, 48, 0, 4, 0},
        {{0x50, 0x51}, 30, 0, 8, 1},
        {{0x54}, 144, 104, 6, 1},
        {{0x5C, 0x5D}, 144, 104, 13, 0},
        {{0x64, 0x65, 0x66, 0x67, 0x68, 0x69}, 48, 0, 10, 1},
        {{0x6A, 0x6E}, 48, 0, 11, 0},
    };
    AddressTableRow expected[128];
    // Each expected row starts with an address wait of 30 and zeros elsewhere, then each group's
    // addresses overwrite their rows.
    for (auto& row : expected) row = {0, 30, 0, 0, 0, 0};
    for (const Group& g : groups) {
        for (uint8_t a : g.addresses) expected[a] = {0, g.addressWait, g.byteWait, 0, g.deviceClass, g.flags};
    }
    // All 128 rows are checked, and SCOPED_TRACE names the failing address in hex.
    for (int a = 0; a < 128; ++a) {
        SCOPED_TRACE(testing::Message() << "address 0x" << std::hex << a);
        const AddressTableRow& row = AddressTable[a];
        EXPECT_EQ(row.registered, 0);
        EXPECT_EQ(row.present, 0);
        EXPECT_EQ(row.addressWaitTime, expected[a].addressWaitTime);
        EXPECT_EQ(row.byteWaitTime, expected[a].byteWaitTime);
        EXPECT_EQ(row.deviceClass, expected[a].deviceClass);
        EXPECT_EQ(row.flags, expected[a].flags);
    }
}

}  // namespace
