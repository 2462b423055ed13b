// The scanner's physical device: its reader's order of work report by report (status bits, echoes, a
// refused configuration, labels, untrusted lengths), and the whole reader against the simulated HID
// scanner in this process: power-on, both configurations echoed, labels in order, a burst of 200.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "contracts/ClientCodes.h"
#include "contracts/ScannerProtocol.h"
#include "core/tests/EventRecorder.h"
#include "platform/base/Handle.h"
#include "plugins/scanner/USCNOEMP.h"
#include "plugins/scanner/USCNOEMV.h"
#include "sim/usbtree/ScopedSimHidBus.h"
#include "sim/usbtree/SimUsbTree.h"
#include "sim/usbtree/devices/SimHidScanner.h"
#include "standins/kivscan/DirectWrite.h"

namespace {

constexpr const char* kName = "HID#VID_F5E1&PID_4A10&MI_00#3";
const std::string kPath = std::string("\\\\.\\") + kName;

// The device with its reader's inner state within reach.
class Scanner : public USCNOEMP {
  public:
    Scanner() : USCNOEMP(DeviceID{8, 0x11, 0x4A}) {}
    using USCNOEMP::HandleReport;
    using USCP::SendAnyPendingMessage;
    void Expect(int request, uint32_t mask) {
        currentRequest = request;
        pendingMask = mask;
    }
    void AcceptLabels() { labelAccept1 = 1; }
    void SetConfigA(const std::array<uint8_t, 11>& a) { configA = a; }
    void SentConfigA(const std::array<uint8_t, 11>& a) { configAMessage = a; }
    void SentConfigB(const std::array<uint8_t, 10>& b) { configBMessage = b; }
    std::vector<std::string> Labels() {
        std::vector<std::string> out;
        std::vector<uint8_t> label;
        while (TakeLabel(label)) out.emplace_back(label.begin(), label.end());
        return out;
    }
};

std::vector<uint8_t> Report(std::initializer_list<int> bytes) {
    std::vector<uint8_t> r(USCNOEMP::kReportBytes, 0);
    size_t i = 0;
    for (int b : bytes) r[i++] = static_cast<uint8_t>(b);
    return r;
}

std::vector<uint32_t> Events(EventRecorder& recorder) {
    std::vector<uint32_t> ids;
    for (const auto& e : recorder.events()) ids.push_back(e.eventId);
    return ids;
}

TEST(ScannerReader, OrderOfWorkReportByReport) {
    struct Case {
        const char* what;
        int current;
        uint32_t pending;
        std::vector<uint8_t> report;
        int currentAfter;
        uint32_t pendingAfter;
        std::vector<uint32_t> events;
        std::vector<std::string> labels;
    };
    const std::array<uint8_t, 11> sentA = USCNOEMP::kDefaultConfigA;
    const std::vector<Case> cases = {
        {"status answers request 2", 2, 0x4, Report({4, 0, 0, 0}), -1, 0, {}, {}},
        {"configuration accepted", 7, 0x180, Report({4, 0, 0, 0x01}), -1, 0x100, {}, {}},
        {"request 10 with 0x02", 10, 0x400, Report({4, 0, 0x02, 0}), -1, 0, {}, {}},
        {"request 5 without 0x02", 5, 0x20, Report({4, 0, 0, 0}), -1, 0, {}, {}},
        {"request 5 not answered by 0x02", 5, 0x20, Report({4, 0, 0x02, 0}), 5, 0x20, {}, {}},
        {"request 14 with 0x10", 14, 0x4000, Report({4, 0x10, 0, 0}), -1, 0, {}, {}},
        {"request 13 without 0x10", 13, 0x2000, Report({4, 0, 0, 0}), -1, 0, {}, {}},
        {"request 9 answered", 9, 0xA00, Report({4, 0, 0, 0x04}), -1, 0x800, {}, {}},
        {"request 9 refused", 9, 0xA01, Report({4, 0, 0, 0}), -1, 0x001, {34906}, {}},
        {"hardware error asks for a reset", -1, 0, Report({4, 0x80, 0, 0}), -1, 0x1, {34902}, {}},
        {"errors in order", -1, 0, Report({4, 0x20, 0x80, 0x20}), -1, 0x1, {34902, 34903, 34904}, {}},
        {"echo A as sent",
         8,
         0x100,
         Report({13, 0x02, 0, 0, 0x03, 0x18, 0, 0x1F, 0x1B, 1, 0, 0, 0x1E}),
         -1,
         0,
         {},
         {}},
        {"echo A differs",
         8,
         0x100,
         Report({13, 0x02, 0, 0, 0x03, 0x18, 0, 0x1F, 0x1B, 1, 0, 0, 0x0E}),
         -1,
         0,
         {34907},
         {}},
        {"echo B then a label",
         -1,
         0x800,
         Report({16, 0x04, 0, 0, 0x21, 0x22, 0x21, 0x28, 0x21, 0x29, 0x21, 0x22, 'A', 'B', 'C', 'D'}),
         -1,
         0,
         {},
         {"ABCD"}},
        {"both echoes, then the label",
         -1,
         0x900,
         Report({23,   0x06, 0,    0,    0x03, 0x18, 0,    0x1F, 0x1B, 1,   0,  0,
                 0x1E, 0x21, 0x22, 0x21, 0x28, 0x21, 0x29, 0x21, 0x22, 'X', 'Y'}),
         -1,
         0,
         {},
         {"XY"}},
        {"an echo cut short is not taken", -1, 0x100, Report({8, 0x02, 0, 0, 1, 2, 3, 4}), -1, 0x100, {}, {}},
        {"a label", -1, 0, Report({8, 0, 0, 0, '1', '2', '3', '4'}), -1, 0, {}, {"1234"}},
        {"the empty label", -1, 0, Report({8, 0, 0x04, 0, '1', '2', '3', '4'}), -1, 0, {}, {""}},
        {"length 4: no data", -1, 0, Report({4, 0, 0, 0, '1'}), -1, 0, {}, {}},
        {"length 3: no data", -1, 0, Report({3, 0, 0, 0, '1'}), -1, 0, {}, {}},
        {"length below 3 is dropped", 2, 0x4, Report({2, 0, 0, 0}), 2, 0x4, {34901}, {}},
        {"a length beyond the report is bounded", -1, 0, Report({200, 0, 0, 0, 'Z'}), -1, 0, {}, {}},
        {"direct I/O", 15, 0x8000, Report({6, 0, 0, 0x08, 0x55, 0x66}), -1, 0, {}, {}},
        // Label data is label data, whatever request is on its way: no answer, no refusal.
        {"a label while configuration A is on its way",
         7,
         0x180,
         Report({6, 0, 0, 0, 'L', 'A'}),
         7,
         0x180,
         {},
         {"LA"}},
        {"a label while configuration B is on its way",
         9,
         0xA00,
         Report({6, 0, 0, 0, 'L', 'B'}),
         9,
         0xA00,
         {},
         {"LB"}},
        {"a label while the status is on its way",
         2,
         0x4,
         Report({6, 0, 0, 0, 'L', 'S'}),
         2,
         0x4,
         {},
         {"LS"}},
    };
    for (const Case& c : cases) {
        Scanner scanner;
        scanner.AcceptLabels();
        scanner.SentConfigA(sentA);
        scanner.SentConfigB({0x23, 0x21, 0x22, 0x21, 0x28, 0x21, 0x29, 0x21, 0x22, 0});
        EventRecorder recorder;
        scanner.Expect(c.current, c.pending);
        scanner.SetFlags(USCNOEMP::kFlagResetInProgress | USCNOEMP::kFlagReportPending);
        scanner.HandleReport(c.report.data(), c.report.size());
        EXPECT_EQ(scanner.CurrentRequest(), c.currentAfter) << c.what;
        EXPECT_EQ(scanner.PendingMask(), c.pendingAfter) << c.what;
        EXPECT_EQ(Events(recorder), c.events) << c.what;
        std::vector<std::string> labels = scanner.Labels();
        if (c.report[0] == 200) {
            // Bounded by the 64 bytes read: the data is the 60 bytes after the status bytes.
            ASSERT_EQ(labels.size(), 1u) << c.what;
            EXPECT_EQ(labels[0].size(), 60u);
            EXPECT_EQ(labels[0][0], 'Z');
        } else {
            EXPECT_EQ(labels, c.labels) << c.what;
        }
        EXPECT_FALSE(scanner.TestFlags(USCNOEMP::kFlagResetInProgress | USCNOEMP::kFlagReportPending))
            << c.what;
    }
}

TEST(ScannerReader, LabelsWhileNoOneAcceptsThemAreDroppedButDirectIoIsNot) {
    Scanner scanner;
    const auto label = Report({8, 0, 0, 0, '1', '2', '3', '4'});
    scanner.HandleReport(label.data(), label.size());
    EXPECT_TRUE(scanner.Labels().empty());
    EventRecorder recorder;
    const auto direct = Report({6, 0, 0, 0x28, 0x55, 0x66});
    scanner.HandleReport(direct.data(), direct.size());
    ASSERT_EQ(scanner.DirectIoAnswers().size(), 1u);
    EXPECT_EQ(scanner.DirectIoAnswers()[0].first, (std::vector<uint8_t>{0x55, 0x66}));
    EXPECT_EQ(scanner.DirectIoAnswers()[0].second, 32);
    EXPECT_EQ(Events(recorder), std::vector<uint32_t>{34904});
}

TEST(ScannerReader, ARefusedConfigurationFallsBackToTheDefaultThenGivesUp) {
    Scanner scanner;
    EventRecorder recorder;
    std::array<uint8_t, 11> other = USCNOEMP::kDefaultConfigA;
    other[5] = 0x01;
    scanner.SetConfigA(other);
    const auto refused = Report({4, 0, 0, 0});
    scanner.SetFlags(PDEV::kFlagConfirmed);
    scanner.Expect(7, 0x180);
    scanner.HandleReport(refused.data(), refused.size());
    EXPECT_EQ(scanner.ConfigurationA(), USCNOEMP::kDefaultConfigA);
    EXPECT_EQ(scanner.PendingMask() & 0x80, 0x80u);  // still pending,
    EXPECT_EQ(scanner.CurrentRequest(), -1);         // and sent again at the next chance
    EXPECT_TRUE(recorder.events().empty());
    scanner.Expect(7, 0x180);
    scanner.HandleReport(refused.data(), refused.size());
    EXPECT_EQ(Events(recorder), std::vector<uint32_t>{34905});
    EXPECT_EQ(scanner.PendingMask(), 0u);
    EXPECT_EQ(scanner.CurrentRequest(), -1);
    // Given up: reported offline, not left as it was.
    EXPECT_FALSE(scanner.TestFlags(PDEV::kFlagConfirmed));
}

// A client's acquire writes configuration A while the reader, on its own thread, answers the scanner's
// refusal of the one sent before by falling back to the default: both write the same bytes. The reader
// learns of the client's write only through a relaxed flag, so nothing but the device's own lock orders
// the two (ThreadSanitizer reports a fall-back that takes no lock); the fall-back, seeing a configuration
// other than the default, puts the default back whole.
TEST(ScannerReader, TheFallBackToTheDefaultAndAClientsConfigurationNeverWriteAtOnce) {
    Scanner scanner;
    std::array<uint8_t, 11> sent = USCNOEMP::kDefaultConfigA;
    sent[5] = 0x01;
    scanner.SetConfigA(sent);
    scanner.Expect(USCP::kRequestConfigA, 1u << USCP::kRequestConfigA | 1u << USCP::kRequestReadConfigA);
    std::array<uint8_t, 11> client = USCNOEMP::kDefaultConfigA;
    client[3] = 0x08;
    client[10] = 0x0E;
    std::atomic<bool> told{false};
    std::thread acquire([&] {
        EXPECT_EQ(scanner.TellPhys(nullptr, USCP::kTellConfigA, client.data(), 11), 0);
        told.store(true, std::memory_order_relaxed);
    });
    std::thread reader([&] {
        while (!told.load(std::memory_order_relaxed)) std::this_thread::yield();
        const auto refused = Report({4, 0, 0, 0});
        scanner.HandleReport(refused.data(), refused.size());
    });
    acquire.join();
    reader.join();
    EXPECT_EQ(scanner.ConfigurationA(), USCNOEMP::kDefaultConfigA);
    EXPECT_EQ(scanner.PendingMask() & 0x80, 0x80u);  // still pending: sent again at the next chance
}

// The scanner accepts configuration A and echoes it in the same report, and while the reader handles that
// report (held where the accepted configuration confirms the device) a client's request thread tells a
// new configuration and sends it. Only relaxed flags pass between the two, so nothing but the lock the
// message is built under orders the reader's comparison of the echo with the message last sent
// (ThreadSanitizer reports a comparison that takes no lock). The echo of what the client sent matches
// it: no configuration error is logged.
TEST(ScannerReader, AnEchoIsComparedWithTheMessageSentUnderTheLockItIsBuiltUnder) {
    struct Held : Scanner {
        std::atomic<bool> confirming{false};
        std::atomic<bool> sent{false};
        void NowConfirmed() override {
            Scanner::NowConfirmed();
            confirming.store(true, std::memory_order_relaxed);
            while (!sent.load(std::memory_order_relaxed)) std::this_thread::yield();
        }
    } scanner;
    EventRecorder recorder;
    std::array<uint8_t, 11> client = USCNOEMP::kDefaultConfigA;
    client[3] = 0x08;
    client[10] = 0x0E;
    scanner.Expect(USCP::kRequestConfigA, 1u << USCP::kRequestConfigA);
    std::thread request([&] {
        while (!scanner.confirming.load(std::memory_order_relaxed)) std::this_thread::yield();
        EXPECT_EQ(scanner.TellPhys(nullptr, USCP::kTellConfigA, client.data(), 11), 0);
        scanner.SendAnyPendingMessage();  // no interface open: the write fails, the message is built
        scanner.sent.store(true, std::memory_order_relaxed);
    });
    std::vector<uint8_t> echo = Report({13, 0x02, 0, 0x01});
    std::copy(client.begin() + 2, client.end(), echo.begin() + 4);
    scanner.HandleReport(echo.data(), echo.size());
    request.join();
    EXPECT_TRUE(recorder.events().empty());
    EXPECT_EQ(scanner.EchoA(),
              (std::array<uint8_t, 9>{0x03, 0x08, 0x00, 0x1F, 0x1B, 0x01, 0x00, 0x00, 0x0E}));
}

TEST(ScannerReader, AFullQueueDropsTheOldestAndTheNextReadSaysDataWasLost) {
    Scanner scanner;
    scanner.AcceptLabels();
    EventRecorder recorder;
    const size_t extra = 3;
    for (size_t i = 0; i < USCP::kMaxQueuedLabels + extra; ++i) {
        const auto label = Report(
            {7, 0, 0, 0, 'N', static_cast<int>('0' + i / 100 % 10), static_cast<int>('0' + i / 10 % 10)});
        scanner.HandleReport(label.data(), label.size());
    }
    EXPECT_EQ(scanner.QueuedLabels(), USCP::kMaxQueuedLabels);
    EXPECT_EQ(scanner.LostLabels(), extra);
    EXPECT_EQ(Events(recorder), std::vector<uint32_t>{34921});  // once for the whole overrun
    std::array<uint8_t, 64> buffer{};
    int n = -1;
    EXPECT_EQ(scanner.TakeLabel(buffer, n), POSERR_SYS_DATA_LOST);
    EXPECT_EQ(n, 0);
    // Then the labels still waiting, the oldest first.
    ASSERT_EQ(scanner.TakeLabel(buffer, n), 0);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + n), "N00");
    EXPECT_EQ(scanner.QueuedLabels(), USCP::kMaxQueuedLabels - 1);
}

TEST(ScannerReader, DirectIoAnswersAreBounded) {
    Scanner scanner;
    for (int i = 0; i < 40; ++i) {
        const auto answer = Report({5, 0, 0, 0x08, i});
        scanner.HandleReport(answer.data(), answer.size());
    }
    const auto answers = scanner.DirectIoAnswers();
    ASSERT_EQ(answers.size(), USCP::kMaxDirectIoAnswers);
    EXPECT_EQ(answers.back().first, std::vector<uint8_t>{39});
}

// The scanner of a simulated bus in this process.
class SimulatedScanner : public ::testing::Test {
  protected:
    SimulatedScanner() {
        auto bus = std::make_shared<sim::SimHidBus>();
        auto hid = bus->add(
            {kName, 0xF5E1, 0x4A10, 0x0300, "SC1", sim::simVendorReportDescriptor(0xFF45, 0x4A00, 63, 64)});
        device = sim::SimHidScanner::attach(hid);
        interface = hid;
        scoped = std::make_unique<sim::ScopedSimHidBus>(bus);
    }
    template <typename F>
    static bool Eventually(F f) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!f()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    std::shared_ptr<sim::SimHidScanner> device;
    std::shared_ptr<sim::SimHidInterface> interface;
    std::unique_ptr<sim::ScopedSimHidBus> scoped;
};

TEST_F(SimulatedScanner, PowerOnConfigurationsAndLabelsInOrder) {
    EventRecorder recorder;
    auto scanner = std::make_unique<Scanner>();
    EXPECT_EQ(scanner->Init("\\\\.\\HID#NOTHERE"), -1);
    ASSERT_EQ(scanner->Init(kPath.c_str()), 0);
    ASSERT_TRUE(Eventually([&] { return scanner->ReaderRunning() && scanner->PendingMask() == 0; }));
    EXPECT_EQ(device->configA(), USCNOEMP::kDefaultConfigA);
    EXPECT_EQ(scanner->EchoA()[0], 0x03);
    EXPECT_EQ(scanner->Init(kPath.c_str()), 0);  // the reader runs: nothing is opened again

    // Configuration B goes out and comes back as sent: the echo compares the pairs.
    std::array<uint8_t, 11> b = USCNOEMP::kDefaultConfigB;
    ASSERT_EQ(scanner->TellPhys(nullptr, USCP::kTellConfigB, b.data(), 11), 0);
    ASSERT_TRUE(Eventually([&] { return scanner->PendingMask() == 0 && scanner->CurrentRequest() == -1; }));
    EXPECT_EQ(scanner->EchoB(), (std::array<uint8_t, 8>{0x21, 0x22, 0x21, 0x28, 0x21, 0x29, 0x21, 0x22}));

    // Direct I/O comes back as the scanner's answer.
    const uint8_t command[3] = {0x11, 0x22, 0x33};
    DirectWrite request{command, 3, 0};
    ASSERT_EQ(
        scanner->TellPhys(nullptr, USCP::kTellDirectIo, reinterpret_cast<uint8_t*>(&request), sizeof request),
        0);
    EXPECT_EQ(request.count, 3u);
    ASSERT_TRUE(Eventually([&] { return scanner->DirectIoAnswers().size() == 1; }));
    EXPECT_EQ(scanner->DirectIoAnswers()[0].first, (std::vector<uint8_t>{0x11, 0x22, 0x33}));

    // Labels before anyone accepts them are dropped; after, 200 in a burst arrive in order.
    std::array<uint8_t, 11> a = USCNOEMP::kDefaultConfigA;
    ASSERT_EQ(scanner->TellPhys(nullptr, USCP::kTellConfigA, a.data(), 11), 0);
    ASSERT_TRUE(Eventually([&] { return scanner->PendingMask() == 0; }));
    constexpr int kBurst = 200;
    for (int i = 0; i < kBurst; ++i) {
        const std::string label = "4006381333" + std::to_string(1000 + i);
        ASSERT_TRUE(device->scan(std::span(reinterpret_cast<const uint8_t*>(label.data()), label.size())));
        if (i % 50 == 49) {
            ASSERT_TRUE(Eventually([&] { return interface->pendingReads() == 1; }));
        }
    }
    ASSERT_TRUE(Eventually([&] { return scanner->QueuedLabels() == kBurst; }));
    const auto labels = scanner->Labels();
    for (int i = 0; i < kBurst; ++i)
        EXPECT_EQ(labels[static_cast<size_t>(i)], "4006381333" + std::to_string(1000 + i));
    EXPECT_TRUE(recorder.events().empty());

    // Destroyed while its reader waits: the reader is stopped and joined first.
    ASSERT_TRUE(Eventually([&] { return interface->pendingReads() == 1; }));
    scanner.reset();
    EXPECT_EQ(interface->pendingReads(), 0u);
}

// A device the manager made but could not add to its slot or open is deleted right after its Init, while
// its reader may only be starting: the interface is closed and its capabilities freed under the reader,
// which must need nothing of them. The reader is let go through a relaxed flag, so that nothing but the
// device itself orders what the reader does after the close (ThreadSanitizer reports a reader that still
// reads the capabilities at its start).
TEST_F(SimulatedScanner, DeletedRightAfterItsInitTheStartingReaderNeedsNothingOfTheClosedInterface) {
    std::promise<void> started;
    std::atomic<bool> go{false};
    USCNOEMP::SetReaderStartHook([&started, &go] {
        started.set_value();
        while (!go.load(std::memory_order_relaxed)) std::this_thread::yield();
    });
    auto scanner = std::make_unique<Scanner>();
    ASSERT_EQ(scanner->Init(kPath.c_str()), 0);
    started.get_future().wait();
    USCNOEMP::SetReaderStartHook(nullptr);
    const size_t handles = plat::openHandleCount();
    std::thread deleter([&] { scanner.reset(); });
    // The deleter closes the interface while the reader waits at its start; then the reader goes on.
    const bool closed = Eventually([&] { return plat::openHandleCount() < handles; });
    go.store(true, std::memory_order_relaxed);
    deleter.join();
    EXPECT_TRUE(closed);
    EXPECT_EQ(interface->pendingReads(), 0u);
}

TEST_F(SimulatedScanner, UnpluggedTheReaderEndsAndANewInitStartsAnother) {
    auto scanner = std::make_unique<Scanner>();
    ASSERT_EQ(scanner->Init(kPath.c_str()), 0);
    ASSERT_TRUE(Eventually([&] { return scanner->ReaderRunning() && interface->pendingReads() == 1; }));
    // A read-back on its way when the scanner goes: nobody answers it, and the next power-on must not
    // wait for it.
    scanner->Expect(USCP::kRequestReadConfigA, 1u << USCP::kRequestReadConfigA);
    scoped->bus().setPlugged(kName, false);
    ASSERT_TRUE(Eventually([&] { return !scanner->ReaderAlive(); }));
    EXPECT_FALSE(scanner->ReaderRunning());
    scoped->bus().setPlugged(kName, true);
    ASSERT_EQ(scanner->Init(kPath.c_str()), 0);
    ASSERT_TRUE(Eventually([&] { return scanner->ReaderRunning() && scanner->PendingMask() == 0; }));
}

TEST_F(SimulatedScanner, AnOpenThatAcquiresConfiguresTheScannerAndReadsItsLabels) {
    EventRecorder recorder;
    auto scanner = std::make_unique<Scanner>();
    ASSERT_EQ(scanner->Init(kPath.c_str()), 0);
    ASSERT_TRUE(Eventually([&] { return scanner->ReaderRunning() && scanner->PendingMask() == 0; }));
    {
        USCNOEMV open(DeviceID{8, 0x11, 0x4A}, 1);
        open.pdev = scanner.get();
        std::array<uint8_t, 4> direct{1, 2, 3, 4};
        int count = 0;
        EXPECT_EQ(open.Write(direct, count), 315);
        ASSERT_EQ(open.AcquirePhysical(), 0);
        scanner->Unlock();  // as the acquire request's end does: the reader tells the open under it
        // Both configurations reached the scanner and came back as sent.
        ASSERT_TRUE(
            Eventually([&] { return scanner->PendingMask() == 0 && scanner->CurrentRequest() == -1; }));
        EXPECT_EQ(device->configA(), (std::array<uint8_t, 11>{0x20, 0x00, 0x03, 0x18, 0x00, 0x1F, 0x1B, 0x01,
                                                              0x00, 0x00, 0x1E}));
        EXPECT_EQ(device->configBPairs(),
                  (std::array<uint8_t, 8>{0x21, 0x22, 0x21, 0x28, 0x21, 0x29, 0x21, 0x22}));
        EXPECT_EQ(open.Write(direct, count), 0);
        EXPECT_EQ(count, 4);

        for (const char* label : {"111", "2222", "33333"})
            ASSERT_TRUE(device->scan(std::span(reinterpret_cast<const uint8_t*>(label), std::strlen(label))));
        ASSERT_TRUE(Eventually([&] { return scanner->QueuedLabels() == 3; }));
        // A buffer too small for the oldest label refuses it and leaves it for the next read.
        std::array<uint8_t, 2> small{};
        int n = -1;
        EXPECT_EQ(open.Read(small, n), 312);
        EXPECT_EQ(n, 0);
        std::array<uint8_t, 64> buffer{};
        std::vector<std::string> read;
        while (open.Read(buffer, n) == 0 && n > 0) read.emplace_back(buffer.begin(), buffer.begin() + n);
        EXPECT_EQ(read, (std::vector<std::string>{"111", "2222", "33333"}));
        // Nothing waits: an empty read, not a failure.
        EXPECT_EQ(open.Read(buffer, n), 0);
        EXPECT_EQ(n, 0);
        ASSERT_EQ(scanner->Lock(), 0);  // as the release request's start does
        open.ReleasePhysical();
        open.pdev = nullptr;
    }
    EXPECT_TRUE(recorder.events().empty()) << ::testing::PrintToString(Events(recorder));
}

TEST_F(SimulatedScanner, ReportsTheInterfaceCannotHoldAreDroppedAndLoggedOnceAndTheReaderReadsOn) {
    auto scanner = std::make_unique<Scanner>();
    ASSERT_EQ(scanner->Init(kPath.c_str()), 0);
    ASSERT_TRUE(Eventually([&] { return scanner->ReaderRunning() && scanner->PendingMask() == 0; }));
    scanner->AcceptLabels();
    EventRecorder recorder;
    std::vector<uint8_t> otherId(64, 0);
    otherId[0] = 5;  // a report id the scanner does not have
    const std::vector<std::vector<uint8_t>> bad = {{0, 255},
                                                   std::vector<uint8_t>(63, 0),
                                                   std::vector<uint8_t>(65, 0),
                                                   std::vector<uint8_t>(201, 0),
                                                   otherId,
                                                   {0, 255}};
    for (const auto& report : bad) {
        ASSERT_TRUE(Eventually([&] { return interface->pendingReads() == 1; }));
        interface->sendInput(report);
    }
    const std::string label = "AFTERBAD";
    ASSERT_TRUE(Eventually([&] { return interface->pendingReads() == 1; }));
    ASSERT_TRUE(device->scan(std::span(reinterpret_cast<const uint8_t*>(label.data()), label.size())));
    ASSERT_TRUE(Eventually([&] { return scanner->QueuedLabels() == 1; }));
    EXPECT_EQ(scanner->Labels(), std::vector<std::string>{label});
    EXPECT_TRUE(scanner->ReaderAlive());
    EXPECT_EQ(Events(recorder), (std::vector<uint32_t>{34909, 34910}));
}

TEST_F(SimulatedScanner, ALengthByteBeyondTheValueTakesOnlyWhatTheValueHolds) {
    auto scanner = std::make_unique<Scanner>();
    ASSERT_EQ(scanner->Init(kPath.c_str()), 0);
    ASSERT_TRUE(Eventually([&] { return scanner->ReaderRunning() && scanner->PendingMask() == 0; }));
    scanner->AcceptLabels();
    std::vector<uint8_t> report(1 + sim::SimHidScanner::kInputBytes, 'Z');
    report[0] = 0;  // the report id
    report[1] = 200;
    report[2] = report[3] = report[4] = 0;
    ASSERT_TRUE(Eventually([&] { return interface->pendingReads() == 1; }));
    interface->sendInput(report);
    ASSERT_TRUE(Eventually([&] { return scanner->QueuedLabels() == 1; }));
    EXPECT_EQ(scanner->Labels(), std::vector<std::string>{std::string(sim::SimHidScanner::kMaxLabel, 'Z')});
}

// A label that was waiting in the scanner when it was opened comes before the answer to the status
// request: it is label data, the reader reads on, and the scanner is configured and confirmed.
TEST_F(SimulatedScanner, ALabelBeforeTheStatusAnswerNeitherEndsTheReaderNorAnswersARequest) {
    EventRecorder recorder;
    auto scanner = std::make_unique<Scanner>();
    scanner->AcceptLabels();
    const std::string label = "EARLY";
    ASSERT_TRUE(device->scan(std::span(reinterpret_cast<const uint8_t*>(label.data()), label.size())));
    ASSERT_EQ(scanner->Init(kPath.c_str()), 0);
    ASSERT_TRUE(Eventually([&] {
        return scanner->ReaderRunning() && scanner->PendingMask() == 0 &&
               scanner->TestFlags(PDEV::kFlagConfirmed);
    }));
    EXPECT_TRUE(scanner->ReaderAlive());
    EXPECT_EQ(scanner->Labels(), std::vector<std::string>{label});
    EXPECT_TRUE(recorder.events().empty()) << ::testing::PrintToString(Events(recorder));
}

// Labels are the holder's: releasing (or closing) drops what it did not read, and nothing is queued
// while nobody holds the scanner; the next holder reads only what was scanned for it.
TEST_F(SimulatedScanner, LabelsGoWithTheHolderAndNoneAreKeptWhileNobodyHoldsTheScanner) {
    auto scanner = std::make_unique<Scanner>();
    ASSERT_EQ(scanner->Init(kPath.c_str()), 0);
    ASSERT_TRUE(Eventually([&] { return scanner->ReaderRunning() && scanner->PendingMask() == 0; }));
    auto scan = [&](const std::string& label) {
        ASSERT_TRUE(device->scan(std::span(reinterpret_cast<const uint8_t*>(label.data()), label.size())));
    };
    auto readAll = [](USCNOEMV& open) {
        std::array<uint8_t, 64> buffer{};
        std::vector<std::string> read;
        int n = 0;
        while (open.Read(buffer, n) == 0 && n > 0) read.emplace_back(buffer.begin(), buffer.begin() + n);
        return read;
    };
    for (int round = 0; round < 2; ++round) {
        USCNOEMV open(DeviceID{8, 0x11, 0x4A}, 1);
        open.pdev = scanner.get();
        ASSERT_EQ(open.AcquirePhysical(), 0);
        scanner->Unlock();
        ASSERT_TRUE(
            Eventually([&] { return scanner->PendingMask() == 0 && scanner->CurrentRequest() == -1; }));
        EXPECT_TRUE(readAll(open).empty()) << round;  // nothing of the holder before, nor of nobody's
        const std::string mine = "MINE" + std::to_string(round);
        scan(mine);
        scan(mine + "B");
        ASSERT_TRUE(Eventually([&] { return scanner->QueuedLabels() == 2; }));
        std::array<uint8_t, 64> buffer{};
        int n = 0;
        ASSERT_EQ(open.Read(buffer, n), 0);
        EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + n), mine);
        ASSERT_EQ(scanner->Lock(), 0);
        ASSERT_EQ(open.ReleasePhysical(), 0);
        open.pdev = nullptr;
        EXPECT_EQ(scanner->QueuedLabels(), 0u) << round;
        // Scanned while nobody holds the scanner: not kept for anyone.
        scan("NOBODYS" + std::to_string(round));
        ASSERT_TRUE(Eventually([&] { return interface->pendingReads() == 1; }));
        EXPECT_EQ(scanner->QueuedLabels(), 0u) << round;
    }
}

}  // namespace
