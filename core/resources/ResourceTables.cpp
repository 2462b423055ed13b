/*
 * Loads a client's resource file into a database, then fills typed tables from it. Each row's full
 * name and class are built by joining with dots, its text is looked up, and the text is converted
 * by type or the row's default is used. Any strings filled before a failing row are freed.
 */
#include "core/resources/ResourceTables.h"

#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "core/requests/PosStatus.h"
#include "core/resources/ResourceFile.h"
#include "core/resources/ResourceValue.h"

namespace {

std::string FullName(const char* prefix, const char* last) {
    // A null part counts as empty, for example FullName(nullptr, "x") gives ".x" and
    // FullName("app", "slotNumber") gives "app.slotNumber".
    std::string full(prefix != nullptr ? prefix : "");
    full += '.';
    full += last != nullptr ? last : "";
    return full;
}

posResourceText CopyText(const char* text, size_t length) {
    // One extra byte holds the terminator; there is no zeroing because every byte is written.
    posResourceText copy = std::make_unique_for_overwrite<char[]>(length + 1);
    std::memcpy(copy.get(), text, length);
    copy[length] = '\0';
    return copy;
}

int FetchValue(const ResourceDatabase& database, const std::string& fullName, const std::string& fullClass,
               const posResources& row) {
    std::optional<std::string> text = database.Lookup(fullName, fullClass);
    switch (row.type) {
        case POS_RESOURCE_STRING:
            // A row with no target stores nothing and still counts as a success.
            if (row.textAddress == nullptr) return POS_SUCCESS;
            if (text) {
                *row.textAddress = CopyText(text->data(), text->size());
            } else if (row.defaultText != nullptr) {
                *row.textAddress = CopyText(row.defaultText, std::strlen(row.defaultText));
            } else {
                // No value and no default leaves the target empty, which releases any earlier
                // string.
                row.textAddress->reset();
            }
            return POS_SUCCESS;
        case POS_RESOURCE_INTEGER:
            if (row.numberAddress == nullptr) return POS_SUCCESS;
            *row.numberAddress = text ? ParseIntegerValue(*text, row.keywords) : row.defaultNumber;
            return POS_SUCCESS;
        case POS_RESOURCE_BOOLEAN:
            if (row.numberAddress == nullptr) return POS_SUCCESS;
            *row.numberAddress =
                text ? ParseBooleanValue(*text).value_or(row.defaultNumber) : row.defaultNumber;
            return POS_SUCCESS;
        case POS_RESOURCE_HEX_BYTE:
            if (row.numberAddress == nullptr) return POS_SUCCESS;
            *row.numberAddress =
                text ? ParseHexByteValue(*text, row.keywords).value_or(row.defaultNumber) : row.defaultNumber;
            return POS_SUCCESS;
        default:
            // A row type that is not known fails the whole table, and LoadResourceTable then frees
            // the strings of the earlier rows.
            return POSERR_SYS_INTERNAL_ERROR;
    }
}

}  // namespace

int LoadResourceFile(ResourceDatabase& database, const char* path, const PeerIdentity& peer) {
    try {
        // The database is emptied first, so a file that cannot be read leaves an empty database
        // and not the previous contents.
        database = ResourceDatabase::FromText("");
        if (std::optional<ResourceDatabase> file = ReadResourceFile(path, peer)) database = std::move(*file);
    } catch (const std::bad_alloc&) {
        // The empty database stands, or none: either reads as an empty one.
    }
    // This always returns success; callers find out that the file was missing only because the
    // database is empty.
    return POS_SUCCESS;
}

int LoadResourceTable(const ResourceDatabase& database, const char* name, const char* resourceClass,
                      std::span<const posResources> table) {
    for (size_t i = 0; i < table.size(); ++i) {
        const posResources& row = table[i];
        int result = POS_SUCCESS;
        try {
            if (row.hasAddress()) {
                result = FetchValue(database, FullName(name, row.name),
                                    FullName(resourceClass, row.resourceClass), row);
            }
        } catch (const std::bad_alloc&) {
            result = POSERR_SYS_MEMORY_ALLOCATION;
        }
        if (result != POS_SUCCESS) {
            // Only the rows before the failing one are freed; for example, a failure at row 3
            // frees rows 0 to 2.
            FreeResourceStrings(table.first(i));
            return result;
        }
    }
    return POS_SUCCESS;
}

void FreeResourceStrings(std::span<const posResources> table) {
    for (const posResources& row : table) {
        if (row.type == POS_RESOURCE_STRING && row.textAddress != nullptr) row.textAddress->reset();
    }
}

void DestroyResourceDatabase(ResourceDatabase& database) {
    database.Reset();
}
