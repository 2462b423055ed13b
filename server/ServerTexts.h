// The server's own texts: the banner, the boxes around exceptions the library threw, and its trace and
// debug lines.
#pragma once

inline constexpr char kBannerLine[] = "Vesk POS Device Subsystem Server\n";

// Boxes of the guarded calls (58 asterisks).
inline constexpr int kGuardedBoxWidth = 58;
inline constexpr char kBoxSlotInterrupt[] = "* Exception caught within slot interrupt dispatch        *\n";
inline constexpr char kBoxAdapterStop[] = "* Exception caught within adapter stop                   *\n";
inline constexpr char kBoxServiceSlots[] = "* Exception caught within service slots                  *\n";
inline constexpr char kBoxProcessDispatch[] = "* Exception caught within process dispatch               *\n";
inline constexpr char kBoxDisplayStatus[] = "* Exception caught within process display status         *\n";
inline constexpr char kBoxSubsystemWork[] = "* Exception caught within terminal loss                  *\n";

// Boxes of the subsystem's start and stop (54 asterisks), and of the driver step (50).
inline constexpr int kSubsystemBoxWidth = 54;
inline constexpr char kBoxComdInit[] = "* Exception occurred while initializing COMD         *\n";
inline constexpr char kBoxMessageInit[] = "* Exception occurred while Message subsystem         *\n";
inline constexpr char kBoxMessageTerm[] = "* Exception occurred terminating Message subsystem   *\n";
inline constexpr char kBoxComdTerm[] = "* Exception occurred while terminating COMD          *\n";
inline constexpr int kDriverBoxWidth = 50;
inline constexpr char kBoxDriver[] = "* Exception occurred while registering with VxD  *\n";

// Trace texts (id 42).
inline constexpr char kTraceUsbInterrupt[] = " KivCtrl: ServiceUSBSlot RC = INT\n";
inline constexpr char kTraceDeviceArrival[] = "   KIVCTRL: DBT_DEVICEARRIVAL msg\n";
inline constexpr char kTraceResumed[] = "--> Resumed from standby\n";
inline constexpr char kTraceUsbPresent[] = "KIVCTRL: USB Host Controller Present.\n";
inline constexpr char kTraceNoUsb[] = "KIVCTRL: No USB Host Controller.\n";
inline constexpr char kTracePlatformNT[] = "Windows NT Operating System\n";
inline constexpr char kTracePlatformWin32s[] = "Windows 3.1x Operating System\n";
inline constexpr char kTracePlatform9x[] = "Windows 95 Operating System\n";
inline constexpr char kTracePlatformOther[] = "Unrecognized Operating System\n";
inline constexpr char kTracePathFormat[] = "PATH='%.93s'\n";

// The version line: on the status window with its line ends, in the trace without them.
inline constexpr char kVersionLineFormat[] = "\nVersion %d.%d.%d %10s\n";
inline constexpr char kVersionTraceFormat[] = "Version %d.%d.%d %10s";

// The slot table as the driver gave it, and the two slots the server sets itself.
inline constexpr char kSlotRowFormat[] = "Slot=%d, AdapterID=0x%x, SlotType=%d, rc=0x%x\n";
inline constexpr char kSlotOverrideFormat[] = "Slot=%d, AdapterID=0x%x, SlotType=%d\n";

// Requests as process.on prints them.
inline constexpr char kDumpInitRequest[] = "Client PosInitialize() request:  0x%x\n";
inline constexpr char kDumpRequest[] = "Client request:  0x%x\n";
inline constexpr char kDumpVersionRequest[] = "Client version request:  0x%x\n";
inline constexpr char kDumpSender[] = "msgType=%d, pid=%d\n";
inline constexpr char kDumpNames[] = "memory='%.*s', semaphore='%.*s'\n";
inline constexpr char kDumpApiRequest[] = "\nAPI Request:\n";
inline constexpr char kDumpApiVersionRequest[] = "\nAPI Version Request:\n";
inline constexpr char kDumpApiResults[] = "\nAPI Results:\n";

// A client that ended without its terminate, ended by the server.
// On standard error, once for each user until it is served again.
inline constexpr char kSessionRefused[] =
    "KIVCTRL: a session of uid %s, process %d, is refused: %s (a share is %zu sessions)\n";
inline constexpr char kClientEnded[] = "Client %d ended without PosTerm: terminated\n";
inline constexpr char kClientRecordBroken[] = "Client %d cut its request record short: terminated\n";
