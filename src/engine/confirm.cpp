// Operator confirmation before a boot loader update: a yes/no question on a raw terminal.
#include "engine/confirm.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "runtime/flash_guard.h"
#include "runtime/report.h"
#include "runtime/terminal.h"
#include "runtime/worker_state.h"

// Puts a yes/no question to the operator and turns the reply into 0 or -1. The terminal's
// attributes are saved, raw mode without echo is set, and the answer is collected byte by byte
// into this shared buffer; a guard object then restores the terminal. Raw mode offers neither echo
// nor line editing, so the reader does both itself. A yes is dropped again when a reboot has been
// decided by the time the question ends.
char g_szConfirmAnswer[UPDATE_ANSWER_LEN];

namespace {

constexpr char kcCarriageReturn = 13;
constexpr char kcBackspace = 8;
constexpr char kcEscape = 27;

const char kszWarning[] =
    "\r\nplease make sure the device will not be powered off or rebooted while updating!";
const char kszPrompt[] = "\r\nplease confirm (y/n):";

// write() may take only part of the buffer, hence the loop. Any error but EINTR drops the rest
// silently: a lost echo does not change the answer.
void WriteAll(int fd, const char* pBuf, size_t ulLen) {
    while (ulLen > 0) {
        ssize_t n = write(fd, pBuf, ulLen);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        pBuf += n;
        ulLen -= static_cast<size_t>(n);
    }
}

// Puts the terminal's saved attributes back when the question is over.
class TerminalRestore {
  public:
    TerminalRestore(int fd, const struct termios& stSaved, bool bSaved)
        : m_fd(fd), m_stSaved(stSaved), m_bSaved(bSaved) {}
    ~TerminalRestore() {
        // If the attributes could not be read, m_stSaved holds only zeros, and setting those would
        // spoil the terminal.
        if (m_bSaved) {
            tcsetattr(m_fd, TCSANOW, &m_stSaved);
        }
    }
    TerminalRestore(const TerminalRestore&) = delete;
    TerminalRestore& operator=(const TerminalRestore&) = delete;

  private:
    int m_fd;
    struct termios m_stSaved;
    bool m_bSaved;
};

}  // namespace

// size must be at least 1, because the terminator is stored before the first read.
int UPDATE_ReadAnswerFrom(int fdIn, int fdOut, char* pszAnswer, size_t size) {
    size_t ulLen = 0;
    bool bEscape = false;
    bool bBracket = false;
    pszAnswer[0] = '\0';
    for (;;) {
        char c;
        ssize_t n = read(fdIn, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // End of input (0) and read errors both land here; the text so far is kept, but the caller
        // gets -1.
        if (n != 1) {
            pszAnswer[ulLen] = '\0';
            return -1;
        }
        if (c == kcCarriageReturn) {
            pszAnswer[ulLen] = '\0';
            return 0;
        }
        // Must come before the printable test. Cursor up arrives as 27, '[', 'A': the first two
        // set the flags, and the letter is swallowed here instead of joining the answer.
        if (c >= 'A' && c <= 'D' && bBracket) {
            bEscape = false;
            bBracket = false;
            continue;
        }
        if (c == kcBackspace) {
            if (ulLen > 0) {
                ulLen--;
                WriteAll(fdOut, "\b \b", 3);
            }
            continue;
        }
        if (c == kcEscape) {
            bEscape = true;
            continue;
        }
        if (c == '[') {
            if (bEscape) {
                bBracket = true;
            }
            continue;
        }
        if (c >= 32 && c <= 126) {
            // One byte stays reserved for the terminator: with size 512 the last character goes to
            // index 510, and later ones are neither stored nor echoed.
            if (ulLen + 1 < size) {
                pszAnswer[ulLen++] = c;
                WriteAll(fdOut, &c, 1);
            }
            continue;
        }
        // Line feed, other control characters, DEL and bytes above 126 are ignored.
    }
}

int UPDATE_ReadAnswer(char* pszAnswer) {
    UPDATE_Terminal& stTerminal = UPDATE_GetTerminal();
    return UPDATE_ReadAnswerFrom(stTerminal.In(), stTerminal.Out(), pszAnswer, UPDATE_ANSWER_LEN);
}

int UPDATE_ConfirmUpdateOn(int fdIn, int fdOut) {
    struct termios stSaved;
    memset(&stSaved, 0, sizeof(stSaved));
    bool bSaved = tcgetattr(fdIn, &stSaved) == 0;
    struct termios stWork = stSaved;
    stWork.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);

    // WriteAll bypasses stdio, so text still buffered there has to go out first or it would appear
    // after the question.
    fflush(stdout);
    WriteAll(fdOut, kszWarning, sizeof(kszWarning) - 1);
    WriteAll(fdOut, kszPrompt, sizeof(kszPrompt) - 1);

    TerminalRestore restore(fdIn, stSaved, bSaved);
    // TCSAFLUSH also discards input typed before this point, so an earlier keystroke cannot answer
    // the question.
    if (tcsetattr(fdIn, TCSAFLUSH, &stWork) != 0) {
        UPDATE_LOG_ONLY(MOD_UPDATE, "Set Attributes First Failed!");
    }
    cfmakeraw(&stWork);
    // read() then blocks until one byte is there; a return of 0 would count as end of input and so
    // as a no.
    stWork.c_cc[VMIN] = 1;
    stWork.c_cc[VTIME] = 0;
    if (tcsetattr(fdIn, TCSAFLUSH, &stWork) != 0) {
        UPDATE_LOG_ONLY(MOD_UPDATE, "Set Attributes Second Failed!");
    }

    int iRead = UPDATE_ReadAnswerFrom(fdIn, fdOut, g_szConfirmAnswer, sizeof(g_szConfirmAnswer));
    if (iRead != 0) {
        return -1;
    }
    // The match is exact: "Y", "yes " and an empty answer all refuse.
    if (strcmp(g_szConfirmAnswer, "yes") == 0 || strcmp(g_szConfirmAnswer, "y") == 0) {
        return 0;
    }
    return -1;
}

int UPDATE_ConfirmUpdate() {
    int iRet;
    {
        // The time the operator takes is no stall of the update.
        UPDATE_WatchHold stHold;
        UPDATE_Terminal& stTerminal = UPDATE_GetTerminal();
        iRet = UPDATE_ConfirmUpdateOn(stTerminal.In(), stTerminal.Out());
    }
    if (iRet == 0 && UPDATE_IsRebootDecided() == 1) {
        // A yes that comes while the device goes down starts nothing.
        UPDATE_LOG(MOD_UPDATE, "reboot under way: the answer is not taken");
        return -1;
    }
    return iRet;
}
