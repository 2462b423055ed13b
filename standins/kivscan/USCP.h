// kivscan, a stand-in: the scanner base library is not part of this system. USCP is the physical side
// of a HID scanner as far as the scanner plug-in (plugins/scanner) needs it: the scanner's requests
// (a pending mask with one request current), the messages that carry them (contracts/ScannerProtocol.h),
// the label queue the client reads, and direct-I/O answers.
//
// Requests: 0 reset, 2 status (the first answered after power-on), 7 configuration A, 8 read back
// configuration A, 9 configuration B, 11 read back configuration B, 15 direct I/O. A request's bit stays
// set in the pending mask until the plug-in's reader sees its answer; SendAnyPendingMessage sends the
// lowest pending one when none is current.
//
// The configuration messages: configuration A goes out as its 11 bytes (the echo compares from the
// third byte); configuration B goes out as 0x23, its four pairs and 0 (its own second byte, always 0,
// left out), so that the pairs start at the message's second byte, where the echo compares them.
//
// Labels belong to the open that holds the scanner: they are queued only while a label-acceptance flag
// is set (acquiring sets it), and releasing the scanner, or closing the open that holds it, clears the
// flags and empties the queue, so no label outlives the application it was scanned for. The queue holds
// kMaxQueuedLabels; a label beyond that drops the oldest, logs an overrun (once until the holder hears
// of it), and the holder's next read answers POSERR_SYS_DATA_LOST before the labels still waiting.
// Direct-I/O answers are kept for the holder, the newest kMaxDirectIoAnswers of them.
//
// Threads: the plug-in's reader and the threads of client requests both send; one send at a time. The
// mask and the current request are atomics. The acquiring virtual device is told of a new label under
// the device's mutex, which a client's release and close also hold, so it cannot go away meanwhile.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <vector>

#include "core/hid/HIDDEVICE.h"
#include "standins/kivscan/ScannerLabel.h"

class USCP : public HIDDEVICE {
  public:
    static constexpr int kRequestReset = 0;
    static constexpr int kRequestStatus = 2;
    static constexpr int kRequestConfigA = 7;
    static constexpr int kRequestReadConfigA = 8;
    static constexpr int kRequestConfigB = 9;
    static constexpr int kRequestReadConfigB = 11;
    static constexpr int kRequestDirectIo = 15;

    // TellPhys codes of the scanner's virtual devices.
    static constexpr int kTellConfigA = 7;
    static constexpr int kTellConfigB = 9;
    static constexpr int kTellDirectIo = 15;
    // TellVirt code to the acquiring virtual device: a label was queued.
    static constexpr int kTellLabelQueued = 1;
    static constexpr size_t kMaxQueuedLabels = 256;
    static constexpr size_t kMaxDirectIoAnswers = 16;
    // The device class number of every scanner (PosScanner).
    static constexpr uint8_t kScannerDeviceType = 4;

    USCP(const DeviceID& id, const unsigned char* name);
    ~USCP() override;

    // 7: configuration A (11 bytes) to send; 9: configuration B (11 bytes); 15: the direct-write request
    // {data, length, count} (12 bytes). Also turns label delivery on. 0, or 318 for a bad length.
    int TellPhys(const VDEV* vdev, int code, uint8_t* buffer, int length) override;
    int Acquire(VDEV* vdev) override;
    // Also stops taking labels and empties the queue when the holder lets go.
    int Release(VDEV* vdev) override;
    virtual int ParseLabelData(const unsigned char* data, int length, ScannerLabel*& label, int& used);
    virtual void StandardizeLabel(ScannerLabel* label);
    virtual int TimeToResetScanner();

    // The oldest label not yet read: true and its bytes, false when none waits.
    bool TakeLabel(std::vector<uint8_t>& label);
    // The oldest label into `buffer`: 0 with its length (0 when none waits); 312 when it does not fit,
    // and it stays queued; 322 once after labels were dropped for want of room (nothing is taken).
    int TakeLabel(std::span<uint8_t> buffer, int& count);
    size_t QueuedLabels() const;
    // Labels dropped for want of room since the device was made.
    uint32_t LostLabels() const;
    // Direct-I/O answers received, with their flags.
    std::vector<std::pair<std::vector<uint8_t>, int>> DirectIoAnswers() const;

    uint32_t PendingMask() const { return pendingMask.load(); }
    int CurrentRequest() const { return currentRequest.load(); }

  protected:
    void PowerOnResetInProgress();
    void SendAnyPendingMessage();
    void QueuePartialLabels();
    void DiscardPartialLabel();
    void QueueLabel(ScannerLabel*& label);
    void LabelDataRcvd(const unsigned char* data, int length, int complete);
    void DirectIODataRcvd(const unsigned char* data, int length, int flag);

    // Configuration A as the plug-in keeps it (11 bytes); set by the derived class. Written and read under
    // the send lock only, on every thread (FallBackConfigurationA is the reader's way).
    uint8_t* configurationA = nullptr;
    // Puts `fallback` into configuration A unless it holds it already: true when it changed. Under the send
    // lock, as a client's configuration is written and every message built: none is sent half of each.
    bool FallBackConfigurationA(const std::array<uint8_t, 11>& fallback);

    std::atomic<uint32_t> pendingMask{0};
    std::atomic<int> currentRequest{-1};
    // The configuration messages last sent; written under the send lock as they are built, so read them
    // under it too (SentConfigurationMatches).
    std::array<uint8_t, 11> configAMessage{};  // the configuration-A message last sent
    std::array<uint8_t, 10> configBMessage{};  // the configuration-B message last sent
    // Whether `echo` holds the bytes of the message last sent that start at `offset` (configuration A's
    // message when `a`, else B's), compared under the send lock: a client's request thread may be
    // building the next message meanwhile.
    bool SentConfigurationMatches(bool a, size_t offset, std::span<const uint8_t> echo);
    std::atomic<int> labelAccept1{0};
    std::atomic<int> labelAccept2{0};
    std::atomic<int> perReportWord{0};

  private:
    void Notify();

    std::mutex sendLock_;  // one message built and written at a time
    std::array<uint8_t, 11> nextConfigB_{};
    std::array<uint8_t, 10> directIo_{};
    int directIoLength_ = 0;

    mutable std::mutex labelLock_;
    std::vector<uint8_t> partial_;
    std::deque<std::vector<uint8_t>> labels_;
    bool overrun_ = false;  // labels were dropped and the holder has not yet been told
    uint32_t lostLabels_ = 0;
    std::deque<std::pair<std::vector<uint8_t>, int>> directIoAnswers_;
};
