// Names of named objects (events, semaphores, mutexes, file mappings). They share one namespace per
// user, as on the system's home platform, and live as POSIX shared-memory objects. The user is the
// calling thread's file-system user: the one whose objects the thread creates, and so the only owner an
// object found under one of its names may have. A name that comes
// from outside is checked (not empty, at most 260 characters, no "/" or "..", no NUL) and every
// character outside a small safe set is escaped, so no name can reach another file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

inline constexpr size_t kMaxObjectName = 260;

// The shm_open name of a named object, e.g. "/vesk.0.KIV_5FONE" ; 0 or ERROR_INVALID_NAME.
// The "Global\" and "Local\" prefixes are accepted and ignored (there is one session here).
// The environment variable VESK_NAMESPACE, when set, separates the objects of one run from another's
// (parallel tests).
uint32_t objectKey(std::string_view name, std::string& key);

// The user the calling thread's names are made for (its file-system user).
uint32_t objectOwner();
// What every key of the calling thread starts with, and no key of another user or namespace: "/vesk.<user>."
// or, with VESK_NAMESPACE, "/vesk.<user>~<escaped namespace>.".
std::string objectKeyPrefix();

}  // namespace plat
