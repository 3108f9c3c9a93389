// Tests of the confirmation prompt: the answer's line editing, and the question on a pseudo-terminal.
#include "engine/confirm.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// Feeds sInput through a pipe (closed afterwards, so the input ends) and collects the echo.
struct PipeRun {
    // 0 when a carriage return ended the answer, -1 when the input ended first.
    int iRet;
    std::string strAnswer;
    std::string strEcho;
};

// Reads until end of file. Every write end of the pipe has to be closed before the call, or it
// blocks.
std::string Drain(int fd) {
    std::string str;
    char acBuf[4096];
    ssize_t n;
    while ((n = read(fd, acBuf, sizeof(acBuf))) > 0) {
        str.append(acBuf, static_cast<size_t>(n));
    }
    return str;
}

// Runs everything in one thread: the input is written before the reader starts and the echo is
// read after it returns. Both must therefore fit a pipe's buffer, which the inputs of about 600
// bytes do.
PipeRun RunOnPipes(const std::string& strInput, size_t ulSize = UPDATE_ANSWER_LEN) {
    int afdIn[2], afdOut[2];
    EXPECT_EQ(pipe(afdIn), 0);
    EXPECT_EQ(pipe(afdOut), 0);
    EXPECT_EQ(write(afdIn[1], strInput.data(), strInput.size()), static_cast<ssize_t>(strInput.size()));
    close(afdIn[1]);
    // The filler makes a lacking terminator visible, as the answer would then trail off into Z's.
    // This also covers the rows where the input ends early.
    std::string strBuf(ulSize, 'Z');
    PipeRun stRun;
    stRun.iRet = UPDATE_ReadAnswerFrom(afdIn[0], afdOut[1], &strBuf[0], ulSize);
    close(afdOut[1]);
    stRun.strEcho = Drain(afdOut[0]);
    stRun.strAnswer = strBuf.c_str();
    close(afdIn[0]);
    close(afdOut[0]);
    return stRun;
}

struct AnswerCase {
    const char* pszName;
    std::string strInput;
    int iRet;
    std::string strAnswer;
    std::string strEcho;
};

TEST(ReadAnswerTest, EditsTheLine) {
    const std::string strLong(600, 'a');
    // One character less than the full buffer, whose last byte holds the terminator.
    const std::string strKept(511, 'a');
    // A backspace echoes back, blank, back, which wipes the character on screen. In the row
    // "\x1b[x[Bz", x is kept while the key sequence stays open, the second bracket is dropped, B
    // closes the sequence and z is kept, giving "xz". The literal before "b" is split because
    // \xa9b would be read as one longer hex escape.
    const AnswerCase astCases[] = {
        {"plain word", "yes\r", 0, "yes", "yes"},
        {"enter alone", "\r", 0, "", ""},
        {"backspace removes", "yx\b\r", 0, "y", "yx\b \b"},
        {"backspace at the start", "\b\by\r", 0, "y", "y"},
        {"cursor key", "\x1b[Ay\r", 0, "y", "y"},
        {"every cursor key", "\x1b[A\x1b[B\x1b[C\x1b[Dy\r", 0, "y", "y"},
        {"letters A to D outside a key", "ABCD\r", 0, "ABCD", "ABCD"},
        {"line feed does not end", "\ny\n\r", 0, "y", "y"},
        {"control and high bytes",
         "a\x7f\x01\t\xc3\xa9"
         "b\r",
         0, "ab", "ab"},
        {"bracket without escape", "[A\r", 0, "A", "A"},
        {"escape alone keeps letters", "\x1bxA\r", 0, "xA", "xA"},
        {"escape stays until a key ends", "\x1bx[A\r", 0, "x", "x"},
        {"bracket stays until a letter", "\x1b[x[Bz\r", 0, "xz", "xz"},
        {"stops at the first carriage return", "y\rjunk", 0, "y", "y"},
        {"input ends first", "ye", -1, "ye", "ye"},
        {"no input at all", "", -1, "", ""},
        {"long answer is cut", strLong + "\r", 0, strKept, strKept},
        {"backspace on a full answer", strLong + "\b\bb\r", 0, std::string(509, 'a') + "b",
         strKept + "\b \b\b \bb"},
    };
    for (const AnswerCase& stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        PipeRun stRun = RunOnPipes(stCase.strInput);
        EXPECT_EQ(stRun.iRet, stCase.iRet);
        EXPECT_EQ(stRun.strAnswer, stCase.strAnswer);
        EXPECT_EQ(stRun.strEcho, stCase.strEcho);
    }
}

TEST(ReadAnswerTest, SmallBufferKeepsItsBound) {
    // Four bytes hold three characters and the terminator, so d, e and f are dropped while the
    // carriage return still ends the answer.
    PipeRun stRun = RunOnPipes("abcdef\r", 4);
    EXPECT_EQ(stRun.iRet, 0);
    EXPECT_EQ(stRun.strAnswer, "abc");
}

const char kszQuestion[] =
    "\r\nplease make sure the device will not be powered off or rebooted while updating!"
    "\r\nplease confirm (y/n):";

// The question as it arrives through a terminal that still turns each line feed into carriage
// return and line feed, so "\r\n" becomes "\r\r\n".
const char kszQuestionCooked[] =
    "\r\r\nplease make sure the device will not be powered off or rebooted while updating!"
    "\r\r\nplease confirm (y/n):";

// A pipe has no terminal settings to switch, yet the question must still be asked and answered.
// The last row shows that "y" without a carriage return counts as a refusal.
TEST(ConfirmTest, AnswerFromAPipeStillDecides) {
    const struct {
        const char* pszInput;
        int iRet;
    } astCases[] = {{"y\r", 0}, {"n\r", -1}, {"y", -1}};
    for (const auto& stCase : astCases) {
        SCOPED_TRACE(stCase.pszInput);
        int afdIn[2], afdOut[2];
        ASSERT_EQ(pipe(afdIn), 0);
        ASSERT_EQ(pipe(afdOut), 0);
        ASSERT_GT(write(afdIn[1], stCase.pszInput, strlen(stCase.pszInput)), 0);
        close(afdIn[1]);
        EXPECT_EQ(UPDATE_ConfirmUpdateOn(afdIn[0], afdOut[1]), stCase.iRet);
        close(afdOut[1]);
        // rfind() with position 0 tests for a prefix; the echoed answer follows the question.
        EXPECT_EQ(Drain(afdOut[0]).rfind(kszQuestion, 0), 0u);
        close(afdIn[0]);
        close(afdOut[0]);
    }
}

// A pseudo-terminal whose slave side is the operator's terminal.
class PtyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
        // program.
        m_fdMaster = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(m_fdMaster, 0);
        ASSERT_EQ(grantpt(m_fdMaster), 0);
        ASSERT_EQ(unlockpt(m_fdMaster), 0);
        m_fdSlave = open(ptsname(m_fdMaster), O_RDWR | O_NOCTTY);
        ASSERT_GE(m_fdSlave, 0);
        // Kept so the test can prove that the settings are restored after the answer.
        ASSERT_EQ(tcgetattr(m_fdSlave, &m_stCooked), 0);
    }
    void TearDown() override {
        // A descriptor of -1 is not open; the hang-up row sets both to -1 after closing them,
        // which prevents a second close here.
        if (m_fdSlave >= 0) {
            close(m_fdSlave);
        }
        if (m_fdMaster >= 0) {
            close(m_fdMaster);
        }
    }
    // Waits (bounded) until the question has put the terminal into raw mode.
    bool WaitForRawMode() {
        // 1000 tries with a pause of 5 ms make about five seconds. Canonical mode being off is
        // taken as the sign of raw mode.
        for (int i = 0; i < 1000; i++) {
            struct termios st;
            if (tcgetattr(m_fdSlave, &st) == 0 && (st.c_lflag & ICANON) == 0) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // Reads what the question wrote, until nothing more comes for a moment.
    std::string ReadScreen() {
        std::string str;
        struct pollfd stPoll = {m_fdMaster, POLLIN, 0};
        char acBuf[1024];
        // 200 ms without output count as the end, since the terminal stays open and gives no end
        // of file.
        while (poll(&stPoll, 1, 200) > 0) {
            ssize_t n = read(m_fdMaster, acBuf, sizeof(acBuf));
            if (n <= 0) {
                break;
            }
            str.append(acBuf, static_cast<size_t>(n));
        }
        return str;
    }
    int m_fdMaster = -1;
    int m_fdSlave = -1;
    struct termios m_stCooked {};
};

struct PtyCase {
    const char* pszName;
    const char* pszKeys;
    bool bHangUp;  // the terminal goes away instead of a final carriage return
    int iRet;
    const char* pszEcho;
};

TEST_F(PtyTest, QuestionOnARawTerminal) {
    // Only exactly "y" or "yes" in lower case confirms; a trailing blank or a capital letter
    // refuses. Keys that leave no character, such as the arrow, do not spoil the answer.
    const PtyCase astCases[] = {
        {"yes", "yes\r", false, 0, "yes"},
        {"y", "y\r", false, 0, "y"},
        {"y with a correction", "yx\b\r", false, 0, "yx\b \b"},
        {"arrow key before y", "\x1b[Dy\r", false, 0, "y"},
        {"upper-case Y", "Y\r", false, -1, "Y"},
        {"upper-case YES", "YES\r", false, -1, "YES"},
        {"y and a blank", "y \r", false, -1, "y "},
        {"enter alone", "\r", false, -1, ""},
        {"line feed does not end the answer", "\ny\r", false, 0, "y"},
        {"no", "no\r", false, -1, "no"},
        {"terminal hangs up", "yes", true, -1, "yes"},
    };
    for (const PtyCase& stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        // A hang-up closes both ends, so a row that follows one needs a new terminal.
        if (m_fdMaster < 0) {
            SetUp();
        }
        // Neither 0 nor -1, so a result that was not set cannot pass for an answer.
        int iRet = 99;
        // The call blocks until the answer is complete, so it runs beside the code that types the
        // keys.
        std::thread asker([&] { iRet = UPDATE_ConfirmUpdateOn(m_fdSlave, m_fdSlave); });
        // Keys sent earlier would meet the cooked terminal, which echoes them itself and turns the
        // carriage return into a line feed.
        ASSERT_TRUE(WaitForRawMode());
        ASSERT_EQ(write(m_fdMaster, stCase.pszKeys, strlen(stCase.pszKeys)),
                  static_cast<ssize_t>(strlen(stCase.pszKeys)));
        // Read before a possible hang-up, because the output can no longer be fetched once the
        // master is closed.
        std::string strScreen = ReadScreen();
        if (stCase.bHangUp) {
            // Closing the master ends the input on the slave side, which lets the waiting question
            // return -1 and the join below finish.
            close(m_fdMaster);
            m_fdMaster = -1;
        }
        asker.join();
        EXPECT_EQ(iRet, stCase.iRet);
        // The question is written while the terminal still maps line ends; the answer is echoed raw.
        EXPECT_EQ(strScreen, std::string(kszQuestionCooked) + stCase.pszEcho);
        // After a hang-up the slave no longer answers for its settings, so the row skips the
        // comparison with the saved ones.
        if (stCase.bHangUp) {
            close(m_fdSlave);
            m_fdSlave = -1;
            continue;
        }
        struct termios stAfter;
        ASSERT_EQ(tcgetattr(m_fdSlave, &stAfter), 0);
        EXPECT_EQ(stAfter.c_lflag, m_stCooked.c_lflag);
        EXPECT_EQ(stAfter.c_iflag, m_stCooked.c_iflag);
        EXPECT_EQ(stAfter.c_oflag, m_stCooked.c_oflag);
    }
}

}  // namespace
