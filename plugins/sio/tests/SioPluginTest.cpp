// The SIO plug-in libraries, loaded from the build's dll directory: their registrations, and their
// device classes driven in-process as the adapter manager drives them. The slot is a plain SLOT, so
// that identification objects and replacements come from the device table and the libraries; its
// adapter records the frames the links queue, and the test plays the device's end of each link.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/channel/PluginLibraries.h"
#include "core/objects/DeviceLock.h"
#include "core/objects/PDEV.h"
#include "core/objects/VDEV.h"
#include "core/requests/AppMessage.h"
#include "core/resources/ObjectSupport.h"
#include "core/sio/SIOAM.h"
#include "core/slots/SLOT.h"
#include "core/slots/SlotLock.h"
#include "core/tests/DeviceFakes.h"
#include "core/tests/EventRecorder.h"
#include "core/tests/SioLinkTestSupport.h"
#include "platform/base/InstallRoot.h"
#include "platform/testsupport/ManualClock.h"
#include "plugins/sio/SioClasses.h"

namespace {

using devtest::PostedMessage;
using siotest::FrameAdapter;
using siotest::I;
using siotest::Incoming;
using siotest::RR;
using siotest::SentFrame;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kSlot = 3;
constexpr uint8_t kPort = 0x11;
constexpr uint8_t kKeyboard = 0x10, kDisplay = 0x20, kPrinter = 0x35, kDrawer = 0x54;
constexpr uint8_t kSnrm = 0x83, kUa = 0x63, kDm = 0x0F, kFrameReject = 0x87, kPowerOnReset = 0x03;
constexpr uint32_t kOffline = 0x420C, kOnline = 0x420D, kKeyMessage = 0x4202;
constexpr int kNotAcquired = 315, kDeviceOffline = 317, kInvalidLength = 318, kNotSupported = 311;

DeviceID At(uint8_t address) {
    return DeviceID{kSlot, kPort, address};
}

uint32_t StateParam(uint8_t address, uint8_t type) {
    return static_cast<uint32_t>(kSlot) << 24 | static_cast<uint32_t>(kPort) << 16 |
           static_cast<uint32_t>(address) << 8 | type;
}

// Model byte 0: a printer's subtype 0 in the online messages.
Bytes Identity(uint8_t type) {
    return {siodev::kIdentity, type, 0, 1};
}

class SioPluginTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Libraries stay loaded for the process: their factories stay in the registries.
        plat::setInstallRoot(VESK_STAGE_ROOT);
        for (const char* name : {"kiva7330.dll", "kivk50.dll", "kivkbd.dll", "kivdanum.dll", "kivp73.dll",
                                 "kivtill.dll", "kivp30m4.dll", "kivptrj.dll"})
            ASSERT_EQ(LoadPluginLibrary(name), 0) << name;
    }

    SioPluginTest() {
        std::filesystem::copy_file(std::filesystem::path(VESK_STAGE_ROOT) / "bin" / "device.dat",
                                   scratch.home() / "bin" / "device.dat");
        auto owned = std::make_unique<SLOT>(0, kSlot, "SIOTSLOT");
        slot = owned.get();
        scratch.comd().slots[kSlot] = std::move(owned);
        auto frames = std::make_unique<FrameAdapter>(kSlot);
        adapter = frames.get();
        slot->adapter = std::move(frames);
    }

    void TearDown() override { devtest::releaseAndCloseAll(vdevs); }

    // What the sniffer does for an address that answered: the identification object the device table
    // names, initialised, linked and opened, its link new.
    PDEV* Discover(uint8_t address) {
        std::unique_ptr<PDEV> made;
        EXPECT_EQ(slot->CreatePdev(At(address), 1700, made), 0);
        if (!made) return nullptr;
        EXPECT_EQ(made->Init(), 0);
        EXPECT_EQ(slot->AddPdev(made.get()), 0);
        EXPECT_EQ(made->Open(nullptr), 0);
        made->SetFlags(STG::kFlagLinkUp);
        return made.release();  // the slot's list holds it
    }

    PDEV* Find(uint8_t address) {
        PDEV* found = nullptr;
        slot->FindPdev(At(address), found);
        return found;
    }

    // One frame of the device, under the slot's and the device's locks as the adapter manager hands it
    // over; an identification object that replaced itself is deleted afterwards, as at the next pass.
    void Deliver(uint8_t address, uint8_t control, const Bytes& data = {}) {
        const Bytes frame = Incoming(kPort, address, control, data);
        {
            SlotLock slotLock(*slot);
            PDEV* pdev = Find(address);
            ASSERT_NE(pdev, nullptr);
            DeviceLock lock(*pdev);
            pdev->ProcessInput(frame.data(), static_cast<int>(frame.size()));
        }
        adapter->DeleteAnyReadyPdevs();
    }

    // A pass of the adapter without a frame for the device: its link timers.
    void Pass(uint8_t address) {
        SlotLock slotLock(*slot);
        PDEV* pdev = Find(address);
        ASSERT_NE(pdev, nullptr);
        DeviceLock lock(*pdev);
        pdev->ProcessOutput(static_cast<long>(clock->monotonicMs()));
    }

    // The device's end of the link: the frames the host queued since the last look. Resets start the
    // numbers over; an information frame in sequence is taken (its data kept in `taken`), a repeat is
    // dropped, as a device does. With `lose`, the frames never reach the device.
    std::vector<SentFrame> Heard(bool lose = false) {
        std::vector<SentFrame> frames(adapter->sent.begin() + static_cast<long>(seen), adapter->sent.end());
        seen = adapter->sent.size();
        for (const SentFrame& f : frames) {
            EXPECT_EQ(siotest::CheckSentFrame(f, At(f.address)), "");
            if (lose) continue;
            if (f.control == kSnrm || f.control == kPowerOnReset) {
                vs = vr = 0;
            } else if ((f.control & 0x11) == 0 && ((f.control >> 1) & 7) == vr) {
                taken.push_back(f.data);
                vr = (vr + 1) & 7;
            }
        }
        return frames;
    }
    // Information frames among `frames`.
    static std::vector<SentFrame> Data(const std::vector<SentFrame>& frames) {
        std::vector<SentFrame> found;
        for (const SentFrame& f : frames)
            if ((f.control & 0x11) == 0) found.push_back(f);
        return found;
    }

    // The device sends a message in the next information frame; its N(R) acknowledges what it took.
    void Say(uint8_t address, const Bytes& message) {
        Deliver(address, I(vr, vs), message);
        vs = (vs + 1) & 7;
    }
    void Ack(uint8_t address) { Deliver(address, RR(vr)); }

    // A new link comes up: the device answers the first poll, the host resets the link and asks the
    // device who it is.
    void Connect(uint8_t address) {
        Deliver(address, RR(0));
        EXPECT_EQ(Heard().back().control, kSnrm);
        Deliver(address, kUa);
        Heard();
        ASSERT_FALSE(taken.empty());
        EXPECT_EQ(taken.back(), Bytes{siodev::kIdentify});
    }

    PDEV* Identify(uint8_t address, uint8_t type) {
        Connect(address);
        Say(address, Identity(type));
        return Find(address);
    }

    // The client messages posted since the last look: the keys, or the online and offline notices.
    std::vector<PostedMessage> Keys() { return Posted({kKeyMessage}); }
    std::vector<PostedMessage> StateChanges() { return Posted({kOnline, kOffline}); }
    std::vector<PostedMessage> Posted(std::initializer_list<uint32_t> kinds) {
        std::vector<PostedMessage> found;
        for (const PostedMessage& m : posted.take())
            if (std::find(kinds.begin(), kinds.end(), m.msg) != kinds.end()) found.push_back(m);
        return found;
    }

    // An application's open of the device at `address`, acquired when asked.
    VDEV* Open(uint8_t address, int handle, bool acquire) {
        PDEV* pdev = Find(address);
        if (pdev == nullptr) return nullptr;
        uint8_t type = 0;
        int32_t vdevClass = 0;
        EXPECT_EQ(pdev->GetVdevInfo(address, type, vdevClass), 0);
        std::unique_ptr<VDEV> made;
        EXPECT_EQ(MakeVdevByClass(static_cast<unsigned short>(vdevClass), At(address), handle, made), 0);
        if (!made) return nullptr;
        EXPECT_EQ(made->Open("app.dev", "PosDevice", {}), 0);
        vdevs.push_back(std::move(made));
        if (acquire) {
            EXPECT_EQ(Acquire(*vdevs.back()), 0);
        }
        return vdevs.back().get();
    }
    static int Acquire(VDEV& vdev) { return devtest::acquire(vdev); }
    // As the request dispatch does it: under the virtual device's lock.
    static int Write(VDEV& vdev, const Bytes& data, int& count) {
        vdev.Lock();
        const int rc = vdev.Write(data, count);
        vdev.Unlock();
        return rc;
    }
    static int Read(VDEV& vdev, Bytes& data) {
        Bytes buffer(16);
        int count = -1;
        vdev.Lock();
        const int rc = vdev.Read(buffer, count);
        vdev.Unlock();
        data.assign(buffer.begin(), buffer.begin() + std::max(count, 0));
        return rc;
    }
    std::vector<uint32_t> WrongIdentityEvents() {
        std::vector<uint32_t> minors;
        for (const RecordedEvent& e : events.events())
            if (e.eventId == sioplug::kEventWrongIdentity) minors.push_back(e.minor);
        return minors;
    }

    plat::ScopedManualClock clock;
    devtest::ScratchComd scratch;
    devtest::PostedMessages posted;
    EventRecorder events;
    SLOT* slot = nullptr;
    FrameAdapter* adapter = nullptr;
    std::vector<std::unique_ptr<VDEV>> vdevs;
    // The device's end.
    size_t seen = 0;
    int vs = 0, vr = 0;
    std::vector<Bytes> taken;
};

// The device table's rows for our addresses reach our classes: requested class 1700 gives the class
// that identifies the device, and the class each device ends up as names a virtual-device class of
// its library, of the device's type, with a line of its own in the shipped device.dat.
TEST_F(SioPluginTest, LibrariesRegisterTheClassesOfTheirRows) {
    std::unique_ptr<ADAPTER> card;
    ASSERT_EQ(MakeAdapterByClass(sioplug::kCardAdapterClass, kSlot, 0xFFE2, card), 0);
    ASSERT_NE(dynamic_cast<SIOAM*>(card.get()), nullptr);
    EXPECT_EQ(card->ShortName(), "KIVA7330");
    card.reset();

    struct Row {
        uint8_t address;
        const char* identifier;  // the object the identification request makes
        unsigned short deviceClass;
        uint8_t type;
        unsigned short vdevClass;
    };
    const Row rows[] = {
        {0x10, "SIOKBD  ", 15900, 9, 15950}, {0x11, "SIOKBD  ", 15900, 9, 15950},
        {0x16, "SIOKBD  ", 15900, 9, 15950}, {0x17, "SIOKBD  ", 15900, 9, 15950},
        {0x20, "SIODISP ", 4000, 2, 4050},   {0x21, "SIODISP ", 4000, 2, 4050},
        {0x35, "SIOPTRID", 20700, 3, 20750}, {0x54, "SIOTILID", 7500, 6, 7550},
        {0x34, "SIOPRINT", 19300, 3, 19350}, {0x32, "SIORJID ", 21200, 3, 21250},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.address);
        std::unique_ptr<PDEV> identifier;
        ASSERT_EQ(slot->CreatePdev(At(row.address), 1700, identifier), 0);
        EXPECT_EQ(identifier->ShortName(), row.identifier);

        std::unique_ptr<PDEV> device;
        ASSERT_EQ(MakePdevByClass(row.deviceClass, At(row.address), device), 0);
        uint8_t type = 0;
        int32_t vdevClass = 0;
        EXPECT_EQ(device->GetVdevInfo(row.address, type, vdevClass), 0);
        EXPECT_EQ(type, row.type);
        EXPECT_EQ(vdevClass, row.vdevClass);
        std::unique_ptr<VDEV> vdev;
        EXPECT_EQ(MakeVdevByClass(row.vdevClass, At(row.address), 1, vdev), 0);

        const std::string name = device->GetPdevDeviceName();
        EXPECT_FALSE(name.empty());
        EXPECT_NE(name, "????");
    }
}

TEST_F(SioPluginTest, KeyboardComesOnlineAndKeysReachTheAcquiringDeviceInOrder) {
    ASSERT_NE(Discover(kKeyboard), nullptr);
    PDEV* keyboard = Identify(kKeyboard, 9);
    ASSERT_NE(keyboard, nullptr);
    EXPECT_EQ(keyboard->ShortName(), "SIOKBD  ");  // it serves the keyboard itself
    EXPECT_EQ(StateChanges(), (std::vector<PostedMessage>{{nullptr, kOnline, StateParam(kKeyboard, 9), 0}}));
    EXPECT_EQ(Heard().back().control, RR(1));  // the identity acknowledged

    // Opened but not acquired: the key is dropped and counted.
    ASSERT_NE(Open(kKeyboard, 4, false), nullptr);
    Say(kKeyboard, {siodev::kKey, 0x23, 1});
    EXPECT_EQ(keyboard->GetMsgsLost(), 1);
    EXPECT_TRUE(Keys().empty());

    VDEV* holder = Open(kKeyboard, 5, true);
    ASSERT_NE(holder, nullptr);
    Say(kKeyboard, {siodev::kKey, 0x23, 1});
    Say(kKeyboard, {siodev::kKey, 0xFE, 2});
    Say(kKeyboard, {siodev::kKey, 0x41, 0});
    const std::vector<PostedMessage> keys{
        {&holder->queueInfo, kKeyMessage, 0x23u << 16 | 5, 0x123},
        {&holder->queueInfo, kKeyMessage, 0xFEu << 16 | 5, 0x2FE},
        {&holder->queueInfo, kKeyMessage, 0x41u << 16 | 5, 0x041},
    };
    EXPECT_EQ(Keys(), keys);
    EXPECT_EQ(keyboard->GetMsgsLost(), 1);
    // Each key acknowledged in turn.
    std::vector<uint8_t> acks;
    for (const SentFrame& f : Heard()) acks.push_back(f.control);
    EXPECT_EQ(acks, (std::vector<uint8_t>{RR(2), RR(3), RR(4), RR(5)}));
}

TEST_F(SioPluginTest, DisplayShowsEachWrittenTextAndRefusesOneTooLong) {
    ASSERT_NE(Discover(kDisplay), nullptr);
    ASSERT_NE(Identify(kDisplay, 2), nullptr);
    EXPECT_EQ(StateChanges(), (std::vector<PostedMessage>{{nullptr, kOnline, StateParam(kDisplay, 2), 0}}));
    Heard();

    VDEV* display = Open(kDisplay, 2, false);
    ASSERT_NE(display, nullptr);
    int count = -1;
    EXPECT_EQ(Write(*display, {'h', 'i'}, count), kNotAcquired);
    EXPECT_EQ(count, 0);
    ASSERT_EQ(Acquire(*display), 0);

    const Bytes full(siodev::kMaxDisplayText, 'x');
    Bytes tooLong = full;
    tooLong.push_back('y');
    EXPECT_EQ(Write(*display, tooLong, count), kInvalidLength);
    EXPECT_EQ(count, 0);
    Pass(kDisplay);
    EXPECT_TRUE(Heard().empty());

    EXPECT_EQ(Write(*display, {'T', 'O', 'T', 'A', 'L'}, count), 0);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(Write(*display, full, count), 0);
    Pass(kDisplay);
    Pass(kDisplay);  // the second text waits for the first to be acknowledged
    EXPECT_EQ(Data(Heard()).size(), 1u);
    Ack(kDisplay);
    Heard();
    Bytes shown = full;
    shown.insert(shown.begin(), siodev::kShowText);
    EXPECT_EQ(taken,
              (std::vector<Bytes>{{siodev::kIdentify}, {siodev::kShowText, 'T', 'O', 'T', 'A', 'L'}, shown}));

    Bytes status;
    EXPECT_EQ(Read(*display, status), kNotSupported);
}

// 200 bytes go out as ordered chunks with one in flight. One chunk is lost on its way and sent again
// once; the acknowledgement of another is lost, and its resend reaches the device as a repeat it
// drops: the device takes every byte once.
TEST_F(SioPluginTest, PrinterSendsWritesInOrderedChunksAndResendsALostOneOnce) {
    ASSERT_NE(Discover(kPrinter), nullptr);
    PDEV* printer = Identify(kPrinter, 3);
    ASSERT_NE(printer, nullptr);
    EXPECT_EQ(printer->ShortName(), "SIOPRINT");
    EXPECT_EQ(slot->pdevs.count(), 1);  // the identification object is gone
    EXPECT_EQ(StateChanges(), (std::vector<PostedMessage>{{nullptr, kOnline, StateParam(kPrinter, 3), 0}}));
    // The status query goes out at once and acknowledges the identity with it.
    const std::vector<SentFrame> query = Heard();
    ASSERT_EQ(query.size(), 1u);
    EXPECT_EQ(query[0].control, I(1, 1));
    EXPECT_EQ(query[0].data, Bytes{siodev::kPrinterQuery});

    VDEV* vdev = Open(kPrinter, 3, true);
    ASSERT_NE(vdev, nullptr);
    Bytes status;
    EXPECT_EQ(Read(*vdev, status), 0);
    EXPECT_TRUE(status.empty());  // not reported yet
    Say(kPrinter, {siodev::kPrinterStatus, siodev::kPaperOut});
    EXPECT_EQ(Read(*vdev, status), 0);
    EXPECT_EQ(status, Bytes{siodev::kPaperOut});
    Heard();

    Bytes text(200);
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>(i);
    int count = 0;
    const int requestsBefore = adapter->bufferRequests;
    ASSERT_EQ(Write(*vdev, text, count), 0);
    EXPECT_EQ(count, 200);
    EXPECT_EQ(adapter->bufferRequests, requestsBefore + 1) << "the card is asked for its window at once";
    const size_t before = taken.size();

    Pass(kPrinter);
    Pass(kPrinter);
    const std::vector<SentFrame> first = Data(Heard());
    ASSERT_EQ(first.size(), 1u);
    Ack(kPrinter);
    const std::vector<SentFrame> second = Data(Heard(/*lose=*/true));  // never reaches the device
    ASSERT_EQ(second.size(), 1u);
    clock->advance(SIODEVICE::kDefaultAckWaitTime);
    Pass(kPrinter);
    const std::vector<SentFrame> resent = Data(Heard());
    ASSERT_EQ(resent.size(), 1u);
    EXPECT_EQ(resent[0].raw, second[0].raw);
    // The device took the third chunk, but its acknowledgement is lost: the resend is a repeat to it.
    Ack(kPrinter);
    ASSERT_EQ(Data(Heard()).size(), 1u);
    clock->advance(SIODEVICE::kDefaultAckWaitTime);
    Pass(kPrinter);
    ASSERT_EQ(Data(Heard()).size(), 1u);
    Ack(kPrinter);
    ASSERT_EQ(Data(Heard()).size(), 1u);
    Ack(kPrinter);
    Pass(kPrinter);
    EXPECT_TRUE(Heard().empty());
    EXPECT_EQ(printer->GetMsgsLost(), 2);

    Bytes printed;
    for (size_t i = before; i < taken.size(); ++i) {
        ASSERT_EQ(taken[i][0], siodev::kPrintData);
        EXPECT_LE(taken[i].size(), 1 + siodev::kMaxPrintChunk);
        printed.insert(printed.end(), taken[i].begin() + 1, taken[i].end());
    }
    EXPECT_EQ(printed, text);
    EXPECT_EQ(taken.size() - before, 4u);

    // The queue takes a write whole or not at all.
    EXPECT_EQ(Write(*vdev, Bytes(sioplug::kPrintQueueBytes + 1, 'a'), count), kInvalidLength);
    EXPECT_EQ(Write(*vdev, Bytes(sioplug::kPrintQueueBytes - 10, 'a'), count), 0);
    const int requestsTaken = adapter->bufferRequests;
    EXPECT_EQ(Write(*vdev, Bytes(11, 'b'), count), sioplug::kStatusOutputFull);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(adapter->bufferRequests, requestsTaken) << "a refused write asks nothing";
    EXPECT_EQ(Write(*vdev, Bytes(10, 'b'), count), 0);
}

// In download mode each write goes whole, in pieces that mark its last one; the printer's answers reach
// the application that holds it, and the printer's own keywords and requests work as the download
// programs use them. The identity's model and level are the subtype and EC level.
TEST_F(SioPluginTest, PrinterDownloadModeCarriesWritesWholeAndPostsThePrintersAnswers) {
    ASSERT_NE(Discover(kPrinter), nullptr);
    Connect(kPrinter);
    Say(kPrinter, {siodev::kIdentity, 3, 2, 0x21});
    PDEV* printer = Find(kPrinter);
    ASSERT_NE(printer, nullptr);
    EXPECT_EQ(StateChanges(), (std::vector<PostedMessage>{{nullptr, kOnline, StateParam(kPrinter, 3), 2}}));
    EXPECT_EQ(printer->GetEcLevel(), 0x21);
    Heard();
    Ack(kPrinter);

    VDEV* vdev = Open(kPrinter, 4, true);
    ASSERT_NE(vdev, nullptr);
    auto keyword = [](const char* name, int32_t value, bool text = false) {
        PosArgEntry e;
        e.kind = PosArgEntry::Kind::Named;
        e.name = name;
        e.number = value;
        e.isText = text;
        return e;
    };
    int out = 0;
    std::vector<PosArgEntry> bad{keyword("printMode", 7)};
    EXPECT_EQ(vdev->IOCtl(305, bad, out), 325);
    std::vector<PosArgEntry> mode{keyword("printMode", 128)};
    ASSERT_EQ(vdev->IOCtl(305, mode, out), 0);
    std::vector<PosArgEntry> values{keyword("printMode", 0), keyword("rawPrintStatus", 0, true)};
    ASSERT_EQ(vdev->IOCtl(302, values, out), 0);
    EXPECT_EQ(values[0].number, 128);
    EXPECT_EQ(static_cast<uint8_t>(values[1].text[3]), 0x21);

    Bytes unit(100);
    for (size_t i = 0; i < unit.size(); ++i) unit[i] = static_cast<uint8_t>(i);
    int count = 0;
    ASSERT_EQ(Write(*vdev, unit, count), 0);
    ASSERT_EQ(Write(*vdev, Bytes{0xFE, 0x1B, 0x53, 0x7B}, count), 0);
    const size_t before = taken.size();
    for (int i = 0; i < 4; ++i) {
        Pass(kPrinter);
        Heard();
        Ack(kPrinter);
    }
    ASSERT_EQ(taken.size() - before, 3u);
    EXPECT_EQ(taken[before][0], siodev::kDownloadData);
    EXPECT_EQ(taken[before][1], 0);
    EXPECT_EQ(taken[before].size(), 2 + siodev::kMaxPrintChunk);
    EXPECT_EQ(taken[before + 1][1], 1);
    Bytes whole(taken[before].begin() + 2, taken[before].end());
    whole.insert(whole.end(), taken[before + 1].begin() + 2, taken[before + 1].end());
    EXPECT_EQ(whole, unit);
    EXPECT_EQ(taken[before + 2], (Bytes{siodev::kDownloadData, 1, 0xFE, 0x1B, 0x53, 0x7B}));
    // A write over the longest unit is refused.
    EXPECT_EQ(Write(*vdev, Bytes(sioplug::kMaxDownloadUnit + 1, 0), count), kInvalidLength);

    Say(kPrinter, {siodev::kRasStatus, 1, 0x18, 0x12, 0x34, 0x56, 0x78});
    Say(kPrinter, {siodev::kPrinterFault, 0x40, 0x00});
    EXPECT_EQ(
        Posted({sioplug::POSM_PRN_RAS_STATUS, sioplug::POSM_PRN_PRINTER_ERROR}),
        (std::vector<PostedMessage>{{&vdev->queueInfo, sioplug::POSM_PRN_RAS_STATUS, 0x01180004, 0x12345678},
                                    {&vdev->queueInfo, sioplug::POSM_PRN_PRINTER_ERROR, 0x40000004, 0}}));

    // Discard drops what was not sent; reset printer sends the restart before anything else.
    Heard();
    ASSERT_EQ(Write(*vdev, Bytes{1, 2, 3}, count), 0);
    std::vector<PosArgEntry> none;
    EXPECT_EQ(vdev->IOCtl(4905, none, out), 0);
    EXPECT_EQ(vdev->IOCtl(4903, none, out), 0);
    EXPECT_EQ(vdev->IOCtl(4908, none, out), 0);
    Ack(kPrinter);
    Pass(kPrinter);
    Heard();
    EXPECT_EQ(taken.back(), Bytes{siodev::kPrinterRestart});
    Ack(kPrinter);
    Pass(kPrinter);
    EXPECT_TRUE(Data(Heard()).empty());
}

// The device stops answering with a chunk in flight: the link's own timers reset it (no handler
// hears of that reset before it completes). The device comes back through its identity, and the chunk
// it never took goes out again before anything else.
TEST_F(SioPluginTest, PrintDataCaughtInAResetGoesOutAgainOnceTheDeviceIsBack) {
    ASSERT_NE(Discover(kPrinter), nullptr);
    PDEV* printer = Identify(kPrinter, 3);
    ASSERT_NE(printer, nullptr);
    Heard();
    Ack(kPrinter);
    VDEV* vdev = Open(kPrinter, 2, true);
    ASSERT_NE(vdev, nullptr);
    Bytes text(100);
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>('A' + i % 26);
    int count = 0;
    ASSERT_EQ(Write(*vdev, text, count), 0);
    Pass(kPrinter);
    ASSERT_EQ(Data(Heard(/*lose=*/true)).size(), 1u);

    // Five polls without an answer, then the wait for the acknowledgement runs out.
    for (int i = 0; i < 5; ++i) {
        SlotLock slotLock(*slot);
        DeviceLock lock(*printer);
        const uint8_t lostPoll = 19;
        printer->ProcessError(&lostPoll, 1);
    }
    clock->advance(SIODEVICE::kDefaultAckWaitTime);
    posted.take();
    Pass(kPrinter);
    EXPECT_EQ(Heard().back().control, kPowerOnReset);
    EXPECT_FALSE(printer->Confirmed(kPrinter));
    EXPECT_EQ(StateChanges(), (std::vector<PostedMessage>{{nullptr, kOffline, StateParam(kPrinter, 3), 0}}));

    taken.clear();
    Deliver(kPrinter, kUa);
    // The device starts its numbers over at a power-on reset as at SNRM: so does the host.
    const std::vector<SentFrame> identify = Heard();
    ASSERT_EQ(identify.size(), 1u);
    EXPECT_EQ(identify[0].control, I(0, 0));
    Say(kPrinter, Identity(3));
    EXPECT_TRUE(printer->Confirmed(kPrinter));
    for (int i = 0; i < 4; ++i) {
        Heard();
        Ack(kPrinter);
    }
    EXPECT_TRUE(Heard().empty());
    ASSERT_EQ(taken.size(), 4u);
    EXPECT_EQ(taken[0], Bytes{siodev::kIdentify});
    EXPECT_EQ(taken[2], Bytes{siodev::kPrinterQuery});
    Bytes printed;
    for (size_t i : {1u, 3u}) {
        ASSERT_EQ(taken[i][0], siodev::kPrintData);
        printed.insert(printed.end(), taken[i].begin() + 1, taken[i].end());
    }
    EXPECT_EQ(printed, text);
}

TEST_F(SioPluginTest, DrawerOpensOnAWriteAndReportsItsState) {
    ASSERT_NE(Discover(kDrawer), nullptr);
    PDEV* drawer = Identify(kDrawer, 6);
    ASSERT_NE(drawer, nullptr);
    EXPECT_EQ(drawer->ShortName(), "SIODRAWR");
    Heard();
    EXPECT_EQ(taken.back(), Bytes{siodev::kDrawerQuery});
    Say(kDrawer, {siodev::kDrawerStatus, siodev::kDrawerClosed});

    VDEV* vdev = Open(kDrawer, 6, true);
    ASSERT_NE(vdev, nullptr);
    Bytes state;
    EXPECT_EQ(Read(*vdev, state), 0);
    EXPECT_EQ(state, Bytes{siodev::kDrawerClosed});

    int count = 0;
    EXPECT_EQ(Write(*vdev, {'o', 'p', 'e', 'n'}, count), 0);
    EXPECT_EQ(count, 4);
    Heard();
    Pass(kDrawer);
    Heard();
    EXPECT_EQ(taken.back(), Bytes{siodev::kOpenDrawer});
    Say(kDrawer, {siodev::kDrawerStatus, siodev::kDrawerOpen});
    EXPECT_EQ(Read(*vdev, state), 0);
    EXPECT_EQ(state, Bytes{siodev::kDrawerOpen});
    EXPECT_EQ(Heard().back().control, RR(vr));
}

struct DeviceCase {
    const char* name;
    uint8_t address;
    uint8_t type;
    const char* deviceObject;        // the object that serves the device once identified
    std::vector<Bytes> afterOnline;  // what the device is asked once online
};

void PrintTo(const DeviceCase& c, std::ostream* os) {
    *os << c.name;
}

const DeviceCase kDevices[] = {
    {"Keyboard", kKeyboard, 9, "SIOKBD  ", {}},
    {"Display", kDisplay, 2, "SIODISP ", {}},
    {"Printer", kPrinter, 3, "SIOPRINT", {{siodev::kPrinterQuery}}},
    {"Drawer", kDrawer, 6, "SIODRAWR", {{siodev::kDrawerQuery}}},
};

class EachDevice : public SioPluginTest, public ::testing::WithParamInterface<DeviceCase> {};

// A device that names another type stays offline, whichever class asked, and is logged once, however
// often it is asked again.
TEST_P(EachDevice, WrongIdentityKeepsTheDeviceOffline) {
    const DeviceCase& c = GetParam();
    const uint8_t other = c.type == 9 ? 2 : 9;
    PDEV* identifier = Discover(c.address);
    ASSERT_NE(identifier, nullptr);
    const std::string name(identifier->ShortName());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        if (round == 0) {
            Connect(c.address);
        } else {
            // A frame reject resets the device: it is asked again, the numbers starting over.
            Deliver(c.address, kFrameReject);
            EXPECT_EQ(Heard().back().control, kPowerOnReset);
            Deliver(c.address, kUa);
            Heard();
            EXPECT_EQ(taken.back(), Bytes{siodev::kIdentify});
        }
        Say(c.address, Identity(other));
        PDEV* now = Find(c.address);
        ASSERT_NE(now, nullptr);
        EXPECT_EQ(now->ShortName(), name);
        EXPECT_FALSE(now->Confirmed(c.address));
        EXPECT_EQ(Heard().back().control, RR(vr));  // acknowledged all the same
    }
    EXPECT_TRUE(StateChanges().empty());
    EXPECT_EQ(WrongIdentityEvents(), std::vector<uint32_t>{static_cast<uint32_t>(c.type) << 8 | other});
}

// The device resets itself (disconnected mode): it goes offline, and the link reset brings the
// identify request again; its answer brings the device back online, asked again what it is asked on
// coming online. Writes wait meanwhile.
TEST_P(EachDevice, ResetTakesTheDeviceOfflineAndTheNextIdentityBringsItBack) {
    const DeviceCase& c = GetParam();
    ASSERT_NE(Discover(c.address), nullptr);
    PDEV* device = Identify(c.address, c.type);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->ShortName(), c.deviceObject);
    ASSERT_TRUE(device->Confirmed(c.address));
    Heard();
    for (size_t i = 0; i < c.afterOnline.size(); ++i) Ack(c.address);
    VDEV* vdev = Open(c.address, 1, true);
    ASSERT_NE(vdev, nullptr);
    posted.take();

    Deliver(c.address, kDm);
    EXPECT_EQ(Heard().back().control, kSnrm);
    EXPECT_FALSE(device->Confirmed(c.address));
    EXPECT_EQ(StateChanges(),
              (std::vector<PostedMessage>{{nullptr, kOffline, StateParam(c.address, c.type), 0}}));
    if (c.address != kKeyboard) {
        int count = -1;
        EXPECT_EQ(Write(*vdev, {'z'}, count), kDeviceOffline);
    }

    taken.clear();
    Deliver(c.address, kUa);
    Heard();
    EXPECT_EQ(taken, std::vector<Bytes>{{siodev::kIdentify}});
    Say(c.address, Identity(c.type));
    EXPECT_EQ(Find(c.address), device);
    EXPECT_TRUE(device->Confirmed(c.address));
    EXPECT_EQ(StateChanges(),
              (std::vector<PostedMessage>{{nullptr, kOnline, StateParam(c.address, c.type), 0}}));
    Heard();
    taken.erase(taken.begin());
    EXPECT_EQ(taken, c.afterOnline);
}

INSTANTIATE_TEST_SUITE_P(Sio, EachDevice, ::testing::ValuesIn(kDevices),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
