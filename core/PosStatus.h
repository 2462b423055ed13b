// Status codes of the core library and the client API: 0 for success, 301-337 for common failures.
#pragma once

inline constexpr int POS_SUCCESS = 0;
inline constexpr int POSERR_SYS_OS_ERROR = 301;
inline constexpr int POSERR_SYS_MEMORY_ALLOCATION = 305;
inline constexpr int POSERR_SYS_HW_ERROR = 306;
inline constexpr int POSERR_SYS_BUFFER_TOO_SMALL = 312;
inline constexpr int POSERR_SYS_NOT_ACQUIRED = 315;
inline constexpr int POSERR_SYS_DEVICE_OFFLINE = 317;
inline constexpr int POSERR_SYS_INVALID_LENGTH = 318;
inline constexpr int POSERR_SYS_INTERNAL_ERROR = 321;
inline constexpr int POSERR_SYS_TIMEOUT = 329;
inline constexpr int POSERR_SYS_INTERRUPTED = 332;
inline constexpr int POSERR_SYS_INVALID_ADDRESS = 334;
inline constexpr int POSERR_SYS_INVALID_FILE = 336;
inline constexpr int POSERR_SYS_SERVICE_NOT_AVAILABLE = 337;
