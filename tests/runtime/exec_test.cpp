// Results of the command runners: exit statuses, signals, stops, word and length limits.
#include "runtime/exec.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/process.h"
#include "runtime/report.h"
#include "support/test_files.h"

namespace {

bool IsZombie(pid_t pid) {
    std::string stat = ReadFileText("/proc/" + std::to_string(pid) + "/stat");
    size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'Z';
}

class ExecTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        // Writes every argument on its own line into args.out and exits with their number.
        script_ = dir_ / "args.sh";
        WriteScript(script_, "printf '%s\\n' \"$@\" > \"" + dir_ / "args.out" + "\"\nexit $#\n");
        ASSERT_NE(nullptr, UPDATE_OpenLog((dir_ / "update.log").c_str()));
    }
    void TearDown() override { UPDATE_CloseLog(); }
    void WriteScript(const std::string& path, const std::string& body) {
        std::ofstream out(path);
        out << "#!/bin/sh\n" << body;
        out.close();
        ASSERT_EQ(0, chmod(path.c_str(), 0755));
    }
    std::string Log() { return ReadFileText(dir_ / "update.log"); }
    std::string Args() { return ReadFileText(dir_ / "args.out"); }
    // "/bin/sh <script>" followed by words of 'a' so that the whole line has exactly len characters.
    std::string LineOfLength(size_t len) {
        std::string line = "/bin/sh " + script_;
        while (line.size() < len) {
            size_t room = len - line.size() - 1;
            line += ' ';
            line += std::string(room < 60 ? (room == 0 ? 1 : room) : 60, 'a');
        }
        return line.substr(0, len);
    }

    TempDir dir_{"exec_test"};
    std::string script_;
};

TEST_F(ExecTest, SystemStatuses) {
    struct Case {
        const char* cmd;
        int result;
    } cases[] = {
        {"exit 0", 0},       {"exit 3", 3},      {"exit 255", 255},
        {"true; exit 7", 7}, {"kill -9 $$", -1}, {"kill -TERM $$", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result, FUNC_System(c.cmd)) << c.cmd;
        // watched, and never stopped, a command ends as it would unwatched
        EXPECT_EQ(c.result, FUNC_SystemWatched(c.cmd, [] { return true; })) << c.cmd;
    }
}

// A watch that says no ends the shell and every program it started (a tool that writes a file in
// the background of the shell included), and nothing of the command line runs after that.
TEST_F(ExecTest, WatchedCommandStoppedWithAllItStarted) {
    const std::string started = dir_ / "started";
    const std::string late = dir_ / "late";
    const std::string cmd = "sleep 30 & echo $! > " + started + "; wait; touch " + late;
    int asked = 0;
    pid_t tool = 0;
    auto goOn = [&] {
        ++asked;
        std::string pid = ReadFileText(started);
        if (pid.empty() || pid.back() != '\n') {
            return true;
        }
        tool = atoi(pid.c_str());
        return false;
    };
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(UPDATE_SYSTEM_STOPPED, FUNC_SystemWatched(cmd.c_str(), goOn));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
    EXPECT_GE(asked, 1);
    ASSERT_GT(tool, 0);
    // the background tool is gone (or a zombie its parent's end leaves to process 1)
    for (int i = 0; i < 100 && kill(tool, 0) == 0 && !IsZombie(tool); ++i) {
        usleep(10000);
    }
    EXPECT_TRUE(kill(tool, 0) != 0 || IsZombie(tool)) << tool;
    usleep(100000);
    EXPECT_NE(0, access(late.c_str(), F_OK));
}

TEST_F(ExecTest, ExecCmdWordLimits) {
    std::string word63(63, 'x');
    std::string word64(64, 'y');
    std::string base = "/bin/sh " + script_;
    std::string words28;
    for (int i = 0; i < 28; ++i) {
        words28 += " w" + std::to_string(i);
    }
    struct Case {
        std::string cmd;
        int result;
        const char* logged;  // expected in the log, or null
    } cases[] = {
        // program, script and 28 arguments are 30 words
        {base + words28, 28, nullptr},
        {base + words28 + " extra31", -1, "Invalid argument: arg num 30 arg len 7\n"},
        {base + " " + word63, 1, nullptr},
        {base + " one " + word64, -1, "Invalid argument: arg num 3 arg len 64\n"},
        {"  " + base + " \t a \t\tb  ", 2, nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result, FUNC_ExecCmd(c.cmd.c_str())) << c.cmd;
        if (c.logged != nullptr) {
            EXPECT_NE(std::string::npos, Log().find(c.logged)) << c.cmd;
        }
    }
    // The blanks split; nothing else is interpreted.
    EXPECT_EQ(2, FUNC_ExecCmd((base + " 'a b'").c_str()));
    EXPECT_EQ("'a\nb'\n", Args());
    EXPECT_EQ(1, FUNC_ExecCmd((base + " " + word63).c_str()));
    EXPECT_EQ(word63 + "\n", Args());
}

TEST_F(ExecTest, ExecCmdLineLength) {
    std::string line511 = LineOfLength(511);
    ASSERT_EQ(511u, line511.size());
    int words = FUNC_ExecCmd(line511.c_str());
    EXPECT_GT(words, 0);
    std::string line512 = LineOfLength(512);
    EXPECT_EQ(-1, FUNC_ExecCmd(line512.c_str()));
    EXPECT_NE(std::string::npos, Log().find("Invalid argument: cmd len 512\n"));
    std::string longer(5000, 'z');
    EXPECT_EQ(-1, FUNC_ExecCmd(longer.c_str()));
    EXPECT_NE(std::string::npos, Log().find("]Invalid argument: cmd len 5000\n")) << Log();
}

TEST_F(ExecTest, MissingProgramAndEmptyLine) {
    std::string missing = dir_ / "no-such-program";
    EXPECT_EQ(1, FUNC_ExecCmd(missing.c_str()));
    EXPECT_NE(std::string::npos, Log().find("Failed to exe cmd No such file or directory\n"));
    // No search along PATH: a bare name that exists in /bin is not found.
    EXPECT_EQ(1, FUNC_ExecCmd("sh -c true"));
    EXPECT_EQ(1, FUNC_ExecCmd(""));
    EXPECT_EQ(1, FUNC_ExecCmd(" \t "));
}

TEST_F(ExecTest, ArgvSignalsStopsAndContinues) {
    char sh[] = "/bin/sh";
    char dashC[] = "-c";
    char killSelf[] = "kill -9 $$";
    char* killArgv[] = {sh, dashC, killSelf, nullptr};
    EXPECT_EQ(-1, FUNC_ExecArgv(killArgv));
    EXPECT_NE(std::string::npos, Log().find(" killed by signal 9\n"));

    // The child stops itself; a helper it leaves behind continues it, and it ends a little later.
    char stopSelf[] = "(sleep 0.3; kill -CONT $$) & kill -STOP $$; sleep 0.3; exit 4";
    char* stopArgv[] = {sh, dashC, stopSelf, nullptr};
    EXPECT_EQ(4, FUNC_ExecArgv(stopArgv));
    std::string log = Log();
    size_t stopped = log.find(" stopped by signal 19\n");
    size_t continued = log.find(" continued by signal\n");
    EXPECT_NE(std::string::npos, stopped);
    EXPECT_NE(std::string::npos, continued);
    EXPECT_LT(stopped, continued);
}

TEST_F(ExecTest, WordsStayWhole) {
    std::vector<std::string> words = {"/bin/sh", script_, "-m", dir_ / "my dir/Program.bin", ""};
    EXPECT_EQ(3, FUNC_ExecWords(words));
    EXPECT_EQ("-m\n" + dir_ / "my dir/Program.bin" + "\n\n", Args());

    EXPECT_EQ(
        "/usr/sbin/nandwrite -p /dev/mtd4 -m '/mnt/my dir/Program.bin' ''",
        FUNC_JoinWords({"/usr/sbin/nandwrite", "-p", "/dev/mtd4", "-m", "/mnt/my dir/Program.bin", ""}));

    // A word from a value needs no word slot: a 100-character path reaches the program whole.
    const std::string longWord = "/tmp/" + std::string(95, 'p');
    EXPECT_EQ(1, FUNC_ExecWords({"/bin/sh", script_, longWord}));
    EXPECT_EQ(longWord + "\n", Args());
    EXPECT_TRUE(FUNC_CheckWords({"/bin/sh", script_, longWord}));
    // The number of words and the line keep the limits of a command line.
    std::vector<std::string> tooMany(31, "x");
    tooMany[0] = "/bin/sh";
    tooMany[1] = script_;
    EXPECT_EQ(-1, FUNC_ExecWords(tooMany));
    EXPECT_FALSE(FUNC_CheckWords(tooMany));
    std::vector<std::string> tooLongLine = {"/bin/sh", script_};
    while (FUNC_JoinWords(tooLongLine).size() <= 511) {
        tooLongLine.push_back(std::string(60, 'q'));
    }
    EXPECT_EQ(-1, FUNC_ExecWords(tooLongLine));
    EXPECT_FALSE(FUNC_CheckWords(tooLongLine));
}

}  // namespace
