// The operator's terminal: the questions the updater asks go through this one seam.
#pragma once

#include "runtime/seam.h"

class UPDATE_Terminal {
  public:
    virtual ~UPDATE_Terminal() = default;
    // The descriptors the answer is read from and the question written to.
    virtual int In() = 0;
    virtual int Out() = 0;
};

// The terminal in force: the process's standard input and output unless a test has put its own in place.
UPDATE_Terminal*& UPDATE_TerminalSlot();
inline UPDATE_Terminal& UPDATE_GetTerminal() {
    return *UPDATE_TerminalSlot();
}

// Puts stFake in place of the terminal for the life of the scope.
class UPDATE_TerminalScope : public UPDATE_SeamScope<UPDATE_Terminal> {
  public:
    explicit UPDATE_TerminalScope(UPDATE_Terminal& stFake)
        : UPDATE_SeamScope<UPDATE_Terminal>(UPDATE_TerminalSlot(), stFake) {}
};
