// The refusal of the board suites' drive tools to run anywhere but on the simulated board.
#pragma once

#include <unistd.h>

#include <cstdio>

// Present only on the simulated board.
inline constexpr const char* kBoardMarker = "/board/bin/board-ctl";

// True (after a message naming pszTool) when this is not the simulated board: the drive tools write the
// device's files and start its flash tools, so they never run on a development machine.
inline bool BOARD_RefuseOffBoard(const char* pszTool) {
    if (access(kBoardMarker, X_OK) == 0) {
        return false;
    }
    fprintf(stderr, "%s: runs only on the simulated board\n", pszTool);
    return true;
}
