// Tests of the update worker on a board of stand-ins (its processes, clock, fixed files, terminal and
// flash nodes) with a package made by the package tool: the order of its steps, its outcomes, the
// package path and the record.
#include "engine/worker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "engine/plan.h"
#include "package/sign/signature.h"
#include "runtime/exec.h"
#include "runtime/flash_guard.h"
#include "runtime/progress.h"
#include "runtime/report.h"
#include "runtime/run_dir.h"
#include "runtime/terminal.h"
#include "runtime/text.h"
#include "runtime/unique_fd.h"
#include "runtime/worker_state.h"
#include "support/fake_layout.h"
#include "support/fake_nodes.h"
#include "support/fake_seams.h"
#include "support/test_files.h"
#include "support/test_package.h"
#include "update-pkg/signer.h"

namespace {

// Writes the 32-bit value at offset of the file.
void PatchU32(const std::string& strPath, off_t offset, uint32_t ulValue) {
    int fd = open(strPath.c_str(), O_WRONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << strPath;
    EXPECT_EQ(static_cast<ssize_t>(sizeof(ulValue)), pwrite(fd, &ulValue, sizeof(ulValue), offset));
    close(fd);
}

// How often strWhat occurs in strText.
size_t Count(const std::string& strText, const std::string& strWhat) {
    size_t ulCount = 0;
    for (size_t ul = strText.find(strWhat); ul != std::string::npos; ul = strText.find(strWhat, ul + 1)) {
        ulCount++;
    }
    return ulCount;
}

// The device's commands and files as the worker's own steps meet them (literals of the device).
const std::string kBoardProbe = "cat /proc/board_type";
const std::string kGate = "read " + kBoardProbe + " ";
// The gate's comparison of the package's version B0117 with the board's B0116.
const std::string kCompared =
    "Image version B0117 (Type 01000, Value 417000000, C 0), Board version B0116 (Type 01000, Value "
    "416000000, C 0)";
// The boot environment's check: the boot loader's revision, the board type.
const std::string kEnvCheck = "read cat /proc/uboot_rev " + kGate;
// The inner version of a model whose environment an older package re-seals.
const std::string kResealedModel = "KTQZV300R003B03SP1";
const std::string kResealNeeded = "Image need to update env";
// The plan's reading of the root file system (three probes of the kernel command line).
const std::string kProbe = "read cat /proc/cmdline read cat /proc/cmdline read cat /proc/cmdline ";
const std::string kKill = "system killall daemon core sleep 1 ";
const std::string kRecord = "system date>>/var/runtime/log/update_record.log ";
const std::string kCleanPackage = "system rm -rf /tmp/Program.bin /tmp/psResult ";
const std::string kCleanFiles = kCleanPackage + "system rm -rf /tmp/update_rate.log ";
const std::string kDone = "rate:99 rate:100 ";
const std::string kFailed = "rate:101 ";
// A network fetch that finds no server: three attempts, a pause after each.
const std::string kTftpAttempt =
    "system mkdir -p /tmp;tftp -g -r Program.bin -l /tmp/Program.bin '' -b 8192 2>>/var/log/update.log sleep "
    "1 ";
const std::string kTftp = kTftpAttempt + kTftpAttempt + kTftpAttempt;
const std::string kFtpAttempt =
    "system mkdir -p /tmp;ftpget -u '' -p '' '' /tmp/Program.bin Program.bin 2>>/var/log/update.log sleep 1 ";
const std::string kFtp = kFtpAttempt + kFtpAttempt + kFtpAttempt;
// What the package's reading and the key check print before the worker's own words.
const std::string kTable = "sub image count 14";
const std::string kNoKeys = "no trusted key in /etc/update/keys: package signatures are not checked\n";

// A terminal on files of the test's: the answer is read from one, the question written to the other;
// its being asked shows in the calls as "confirm".
class FakeTerminal : public UPDATE_Terminal {
  public:
    // The answer is held by pointer and read at the first question, so a case may still change it
    // after the terminal has been built.
    FakeTerminal(std::string dir, FakeCalls* pCalls, const std::string* pstrAnswer)
        : m_dir(std::move(dir)), m_pCalls(pCalls), m_pstrAnswer(pstrAnswer), m_scope(*this) {}
    // The question is asked once a run: each descriptor is opened once.
    int In() override {
        // Noted on every call, not just when the file is opened, so a question asked twice would
        // show twice.
        m_pCalls->push_back("confirm");
        if (!m_in) {
            EXPECT_TRUE(WriteFileText(m_dir + "/answer", *m_pstrAnswer));
            m_in.emplace(open((m_dir + "/answer").c_str(), O_RDONLY | O_CLOEXEC));
        }
        return m_in->Get();
    }
    // Opened once with O_TRUNC: the question and the echoed answer go through the same descriptor
    // and follow each other in the file. Output is not noted as a call.
    int Out() override {
        if (!m_out) {
            m_out.emplace(open((m_dir + "/screen").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        }
        return m_out->Get();
    }
    std::string Screen() const { return ReadFileText(m_dir + "/screen"); }

  private:
    std::string m_dir;
    FakeCalls* m_pCalls;
    const std::string* m_pstrAnswer;
    std::optional<UPDATE_Fd> m_in;
    std::optional<UPDATE_Fd> m_out;
    // Declared last, so it is built after the descriptors and destroyed before they close.
    UPDATE_TerminalScope m_scope;
};

// The files under the test's root; each new percentage file shows in the calls as "rate:<value>".
class RateFiles : public RootedFiles {
  public:
    RateFiles(std::string root, FakeCalls* pCalls) : RootedFiles(std::move(root)), m_pCalls(pCalls) {}
    int Rename(const char* pszFrom, const char* pszTo) override {
        // The rename comes first because the value is read back under its final name; a rename
        // that failed leaves no "rate" call.
        int iRet = RootedFiles::Rename(pszFrom, pszTo);
        if (iRet == 0 && strcmp(pszTo, UPDATE_RATE_FILE) == 0) {
            // pszTo is the device's path, so it is compared as it stands but has to go through
            // Path() to be read under the test's root.
            m_pCalls->push_back("rate:" + ReadFileText(Path(pszTo)));
        }
        return iRet;
    }

  private:
    FakeCalls* m_pCalls;
};

// A board for one run: processes, clock and the fixed files under a root of the test's, the flash's
// nodes as files there, the run's directory in it with its staged updater, the progress record cleared;
// the installed version in "/.version". The package, made by the package tool's builder, lies where a
// local request finds it ("<root>/mnt/usb/Program.bin"); the flash tools write nothing but the boot
// loader, which they put into its node so that it reads back as written.
struct FakeBoard {
    FakeBoard() {
        EXPECT_TRUE(dir.ok());
        for (const char* pszDir : {"/tmp", "/var", "/var/runtime", "/var/runtime/log", "/mnt", "/mnt/usb"}) {
            EXPECT_EQ(0, mkdir(files.Path(pszDir).c_str(), 0755)) << pszDir;
        }
        EXPECT_EQ(0, mkdir(strRunDir.c_str(), 0700));
        EXPECT_TRUE(WriteFileText(strRunDir + "/busybox", "staged updater"));
        EXPECT_EQ(0, chmod((strRunDir + "/busybox").c_str(), 0700));
        processes.outputs[kBoardProbe] = "NVR-TEST\n";
        processes.outputs["cat /proc/cmdline"] = "console=ttyS0 root=/dev/mtdblock5 rootfstype=jffs2\n";
        processes.onExec = [this](const std::vector<std::string>& words) { return Tool(words); };
        processes.onSystem = [this](const std::string& strLine) { return Command(strLine); };
        EXPECT_NE(nullptr, UPDATE_OpenLog((dir / "update.log").c_str()));
        // The boot environment's two copies, as an older boot loader sealed them.
        for (const char* pszNode : {"/dev/mtd2", "/dev/mtd7"}) {
            EXPECT_TRUE(WriteFileText(nodes.File(pszNode), std::string(0x20000, 'A')));
        }
        pthread_mutex_lock(&g_UpdateMutex);
        g_stUpdateProgress = UPDATE_PROGRESS_S{};
        pthread_mutex_unlock(&g_UpdateMutex);
        g_bDaemonKilled = 0;
        UPDATE_ClearFlashIncomplete();
    }
    ~FakeBoard() {
        UPDATE_CloseLog();
        pthread_mutex_lock(&g_UpdateMutex);
        g_stUpdateProgress = UPDATE_PROGRESS_S{};
        pthread_mutex_unlock(&g_UpdateMutex);
        g_bDaemonKilled = 0;
        UPDATE_ClearFlashIncomplete();
    }
    // A flash tool's run: the write of the failing device fails; the boot loader's write puts the
    // package's boot loader into its node.
    int Tool(const std::vector<std::string>& words) {
        for (const std::string& strWord : words) {
            if (!strFailingDev.empty() && strWord == strFailingDev) {
                return iToolFailure;
            }
        }
        if (words.size() > 2 && words[1] != "flash_eraseall" &&
            std::find(words.begin(), words.end(), "/dev/mtd1") != words.end()) {
            EXPECT_TRUE(WriteFileText(nodes.File("/dev/mtd1"), TestImage(kTestUbootImage)));
        }
        return 0;
    }
    // A command line: a network fetch finds no server (nothing lands in the device's fixed "/tmp"), the
    // package's copy into the run's directory is made, the package's updater does as iRelaunch says.
    int Command(const std::string& strLine) {
        if (strLine.find("tftp ") != std::string::npos || strLine.find("ftpget ") != std::string::npos) {
            return 1;
        }
        const std::string strCopy = "cp -f " + strPackage + " ";
        if (strLine.rfind(strCopy, 0) == 0) {
            std::error_code ec;
            std::filesystem::copy_file(strPackage, strLine.substr(strCopy.size()),
                                       std::filesystem::copy_options::overwrite_existing, ec);
            return ec ? 1 : 0;
        }
        return strLine.rfind("chmod +x ", 0) == 0 ? iRelaunch : 0;
    }
    // The board trusts the key "own" (in "/etc/update/keys"); with bSign the package is signed by it.
    void TrustKey(bool bSign) {
        std::string strError;
        EXPECT_EQ(0, PKG_GenerateKey(dir / "own", &strError)) << strError;
        for (const char* pszDir : {"/etc", "/etc/update", "/etc/update/keys"}) {
            EXPECT_EQ(0, mkdir(files.Path(pszDir).c_str(), 0755)) << pszDir;
        }
        std::filesystem::copy_file(dir / "own.pub", files.Path("/etc/update/keys/own.pub"));
        bSignPackage = bSign;
    }
    std::string Log() const { return ReadFileText(dir / "update.log"); }
    // The console's text with the paths as the board has them (the test's root left out).
    std::string Out() const {
        std::string str = strOut;
        for (size_t ul = str.find(dir.path()); ul != std::string::npos; ul = str.find(dir.path(), ul)) {
            str.erase(ul, dir.path().size());
        }
        return str;
    }
    // The calls joined, each followed by a blank; the flash tools' runs shown as "write:<device>" for
    // each device written, the start of an installation step as "step", the package's updater's run as
    // "relaunch".
    std::string Trace() const {
        std::string str;
        for (const std::string& strCall : calls) {
            if (strCall == "system rm -rf " + strRunDir + "/oem") {
                str += "step ";
            } else if (strCall.rfind("system chmod +x ", 0) == 0) {
                str += "relaunch ";
            } else if (strCall.rfind("system cp -f " + strPackage + " ", 0) == 0) {
                // The package's copy into the run's directory before a relaunch, made when it does not
                // lie in RAM: where the test's folder lies decides it.
            } else if (strCall.rfind("exec ", 0) == 0) {
                if (strCall.find("[flash_eraseall]") == std::string::npos) {
                    const size_t ulDev = strCall.find("[/dev/mtd");
                    str += "write:" + strCall.substr(ulDev + 1, strCall.find(']', ulDev) - ulDev - 1) + " ";
                }
            } else {
                str += strCall + " ";
            }
        }
        return str;
    }
    // The progress record: "<error>,<rate>,<done>".
    static std::string Progress() {
        pthread_mutex_lock(&g_UpdateMutex);
        UPDATE_PROGRESS_S st = g_stUpdateProgress;
        pthread_mutex_unlock(&g_UpdateMutex);
        return std::to_string(st.s32Err) + "," + std::to_string(st.u32Rate) + "," +
               std::to_string(st.u32Done);
    }
    // Whether the environment's two copies were sealed anew.
    bool Resealed() const {
        return ReadFileText(nodes.File("/dev/mtd2")) != std::string(0x20000, 'A') &&
               ReadFileText(nodes.File("/dev/mtd7")) != std::string(0x20000, 'A');
    }
    // The request for the package where the board keeps it.
    UPDATE_PARAM_S Request(uint16_t usTrans, uint16_t usType, uint16_t usCheck = 0) const {
        UPDATE_PARAM_S stParam{};
        stParam.TransType = usTrans;
        stParam.UpdateType = usType;
        stParam.CheckFlag = usCheck;
        stParam.PathFlag = usTrans == UPDATE_TRANS_LOCAL || usTrans == UPDATE_TRANS_MYCLOUD ? 1 : 0;
        UPDATE_CopyText(stParam.LocalPath, strUsb.c_str());
        return stParam;
    }
    void Run(const UPDATE_PARAM_S& stParam) {
        EXPECT_TRUE(WriteFileText(dir / ".version", "PUB:B0116\nINN:" + strInnVersion + "\n"));
        if (bPackage) {
            EXPECT_TRUE(BuildTestPackage(dir / "images", strPackage, contents));
            std::string strError;
            EXPECT_TRUE(!bSignPackage ||
                        PKG_SignPackage(strPackage.c_str(), (dir / "own.key").c_str(), &strError) == 0)
                << strError;
        }
        if (pfnAfterBuild != nullptr) {
            pfnAfterBuild(*this);
        }
        testing::internal::CaptureStdout();
        UPDATE_RunUpdate(&stParam, g_pstFlashLayout);
        strOut = testing::internal::GetCapturedStdout();
    }

    TempDir dir{"worker_test"};
    std::string strRunDir = dir / "tmp/run";
    std::string strUsb = dir / "mnt/usb";
    std::string strPackage = strUsb + "/Program.bin";
    TestLayoutScope layout;
    FakeCalls calls;
    FakeProcesses processes{&calls};
    FakeClock clock{&calls};
    RateFiles files{dir.path(), &calls};
    FileMtdNodes nodes{dir};
    FLASH_DeviceNodesScope nodesScope{nodes};
    UPDATE_RunDirScope runDir{strRunDir.c_str()};
    TestPackageContents contents;
    bool bPackage = true;
    void (*pfnAfterBuild)(FakeBoard&) = nullptr;  // what becomes of the package once it is built
    std::string strInnVersion = "I1.2.2";         // the board's: of a model whose environment stays
    std::string strAnswer = "yes\r";              // what the operator types on the terminal
    bool bSignPackage = false;
    std::string strFailingDev;
    int iToolFailure = 7;
    int iRelaunch = 0;  // the package's updater's result
    FakeTerminal terminal{dir.path(), &calls, &strAnswer};
    std::string strOut;
};

// The installation of the test layout's components as the board's tools see it (step by step; each
// partition written, with the percentage after it).
const std::string kInstallAll =
    "step write:/dev/mtd4 rate:60 write:/dev/mtd5 rate:65 rate:70 write:/dev/mtd6 rate:80 rate:85 rate:90 "
    "rate:95 ";
const std::string kInstallProgram =
    "step rate:60 write:/dev/mtd5 rate:65 rate:70 rate:80 rate:85 rate:90 rate:95 ";
const std::string kInstallUboot =
    "step rate:60 rate:65 rate:70 rate:80 write:/dev/mtd1 rate:85 rate:90 rate:95 ";

struct RunCase {
    const char* pszName;
    uint16_t usTrans;
    uint16_t usType;
    uint16_t usCheck;
    void (*pfnSetUp)(FakeBoard&);
    std::string strTrace;
    const char* pszProgress;  // the progress record afterwards
    bool bResealed;           // the environment sealed anew
};

TEST(WorkerTest, StepsRunInOrderAndEndAsTheyShould) {
    auto none = [](FakeBoard&) {};
    const RunCase astCases[] = {
        // A network fetch stops the recorder first (here the server answers nothing).
        {"tftp all", UPDATE_TRANS_TFTP, 0xa3, 0, none, kKill + kTftp + kFailed, "-1,0,0", false},
        {"ftp all", UPDATE_TRANS_FTP, 0xa3, 0, none, kKill + kFtp + kFailed, "-1,0,0", false},
        {"local all", UPDATE_TRANS_LOCAL, 0xa3, 0, none,
         kProbe + kGate + kKill + kInstallAll + kDone + kRecord + kCleanPackage, "0,100,0", false},
        {"local program", UPDATE_TRANS_LOCAL, 0x2, 0, none,
         kProbe + kGate + kKill + kInstallProgram + kDone + kCleanPackage, "0,100,0", false},
        {"all and boot loader", UPDATE_TRANS_LOCAL, 0xa7, 0, none,
         kProbe + "confirm " + kGate + kEnvCheck + kKill + kInstallAll + "step write:/dev/mtd1 " + kDone +
             kRecord + kCleanPackage,
         "0,100,0", false},
        {"boot loader, env re-sealed", UPDATE_TRANS_LOCAL, 0x4, 0,
         [](FakeBoard& b) { b.strInnVersion = kResealedModel; },
         kProbe + "confirm " + kGate + kEnvCheck + kKill + kInstallUboot + kDone + kCleanPackage, "0,100,0",
         true},
        // The relaunched updater writes the boot loader: it asks and re-seals, the first run does neither.
        {"boot loader with the updater", UPDATE_TRANS_LOCAL, 0x44, 0,
         [](FakeBoard& b) { b.strInnVersion = kResealedModel; },
         kProbe + kGate + kKill + "step rate:20 relaunch " + kDone + kCleanPackage, "0,100,0", false},
        // Without an updater in the package nothing is relaunched: this process asks and re-seals.
        {"boot loader, updater bit, package without updater", UPDATE_TRANS_LOCAL, 0x44, 0,
         [](FakeBoard& b) {
             b.contents.bUpdater = false;
             b.strInnVersion = kResealedModel;
         },
         kProbe + "confirm " + kGate + kEnvCheck + kKill + kInstallUboot + kDone + kCleanPackage, "0,100,0",
         true},
        {"boot loader declined, package without updater", UPDATE_TRANS_LOCAL, 0x44, 0,
         [](FakeBoard& b) {
             b.contents.bUpdater = false;
             b.strAnswer = "no\r";
         },
         kProbe + "confirm " + kFailed, "-1,0,0", false},
        // A check writes nothing: no re-seal.
        {"boot loader check", UPDATE_TRANS_LOCAL, 0x4, 1,
         [](FakeBoard& b) { b.strInnVersion = kResealedModel; }, kProbe + "confirm " + kGate, "0,0,1", false},
        {"boot loader check of a first run, package without updater", UPDATE_TRANS_LOCAL, 0x44, 1,
         [](FakeBoard& b) {
             b.contents.bUpdater = false;
             b.strInnVersion = kResealedModel;
         },
         kProbe + kGate, "0,0,1", false},
        // A requested component without its sub-image: nothing asked, nothing written.
        {"requested image absent", UPDATE_TRANS_LOCAL, 0x4, 0,
         [](FakeBoard& b) { b.contents.bUboot = false; }, kProbe + kFailed, "-1,0,0", false},
        // "tvconfig" on a board without it leaves the updater bit alone: nothing is served, nothing runs.
        {"no component served", UPDATE_TRANS_LOCAL, 0x40, 0, none, kProbe + kFailed, "-1,0,0", false},
        {"operator declines", UPDATE_TRANS_LOCAL, 0x4, 0, [](FakeBoard& b) { b.strAnswer = "no\r"; },
         kProbe + "confirm " + kFailed, "-1,0,0", false},
        {"fetch fails", UPDATE_TRANS_LOCAL, 0xa3, 0, [](FakeBoard& b) { b.bPackage = false; }, kFailed,
         "-1,0,0", false},
        {"no table", UPDATE_TRANS_LOCAL, 0xa3, 0,
         [](FakeBoard& b) {
             b.pfnAfterBuild = [](FakeBoard& c) { PatchU32(c.strPackage, UPDATE_PKG_TABLE_OFFSET, 0); };
         },
         kFailed, "-1,0,0", false},
        {"gate refuses", UPDATE_TRANS_LOCAL, 0xa3, 0, [](FakeBoard& b) { b.contents.strBoard = "NVR-OTHER"; },
         kProbe + kGate + kFailed, "-3,0,0", false},
        {"check good", UPDATE_TRANS_LOCAL, 0xa3, 1, none, kProbe + kGate, "0,0,1", false},
        // A check leaves the recorder running: it never reboots to start it again.
        {"check over tftp", UPDATE_TRANS_TFTP, 0xa3, 1, none, kTftp + kFailed, "-1,0,0", false},
        {"check over ftp", UPDATE_TRANS_FTP, 0xa3, 1, none, kFtp + kFailed, "-1,0,0", false},
        {"check bad", UPDATE_TRANS_LOCAL, 0xa3, 1,
         [](FakeBoard& b) {
             b.pfnAfterBuild = [](FakeBoard& c) { PatchU32(c.strPackage, UPDATE_PKG_DATA_OFFSET, 0); };
         },
         kProbe + kGate + kCleanFiles + kFailed, "-4,0,0", false},
        {"a write fails", UPDATE_TRANS_LOCAL, 0xa3, 0, [](FakeBoard& b) { b.strFailingDev = "/dev/mtd5"; },
         kProbe + kGate + kKill + "step write:/dev/mtd4 rate:60 " + kFailed, "7,60,0", false},
        // A package that the board's trusted keys refuse: nothing re-sealed, stopped or installed.
        {"signature refused", UPDATE_TRANS_LOCAL, 0x4, 0,
         [](FakeBoard& b) {
             b.strInnVersion = kResealedModel;
             b.TrustKey(false);
         },
         kProbe + "confirm " + kGate + kFailed, "-6,0,0", false},
        {"signature refused in a check", UPDATE_TRANS_LOCAL, 0xa3, 1, [](FakeBoard& b) { b.TrustKey(false); },
         kProbe + kGate + kFailed, "-6,0,0", false},
        {"signed package", UPDATE_TRANS_LOCAL, 0xa3, 0, [](FakeBoard& b) { b.TrustKey(true); },
         kProbe + kGate + kKill + kInstallAll + kDone + kRecord + kCleanPackage, "0,100,0", false},
    };
    for (const RunCase& stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        FakeBoard board;
        stCase.pfnSetUp(board);
        board.Run(board.Request(stCase.usTrans, stCase.usType, stCase.usCheck));
        EXPECT_EQ(board.Trace(), stCase.strTrace) << board.strOut;
        EXPECT_EQ(board.Progress(), stCase.pszProgress);
        EXPECT_EQ(board.Resealed(), stCase.bResealed);
    }
}

// The signature check hashes the sub-images of the run's own request, a check's as a check: a first
// run that relaunches reads only the updater, a check of it also what the updater would install. The
// CRC found right in that pass is not computed again.
TEST(WorkerTest, SignatureCheckIsToldTheImagesOfTheRequest) {
    const uint32_t ulAll = 1U << kTestKernelImage | 1U << kTestProgramImage | 1U << kTestActiveXImage;
    const uint32_t ulUpdater = 1U << kTestUpdaterImage;
    const struct {
        uint16_t usType;
        uint16_t usCheck;
        uint32_t ulImages;
    } astCases[] = {
        {0xa3, 0, ulAll},
        {0xe3, 0, ulUpdater},
        {0x1, 0, 1U << kTestKernelImage},
        {0xe3, 1, ulUpdater | ulAll},
    };
    for (const auto& c : astCases) {
        SCOPED_TRACE(c.usType);
        FakeBoard board;
        board.TrustKey(true);
        board.Run(board.Request(UPDATE_TRANS_LOCAL, c.usType, c.usCheck));
        const std::string strLog = board.Log();
        EXPECT_NE(strLog.find("signed sub-images checked by their SHA-256: " + PKG_ImageListText(c.ulImages)),
                  std::string::npos)
            << strLog;
        EXPECT_EQ(Count(strLog, "Read head crc: "), 1u) << strLog;
        EXPECT_EQ(board.Progress(), c.usCheck == 1 ? "0,0,1" : "0,100,0");
    }
}

TEST(WorkerTest, RecorderStoppedOnceOnly) {
    FakeBoard board;
    g_bDaemonKilled = 1;
    board.Run(board.Request(UPDATE_TRANS_TFTP, 0xa3));
    EXPECT_EQ(board.Trace(), kTftp + kFailed);
    FakeBoard local;
    g_bDaemonKilled = 1;
    local.Run(local.Request(UPDATE_TRANS_LOCAL, 0xa3));
    EXPECT_EQ(local.Trace(), kProbe + kGate + kInstallAll + kDone + kRecord + kCleanPackage);
}

TEST(WorkerTest, TheRecordAndTheConsoleTellTheRun) {
    FakeBoard board;
    g_bDaemonKilled = 1;
    board.Run(board.Request(UPDATE_TRANS_LOCAL, 0xa3));
    EXPECT_EQ(board.Trace(), kProbe + kGate + kInstallAll + kDone + kRecord + kCleanPackage);
    // The record under its fixed name: the installed inner version, then the package's.
    EXPECT_EQ(ReadFileText(board.dir / "var/runtime/log/update_record.log"),
              "Previous Verion: I1.2.2\nUpgraded Verion: V1.2.3\n");
    const std::string strOut = board.Out();
    EXPECT_EQ(strOut.rfind(kTable + kCompared + kNoKeys, 0), 0u) << strOut;
    EXPECT_EQ(strOut.substr(strOut.size() - std::string("Write flash over.done!").size()),
              "Write flash over.done!");
}

// A step with the updater bit runs the package's updater on the package, with the request's component
// word and "-w": it neither asks nor writes the boot loader itself.
TEST(WorkerTest, TheRelaunchGetsTheRequestsWords) {
    FakeBoard board;
    g_bDaemonKilled = 1;
    board.strInnVersion = kResealedModel;
    board.Run(board.Request(UPDATE_TRANS_LOCAL, 0x44));
    EXPECT_EQ(board.Trace(), kProbe + kGate + "step rate:20 relaunch " + kDone + kCleanPackage);
    const std::string strOut = board.Out();
    EXPECT_EQ(strOut.rfind(kTable + kCompared + kNoKeys + "after encode, szUpdatePara: uboot  -w", 0), 0u)
        << strOut;
    EXPECT_NE(strOut.find("/tmp/run/busybox update -local "), std::string::npos) << strOut;
    EXPECT_EQ(strOut.substr(strOut.size() - std::string(" uboot  -w -loop)\ndone!").size()),
              " uboot  -w -loop)\ndone!")
        << strOut;
    EXPECT_FALSE(board.Resealed());
}

// Every step after the fetch reads the package that nobody else can change: a copy in the run's
// directory when others may write the fetched one; a package that cannot be made so ends the run
// before its table is read.
TEST(WorkerTest, TheRunReadsThePackageNobodyElseCanChange) {
    {
        FakeBoard board;
        g_bDaemonKilled = 1;
        board.pfnAfterBuild = [](FakeBoard& b) { EXPECT_EQ(0, chmod(b.strPackage.c_str(), 0666)); };
        board.Run(board.Request(UPDATE_TRANS_LOCAL, 0xa3));
        EXPECT_EQ(board.Progress(), "0,100,0");
        bool bFromCopy = false;
        for (const std::string& strCall : board.calls) {
            bFromCopy =
                bFromCopy || strCall.find("[" + board.strRunDir + "/Program.bin]") != std::string::npos;
            EXPECT_EQ(strCall.find(board.strPackage), std::string::npos) << strCall;
        }
        EXPECT_TRUE(bFromCopy);
    }
    FakeBoard board;
    g_bDaemonKilled = 1;
    board.pfnAfterBuild = [](FakeBoard& b) { EXPECT_EQ(0, chmod(b.strPackage.c_str(), 0666)); };
    const UPDATE_RunDirScope stNoRunDir("");
    board.Run(board.Request(UPDATE_TRANS_LOCAL, 0xa3));
    EXPECT_EQ(board.Trace(), kFailed);
    EXPECT_EQ(board.Progress(), "-1,0,0");
}

// The boot loader's question is put to the operator on the terminal, and the answer echoed there.
TEST(WorkerTest, BootLoaderQuestionGoesToTheTerminal) {
    FakeBoard board;
    board.strAnswer = "y\r";
    board.Run(board.Request(UPDATE_TRANS_LOCAL, 0x4));
    EXPECT_EQ(board.terminal.Screen(),
              "\r\nplease make sure the device will not be powered off or rebooted while updating!"
              "\r\nplease confirm (y/n):y");
    EXPECT_EQ(board.Progress(), "0,100,0");
}

// The worker's own words around what the installation's parts print: the whole console text of a run
// that installs nothing, its start and its end otherwise.
TEST(WorkerTest, FailuresSayWhy) {
    const struct {
        uint16_t usType;
        uint16_t usCheck;
        void (*pfnSetUp)(FakeBoard&);
        std::string strOutput;  // the text, or its start when strEnd is given
        std::string strEnd;
    } astCases[] = {
        {0xa3, 0, [](FakeBoard& b) { b.bPackage = false; },
         "Get version failed (error No such file or directory)\ncompare version failed.", ""},
        {0xa3, 0,
         [](FakeBoard& b) {
             b.pfnAfterBuild = [](FakeBoard& c) { PatchU32(c.strPackage, UPDATE_PKG_TABLE_OFFSET, 0); };
         },
         "Read image file failed. BinFile:/mnt/usb/Program.binupdate failed! please try again!", ""},
        {0x4, 0, [](FakeBoard& b) { b.contents.bUboot = false; },
         kTable + "package has no image for Uboot.bin, nothing written.\n", ""},
        {0x4, 0, [](FakeBoard& b) { b.strAnswer = "no\r"; },
         kTable + "warning: it will be a risk to update u-boot!\r\nuser quit updating u-boot.bin!", ""},
        // The gate's own reason comes first.
        {0xa3, 0, [](FakeBoard& b) { b.contents.strPubVersion = "B0116"; },
         kTable +
             "Image version B0116 (Type 01000, Value 416000000, C 0), Board version B0116 (Type 01000, Value "
             "416000000, C 0)Local version bigger than or equal as update version, not need update!check "
             "update "
             "valid failed.",
         ""},
        {0xa3, 0, [](FakeBoard& b) { b.contents.strBoard = "NVR-OTHER"; },
         kTable + "Board type is not compatible.check update valid failed.", ""},
        {0x4, 0, [](FakeBoard& b) { b.strInnVersion = kResealedModel; },
         kTable + "warning: it will be a risk to update u-boot!" + kCompared + kNoKeys + kResealNeeded,
         "\nsuccess to update envcrc bakenvcrc. done!"},
        {0x4, 0, [](FakeBoard&) {},
         kTable + "warning: it will be a risk to update u-boot!" + kCompared + kNoKeys +
             "\nno need to update envcrc bakenvcrc. ",
         "Write flash over.done!"},
        {0xa3, 1,
         [](FakeBoard& b) {
             b.pfnAfterBuild = [](FakeBoard& c) { PatchU32(c.strPackage, UPDATE_PKG_DATA_OFFSET, 0); };
         },
         kTable + kCompared + kNoKeys + "update check crc failed.", ""},
        {0xa3, 1, [](FakeBoard&) {}, kTable + kCompared + kNoKeys, ""},
        {0xa3, 0, [](FakeBoard& b) { b.strFailingDev = "/dev/mtd5"; }, kTable + kCompared + kNoKeys,
         "update All.bin failed! ulRet=7update failed! please try again!, ulRet=7\n"},
        // A board that trusts a key refuses a package without a signature.
        {0xa3, 1, [](FakeBoard& b) { b.TrustKey(false); },
         kTable + kCompared +
             "package /mnt/usb/Program.bin refused: the package is not signed\ncheck update signature "
             "failed.",
         ""},
    };
    for (const auto& stCase : astCases) {
        SCOPED_TRACE(stCase.strOutput);
        FakeBoard board;
        stCase.pfnSetUp(board);
        g_bDaemonKilled = 1;
        board.Run(board.Request(UPDATE_TRANS_LOCAL, stCase.usType, stCase.usCheck));
        const std::string strOut = board.Out();
        if (stCase.strEnd.empty()) {
            EXPECT_EQ(strOut, stCase.strOutput);
            continue;
        }
        EXPECT_EQ(strOut.rfind(stCase.strOutput, 0), 0u) << strOut;
        ASSERT_GE(strOut.size(), stCase.strEnd.size()) << strOut;
        EXPECT_EQ(strOut.substr(strOut.size() - stCase.strEnd.size()), stCase.strEnd) << strOut;
    }
}

TEST(PackagePathTest, FollowsTheTable) {
    // Source for the two long directories. Paths are cut at 511 characters: a directory of 511
    // leaves no room for the file name, and 500 plus the 12 of "/Program.bin" would be 512, so the
    // last letter is lost.
    const std::string strLong(600, 'd');
    // The fetch path names the package at its source, the package path where it lies on the
    // device. TFTP and FTP always end in /tmp/Program.bin, while local and cloud packages given
    // with a directory stay in place, so both paths are equal.
    const struct {
        uint16_t usPathFlag;
        uint16_t usTrans;
        std::string strLocal;
        std::string strFetch;
        std::string strPackage;
    } astCases[] = {
        {1, UPDATE_TRANS_TFTP, "fw/v3", "fw/v3/Program.bin", "/tmp/Program.bin"},
        {1, UPDATE_TRANS_FTP, "/pub", "/pub/Program.bin", "/tmp/Program.bin"},
        {1, UPDATE_TRANS_LOCAL, "/mnt/usb", "/mnt/usb/Program.bin", "/mnt/usb/Program.bin"},
        {1, UPDATE_TRANS_MYCLOUD, "/mnt/sd", "/mnt/sd/Program.bin", "/mnt/sd/Program.bin"},
        {0, UPDATE_TRANS_MYCLOUD, "", "/tmp/Program.bin", "/tmp/Program.bin"},
        {0, UPDATE_TRANS_TFTP, "", "Program.bin", "/tmp/Program.bin"},
        {0, UPDATE_TRANS_FTP, "ignored", "Program.bin", "/tmp/Program.bin"},
        {1, UPDATE_TRANS_LOCAL, strLong.substr(0, 511), strLong.substr(0, 511), strLong.substr(0, 511)},
        {1, UPDATE_TRANS_LOCAL, strLong.substr(0, 500), strLong.substr(0, 500) + "/Program.bi",
         strLong.substr(0, 500) + "/Program.bi"},
    };
    for (const auto& stCase : astCases) {
        SCOPED_TRACE(stCase.strFetch);
        UPDATE_PARAM_S stParam{};
        stParam.PathFlag = stCase.usPathFlag;
        stParam.TransType = stCase.usTrans;
        // The longest row copies 511 characters and the terminating zero, so LocalPath has to hold
        // 512 bytes.
        strcpy(stParam.LocalPath, stCase.strLocal.c_str());
        // The function is given no sizes, so both buffers must have the full
        // UPDATE_PACKAGE_PATH_LEN.
        char szFetch[UPDATE_PACKAGE_PATH_LEN] = {0};
        char szPackage[UPDATE_PACKAGE_PATH_LEN] = {0};
        UPDATE_GetPackagePath(&stParam, szFetch, szPackage);
        EXPECT_EQ(std::string(szFetch), stCase.strFetch);
        EXPECT_EQ(std::string(szPackage), stCase.strPackage);
    }
}

TEST(UpdateRecordTest, WritesTwoVersionLinesAndTheDate) {
    TempDir dir("worker_test");
    ASSERT_TRUE(dir.ok());
    RootedFiles files(dir.path());
    FakeCalls calls;
    FakeProcesses processes(&calls);
    WriteFileText(dir / ".version", "PUB:V3.0.0\nINN:KTQZV300R003B03SP1\n");
    ASSERT_TRUE(std::filesystem::create_directories(dir / "var/runtime/log"));
    const std::string strRecord = dir / "var/runtime/log/update_record.log";
    WriteFileText(strRecord, "an older record\nwith lines\n");
    UPDATE_WriteUpdateRecord("KTQZV300R003B03SP2");
    EXPECT_EQ(ReadFileText(strRecord),
              "Previous Verion: KTQZV300R003B03SP1\n"
              "Upgraded Verion: KTQZV300R003B03SP2\n");
    EXPECT_EQ(calls, FakeCalls{"system date>>/var/runtime/log/update_record.log"});

    std::filesystem::remove_all(dir / "var");
    calls.clear();
    testing::internal::CaptureStdout();
    UPDATE_WriteUpdateRecord("b");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Open recent update log file /var/runtime/log/update_record.log failed\n");
    EXPECT_TRUE(calls.empty());
}

}  // namespace
