// The flashcp applet: copies a byte range of a file into an MTD device, erasing and verifying.
#pragma once

#include <cstdint>

// Progress phases of flashcp.
enum FLASHCP_PHASE_E {
    FLASHCP_PHASE_ERASE = 0,
    FLASHCP_PHASE_WRITE = 1,
    FLASHCP_PHASE_VERIFY = 2,
};

// Progress output switch; always 1.
extern int g_bFlashcpVerbose;

// "\r%s: %lu/%lu (%u%%) " for the phase, then flushes every output stream (while verbose).
void APPLET_ShowProgress(int iPhase, unsigned long ulCurrent, unsigned long ulTotal);
// Ends a progress line (while verbose).
void APPLET_ProgressNewline();

// Applet entry: flashcp [-h] -g file_offset -l file_length -o flash_offset file device.
// Returns 0 after a verified copy; every failure ends the process with status 1.
int flashcp_main(int argc, char** argv);
