/*
 * Turns a raw HID report descriptor into a HidPreparsedData in one pass over its items. Global
 * items update a Globals record that Push and Pop save and restore. Local items collect usages
 * into a Locals record that every main item clears. Collection and End Collection keep a stack of
 * open collections, which gives each value its link collection. Each Input, Output or Feature item
 * advances a bit offset kept per report type and report id: variable items wider than one bit
 * become value capabilities, and other data items are only counted as buttons. After the walk, the
 * longest report of each type sets that type's byte length, and the capability counts are filled
 * in.
 */
#include "platform/hid/HidReportDescriptor.h"

#include <algorithm>
#include <map>

namespace plat {

namespace {

// Item types and tags of the short items.
constexpr int kMain = 0, kGlobal = 1, kLocal = 2;
// Main item tags come first, then the global and local tags below. The tag is the prefix's high
// four bits, and the item type is the two bits above the size code.
constexpr int kInput = 0x8, kOutput = 0x9, kCollection = 0xA, kFeature = 0xB, kEndCollection = 0xC;
constexpr int kUsagePage = 0x0, kLogicalMin = 0x1, kLogicalMax = 0x2, kPhysicalMin = 0x3, kPhysicalMax = 0x4,
              kUnitExponent = 0x5, kUnit = 0x6, kReportSize = 0x7, kReportId = 0x8, kReportCount = 0x9,
              kPush = 0xA, kPop = 0xB;
constexpr int kUsage = 0x0, kUsageMin = 0x1, kUsageMax = 0x2;
// A prefix of 0xFE starts a long item: a data-size byte and a tag byte follow it, then the data.
constexpr uint8_t kLongItem = 0xFE;
// Main item data bits.
constexpr uint32_t kConstant = 0x01, kVariable = 0x02, kRelative = 0x04, kNullState = 0x40;

// The global state that every following main item inherits until a global item changes it;
// reportId 0 means no Report ID item has been seen yet.
struct Globals {
    uint16_t usagePage = 0;
    int32_t logicalMin = 0, logicalMax = 0, physicalMin = 0, physicalMax = 0;
    uint32_t unitExponent = 0, unit = 0;
    uint32_t reportSize = 0, reportCount = 0;
    uint8_t reportId = 0;
};

// The usages and usage range named since the last main item. haveMin and haveMax record whether
// each bound was set, since 0 is a usable value.
struct Locals {
    std::vector<uint32_t> usages;  // page << 16 | usage
    bool haveMin = false, haveMax = false;
    uint32_t usageMin = 0, usageMax = 0;
};

// One open collection: its number among the descriptor's collections and the usage that opened it.
struct Link {
    uint16_t index;
    uint16_t usage;
    uint16_t usagePage;
};

// Reads item data little-endian and zero-extended: bytes 0x34 0x12 give 0x1234, and an empty span
// gives 0.
uint32_t unsignedData(std::span<const uint8_t> data) {
    uint32_t v = 0;
    for (size_t i = 0; i < data.size(); ++i) v |= static_cast<uint32_t>(data[i]) << (8 * i);
    return v;
}

// Sign-extends from the item's own width: one byte 0xFF gives -1, and two bytes 0x00 0x80 give
// -32768. Empty and four-byte data are taken as they are.
int32_t signedData(std::span<const uint8_t> data) {
    const uint32_t v = unsignedData(data);
    switch (data.size()) {
        case 1:
            return static_cast<int8_t>(v);
        case 2:
            return static_cast<int16_t>(v);
        default:
            return static_cast<int32_t>(v);
    }
}

// A local usage with its page: a 4-byte item carries its own page, a shorter one takes the current one.
uint32_t extendedUsage(std::span<const uint8_t> data, uint16_t page) {
    // With page 0x84, a two-byte usage 0x0030 gives 0x00840030; a four-byte item already holds
    // page and usage, so its value is used whole.
    const uint32_t v = unsignedData(data);
    return data.size() == 4 ? v : (static_cast<uint32_t>(page) << 16 | (v & 0xFFFF));
}

}  // namespace

std::unique_ptr<HidPreparsedData> HidPreparsedData::parse(std::span<const uint8_t> descriptor) {
    auto out = std::unique_ptr<HidPreparsedData>(new HidPreparsedData());
    Globals globals;
    std::vector<Globals> pushed;
    Locals locals;
    std::vector<Link> links;  // the collections open now, outermost first
    // The numbers handed out to collections so far; it becomes the capabilities' link collection
    // node count, counting every collection ever opened, not only those still open.
    uint16_t linkCount = 0;
    bool topLevelSeen = false;
    // anyId records a Report ID item anywhere, and unnumberedItem records a data item placed while
    // the id was still 0; both together refuse the descriptor at the end.
    bool anyId = false, unnumberedItem = false;
    // Bits so far of each report of each type, the id byte not counted.
    std::map<uint8_t, uint32_t> bits[3];
    // Button items are counted per report type but not stored; items counts buttons and value
    // capabilities together against kMaxItems.
    unsigned buttons[3] = {0, 0, 0};
    size_t items = 0;

    size_t at = 0;
    while (at < descriptor.size()) {
        const uint8_t prefix = descriptor[at];
        if (prefix == kLongItem) {
            // Long items carry nothing we use; skip them whole or refuse one that runs past the end.
            if (descriptor.size() - at < 3) return nullptr;
            // The size byte follows the prefix and a tag byte follows it, so 3 covers the header
            // before the data.
            const size_t size = descriptor[at + 1];
            if (descriptor.size() - at - 3 < size) return nullptr;
            at += 3 + size;
            continue;
        }
        static constexpr size_t kSizes[4] = {0, 1, 2, 4};
        // The low two bits give the data size of 0, 1, 2 or 4 bytes: prefix 0x75 has size code 1,
        // so one data byte follows.
        const size_t size = kSizes[prefix & 3];
        // Since at is below the descriptor's size, the subtraction cannot wrap; a short item whose
        // data runs past the end refuses the whole descriptor.
        if (descriptor.size() - at - 1 < size) return nullptr;
        const auto data = descriptor.subspan(at + 1, size);
        at += 1 + size;
        // For prefix 0x75 the type is (0x75 >> 2) & 3 = 1, global, and the tag is 0x7, Report
        // Size.
        const int type = (prefix >> 2) & 3;
        const int tag = prefix >> 4;

        if (type == kGlobal) {
            switch (tag) {
                case kUsagePage:
                    globals.usagePage = static_cast<uint16_t>(unsignedData(data));
                    break;
                case kLogicalMin:
                    globals.logicalMin = signedData(data);
                    break;
                case kLogicalMax:
                    globals.logicalMax = signedData(data);
                    break;
                case kPhysicalMin:
                    globals.physicalMin = signedData(data);
                    break;
                case kPhysicalMax:
                    globals.physicalMax = signedData(data);
                    break;
                case kUnitExponent:
                    globals.unitExponent = unsignedData(data);
                    break;
                case kUnit:
                    globals.unit = unsignedData(data);
                    break;
                case kReportSize:
                    globals.reportSize = unsignedData(data);
                    break;
                case kReportCount:
                    globals.reportCount = unsignedData(data);
                    break;
                case kReportId: {
                    const uint32_t id = unsignedData(data);
                    // Report id 0 is refused, and ids above one byte could not be stored in
                    // reportId.
                    if (id == 0 || id > 0xFF) return nullptr;
                    globals.reportId = static_cast<uint8_t>(id);
                    anyId = true;
                    break;
                }
                case kPush:
                    // Push saves the whole global state, the report id included; more than
                    // kMaxNesting saved states refuses the descriptor.
                    if (pushed.size() >= kMaxNesting) return nullptr;
                    pushed.push_back(globals);
                    break;
                case kPop:
                    // A Pop without a matching Push refuses the descriptor.
                    if (pushed.empty()) return nullptr;
                    globals = pushed.back();
                    pushed.pop_back();
                    break;
                default:
                    break;
            }
            continue;
        }
        if (type == kLocal) {
            switch (tag) {
                case kUsage:
                    // Each Usage item is kept, up to kMaxItems between two main items.
                    if (locals.usages.size() >= kMaxItems) return nullptr;
                    locals.usages.push_back(extendedUsage(data, globals.usagePage));
                    break;
                case kUsageMin:
                    locals.haveMin = true;
                    locals.usageMin = extendedUsage(data, globals.usagePage);
                    break;
                case kUsageMax:
                    locals.haveMax = true;
                    locals.usageMax = extendedUsage(data, globals.usagePage);
                    break;
                default:
                    break;
            }
            continue;
        }
        if (type != kMain) continue;  // reserved item type: nothing we know

        if (tag == kCollection) {
            if (links.size() >= kMaxNesting) return nullptr;
            // The collection takes its first usage, or 0 when none was named; later usages of the
            // same local set are dropped with it.
            const uint32_t usage = locals.usages.empty() ? 0 : locals.usages.front();
            Link link{0, static_cast<uint16_t>(usage & 0xFFFF), static_cast<uint16_t>(usage >> 16)};
            // Only the first top-level collection sets the capabilities' usage and gets index 0.
            // Every later collection, nested or top-level, gets the next number, counting up from
            // 1.
            if (links.empty() && !topLevelSeen) {
                topLevelSeen = true;
                out->caps_.Usage = link.usage;
                out->caps_.UsagePage = link.usagePage;
                link.index = 0;
                linkCount = 1;
            } else {
                link.index = linkCount++;
            }
            links.push_back(link);
            // The local state ends at every main item, collections included.
            locals = Locals{};
            continue;
        }
        if (tag == kEndCollection) {
            if (links.empty()) return nullptr;
            links.pop_back();
            locals = Locals{};
            continue;
        }
        // Any other main tag only clears the local state.
        if (tag != kInput && tag != kOutput && tag != kFeature) {
            locals = Locals{};
            continue;
        }

        const HIDP_REPORT_TYPE reportType = tag == kInput    ? HidP_Input
                                            : tag == kOutput ? HidP_Output
                                                             : HidP_Feature;
        // The product is taken in 64 bits so it cannot wrap before the check. For example, size 16
        // and count 3000 give 48000 bits, above 4096 * 8 = 32768, and are refused.
        const uint64_t itemBits = static_cast<uint64_t>(globals.reportSize) * globals.reportCount;
        if (itemBits > uint64_t{kMaxReportBytes} * 8) return nullptr;
        auto& reportBits = bits[reportType];
        // A new report id is refused once kMaxReportIds ids of this type exist; an id already seen
        // always passes.
        if (!reportBits.contains(globals.reportId) && reportBits.size() >= kMaxReportIds) return nullptr;
        // operator[] creates the id's offset at 0 on first use, and the reference is advanced at
        // the end of this item.
        uint32_t& offset = reportBits[globals.reportId];
        if (globals.reportId == 0) unnumberedItem = true;
        // The report keeps one byte for its id, so its data may reach at most (4096 - 1) * 8 =
        // 32760 bits.
        if (offset + itemBits > (uint64_t{kMaxReportBytes} - 1) * 8) return nullptr;

        const uint32_t flags = unsignedData(data);
        // Constant items and zero-bit items give no capability but still take their bits further
        // down, which is how padding moves the items after them.
        if (!(flags & kConstant) && itemBits > 0) {
            // Array items and one-bit variables count as buttons; only variables of two or more
            // bits become value capabilities.
            if (!(flags & kVariable) || globals.reportSize == 1) {
                ++buttons[reportType];
                ++items;
            } else {
                // The capability belongs to the innermost open collection; outside any collection
                // it gets link 0 and usage 0.
                const Link* link = links.empty() ? nullptr : &links.back();
                HIDP_VALUE_CAPS cap;
                cap.ReportID = globals.reportId;
                cap.BitField = static_cast<uint16_t>(flags);
                cap.LinkCollection = link ? link->index : 0;
                cap.LinkUsage = link ? link->usage : 0;
                cap.LinkUsagePage = link ? link->usagePage : 0;
                cap.IsAbsolute = !(flags & kRelative);
                cap.HasNull = (flags & kNullState) != 0;
                cap.BitSize = static_cast<uint16_t>(globals.reportSize);
                cap.UnitsExp = globals.unitExponent;
                cap.Units = globals.unit;
                cap.LogicalMin = globals.logicalMin;
                cap.LogicalMax = globals.logicalMax;
                cap.PhysicalMin = globals.physicalMin;
                cap.PhysicalMax = globals.physicalMax;
                // Bit offsets count from the start of the report with its id byte, so an offset of
                // 16 puts the item at bit 24.
                const uint32_t start = 8 + offset;  // after the id byte
                // Fills the per-usage fields and places the item's element number first: with
                // start 24 and report size 8, first 2 lands at bit 40.
                auto add = [&](uint32_t usage, uint32_t first, uint32_t count) {
                    cap.UsagePage = static_cast<uint16_t>(usage >> 16);
                    cap.Usage = static_cast<uint16_t>(usage);
                    cap.ReportCount = static_cast<uint16_t>(count);
                    cap.BitOffset = start + first * globals.reportSize;
                    out->values_[reportType].push_back(cap);
                    ++items;
                };
                // A Usage Minimum and a Usage Maximum together make one range capability covering
                // every element. A lone bound is ignored, and the usage list or the page decides
                // instead.
                if (locals.haveMin && locals.haveMax) {
                    cap.IsRange = true;
                    cap.UsageMin = static_cast<uint16_t>(locals.usageMin);
                    cap.UsageMax = static_cast<uint16_t>(locals.usageMax);
                    add(locals.usageMin, 0, globals.reportCount);
                } else if (locals.usages.empty()) {
                    // With no usage named, one capability gets the current page and usage 0.
                    add(static_cast<uint32_t>(globals.usagePage) << 16, 0, globals.reportCount);
                } else {
                    // One capability per usage; the last usage takes the elements left over, which makes
                    // a single usage with a count above 1 a value array.
                    const uint32_t n = std::min<uint32_t>(locals.usages.size(), globals.reportCount);
                    // With three usages and a report count of 5, n = 3, giving capabilities of 1,
                    // 1 and 3 elements at elements 0, 1 and 2; five usages and a count of 2 give
                    // two single-element ones.
                    for (uint32_t i = 0; i < n; ++i)
                        add(locals.usages[i], i, i + 1 == n ? globals.reportCount - i : 1);
                }
                if (items > kMaxItems) return nullptr;
            }
        }
        // Every data item moves its report's offset: button, value, constant or padding.
        offset += static_cast<uint32_t>(itemBits);
        locals = Locals{};
    }

    // Numbered and unnumbered reports do not mix: with ids, every item belongs to a numbered report.
    if (anyId && unnumberedItem) return nullptr;
    out->numbered_ = anyId;
    for (int t = 0; t < 3; ++t) {
        uint32_t longest = 0;
        // A report that used 20 bits needs (20 + 7) / 8 = 3 bytes, and the id byte makes its
        // length 4; that byte is added even when reports are unnumbered.
        for (const auto& [id, n] : bits[t]) longest = std::max(longest, (n + 7) / 8);
        // A type with no items gets length 0.
        out->lengths_[t] = bits[t].empty() ? 0 : static_cast<uint16_t>(longest + 1);
    }
    HIDP_CAPS& caps = out->caps_;
    caps.InputReportByteLength = out->lengths_[HidP_Input];
    caps.OutputReportByteLength = out->lengths_[HidP_Output];
    caps.FeatureReportByteLength = out->lengths_[HidP_Feature];
    caps.NumberLinkCollectionNodes = linkCount;
    caps.NumberInputButtonCaps = static_cast<uint16_t>(buttons[HidP_Input]);
    caps.NumberOutputButtonCaps = static_cast<uint16_t>(buttons[HidP_Output]);
    caps.NumberFeatureButtonCaps = static_cast<uint16_t>(buttons[HidP_Feature]);
    caps.NumberInputValueCaps = static_cast<uint16_t>(out->values_[HidP_Input].size());
    caps.NumberOutputValueCaps = static_cast<uint16_t>(out->values_[HidP_Output].size());
    caps.NumberFeatureValueCaps = static_cast<uint16_t>(out->values_[HidP_Feature].size());
    return out;
}

}  // namespace plat
