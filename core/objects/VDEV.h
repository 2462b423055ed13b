// One open of a device by an application: the base of every virtual device class. It stands between
// the application's Process and the physical device: it holds the handle the application uses, where
// its messages go, the application's code page and double-byte environment, and whether it holds its
// physical device acquired. Objects are made by class id through ObjectSupport and deleted by their
// Process through the virtual destructor.
//
// The base answers as a device class that offers nothing of its own (no read, no write, no lock):
// device classes override what they offer and pass the system I/O controls 301-306 to the base.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/objects/DEVICE.h"
#include "core/objects/DeviceID.h"
#include "core/requests/MsgQueueInfo.h"
#include "core/requests/PosArgEntry.h"

class PDEV;
struct posResources;
class POSQ;
class ResourceDatabase;

class VDEV : public DEVICE {
  public:
    static constexpr DeviceID kNoDevice{0xFF, 0xFF, 0xFF};
    static constexpr uint16_t kFallbackCodePage = 858;
    static constexpr size_t kMaxLeadBytePairs = 16;  // the record's 32-byte field

    VDEV(const DeviceID& id, int handle, const char* name);
    // Event 1306 when a physical device is still attached or the device is still acquired.
    ~VDEV() override;

    using DEVICE::Open;

    // PDEV::Close when attached (then forgotten), DEVICE::Close, and DEVICE::Term when the count
    // reached 0. The physical device's failure if any, else the DEVICE close's.
    int Close(int& openCount) override;
    // The device mutex, plus the physical device's while acquired; Unlock releases in the same order.
    // A device never opened has no mutex yet and locks nothing.
    int Lock() override;
    int Unlock() override;

    // 0 and the physical device's mutex kept; 314 already acquired; the physical device's failure.
    virtual int AcquirePhysical();
    // The device keywords; a failed link-parameter read stops the walk and is the result.
    virtual int GetValues(std::span<PosArgEntry> args);
    // Code page, Unicode flag, application type, the code page's font and the lead-byte table from
    // the {first, last} pairs of `dbcsVector` (up to a {0, 0} pair). 1 when double-byte, else 0.
    virtual int InitializeEnvironment(std::span<const uint8_t, 32> dbcsVector, uint16_t codePage,
                                      uint16_t fUnicode, uint32_t appType);
    // The system requests 301-306; 316 for any other.
    virtual int IOCtl(int request, std::span<PosArgEntry> args, int& out);
    // 316: not offered by the base.
    virtual int LockPhysical();
    // Another application released (device, address): one POSM_SYS_DEVICE_RELEASED when this device
    // failed to acquire exactly that device.
    virtual void Notify(const DeviceID& device, uint8_t address);
    // Attaches to the physical device and applies the creation values. `name` and `resourceClass`
    // are the open's resource name and class.
    virtual int Open(const char* name, const char* resourceClass, std::span<PosArgEntry> args);
    // A client message with the low 16 bits of param1 replaced by the handle.
    virtual void PostQueueMsg(uint32_t msg, uint32_t param1, uint32_t param2);
    // 311.
    virtual int Read(std::span<uint8_t> buffer, int& count);
    // 315 when not acquired; else PDEV::Release (event 1304 on failure), flag cleared, physical mutex
    // released.
    virtual int ReleasePhysical();
    // The device keywords; link parameters are applied only while acquired.
    virtual int SetValues(std::span<PosArgEntry> args);
    // queueHandle, honoured only at open.
    virtual int SetValuesCreation(std::span<PosArgEntry> args);
    // The client's ties: its process id, its queue (where messages go until set otherwise) and its
    // resource database, all borrowed from the Process that owns this device. 0.
    virtual int StoreProcessInformation(uint32_t pid, POSQ* queue, const ResourceDatabase* database);
    // Event 1305, 321: a device class that expects notices overrides it.
    virtual int TellVirt(const PDEV* device, int code, uint8_t* data, int length);
    // 316: not offered by the base.
    virtual int UnlockPhysical();
    // 311.
    virtual int Write(std::span<const uint8_t> data, int& count);

    // A device class's resource table from the client's resource database: each row's full name and
    // class are `name` and `resourceClass` followed by the row's. 321 when the device has no client
    // database yet; else as LoadResourceTable. DumpResources frees the strings the load allocated.
    int LoadResources(const char* name, const char* resourceClass, std::span<const posResources> table);
    void DumpResources(std::span<const posResources> table);
    // Frees the old font and loads "<home>/fonts/cp%05d.fon" of `codePage`, falling back to 858.
    void LoadCodePageFont(uint16_t codePage);
    // Remembers the physical device a failed acquire met, for the release notice.
    void RememberPdev(const DeviceID& device) { rememberedDevice = device; }
    bool Acquired() const { return TestFlags(kFlagAcquired); }
    bool IsLeadByte(uint8_t byte) const { return leadBytes[byte] != 0; }

    int handle = 0;
    MsgQueueInfo queueInfo;
    uint32_t clientPid = 0;
    uint64_t clientStartTime = 0;  // of clientPid when the ties were stored: ids are reused
    POSQ* clientQueue = nullptr;
    const ResourceDatabase* clientDatabase = nullptr;
    PDEV* pdev = nullptr;
    DeviceID rememberedDevice = kNoDevice;
    uint32_t appType = 0;
    uint16_t codePage = 0;
    uint16_t fUnicode = 0;
    std::optional<std::vector<uint8_t>> codePageFont;  // the font file's bytes, unchanged
    std::array<uint8_t, 256> leadBytes{};
    std::array<uint8_t, 128> leadBytesUpper{};  // bytes 0x80-0xFF of leadBytes
    bool doubleByte = false;

  protected:
    // A device of no physical device yet (test and plug-in classes that set their own fields).
    VDEV();

  private:
    int AcquireWithProbe();
    // Whether the owner's client process has ended, or its id now names a later process.
    static bool OwnerDead(const VDEV& owner);
    int TellLink(int code, uint8_t* buffer, int length);
};
