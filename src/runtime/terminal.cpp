// The operator's terminal: the process's standard input and output.
#include "runtime/terminal.h"

#include <unistd.h>

namespace {

class StandardTerminal : public UPDATE_Terminal {
  public:
    int In() override { return STDIN_FILENO; }
    int Out() override { return STDOUT_FILENO; }
};

}  // namespace

UPDATE_Terminal*& UPDATE_TerminalSlot() {
    static StandardTerminal s_stTerminal;
    static UPDATE_Terminal* s_pstInForce = &s_stTerminal;
    return s_pstInForce;
}
