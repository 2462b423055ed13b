// One resource database of the resource manager (Xrm, of libX11), owned. Every call into the resource
// manager made through this class is serialised by one process-wide lock: its quark table is global.
// Text handed to the resource manager never carries directives, so it never opens a file itself;
// files are read by the core's ReadResourceFile (core/resources/ResourceFile.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct _XrmHashBucketRec;  // the resource manager's database

class ResourceDatabase {
  public:
    // No database yet: every lookup finds nothing.
    ResourceDatabase() = default;
    ~ResourceDatabase();
    ResourceDatabase(ResourceDatabase&& other) noexcept;
    ResourceDatabase& operator=(ResourceDatabase&& other) noexcept;
    ResourceDatabase(const ResourceDatabase&) = delete;
    ResourceDatabase& operator=(const ResourceDatabase&) = delete;

    // A database (possibly empty) of resource lines; line ends are normalised and directive lines,
    // includes among them, are ignored.
    static ResourceDatabase FromText(std::string_view text);

    // Entries of `other` replace entries of this one with the same name and binding, as later lines
    // of one file replace earlier ones; `other` is left without a database.
    void Merge(ResourceDatabase&& other);

    // Destroys the database.
    void Reset();

    bool exists() const { return database_ != nullptr; }

    // The value of the best match for a full name and class ("app.printer1.slotNumber",
    // "PosPrinter.SlotNumber"), name and class components matched as the resource manager defines.
    // None when nothing matches.
    std::optional<std::string> Lookup(std::string_view fullName, std::string_view fullClass) const;

    // Every entry as {bindings and names, such as "*app.slotNumber" or ".a.b", value}, sorted.
    std::vector<std::pair<std::string, std::string>> Entries() const;

  private:
    explicit ResourceDatabase(_XrmHashBucketRec* database) : database_(database) {}
    _XrmHashBucketRec* database_ = nullptr;
};
