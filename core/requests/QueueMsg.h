// One client message on an application's queue: a wire format (16 bytes, little-endian) that a queue
// read copies into the last 16 bytes of the request record. pid is always the server's own process id,
// also for a message an application posted to its own queue.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "client/kivlib32.h"  // QueueMsg itself: client programs read it

static_assert(std::endian::native == std::endian::little, "queue messages are copied in host order");
static_assert(offsetof(QueueMsg, pid) == 0);
static_assert(offsetof(QueueMsg, msg) == 4);
static_assert(offsetof(QueueMsg, mp1) == 8);
static_assert(offsetof(QueueMsg, mp2) == 12);
static_assert(sizeof(QueueMsg) == 16);
