// The subsystem object: what the whole library shares. The server program makes the one object,
// publishes it through pcomd, gives it the install root as its home directory and calls Init, which
// builds the slots from the communication driver's slot table and reads the terminal's vital product
// data from the NVRAM driver. Applications read and change the subsystem keys through I/O control on
// handle 0.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "core/objects/DeviceID.h"
#include "core/objects/STG.h"
#include "core/os/DList.h"
#include "core/os/chQueryPlatform.h"
#include "core/os/mutexSem.h"
#include "core/requests/PosArgEntry.h"
#include "core/slots/SLOT.h"

class Process;
struct MsgQueueInfo;

class COMD : public STG {
  public:
    static constexpr int kSlotCount = 9;

    // Slot types of the communication driver's slot table.
    static constexpr uint16_t kSlotTypeNone = 0;
    static constexpr uint16_t kSlotTypePlanar = 1;
    static constexpr uint16_t kSlotTypeSerialAdapter = 2;
    static constexpr uint16_t kSlotTypeUsb = 4;
    // Keys of the slots the subsystem sets itself.
    static constexpr uint16_t kPlanarSlotKey = 0xF803;  // slot 0 on Windows NT
    static constexpr uint16_t kUsbSlotKey = 0xEEEE;     // slot 8 with a USB host controller
    static constexpr int kPlanarSlot = 0;
    static constexpr int kUsbSlot = 8;

    // The SYSLEVEL record: version, release, modification and the level text.
    struct VersionRecord {
        uint8_t version = 0;
        uint8_t release = 0;
        uint8_t modification = 0;
        char level[8] = {};  // up to 7 characters
    };

    // Makes the slot object of one slot table entry (type 1 "PlnrSlot", 2 "SioSlot", 4 "UsbSlot") with
    // the slot's key and number; null for any other type or when it cannot be made.
    using SlotMaker = std::unique_ptr<SLOT> (*)(uint16_t slotType, uint16_t adapterKey, uint16_t slotNumber);
    static std::unique_ptr<SLOT> MakeSlot(uint16_t slotType, uint16_t adapterKey, uint16_t slotNumber);

    // Header "COMD", options 1/0/0, the platform code, no slots, an empty home directory.
    COMD();
    // Closes nothing (Term does); deleting the subsystem object deletes its slots.
    ~COMD() override;

    // Opens the subsystem mutex (except on Windows 3.1), builds the slots and reads the vital product
    // data: 0, or 301 when the mutex cannot be opened. A missing or silent driver leaves fewer or no
    // slots and zero vital product data, without a failure.
    int Init();
    // Closes the subsystem mutex (event 205 when that fails); nothing on Windows 3.1. The slots stay.
    void Term();

    // The subsystem keys of I/O control 302 and 305 on handle 0 (after the process keys): named
    // entries only, names compared exactly, unknown names ignored. Both stop at the first failure and
    // return 0 or it; a set that fails changes nothing. vitalProductData and subsystemVersion write
    // into the entry's own text, pollList reads it; an integer entry for them is refused (334).
    int GetValues(std::span<PosArgEntry> args);
    int SetValues(std::span<const PosArgEntry> args);

    // The subsystemVersion text: three digits (each value clamped to 9), "0", a blank, up to 7
    // characters of the level text and a zero; at most 13 bytes.
    static void FormatVersion(const VersionRecord& record, std::span<char, 13> out);

    // Sets the home directory (cut to 255 characters).
    void SetHomeDirectory(const char* path);

    // ---- the process list and delivery to clients ----
    int Lock();
    int Unlock();
    int FindProcess(uint32_t pid, Process*& process);
    // The process list owns the Process objects it holds. AddProcess takes `process` over when it is
    // listed (the pointer is left empty) and leaves it with the caller when it is refused; RemoveProcess
    // unlinks the Process of `pid` and hands it back in `removed`.
    int AddProcess(std::unique_ptr<Process>& process);
    int RemoveProcess(uint32_t pid, std::unique_ptr<Process>& removed);
    // At the server's stop the clients still initialised are not ended: their Process objects, with
    // their devices and queues, stay where the process can reach them and end with it, as the slots'
    // threads may still hold them. Called before the subsystem object is deleted.
    void KeepClientsUntilExit();
    void PostClientMessage(MsgQueueInfo* queue, uint32_t msg, uint32_t mp1, uint32_t mp2);
    void NotifyDeviceReleased(const DeviceID& device, uint32_t address);
    void TellQueueWhosOnline(MsgQueueInfo* queue);

    mutexSem subsystemMutex;  // guards the process list
    DList processList;        // Process pointers in the order added; the subsystem object deletes them
    // Filled by the server program from its SYSLEVEL file; zero until then.
    VersionRecord versionRecord;
    std::array<uint16_t, kSlotCount> slotTypes = {};
    std::array<uint16_t, kSlotCount> slotKeys = {};
    // The slot objects, null for an empty slot.
    std::array<std::unique_ptr<SLOT>, kSlotCount> slots;
    // Bit 0 set: no error-log file; bits 2-4: screen dumps of an event's module, object and blocks.
    uint16_t probeOptions = 1;
    // Bit 0: trace lines to the status window; bit 1: the binary trace file.
    uint16_t traceOptions = 0;
    // 0 or 1; stored and reported only.
    uint32_t alertGeneration = 0;
    int platformCode;
    // The install root; every file path of the library is formed from it.
    char homeDirectory[256] = {};
    // The terminal's 24 bytes from the NVRAM driver; zero when they could not be read.
    std::array<uint8_t, 24> vitalProductData = {};
    // How Init makes slot objects (tests put their own).
    SlotMaker slotMaker = &COMD::MakeSlot;

  private:
    void ReadSlotTable();
    void BuildSlots();
    void ReadVitalProductData();
};

// Whether a USB host controller is present on the platform of that code: "\\.\HCD0" opens for
// writing and the operating system serves USB (Windows NT 5 or later, Windows 98 or later). The
// server program asks it too.
bool IsUsbHostPresent(int platformCode);

// The one subsystem object, null until the server program made it.
extern COMD* pcomd;
