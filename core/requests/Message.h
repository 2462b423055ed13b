// The dispatcher of client requests: the server program hands it each request record (its own copy)
// together with who the kernel says sent it, and writes the returned status into the record. One object,
// made by the server program; every request runs on the server's window thread, one at a time.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/objects/STG.h"
#include "core/os/PeerIdentity.h"
#include "core/os/caFunctions.h"
#include "core/requests/AppMessage.h"
#include "core/requests/PosArgEntry.h"

class Process;

class Message : public STG {
  public:
    Message();
    ~Message() override;

    // Keeps the handle-table size for every later Process; 0.
    int Init(unsigned short handleTableSize);

    // Runs one request and returns its status (0 or a status code). `peer` is the sending process as
    // the kernel reported it; a record that names another process is refused (321, event 24801).
    // For an initialise, `clientSemaphore` is the server's handle of the client's semaphore and this call
    // takes it over whatever the outcome (the new Process's queue keeps it, or it is closed); for every
    // other request it is not looked at.
    int DispatchProcessMessage(_AppMessage& record, const PeerIdentity& peer,
                               HANDLE clientSemaphore = plat::kNullHandle);

    // The device status table on the status window: four heading lines, then each slot's devices.
    void DisplayStatus();
    // Services one slot (0 to 8) with its argument: the slot's result, 0 without a slot.
    int ServiceInterrupt(int slot, int arg);
    // The polling form: slots 1 to 7 on every call, slots 0 and 8 on every fifth; the last result.
    int ServiceSlots();
    // Tells a slot to stop its adapter.
    void StopAdapter(int slot);

    unsigned short HandleTableSize() const { return handleTableSize_; }

  private:
    int CreateProcess(_AppMessage& record, const PeerIdentity& peer, HANDLE clientSemaphore);
    int DoIOCtl(_AppMessage& record, Process& process);
    int DoOpen(_AppMessage& record, Process& process);
    int DoClose(_AppMessage& record, Process& process);
    int DoRead(_AppMessage& record, Process& process);
    int DoWrite(_AppMessage& record, Process& process);
    int DoTerm(_AppMessage& record, Process* process);

    unsigned short handleTableSize_ = 0;
    uint32_t serviceCalls_ = 0;
};

// The record's argument entries as arguments: 325 for a negative count, 321 for more than 145 entries,
// 334 for a named entry whose name is not zero-terminated in its field, 305 without memory; else 0.
// Nothing is built on a failure.
int ArgsFromEntries(const _AppMessage& record, std::vector<PosArgEntry>& args);
// After a successful get-values: each named entry whose noCopyBack is not 1 gets its value back (its
// value word for types 1 to 3, its text for type 0).
void ArgsToEntries(_AppMessage& record, std::span<const PosArgEntry> args);

// What the server writes once a request has been served: requestComplete 1 and the status in rc's high
// half for a queue read (REQ_POSREAD of handle 0), else in its low half; the other half is kept.
void CompleteRequest(_AppMessage& record, int status);

// The record's fields and arguments (or data) through dprintf, as the server's process.on asks.
void DumpProcessContents(const _AppMessage& record);

// Kept for callers outside the system: openDevice does nothing; closeDevice has no channel to close.
int openDevice();
int closeDevice();
