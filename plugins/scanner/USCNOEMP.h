// The physical device of one HID barcode scanner (vendor page 0xFF45): it opens the HID interface and
// runs a reader thread that reads the scanner's messages (contracts/ScannerProtocol.h), reads their
// three status bytes as answers to the pending requests, checks the configuration echoes against the
// configuration last sent and hands label and direct-I/O data to the scanner base (USCP).
//
// Reports come from the device and are not trusted: the data count is clamp(min(L, V) - 4, 0) for a
// length byte L and the V bytes the interface's value holds (63 for the scanner), an echo is taken only
// when the report holds all of it, and a report whose length byte is below 3 is logged (34901) and
// dropped. A report the interface cannot hold (another length, a report id it does not have) is dropped
// and logged once per kind (34909 length, 34910 value), and the reader reads on: it ends only when the
// scanner is gone (unplugged, or its interface closed), taking it offline.
//
// Only a status or configuration answer answers a request: a report carrying label data is label data,
// whatever request is on its way. A refused configuration A that differs from the default is sent again
// as the default; the default refused too gives up (34905: the pending requests are dropped and the
// scanner is reported offline), never left waiting unconfirmed.
//
// Threads: Init on the HID adapter manager's thread, the reader on its own. Destroying the object stops
// the reader (the interface is closed under it, which ends its read) and waits for it first. The reader
// touches the interface only through HIDRead: what it needs of it Init takes before starting it. A refused
// configuration A falls back to the default under the base's send lock, as a client's acquire writes it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "contracts/ScannerProtocol.h"
#include "platform/base/Handle.h"
#include "standins/kivscan/USCP.h"

class USCNOEMP : public USCP {
  public:
    static constexpr int kClassId = 34900;
    static constexpr int kVdevClassId = 35000;
    static constexpr uint8_t kSubtype = 7;
    static constexpr size_t kReportBytes = 64;
    static constexpr std::array<uint8_t, 11> kDefaultConfigA{0x20, 0x00, 0x03, 0x18, 0x00, 0x1F,
                                                             0x1B, 0x01, 0x00, 0x00, 0x1E};
    static constexpr std::array<uint8_t, 11> kDefaultConfigB{0x23, 0x00, 0x21, 0x22, 0x21, 0x28,
                                                             0x21, 0x29, 0x21, 0x22, 0x00};
    // Device flag bits cleared after every report.
    static constexpr uint32_t kFlagResetInProgress = 0x200;
    static constexpr uint32_t kFlagReportPending = 0x10000;

    explicit USCNOEMP(const DeviceID& id);
    ~USCNOEMP() override;

    using USCP::Init;
    int Init(char* data, int length) override;
    int Init(const char* path) override;

    int GetMsgsLost() override { return 0; }
    int GetAcksLost() override { return 0; }
    int GetTimeOuts() override { return 0; }
    int GetPors() override { return 0; }
    int GetRols() override { return 0; }
    int GetCmdRejects() override { return 0; }
    int GetUnkMsgs() override { return 0; }
    uint8_t GetAddressWaitTime() override { return 0; }
    void SetAddressWaitTime(uint8_t) override {}
    uint8_t GetByteWaitTime() override { return 0; }
    void SetByteWaitTime(uint8_t) override {}
    uint8_t GetEcLevel() override { return 0; }
    void SetEcLevel(uint8_t) override {}
    int GetAckWaitTime() override { return 0; }
    void SetAckWaitTime(int) override {}

    bool ReaderRunning() const { return readerRunning.load() != 0; }
    // Whether a reader thread is still there (running or not yet reaped).
    bool ReaderAlive() const;
    const std::array<uint8_t, 11>& ConfigurationA() const { return configA; }
    const std::array<uint8_t, 9>& EchoA() const { return echoA; }
    const std::array<uint8_t, 8>& EchoB() const { return echoB; }

    // Tests: runs on every new reader thread as it starts, before it does anything else (a test holds a
    // reader there). Null: none.
    static void SetReaderStartHook(std::function<void()> hook);

  protected:
    // One report as the reader handles it: answers, echoes, data, and the per-report work. `length` is
    // how many bytes of `report` the device's value holds.
    void HandleReport(const uint8_t* report, size_t length);
    // A report the interface could not hold: logged once per kind, then only dropped.
    void DropReport(HIDDEVICE::ReadFault fault, int result);

    uint16_t vidFilter = 0xFFFF;
    uint16_t pidFilter = 0xFFFF;
    uint16_t inputUsage = scanproto::kInputUsage;
    uint16_t outputUsage = scanproto::kOutputUsage;
    uint16_t usagePage = scanproto::kUsagePage;
    std::array<uint8_t, 11> configA = kDefaultConfigA;
    std::array<uint8_t, 9> echoA{};
    std::array<uint8_t, 11> configB = kDefaultConfigB;
    std::array<uint8_t, 8> echoB{};

  private:
    uint32_t NewMsgRcvd();
    // The bytes of a report the input value holds, at most kReportBytes; the interface must be open.
    size_t InputValueBytes() const;
    void LogReport(uint32_t eventId, uint32_t status, uint32_t extra, const uint8_t* report, size_t length);

    std::mutex initLock_;  // Init and the destructor, one at a time
    plat::Handle readerThread = plat::kNullHandle;
    uint32_t readerThreadId = 0;
    std::atomic<uint8_t> readerRunning{0};
    uint8_t firstInit = 1;
    size_t readerValueBytes_ = kReportBytes;  // set by Init before it starts the reader
    std::atomic<bool> stopping_{false};
    std::atomic<uint8_t> droppedKinds_{0};  // bit per ReadFault kind already logged
};
