// Resource files and typed resource tables. Each application names its resource file at initialise;
// it is read into one database per application, from which the library's process table and the
// device classes' own tables take their settings.
#pragma once

#include <cstdint>
#include <span>

#include "core/os/PeerIdentity.h"
#include "core/resources/posResources.h"
#include "platform/base/ResourceDatabase.h"

// Replaces the database by an empty one, then by the database of the file when the client `peer` can
// read it (ReadResourceFile). Always 0: a missing or unreadable file leaves an empty database.
int LoadResourceFile(ResourceDatabase& database, const char* path, const PeerIdentity& peer);

// Fills every row's value from the database: the full name is `name` "." the row's name, the full
// class `resourceClass` "." the row's class. A resource that is not there, or whose text does not
// read as the row's type, gives the row's default. 0; 305 no memory; 321 a row of unknown type. After
// a failure the strings of the rows before the failing one are freed.
int LoadResourceTable(const ResourceDatabase& database, const char* name, const char* resourceClass,
                      std::span<const posResources> table);

// Frees the string value of every string row of the table that holds one.
void FreeResourceStrings(std::span<const posResources> table);

void DestroyResourceDatabase(ResourceDatabase& database);
