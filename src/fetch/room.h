// The room for a download: what the file system of its target can still take and, when that file
// system lies in RAM, what the kernel can still give while the device's own processes keep theirs.
#pragma once

// Memory a download into RAM leaves available to the device's own processes and to the rest of the
// update (the package's updater, the OEM files, the flash tools): the build setting
// UPDATE_MEMORY_RESERVE_MIB, in bytes.
extern const long long g_llMemoryReserve;

// The room at one look.
struct UPDATE_ROOM_S {
    long long llRoom;       // bytes a download may still add; -1 when neither figure below is known
    long long llFree;       // free bytes of the target's file system; -1 when unknown
    long long llAvailable;  // the kernel's MemAvailable when that file system lies in RAM; else -1
};

// The room from its figures (each -1 when unknown): the smaller of llFree less llSpaceReserve and
// llAvailable less llMemReserve, never below 0.
UPDATE_ROOM_S UPDATE_RoomOf(long long llFree, long long llAvailable, long long llSpaceReserve,
                            long long llMemReserve);

// The MemAvailable line of a /proc/meminfo text, in bytes; -1 when the text has none.
long long UPDATE_MemAvailable(const char* pszMeminfo);

// The room for a download into the file system of the open descriptor fd (the target, or its
// directory), leaving llSpaceReserve bytes of it free. On tmpfs and ramfs the memory counts too:
// "/proc/meminfo" (read through the files seam) less g_llMemoryReserve.
UPDATE_ROOM_S UPDATE_DownloadRoom(int fd, long long llSpaceReserve);

// Logs that the pszWhat ("package", "image") pszFile found no room after llReceived bytes, with the
// figures of stRoom.
void UPDATE_LogNoRoom(const char* pszWhat, const char* pszFile, long long llReceived,
                      const UPDATE_ROOM_S& stRoom);
