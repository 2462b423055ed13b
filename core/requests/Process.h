// The server-side object of one initialised application: its handle table (entry 0 its queue, entries
// 1 to size - 1 its open virtual devices), its process keys, where its messages go and its resource
// database. Made by an initialise request for the process the kernel says sent it, kept in the
// subsystem object's process list, deleted by its terminate (the destructor is the terminate).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/objects/DeviceID.h"
#include "core/objects/STG.h"
#include "core/objects/VDEV.h"
#include "core/os/PeerIdentity.h"
#include "core/os/caFunctions.h"
#include "core/requests/MsgQueueInfo.h"
#include "core/requests/POSQ.h"
#include "core/requests/PosArgEntry.h"
#include "platform/base/ResourceDatabase.h"

// What an application's request says of its environment: the record's lead-byte ranges, code page,
// Unicode flag and application type.
struct ClientEnvironment {
    std::array<uint8_t, 32> dbcsVector{};
    uint16_t codePage = 0;
    uint16_t fUnicode = 0;
    uint32_t appType = 0;
};

class Process : public STG {
  public:
    static constexpr size_t kMaxApplNameChars = 31;       // the 32-byte field with its terminating zero
    static constexpr size_t kMaxResourceFileChars = 255;  // the 256-byte field with its terminating zero
    static constexpr size_t kMaxDeviceNameChars = 31;
    static constexpr size_t kMaxClassNameChars = 31;
    static constexpr uint32_t kMaxMsgLimit = 0xFFFF;  // the queue keeps 16 bits
    static constexpr unsigned short kNoAddressVdevClass = 700;

    // For the client `peer` (its pid is the client process id) with a handle table of the given size.
    Process(const PeerIdentity& peer, uint16_t handleTableSize);
    // Terminate: when initialised, closes every device handle, deletes the queue (which wakes the
    // application once) and destroys the resource database. The client's semaphore handle is closed
    // whether or not a queue took it over.
    ~Process() override;

    // Application type, lead bytes, code page, Unicode flag, and the server's handle of the client's
    // semaphore, which this object owns from now on.
    virtual void SetEnvironment(const ClientEnvironment& environment, HANDLE clientSemaphore);

    // The initialise: the names are the record's fields, each refused unless zero-terminated within
    // its field (330 application name, 336 resource file); 304 when already initialised; the process
    // keys of `args` (310 out of bounds, 334 an integer key given as text).
    virtual int PosInit(std::span<const char> applName, std::span<const char> resourceFile,
                        std::span<PosArgEntry> args);
    virtual int LoadProcessResources(std::span<PosArgEntry> args);
    virtual int InitProcess(std::string applName, std::string resourceFile, std::span<PosArgEntry> args);
    // The argument count of a request: 325 when negative, else 0.
    virtual int ValidateArgs(int count);

    // Requests on handles. Handle 0 is the queue: a read takes the oldest message, a write of more than
    // 0 bytes posts the first three words of `data`, a close answers 311, an I/O control is QueueIOCtl.
    virtual int PosOpen(std::span<const char> deviceName, std::span<const char> deviceClass,
                        std::span<PosArgEntry> args, const ClientEnvironment& environment, int& handle);
    virtual int PosClose(int handle);
    virtual int PosIOCtl(int handle, int request, std::span<PosArgEntry> args, int& out);
    virtual int PosRead(int handle, std::span<uint8_t> buffer, uint32_t length, int& count);
    virtual int PosWrite(int handle, std::span<const uint8_t> data, uint32_t length, int& count);
    // 0 when the Process is initialised and the handle is in use, else 303.
    virtual int ValidateHandle(int handle);

    // The process keys on handle 0 (302 get-values, 305 set-values, anything else 316), followed by the
    // subsystem object's keys in the same list.
    virtual int QueueIOCtl(int request, std::span<PosArgEntry> args, int& out);
    virtual int GetValues(std::span<PosArgEntry> args);
    // All or nothing: the three keys change only when every pair and the subsystem keys are accepted.
    virtual int SetValues(std::span<PosArgEntry> args);
    // The keys honoured only at initialise (queueHandle: a window of the client's own process).
    virtual int SetValuesCreation(std::span<PosArgEntry> args);

    // The device at (device, address) was released: each virtual device in handle order hears of it.
    virtual void NotifyReleased(const DeviceID& device, uint8_t address);

    // The physical device of an open: the resource table under the open's name and class, then the
    // pairs slotNumber, portNumber and deviceNumber.
    virtual int ResolveDeviceID(const std::string& name, const std::string& resourceClass,
                                std::span<const PosArgEntry> args, DeviceID& device);
    // The virtual device for an open of `device` at `handle`: the class name, slot, port, address and
    // physical device are checked in that order (331, 326/327/328, 307, 319, 317, 321).
    virtual int MakeVdev(const DeviceID& device, int handle, const std::string& className,
                         std::unique_ptr<VDEV>& out);
    // The checks of an open. ClassNameToNumber: 331 for a name of no device class. CheckSlotPort: 326
    // no slot, 327 no adapter, 328 the adapter does not serve the port. CheckAddress: 307 when the
    // address is not registered. CheckClassAddress: 319 when the address is not of the class.
    virtual int ClassNameToNumber(const std::string& className, int& number);
    virtual int CheckSlotPort(const DeviceID& device);
    virtual int CheckAddress(uint8_t address);
    virtual int CheckClassAddress(uint8_t address, int classNumber);
    // Closes every device handle as a client close would, deletes the queue, destroys the database.
    virtual void CloseAll();

    uint32_t ClientPid() const { return peer_.pid > 0 ? static_cast<uint32_t>(peer_.pid) : 0; }
    const PeerIdentity& Peer() const { return peer_; }
    bool Initialised() const { return initialised_ != 0; }
    uint32_t AppType() const { return appType_; }
    const std::string& ApplName() const { return applName_; }
    const std::string& ResourceFile() const { return resourceFile_; }
    MsgQueueInfo& QueueInfo() { return queueInfo_; }
    POSQ* Queue() { return queue_.get(); }
    int32_t ReadTimeout() const { return readTimeout_; }
    uint32_t MsgLimit() const { return msgLimit_; }
    int32_t VdevTimeout() const { return vdevTimeout_; }
    uint16_t HandleTableSize() const { return handleTableSize_; }
    const ResourceDatabase& Database() const { return database_; }
    VDEV* Device(int handle);

  private:
    int CloseHandle(int handle, bool failOnLock);
    void Trace(uint32_t traceId, std::initializer_list<uint32_t> words) const;

    PeerIdentity peer_;
    uint32_t appType_ = 0;
    uint32_t initialised_ = 0;
    std::string applName_;
    std::string resourceFile_;
    MsgQueueInfo queueInfo_;
    int32_t readTimeout_ = 0;
    uint32_t msgLimit_ = POSQ::kDefaultMsgLimit;
    int32_t vdevTimeout_ = 0;
    uint16_t handleTableSize_;
    HANDLE semaphore_ = plat::kNullHandle;  // until the queue takes it over
    ClientEnvironment environment_;
    std::unique_ptr<POSQ> queue_;                 // handle 0
    std::vector<std::unique_ptr<VDEV>> devices_;  // handles 1 to size - 1 (entry 0 unused)
    ResourceDatabase database_;
};
