// The attempts of one fetch by a transfer tool, with the room of its target watched while it runs.
#pragma once

// Tries of a TFTP or FTP fetch, with a pause of a second after every failed one.
#define UPDATE_FETCH_ATTEMPTS 3
#define UPDATE_FETCH_PAUSE_SECONDS 1u
// Space a TFTP or FTP fetch leaves free in its directory, for the status files beside it.
#define UPDATE_FETCH_SPACE_RESERVE 65536

// One fetch by a transfer tool (its command from fetch/fetch_cmd.h) and how its attempts report.
struct UPDATE_TOOL_FETCH_S {
    const char* pszCmd;     // the command the shell runs
    const char* pszLogged;  // the same command as the log shows it (the password masked)
    const char* pszDir;     // the directory the tool writes into, whose room is watched
    const char* pszFile;    // the file the tool writes, by its name
    const char* pszWhat;    // what is fetched ("package", "image"), for the message of a fetch with no room
    const char* pszDone;    // logged after the attempt that succeeded
    bool bShowCmd;          // "loading cmd: ..." goes to the console too, followed by an empty line
};

// Logs "loading cmd: " with the logged command and runs the command up to UPDATE_FETCH_ATTEMPTS
// times, pausing UPDATE_FETCH_PAUSE_SECONDS after every failed attempt. Every attempt starts without
// what stood at the file (a link is removed, not followed, and so is the part a failed attempt left);
// the tool is stopped once the room of the directory (in RAM: the memory too) is used up, and its part
// removed. 0 after the first success, -1 when every attempt failed, UPDATE_SYSTEM_STOPPED at once when
// the fetch found no room (it does not fit the next time either).
int UPDATE_RunToolFetch(const UPDATE_TOOL_FETCH_S& stFetch);
