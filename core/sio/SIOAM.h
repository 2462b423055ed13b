// The adapter manager of a serial I/O adapter card: the adapter class of an SIO slot, from which the
// adapter libraries derive theirs. It owns the card's 2,048-byte window image. Each service pass reads
// the window through the communication driver, handles the card's status bits and messages, hands a
// received frame to the PDEV at the frame's port and address, lets the device links run their timers,
// puts at most one group of commands (reset, EC level, mode/poll list/parameters, or the queued frames)
// into the image and writes it back. It also passes NVRAM and power requests to the drivers and reports
// the card's ports and local NVRAM.
//
// Run states: 0 new, 1 reset issued (waiting for the self-test), 2 tests complete (waiting for the EC
// level), 3 configure, 4 configuration queued, 5 running, 6 stopping, 7 re-configure for the stop,
// 8 stop configuration queued, 9 stopped.
//
// Threads: Run, StopRunning and the driver requests belong to the slot's service thread. SendFrame and
// QuerySentMessage may come from any thread that holds a PDEV of the slot (a client's write reaches
// the link layer on the server's window thread): the frame queue has a lock of its own, taken last and
// never held across a call out. Walks of the slot's list hold the slot's lock; calls into a PDEV hold
// that PDEV's lock, after the slot's.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/objects/DeviceID.h"
#include "core/objects/NvramInfoStruct.h"
#include "core/sio/SioWindow.h"
#include "core/slots/ADAPTER.h"
#include "platform/base/Handle.h"

class SIOAM : public ADAPTER {
  public:
    static constexpr int kStateNew = 0;
    static constexpr int kStateResetIssued = 1;
    static constexpr int kStateTestsComplete = 2;
    static constexpr int kStateConfigure = 3;
    static constexpr int kStateConfigurationQueued = 4;
    static constexpr int kStateRunning = 5;
    static constexpr int kStateStopping = 6;
    static constexpr int kStateStopConfigure = 7;
    static constexpr int kStateStopConfigurationQueued = 8;
    static constexpr int kStateStopped = 9;

    // A queued frame entry that does not fit.
    static constexpr int kQueueFull = 607;

    // Opens both driver channels and, when both opened, asks for the card's buffer. A card starts
    // docked. Without memory for the image (event 821) the manager exchanges nothing.
    SIOAM(int slot, short adapterKey, const unsigned char* name);
    SIOAM(int slot, short adapterKey, const char* name);
    // Closes the channels.
    ~SIOAM() override;

    // Ports and local NVRAM from the drivers' slot and NVRAM information. The ports come from the slot
    // information even when the NVRAM information fails; the NVRAM is then unknown (class -1).
    void GetLocalNvramInfo(NvramInfoStruct& info) override;
    // The NVRAM driver's read (1) and write (2) with the caller's buffer: the status byte; 321 without
    // a channel.
    int NvramRead(void* buffer, int length) override;
    int NvramWrite(void* buffer, int length) override;
    // The communication driver's power request (11) with the caller's buffer, likewise.
    int PowerRequest(void* buffer, int length) override;
    // Running (5) becomes stopping (6), which still answers the devices while the card is
    // re-configured; any other state becomes stopped (9). Then asks for the card's buffer.
    void StopRunning() override;
    // 0, or 301 when a channel would not close (events 813, 817).
    int CloseDD() override;
    // 0; 301 when the communication channel does not open (event 816); the NVRAM channel's failure.
    int OpenDD() override;
    // One service pass: the run state after it.
    int Run(int slot, int arg) override;
    // The communication driver's buffer request for the slot: 0 or 301 (event 809).
    int RequestBuffer() override;
    // Queues one complete frame entry (L + 5 bytes) for the next frame group: 0, or 607 when the
    // 1,743 bytes of the queue would overflow (nothing queued).
    int SendFrame(const unsigned char* frame, int length) override;

    // 1 when a queued entry is for this DeviceID's port and address, else 0.
    virtual int QuerySentMessage(DeviceID id);
    // The card's adapter id and number of ports from the communication driver: 0; 327 without a
    // channel or for an empty slot, 326 for a bad slot, 301 otherwise (event 814). Slot 0 answers 0
    // and 0 without asking. Both 0 on failure.
    virtual int GetDCSInfo(unsigned short& adapterId, unsigned short& ports);
    // The NVRAM driver's information for the slot: the first three fields of `info` and the NVRAM
    // type. 0; 327 without a channel or for a slot without NVRAM, 326 for a bad slot, 301 otherwise
    // (event 815).
    virtual int GetNVRAMInfo(NvramInfoStruct& info, unsigned short& nvramType);

    // The image: the last one read and, after the pass's changes, the one written. Null without memory.
    std::unique_ptr<uint8_t[]> image;
    uint8_t pendingCommands = 0;  // command bits still to be sent
    uint8_t pendingMode = 0;
    uint8_t pendingParameters[3] = {};
    uint8_t pendingPollList[siowin::kPollListSize] = {};
    uint8_t frameCount = 0;                // queued frame entries
    uint8_t frameAreaOffset[2] = {47, 1};  // 303, little-endian
    uint16_t queuedLength = 0;
    uint8_t queuedFrames[siowin::kFrameAreaSize] = {};
    uint8_t ecLevel = 0;
    int runState = kStateNew;
    int64_t stateTime = 0;      // clock milliseconds of the last reset, tests complete or stop
    int stopCount = 0;          // passes of the stop without fresh image or frame
    int configurationFlag = 0;  // the second configuration pass (the second port)
    // Set when a reset or a configuration is issued, cleared at every service pass; the deadline is in
    // clock seconds. Adapter libraries may read them.
    int configurationMark = 0;
    int64_t configurationDeadline = 0;
    // Statistics.
    int servicePasses = 0;
    int bufferRequests = 0;
    int passStatus = 0;  // the status byte of the pass's image, as read
    int readAttempts = 0;
    int readsDone = 0;
    int readsNotReady = 0;
    int idlePasses = 0;  // passes without a fresh image since the last write
    plat::Handle dcsChannel = plat::kNullHandle;
    plat::Handle nvramChannel = plat::kNullHandle;

  private:
    static int64_t Now();
    // A failed driver request, logged under `event`. Drivers that have gone (their host ended) are
    // logged once for the slot, by the first request that finds them gone: every later one fails too.
    void LogDriverFailure(uint32_t event, int rc);
    bool HasPortB();
    void SetMarks();
    void ClearMarks();

    // The image read: true with a fresh image.
    bool ReadImage();
    int WriteImage();
    // The status bits, lowest first: true when a frame was taken.
    bool HandleStatus();
    void HandleMessages();
    bool HandleFrame();
    void AnswerWhileStopping(uint8_t port, uint8_t address, uint8_t control);
    void StepState(bool fresh, bool dispatched);
    void ServiceOutput();
    void QueueConfiguration();
    void RebuildPollList();
    void BuildAndWrite(bool fresh);

    // The PDEV at (port, address) of the slot's list; the slot must be locked. Null when none, with the
    // list's status in `listStatus`.
    PDEV* FindListed(uint8_t port, uint8_t address, int& listStatus);
    // Puts the list's cursor back on `pdev`: false when it is no longer listed.
    bool FindAgain(const PDEV* pdev);

    // Guards the frame queue and pendingCommands against SendFrame from other threads.
    std::mutex queueLock_;
    // Set once a request found the drivers gone.
    std::atomic<bool> driversGone_{false};
};
