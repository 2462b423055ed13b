/*
 * Builds the terminal's USB tree as a flat list of USBDEV records in depth-first order: each
 * opened host controller's root hub, then its connected ports, with a hub's own ports walked right
 * after that hub's record. Each record is filled from hub-driver device I/O requests: connection
 * information, string descriptors and the configuration descriptor, whose interface strings give
 * each interface's usage page and usage. After the walk, three passes run over the whole list in
 * order: the system keyboard is chosen, clusters are numbered, then roles are given, which read
 * the clusters and the two 0x4525 flags that the cluster pass sets.
 */
#include "kivusb/USBENUM.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "contracts/UsbRequests.h"
#include "kivusb/InterfaceUsage.h"
#include "kivusb/UsbVendorTable.h"
#include "platform/base/CodePage.h"
#include "platform/device/Device.h"
#include "platform/registry/Registry.h"

using namespace plat;

namespace {

constexpr int kTerminalHub = 0x4580;
constexpr int kGroupHub = 0x45A0;
constexpr int kClusterStep = 17;
constexpr int kSystemKeyboards[] = {0x4604, 0x4605, 0x4704, 0x4705};
constexpr int kSmallKeyboards[] = {0x4670, 0x4671, 0x4672, 0x4870, 0x4871, 0x4872};
constexpr uint16_t kLanguage = 0x0409;
constexpr uint32_t kStringBlock = 267;
constexpr uint32_t kConfigHeaderBlock = 21;

template <size_t N>
bool oneOf(int value, const int (&set)[N]) {
    return std::find(std::begin(set), std::end(set), value) != std::end(set);
}

// Opens a host controller or hub as the hub driver's callers do.
bool Open(const std::string& name, Handle& out) {
    return createFile("\\\\.\\" + name, GENERIC_WRITE, FILE_SHARE_WRITE, false, out) == 0;
}

// One buffer serves as both input and output, so the request's fields are overwritten by the
// answer; the byte count is cut to the buffer's length so callers may index up to it.
uint32_t Ask(Handle file, uint32_t code, void* buffer, uint32_t length, uint32_t& returned) {
    returned = 0;
    const uint32_t rc = deviceIoControl(file, code, buffer, length, buffer, length, &returned, nullptr);
    returned = std::min(returned, length);
    return rc;
}

// UTF-16 units to the ANSI code page, into a field of `size` characters (terminated, cut to fit).
void ToAnsi(const uint8_t* units, size_t count, char* dest, size_t size) {
    // Units are read little-endian; the copy stops at a NUL unit or when only the terminator's
    // place is left, and units with no ANSI character become '?'. Example: size 4 keeps at most
    // three characters.
    size_t n = 0;
    for (size_t i = 0; i < count && n + 1 < size; ++i) {
        const char16_t u = static_cast<char16_t>(units[2 * i] | units[2 * i + 1] << 8);
        if (u == 0) break;
        const int ansi = unicodeToAnsi(u);
        dest[n++] = ansi < 0 ? '?' : static_cast<char>(ansi);
    }
    dest[n] = '\0';
}

// A name the hub driver returns: UTF-16 after `offset` bytes, at most to what was read.
std::string NameFrom(const std::vector<uint8_t>& answer, uint32_t returned, size_t offset) {
    std::string name;
    // Bytes past `returned` are ignored, and an odd last byte is dropped.
    for (size_t i = offset; i + 1 < returned; i += 2) {
        const char16_t u = static_cast<char16_t>(answer[i] | answer[i + 1] << 8);
        if (u == 0) break;
        const int ansi = unicodeToAnsi(u);
        name.push_back(ansi < 0 ? '?' : static_cast<char>(ansi));
    }
    return name;
}

// A descriptor request block for `port`.
std::vector<uint8_t> DescriptorBlock(uint32_t size, int port, uint16_t value, uint16_t index,
                                     uint16_t length) {
    // The request header sits at the block's start; the descriptor the hub driver returns follows
    // it, sizeof(DescriptorRequest) bytes in.
    std::vector<uint8_t> block(size, 0);
    usbreq::DescriptorRequest request{static_cast<uint32_t>(port), 0, 0, value, index, length};
    std::memcpy(block.data(), &request, sizeof request);
    return block;
}

}  // namespace

// Built on the first call; every later call gets the same object.
USBENUM& UsbGlobalTree() {
    static USBENUM tree;
    return tree;
}

namespace {
// Made when the library is loaded, as every process that loads it has its own tree.
[[maybe_unused]] USBENUM& gLoadedTree = UsbGlobalTree();
}  // namespace

USBDEV* USBENUM::getDevice(int index) const {
    // Any index outside 0..count-1 gives nullptr.
    return index >= 0 && index < count ? devices[static_cast<size_t>(index)].get() : nullptr;
}

USBHUB USBENUM::getDevicesOnHub(int hubNumber) const {
    // Collects, in enumeration order, the records whose parent hub id is hubNumber, at most 10;
    // hub records count like devices, and 0 selects the root hubs.
    USBHUB hub;
    for (int i = 0; i < count && hub.count < 10; ++i)
        if (devices[static_cast<size_t>(i)]->hubNumber == hubNumber)
            hub.devices[hub.count++] = devices[static_cast<size_t>(i)].get();
    return hub;
}

int USBENUM::getTotalNumberOfADevice(int productID) const {
    int n = 0;
    // Hub records are counted too when their product id matches.
    for (int i = 0; i < count; ++i) n += devices[static_cast<size_t>(i)]->productID == productID;
    return n;
}

USBDEV* USBENUM::NewRecord() {
    // Makes a zeroed record at index count without counting it: the caller fills it and raises
    // count, or EnumerateHub takes it over. A full tree gives nullptr.
    if (count >= kMaxDevices) return nullptr;
    devices[static_cast<size_t>(count)] = std::make_unique<USBDEV>();
    return devices[static_cast<size_t>(count)].get();
}

USBENUM::usb_tree_errors USBENUM::buildTreeInformation() {
    // Each build starts from nothing, so records, hub ids and the 0x4525 flags of an earlier build
    // never carry over.
    for (auto& d : devices) d.reset();
    count = 0;
    hubCount = 0;
    ecr17_ = ecr34_ = false;
    for (int n = 0; n < static_cast<int>(usbreq::kMaxControllers); ++n) {
        Handle controller = kNullHandle;
        // A controller number that can't be opened is skipped, so gaps in the HCD numbering are
        // allowed.
        if (!Open("HCD" + std::to_string(n), controller)) continue;
        // The root hub's name: first its length, then the whole of it.
        usbreq::RootHubName probe{};
        uint32_t returned = 0;
        // The first answer only has to carry actualLength; a usable name needs more bytes than
        // that field and at most 4096.
        if (Ask(controller, usbreq::kGetRootHubName, &probe, sizeof probe, returned) == 0 &&
            returned >= sizeof probe.actualLength && probe.actualLength > sizeof probe.actualLength &&
            probe.actualLength <= 4096) {
            std::vector<uint8_t> answer(probe.actualLength, 0);
            if (Ask(controller, usbreq::kGetRootHubName, answer.data(), static_cast<uint32_t>(answer.size()),
                    returned) == 0 &&
                NewRecord()) {
                // The root hub takes the record NewRecord just made; its parent hub number is 0
                // and its port number is the controller's number plus one.
                EnumerateHub(NameFrom(answer, returned, 4), 0, n + 1);
            }
        }
        closeHandle(controller);
    }
    // The result is success even when no controller opened and the list is empty.
    ChooseSystemKeyboard();
    AssignClusters();
    AssignRoles();
    return USB_TREE_SUCCESS;
}

void USBENUM::EnumerateHub(const std::string& name, int hubNumber, int port) {
    Handle hub = kNullHandle;
    // An empty name or a hub that can't be opened leaves the record at devices[count] uncounted,
    // so the next NewRecord replaces it.
    if (name.empty() || !Open(name, hub)) return;
    usbreq::NodeInformation info{};
    uint32_t returned = 0;
    if (Ask(hub, usbreq::kGetNodeInformation, &info, sizeof info, returned) != 0 || returned < 7) {
        closeHandle(hub);
        return;
    }
    // Takes over the record made before the call: a port's identity fields (product id, strings)
    // stay, and only the hub fields are set. Hub ids count up from 1 in enumeration order across
    // all controllers, so id 1 is the first hub enumerated, a root hub.
    USBDEV& record = *devices[static_cast<size_t>(count)];
    record.isaHub_ = 1;
    record.hubNumber = hubNumber;
    record.hubIDNumber = ++hubCount;
    record.numberOfPorts = info.hubDescriptor.bNumberOfPorts;
    record.portNumber = port;
    ++count;
    // A hub found on a port is enumerated before the next port is asked, which gives the list its
    // depth-first order.
    EnumeratePorts(hub, record.numberOfPorts, record.hubIDNumber);
    closeHandle(hub);
}

void USBENUM::EnumeratePorts(Handle hub, int ports, int hubId) {
    // Connection indexes start at 1, and the index is stored as the port number.
    for (int i = 1; i <= ports; ++i) {
        usbreq::NodeConnectionInformation info{};
        info.connectionIndex = static_cast<uint32_t>(i);
        uint32_t returned = 0;
        if (Ask(hub, usbreq::kGetNodeConnectionInformation, &info, sizeof info, returned) != 0 ||
            returned < offsetof(usbreq::NodeConnectionInformation, pipeList) ||
            info.connectionStatus != usbreq::kDeviceConnected)
            continue;
        USBDEV* record = NewRecord();
        if (!record) return;  // the tree is full
        const usbreq::DeviceDescriptor& d = info.deviceDescriptor;
        record->ECNumber = d.bcdDevice;
        record->productID = d.idProduct;
        record->systemKeyboard = 0;
        record->deviceAddress = info.deviceAddress;
        // busSpeed has room for exactly four characters and the terminator.
        std::strcpy(record->busSpeed, info.lowSpeed ? "LOW " : "FULL");
        record->vendorID = d.idVendor;
        if (d.iProduct != 0)
            GetString(hub, i, d.iProduct, record->deviceDescriptor, sizeof record->deviceDescriptor);
        if (d.iSerialNumber != 0)
            GetString(hub, i, d.iSerialNumber, record->serialNumber, sizeof record->serialNumber);
        if (d.iManufacturer != 0)
            GetString(hub, i, d.iManufacturer, record->vendorIDString, sizeof record->vendorIDString);
        // The vendor table, ended by an id of 0, names the vendor only when the device gave no
        // manufacturer string.
        if (record->vendorIDString[0] == '\0') {
            for (const UsbVendorName* v = kUsbVendorNames; v->id != 0; ++v) {
                if (v->id == d.idVendor) {
                    // The field starts zeroed, so a copy of at most size - 1 characters stays
                    // terminated.
                    std::strncpy(record->vendorIDString, v->name, sizeof record->vendorIDString - 1);
                    break;
                }
            }
        }
        ReadConfiguration(hub, i, *record);
        record->hubNumber = hubId;
        record->portNumber = i;
        record->isaHub_ = 0;

        if (!info.deviceIsHub) {
            // Only a non-hub device is counted here; a hub's record is counted by EnumerateHub
            // once its node information is read.
            ++count;
            continue;
        }
        // A hub: its name, first the length, then the whole; the enumeration turns this record into
        // the hub's. Without a name the record is dropped.
        usbreq::NodeConnectionName probe{};
        probe.connectionIndex = static_cast<uint32_t>(i);
        if (Ask(hub, usbreq::kGetNodeConnectionName, &probe, sizeof probe, returned) != 0 ||
            returned < offsetof(usbreq::NodeConnectionName, name) || probe.actualLength <= 8 ||
            probe.actualLength > 4096)
            continue;
        std::vector<uint8_t> answer(probe.actualLength, 0);
        // The larger buffer must carry the connection index again, since the first answer is not
        // reused.
        std::memcpy(answer.data(), &probe.connectionIndex, sizeof probe.connectionIndex);
        if (Ask(hub, usbreq::kGetNodeConnectionName, answer.data(), static_cast<uint32_t>(answer.size()),
                returned) != 0)
            continue;
        // The name follows the first 8 bytes of the answer.
        EnumerateHub(NameFrom(answer, returned, 8), hubId, i);
    }
}

void USBENUM::GetString(Handle hub, int port, int index, char* dest, size_t size) {
    // Asks for string descriptor `index` (descriptor type 3 in the high byte) in language 0x0409,
    // up to 255 bytes.
    auto block = DescriptorBlock(kStringBlock, port, static_cast<uint16_t>(0x0300 | index), kLanguage, 255);
    uint32_t returned = 0;
    // A failed request leaves dest as it was; an answer too short to hold the descriptor's length
    // and type bytes empties it.
    if (Ask(hub, usbreq::kGetDescriptorFromNodeConnection, block.data(), kStringBlock, returned) != 0) return;
    constexpr size_t kData = sizeof(usbreq::DescriptorRequest);
    if (returned < kData + 2) {
        dest[0] = '\0';
        return;
    }
    // The descriptor's own length, bounded by what was read.
    const size_t end = std::min<size_t>(kData + block[kData], returned);
    // After the length and type bytes comes the UTF-16 text. Example: a descriptor length of 10,
    // read in full, gives (10 - 2) / 2 = 4 characters.
    const size_t text = end > kData + 2 ? (end - kData - 2) / 2 : 0;
    ToAnsi(block.data() + kData + 2, text, dest, size);
}

void USBENUM::ReadConfiguration(Handle hub, int port, USBDEV& record) {
    constexpr size_t kData = sizeof(usbreq::DescriptorRequest);
    // First only the 9-byte configuration header, for the total length at its bytes 2 and 3
    // (little-endian); then the whole configuration in a second request.
    auto header = DescriptorBlock(kConfigHeaderBlock, port, 0x0200, 0, 9);
    uint32_t returned = 0;
    if (Ask(hub, usbreq::kGetDescriptorFromNodeConnection, header.data(), kConfigHeaderBlock, returned) !=
            0 ||
        returned < kData + 4)
        return;
    const uint16_t total = static_cast<uint16_t>(header[kData + 2] | header[kData + 3] << 8);
    auto block = DescriptorBlock(static_cast<uint32_t>(total + kData), port, 0x0200, 0, total);
    if (Ask(hub, usbreq::kGetDescriptorFromNodeConnection, block.data(), static_cast<uint32_t>(block.size()),
            returned) != 0 ||
        returned < kData)
        return;
    // Walk what was read, never past it.
    const uint8_t* d = block.data() + kData;
    // A total of 0 or an answer holding only the request header makes the walk end at once with no
    // interfaces.
    const size_t size = std::min<size_t>(total, returned - kData);
    int interfaces = 0;
    for (size_t at = 0; size - at >= 3;) {
        const uint8_t length = d[at];
        const uint8_t type = d[at + 1];
        // A zero length would never advance and one past the end would read beyond it; both end
        // the walk.
        if (length == 0 || length > size - at) break;
        if (type == usbreq::kConfigurationDescriptorType) {
            if (length != 9) break;
            // Byte 6 of a configuration descriptor is its string index; byte 8 of an interface
            // descriptor is the interface's.
            if (d[at + 6] != 0)
                GetString(hub, port, d[at + 6], record.configString, sizeof record.configString);
        } else if (type == usbreq::kInterfaceDescriptorType) {
            if (length != 9) break;
            const uint8_t string = d[at + 8];
            // Only interfaces with a string are kept, at most 12, in descriptor order;
            // numberOfInterfaces counts just these, so k need not be the interface's own number.
            if (string != 0 && interfaces < USBDEV::kMaxInterfaces) {
                const int k = interfaces++;
                GetString(hub, port, string, record.interfaceString[k], sizeof record.interfaceString[k]);
                record.usagePage[k] = 0;
                record.usage[k] = 0;
                // Parsing blanks the "=" signs of the stored string, so the string kept differs
                // from the one the device sent.
                ParseInterfaceUsage(record.interfaceString[k], record.usagePage[k], record.usage[k]);
            }
        }
        at += length;
    }
    record.numberOfInterfaces = interfaces;
}

void USBENUM::ChooseSystemKeyboard() {
    // A missing key or value means no USB system keyboard; the registry is only read.
    uint32_t value = 1;
    Handle key = kNullHandle;
    if (regOpenKey(HKEY_LOCAL_MACHINE, "Software\\ZUN\\Vesk", key) == 0) {
        if (regQueryDword(key, "PosSystemAttachedKeyboard", value) != 0) value = 1;
        regCloseKey(key);
    }
    if (value != 0) return;
    // A system keyboard model on hub 1, the first root hub, wins at once; otherwise the first one
    // found anywhere is taken, so at most one record is marked.
    USBDEV* anywhere = nullptr;
    for (int i = 0; i < count; ++i) {
        USBDEV& r = *devices[static_cast<size_t>(i)];
        if (!oneOf(r.productID, kSystemKeyboards)) continue;
        if (r.hubNumber == 1) {
            r.systemKeyboard = 1;
            return;
        }
        if (!anywhere) anywhere = &r;
    }
    if (anywhere) anywhere->systemKeyboard = 1;
}

void USBENUM::AssignClusters() {
    // The count of terminal hubs (0x4580) on hub 1 picks which of the two numbering rules is used.
    int terminalHubsOnHub1 = 0;
    for (int i = 0; i < count; ++i) {
        const USBDEV& r = *devices[static_cast<size_t>(i)];
        terminalHubsOnHub1 += r.productID == kTerminalHub && r.hubNumber == 1;
    }
    if (terminalHubsOnHub1 >= 2) {
        // Each terminal hub on hub 1 opens the next cluster, 17 apart, and records before the
        // first get 0. Example: root, T, device, T, device gives 0, 17, 17, 34, 34.
        int cluster = 0;
        for (int i = 0; i < count; ++i) {
            USBDEV& r = *devices[static_cast<size_t>(i)];
            if (r.productID == kTerminalHub && r.hubNumber == 1) cluster += kClusterStep;
            r.cluster = cluster;
        }
    } else {
        // Clusters start at 17 and reach at most 34. A terminal hub after the first moves to the
        // next cluster; reaching a record on the same hub as the last terminal hub steps back one
        // and freezes the cluster for the rest of the list. Example: root, T on hub 1, device on
        // hub 2, T on hub 2, device on hub 3 gives 17, 17, 17, 34, 34.
        int cluster = kClusterStep;
        bool seen = false, ended = false;
        int lastHub = 0;
        for (int i = 0; i < count; ++i) {
            USBDEV& r = *devices[static_cast<size_t>(i)];
            if (!ended) {
                if (r.productID == kTerminalHub) {
                    if (seen && cluster < 2 * kClusterStep) cluster += kClusterStep;
                    if (seen && r.hubNumber == lastHub) {
                        if (cluster > kClusterStep) cluster -= kClusterStep;
                        ended = true;
                    }
                    lastHub = r.hubNumber;
                    seen = true;
                } else if (seen && r.hubNumber == lastHub) {
                    // Only once a terminal hub was seen is there a last one to compare with.
                    if (cluster > kClusterStep) cluster -= kClusterStep;
                    ended = true;
                }
            }
            r.cluster = cluster;
        }
    }
    // These flags feed the shared display rule in AssignRoles, so clusters must be numbered before
    // roles.
    for (int i = 0; i < count; ++i) {
        const USBDEV& r = *devices[static_cast<size_t>(i)];
        if (r.productID == 0x4525 && r.cluster == kClusterStep) ecr17_ = true;
        if (r.productID == 0x4525 && r.cluster == 2 * kClusterStep) ecr34_ = true;
    }
}

void USBENUM::AssignRoles() {
    struct Row {
        int cluster, usage, count;
    };
    // One row per (cluster, usage) with how many interfaces took a role in it; used rows are
    // packed from the start, so lookup stops at the first empty one.
    std::array<Row, kMaxDevices> rows{};
    size_t used = 0;
    auto lookup = [&](int cluster, int usage) -> Row* {
        for (size_t i = 0; i < rows.size() && rows[i].count != 0; ++i)
            if (rows[i].cluster == cluster && rows[i].usage == usage) return &rows[i];
        return nullptr;
    };
    auto newRow = [&](int cluster, int usage) {
        // A full table still answers role 1, just without a row to count later interfaces.
        if (used < rows.size()) rows[used++] = {cluster, usage, 1};
        return 1;
    };
    bool smallKeyboard = false;
    for (int i = 0; i < count; ++i)
        smallKeyboard |= oneOf(devices[static_cast<size_t>(i)]->productID, kSmallKeyboards);
    // inGroup holds from a group hub (0x45A0) until a record on that group hub's own parent hub
    // comes up again, that is, until its subtree is left.
    bool groupHubSeen = false, inGroup = false, once1400 = false, once1500 = false;
    int groupHub = 0, apaLow = 1, apaHigh = 3;

    for (int i = 0; i < count; ++i) {
        USBDEV& r = *devices[static_cast<size_t>(i)];
        if (groupHubSeen && r.hubNumber == groupHub) inGroup = false;
        if (r.productID == kGroupHub) {
            groupHub = r.hubNumber;
            groupHubSeen = true;
            inGroup = true;
        }
        // Hub records take no roles.
        if (r.isaHub_) continue;
        const bool system = r.systemKeyboard != 0;
        // The display rule of the two models that share a cluster with a 0x4525 device.
        const bool sharedDisplay =
            (r.productID == 0x4524 || r.productID == 0x4526) &&
            ((ecr17_ && r.cluster == kClusterStep) || (ecr34_ && r.cluster == 2 * kClusterStep));
        for (int k = 0; k < r.numberOfInterfaces && k < USBDEV::kMaxInterfaces; ++k) {
            int u = r.usage[k];
            // 0x2600 is counted together with 0x2400.
            if (u == 0x2600) u = 0x2400;
            // A system keyboard never looks up a row, so any of its usages not caught before takes
            // a new row and role 1, or -1 under the shared display rule.
            Row* row = system ? nullptr : lookup(r.cluster, u);
            int role;
            if (system && (u == 0x1000 || u == 0x1500 || u == 0x1600 || u == 0x0006)) {
                role = 0;
            } else if (u == 0x2500) {
                role = 2;
            } else if (u == 0x2A00) {
                // Usage 0x2A00 numbers its interfaces across the whole tree: 1, 2, ... outside a
                // group, 3, 4, ... inside one.
                role = inGroup ? apaHigh++ : apaLow++;
            } else if (!row) {
                const bool ruled = u == 0x1500 || u == 0x0006 || u == 0x1600 || u == 0x1000 || u == 0x2400;
                // The first interface of a usage in a cluster takes role 1, except a ruled usage
                // on a 0x4524 or 0x4526 that shares its cluster with a 0x4525 device, which takes
                // -1 and makes no row.
                role = ruled && sharedDisplay ? -1 : newRow(r.cluster, u);
            } else if (u == 0x1400 || u == 0x1500) {
                bool& once = u == 0x1400 ? once1400 : once1500;
                // Once a group hub has been seen, the first repeat of each of these two usages in
                // the whole tree restarts its row and takes role 1.
                if (groupHubSeen && !once) {
                    once = true;
                    row->count = 1;
                    role = 1;
                } else if (smallKeyboard && row->count < 2) {
                    role = ++row->count;
                } else {
                    role = -1;
                }
            } else if (u == 0x0006) {
                role = smallKeyboard && row->count < 2 ? ++row->count : -1;
            } else if (u == 0x1600 || u == 0x2200 || u == 0x3500 || u == 0x4A00 || u == 0x4B00 ||
                       u == 0x6400 || u == 0x6500 || u == 0x6800 || u == 0x6900 || u == 0x6E00) {
                role = -1;
            } else if (u == 0xA000) {
                role = 1;
            } else {
                // Example: three 0x1000 interfaces in one cluster get roles 1, 2 and -1.
                role = row->count < 2 ? ++row->count : -1;  // 0x1000, 0x2400 and every other usage
            }
            r.role[k] = role;
        }
    }
}
