// Tests of the update worker: the order of its steps, its outcomes, the package path and the record.
#include "engine/worker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

#include "engine/plan.h"
#include "package/sign/signature.h"
#include "runtime/exec.h"
#include "runtime/progress.h"
#include "runtime/terminal.h"
#include "runtime/text.h"
#include "runtime/unique_fd.h"
#include "runtime/worker_state.h"
#include "support/fake_layout.h"
#include "support/fake_nodes.h"
#include "support/fake_seams.h"
#include "support/test_files.h"

namespace {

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

// The files under the test's root; each new percentage file shows in the calls as "rate:<value>".
// A terminal on files of the test's: the answer is read from one, the question written to the other;
// its being asked shows in the calls as "confirm".
class FakeTerminal : public UPDATE_Terminal {
  public:
    FakeTerminal(std::string dir, FakeCalls* pCalls, const std::string* pstrAnswer)
        : m_dir(std::move(dir)), m_pCalls(pCalls), m_pstrAnswer(pstrAnswer), m_scope(*this) {}
    // The question is asked once a run: each descriptor is opened once.
    int In() override {
        m_pCalls->push_back("confirm");
        if (!m_in) {
            EXPECT_TRUE(WriteFileText(m_dir + "/answer", *m_pstrAnswer));
            m_in.emplace(open((m_dir + "/answer").c_str(), O_RDONLY | O_CLOEXEC));
        }
        return m_in->Get();
    }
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
    UPDATE_TerminalScope m_scope;
};

class RateFiles : public RootedFiles {
  public:
    RateFiles(std::string root, FakeCalls* pCalls) : RootedFiles(std::move(root)), m_pCalls(pCalls) {}
    int Rename(const char* pszFrom, const char* pszTo) override {
        int iRet = RootedFiles::Rename(pszFrom, pszTo);
        if (iRet == 0 && strcmp(pszTo, UPDATE_RATE_FILE) == 0) {
            m_pCalls->push_back("rate:" + ReadFileText(Path(pszTo)));
        }
        return iRet;
    }

  private:
    FakeCalls* m_pCalls;
};

// What the fake parts answer, into the one list of calls.
struct FakeDevice : UPDATE_WorkerDevice {
    explicit FakeDevice(FakeCalls* pCalls) : m_pCalls(pCalls), m_scope(*this) {}
    int iFetch = 0;
    bool bTable = true;
    std::string strAnswer = "yes\r";       // what the operator types on the terminal
    std::string strPubVersion = "B0117";   // the package's public version, newer than the board's
    std::string strCompat = "NVR-TEST";    // the package's compatibility list
    std::string strInnVersion = "I1.2.2";  // the board's inner version: of a model whose environment stays
    int iCrc = 0;
    int iDispatch = 0;
    bool bUbootImage = true;   // the package's table carries the boot loader
    bool bUpdater = true;      // and the updater
    int iSignature = 0;        // the trusted keys' verdict
    int iSigCrcOk = 0;         // the CRC found right in the signature pass
    uint32_t ulSigImages = 0;  // the sub-images the signature check was told to hash
    std::string strFetchName;
    int iTrusted = 0;           // the package made one that nobody else can change
    std::string strCopy;        // the path of its copy, when one was made
    std::string strCheckedBin;  // the package the signature check read
    UPDATE_TASK_S stTask{};
    uint16_t usTaskType = 0;
    std::string strTaskBin;

    void Trace(const std::string& str) { m_pCalls->push_back(str); }
    int GetVersionInfo(uint16_t, const char*, const char*, const char*, const char* pszFetchName, const char*,
                       char* pszHead, char* pszCompatList) override {
        Trace("fetch");
        strFetchName = pszFetchName;
        UPDATE_CopyText(pszHead, UPDATE_PKG_HEAD_SIZE, ("V1.2.3$note$" + strPubVersion + "$4660").c_str());
        UPDATE_CopyText(pszCompatList, UPDATE_PKG_COMPAT_SIZE, strCompat.c_str());
        return iFetch;
    }
    int UseTrustedPackage(char* pszBinFile, size_t ulSize, char* pszHead, char*) override {
        if (iTrusted != 0) {
            Trace("untrusted");
            return iTrusted;
        }
        if (!strCopy.empty()) {
            UPDATE_CopyText(pszBinFile, ulSize, strCopy.c_str());
            // the copy's own version block
            UPDATE_CopyText(pszHead, UPDATE_PKG_HEAD_SIZE,
                            ("V1.2.4$note$" + strPubVersion + "$4661").c_str());
        }
        return 0;
    }
    UPDATE_FILE_STRUCT_S* GetFileStruct(const char*) override {
        Trace("table");
        return bTable ? TestTable(bUbootImage, bUpdater) : nullptr;
    }
    int CheckSignature(const char* pszBinFile, uint32_t ulImages, int, uint32_t, int* piCrcOk) override {
        strCheckedBin = pszBinFile;
        ulSigImages = ulImages;
        *piCrcOk = iSigCrcOk;
        if (iSignature != 0) {
            Trace("unsigned");
        }
        return iSignature;
    }
    int CheckCrc(uint32_t ulCrc, const char*) override {
        Trace("crc:" + std::to_string(ulCrc));
        return iCrc;
    }
    int Dispatch(UPDATE_TASK_S* pstTask) override {
        // The plan's re-seal follows the boot loader's write, inside the installation.
        Trace(pstTask->pstPlan != nullptr && pstTask->pstPlan->bReseal ? "dispatch:reseal" : "dispatch");
        stTask = *pstTask;
        usTaskType = pstTask->pstParam->UpdateType;
        strTaskBin = pstTask->pszBinFile;
        return iDispatch;
    }

  private:
    FakeCalls* m_pCalls;
    UPDATE_WorkerDeviceScope m_scope;
};

// A board for one run: processes, clock and the fixed files under a root of the test's, the fake
// parts, the progress record cleared; the installed version in "/.version".
struct FakeBoard {
    FakeBoard() {
        EXPECT_TRUE(dir.ok());
        for (const char* pszDir : {"/tmp", "/var", "/var/runtime", "/var/runtime/log"}) {
            EXPECT_EQ(0, mkdir(files.Path(pszDir).c_str(), 0755)) << pszDir;
        }
        processes.outputs[kBoardProbe] = "NVR-TEST\n";
        processes.outputs["cat /proc/cmdline"] = "console=ttyS0 root=/dev/mtdblock5 rootfstype=jffs2\n";
        // The package where the plan finds its size, for each path the worker is given.
        EXPECT_EQ(0, mkdir(files.Path("/mnt").c_str(), 0755));
        EXPECT_EQ(0, mkdir(files.Path("/mnt/usb").c_str(), 0755));
        for (const char* pszPackage : {"/tmp/Program.bin", "/mnt/usb/Program.bin", "/Program.bin"}) {
            EXPECT_TRUE(WriteFileText(files.Path(pszPackage), std::string(2 * UPDATE_PKG_DATA_OFFSET, 'p')));
        }
        pthread_mutex_lock(&g_UpdateMutex);
        g_stUpdateProgress = UPDATE_PROGRESS_S{};
        pthread_mutex_unlock(&g_UpdateMutex);
        g_bDaemonKilled = 0;
    }
    ~FakeBoard() {
        pthread_mutex_lock(&g_UpdateMutex);
        g_stUpdateProgress = UPDATE_PROGRESS_S{};
        pthread_mutex_unlock(&g_UpdateMutex);
        g_bDaemonKilled = 0;
    }
    // The calls joined, each followed by a blank.
    std::string Trace() const {
        std::string str;
        for (const std::string& strCall : calls) {
            str += strCall + " ";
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
    void Run(const UPDATE_PARAM_S& stParam) {
        EXPECT_TRUE(WriteFileText(dir / ".version", "PUB:B0116\nINN:" + dev.strInnVersion + "\n"));
        testing::internal::CaptureStdout();
        UPDATE_RunUpdate(&stParam, g_pstFlashLayout);
        strOut = testing::internal::GetCapturedStdout();
    }

    TempDir dir{"worker_test"};
    TestLayoutScope layout;
    FakeCalls calls;
    FakeProcesses processes{&calls};
    FakeClock clock{&calls};
    RateFiles files{dir.path(), &calls};
    FakeDevice dev{&calls};
    FakeMtdNodes mtd;
    FLASH_DeviceNodesScope nodes{mtd};
    FakeTerminal terminal{dir.path(), &calls, &dev.strAnswer};
    std::string strOut;
};

struct RunCase {
    const char* pszName;
    uint16_t usTrans;
    uint16_t usType;
    uint16_t usCheck;
    void (*pfnSetUp)(FakeDevice&);
    std::string strTrace;
    const char* pszProgress;  // the progress record afterwards
};

TEST(WorkerTest, StepsRunInOrderAndEndAsTheyShould) {
    auto none = [](FakeDevice&) {};
    const RunCase astCases[] = {
        {"tftp all", UPDATE_TRANS_TFTP, 0xa3, 0, none,
         kKill + "fetch table " + kProbe + kGate + "dispatch " + kDone + kRecord + kCleanPackage, "0,100,0"},
        {"ftp all", UPDATE_TRANS_FTP, 0xa3, 0, none,
         kKill + "fetch table " + kProbe + kGate + "dispatch " + kDone + kRecord + kCleanPackage, "0,100,0"},
        {"local all", UPDATE_TRANS_LOCAL, 0xa3, 0, none,
         "fetch table " + kProbe + kGate + kKill + "dispatch " + kDone + kRecord + kCleanPackage, "0,100,0"},
        {"cloud all", UPDATE_TRANS_MYCLOUD, 0xa3, 0, none,
         "fetch table " + kProbe + kGate + kKill + "dispatch " + kDone + kRecord + kCleanPackage, "0,100,0"},
        {"local program", UPDATE_TRANS_LOCAL, 0x2, 0, none,
         "fetch table " + kProbe + kGate + kKill + "dispatch " + kDone + kCleanPackage, "0,100,0"},
        {"all and boot loader", UPDATE_TRANS_LOCAL, 0xa7, 0, none,
         "fetch table " + kProbe + "confirm " + kGate + kEnvCheck + kKill + "dispatch " + kDone + kRecord +
             kCleanPackage,
         "0,100,0"},
        {"boot loader, env re-sealed", UPDATE_TRANS_LOCAL, 0x4, 0,
         [](FakeDevice& d) { d.strInnVersion = kResealedModel; },
         "fetch table " + kProbe + "confirm " + kGate + kEnvCheck + kKill + "dispatch:reseal " + kDone +
             kCleanPackage,
         "0,100,0"},
        // The relaunched updater writes the boot loader: it asks and re-seals, the first run does neither.
        {"boot loader with the updater", UPDATE_TRANS_LOCAL, 0x44, 0,
         [](FakeDevice& d) { d.strInnVersion = kResealedModel; },
         "fetch table " + kProbe + kGate + kKill + "dispatch " + kDone + kCleanPackage, "0,100,0"},
        // Without an updater in the package nothing is relaunched: this process asks and re-seals.
        {"boot loader, updater bit, package without updater", UPDATE_TRANS_LOCAL, 0x44, 0,
         [](FakeDevice& d) {
             d.bUpdater = false;
             d.strInnVersion = kResealedModel;
         },
         "fetch table " + kProbe + "confirm " + kGate + kEnvCheck + kKill + "dispatch:reseal " + kDone +
             kCleanPackage,
         "0,100,0"},
        {"boot loader declined, package without updater", UPDATE_TRANS_LOCAL, 0x44, 0,
         [](FakeDevice& d) {
             d.bUpdater = false;
             d.strAnswer = "no\r";
         },
         "fetch table " + kProbe + "confirm " + kFailed, "-1,0,0"},
        // A check writes nothing: no re-seal.
        {"boot loader check", UPDATE_TRANS_LOCAL, 0x4, 1,
         [](FakeDevice& d) { d.strInnVersion = kResealedModel; },
         "fetch table " + kProbe + "confirm " + kGate + "crc:4660 ", "0,0,1"},
        {"boot loader check of a first run, package without updater", UPDATE_TRANS_LOCAL, 0x44, 1,
         [](FakeDevice& d) {
             d.bUpdater = false;
             d.strInnVersion = kResealedModel;
         },
         "fetch table " + kProbe + kGate + "crc:4660 ", "0,0,1"},
        // A requested component without its sub-image: nothing asked, nothing written.
        {"requested image absent", UPDATE_TRANS_LOCAL, 0x4, 0, [](FakeDevice& d) { d.bUbootImage = false; },
         "fetch table " + kProbe + kFailed, "-1,0,0"},
        // "tvconfig" on a board without it leaves the updater bit alone: nothing is served, nothing runs.
        {"no component served", UPDATE_TRANS_LOCAL, 0x40, 0, none, "fetch table " + kProbe + kFailed,
         "-1,0,0"},
        {"operator declines", UPDATE_TRANS_LOCAL, 0x4, 0, [](FakeDevice& d) { d.strAnswer = "no\r"; },
         "fetch table " + kProbe + "confirm " + kFailed, "-1,0,0"},
        {"fetch fails", UPDATE_TRANS_LOCAL, 0xa3, 0, [](FakeDevice& d) { d.iFetch = 4; }, "fetch " + kFailed,
         "4,0,0"},
        {"tftp fetch fails", UPDATE_TRANS_TFTP, 0xa3, 0, [](FakeDevice& d) { d.iFetch = -1; },
         kKill + "fetch " + kFailed, "-1,0,0"},
        {"no table", UPDATE_TRANS_LOCAL, 0xa3, 0, [](FakeDevice& d) { d.bTable = false; },
         "fetch table " + kFailed, "-1,0,0"},
        {"gate refuses", UPDATE_TRANS_LOCAL, 0xa3, 0, [](FakeDevice& d) { d.strCompat = "NVR-OTHER"; },
         "fetch table " + kProbe + kGate + kFailed, "-3,0,0"},
        {"check good", UPDATE_TRANS_LOCAL, 0xa3, 1, none, "fetch table " + kProbe + kGate + "crc:4660 ",
         "0,0,1"},
        // A check leaves the recorder running: it never reboots to start it again.
        {"check good over tftp", UPDATE_TRANS_TFTP, 0xa3, 1, none,
         "fetch table " + kProbe + kGate + "crc:4660 ", "0,0,1"},
        {"check good over ftp", UPDATE_TRANS_FTP, 0xa3, 1, none,
         "fetch table " + kProbe + kGate + "crc:4660 ", "0,0,1"},
        {"check bad", UPDATE_TRANS_LOCAL, 0xa3, 1, [](FakeDevice& d) { d.iCrc = -1; },
         "fetch table " + kProbe + kGate + "crc:4660 " + kCleanFiles + kFailed, "-4,0,0"},
        {"dispatch fails", UPDATE_TRANS_LOCAL, 0xa3, 0, [](FakeDevice& d) { d.iDispatch = 7; },
         "fetch table " + kProbe + kGate + kKill + "dispatch " + kFailed, "7,0,0"},
        // A package that the board's trusted keys refuse: nothing re-sealed, stopped or installed.
        {"signature refused", UPDATE_TRANS_LOCAL, 0x4, 0,
         [](FakeDevice& d) {
             d.strInnVersion = kResealedModel;
             d.iSignature = -6;
         },
         "fetch table " + kProbe + "confirm " + kGate + "unsigned " + kFailed, "-6,0,0"},
        {"signature refused in a check", UPDATE_TRANS_LOCAL, 0xa3, 1,
         [](FakeDevice& d) { d.iSignature = -6; }, "fetch table " + kProbe + kGate + "unsigned " + kFailed,
         "-6,0,0"},
        // The signature pass found the CRC right: the check does not read the package again.
        {"check good, CRC found in the signature pass", UPDATE_TRANS_LOCAL, 0xa3, 1,
         [](FakeDevice& d) { d.iSigCrcOk = 1; }, "fetch table " + kProbe + kGate, "0,0,1"},
    };
    for (const RunCase& stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        FakeBoard board;
        stCase.pfnSetUp(board.dev);
        UPDATE_PARAM_S stParam{};
        stParam.TransType = stCase.usTrans;
        stParam.UpdateType = stCase.usType;
        stParam.CheckFlag = stCase.usCheck;
        stParam.PathFlag = stCase.usTrans == UPDATE_TRANS_LOCAL ? 1 : 0;
        strcpy(stParam.LocalPath, "/mnt/usb");
        board.Run(stParam);
        EXPECT_EQ(board.Trace(), stCase.strTrace);
        EXPECT_EQ(board.Progress(), stCase.pszProgress);
    }
}

// The signature check hashes the sub-images of the run's own request, a check's as a check: a first
// run that relaunches reads only the updater, a check of it also what the updater would install.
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
        FakeBoard board;
        g_bDaemonKilled = 1;
        UPDATE_PARAM_S stParam{};
        stParam.TransType = UPDATE_TRANS_LOCAL;
        stParam.PathFlag = 1;
        stParam.UpdateType = c.usType;
        stParam.CheckFlag = c.usCheck;
        strcpy(stParam.LocalPath, "/mnt/usb");
        board.Run(stParam);
        EXPECT_EQ(c.ulImages, board.dev.ulSigImages) << c.usType;
    }
}

TEST(WorkerTest, RecorderStoppedOnceOnly) {
    FakeBoard board;
    g_bDaemonKilled = 1;
    UPDATE_PARAM_S stParam{};
    stParam.TransType = UPDATE_TRANS_TFTP;
    stParam.UpdateType = 0xa3;
    board.Run(stParam);
    EXPECT_EQ(board.Trace(), "fetch table " + kProbe + kGate + "dispatch " + kDone + kRecord + kCleanPackage);
}

TEST(WorkerTest, HandsTheTaskAndTheRecordTheirData) {
    FakeBoard board;
    g_bDaemonKilled = 1;
    UPDATE_PARAM_S stParam{};
    stParam.TransType = UPDATE_TRANS_LOCAL;
    stParam.PathFlag = 1;
    stParam.UpdateType = 0xe3;
    strcpy(stParam.LocalPath, "/mnt/usb");
    board.Run(stParam);
    EXPECT_EQ(board.dev.strFetchName, "/mnt/usb/Program.bin");
    EXPECT_EQ(board.dev.strTaskBin, "/mnt/usb/Program.bin");
    EXPECT_EQ(board.dev.usTaskType, 0xe3);
    EXPECT_EQ(board.dev.stTask.ulCrc, 4660u);
    EXPECT_NE(board.dev.stTask.pstFileStruct, nullptr);
    // The record under its fixed name: the installed inner version, then the package's.
    EXPECT_EQ(ReadFileText(board.dir / "var/runtime/log/update_record.log"),
              "Previous Verion: I1.2.2\nUpgraded Verion: V1.2.3\n");
    EXPECT_EQ(board.strOut, kCompared + "done!");
}

// Every step after the fetch reads the package that nobody else can change: the copy when one was made,
// with its own version block; a package that cannot be made so ends the run before its table is read.
TEST(WorkerTest, TheRunReadsThePackageNobodyElseCanChange) {
    {
        FakeBoard board;
        g_bDaemonKilled = 1;
        board.dev.strCopy = "/Program.bin";  // the copy's name on this fake board
        UPDATE_PARAM_S stParam{};
        stParam.TransType = UPDATE_TRANS_LOCAL;
        stParam.PathFlag = 1;
        stParam.UpdateType = 0xa3;
        strcpy(stParam.LocalPath, "/mnt/usb");
        board.Run(stParam);
        EXPECT_EQ(board.dev.strFetchName, "/mnt/usb/Program.bin");
        EXPECT_EQ(board.dev.strCheckedBin, "/Program.bin");
        EXPECT_EQ(board.dev.strTaskBin, "/Program.bin");
        EXPECT_EQ(board.dev.stTask.ulCrc, 4661u);
    }
    FakeBoard board;
    g_bDaemonKilled = 1;
    board.dev.iTrusted = -1;
    UPDATE_PARAM_S stParam{};
    stParam.TransType = UPDATE_TRANS_LOCAL;
    stParam.UpdateType = 0xa3;
    board.Run(stParam);
    EXPECT_EQ(board.Trace(), "fetch untrusted " + kFailed);
}

// The boot loader's question is put to the operator on the terminal, and the answer echoed there.
TEST(WorkerTest, BootLoaderQuestionGoesToTheTerminal) {
    FakeBoard board;
    board.dev.strAnswer = "y\r";
    UPDATE_PARAM_S stParam{};
    stParam.TransType = UPDATE_TRANS_LOCAL;
    stParam.PathFlag = 1;
    stParam.UpdateType = 0x4;
    strcpy(stParam.LocalPath, "/mnt/usb");
    board.Run(stParam);
    EXPECT_EQ(board.terminal.Screen(),
              "\r\nplease make sure the device will not be powered off or rebooted while updating!"
              "\r\nplease confirm (y/n):y");
    EXPECT_EQ(board.Progress(), "0,100,0");
}

TEST(WorkerTest, FailuresSayWhy) {
    const struct {
        uint16_t usType;
        uint16_t usCheck;
        void (*pfnSetUp)(FakeDevice&);
        std::string strOutput;
    } astCases[] = {
        {0xa3, 0, [](FakeDevice& d) { d.iFetch = 4; }, "compare version failed."},
        {0xa3, 0, [](FakeDevice& d) { d.bTable = false; }, "update failed! please try again!"},
        {0x4, 0, [](FakeDevice& d) { d.bUbootImage = false; },
         "package has no image for Uboot.bin, nothing written.\n"},
        {0x4, 0, [](FakeDevice& d) { d.strAnswer = "no\r"; },
         "warning: it will be a risk to update u-boot!\r\nuser quit updating u-boot.bin!"},
        // The gate's own reason comes first.
        {0xa3, 0, [](FakeDevice& d) { d.strPubVersion = "B0116"; },
         "Image version B0116 (Type 01000, Value 416000000, C 0), Board version B0116 (Type 01000, Value "
         "416000000, C 0)Local version bigger than or equal as update version, not need update!check update "
         "valid failed."},
        {0xa3, 0, [](FakeDevice& d) { d.strCompat = "NVR-OTHER"; },
         "Board type is not compatible.check update valid failed."},
        {0x4, 0, [](FakeDevice& d) { d.strInnVersion = kResealedModel; },
         "warning: it will be a risk to update u-boot!" + kCompared + kResealNeeded + "done!"},
        {0x4, 0, [](FakeDevice&) {},
         "warning: it will be a risk to update u-boot!" + kCompared +
             "\nno need to update envcrc bakenvcrc. done!"},
        {0x44, 0, [](FakeDevice& d) { d.strInnVersion = kResealedModel; }, kCompared + "done!"},
        {0xa3, 1, [](FakeDevice& d) { d.iCrc = -1; }, kCompared + "update check crc failed."},
        {0xa3, 1, [](FakeDevice&) {}, kCompared},
        {0xa3, 0, [](FakeDevice& d) { d.iDispatch = -4; },
         kCompared + "update failed! please try again!, ulRet=-4\n"},
    };
    for (const auto& stCase : astCases) {
        SCOPED_TRACE(stCase.strOutput);
        FakeBoard board;
        stCase.pfnSetUp(board.dev);
        g_bDaemonKilled = 1;
        UPDATE_PARAM_S stParam{};
        stParam.TransType = UPDATE_TRANS_LOCAL;
        stParam.PathFlag = 1;
        stParam.UpdateType = stCase.usType;
        stParam.CheckFlag = stCase.usCheck;
        board.Run(stParam);
        EXPECT_EQ(board.strOut, stCase.strOutput);
    }
}

TEST(PackagePathTest, FollowsTheTable) {
    const std::string strLong(600, 'd');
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
        strcpy(stParam.LocalPath, stCase.strLocal.c_str());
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
    std::string strPath = dir / "update record.log";
    WriteFileText(strPath, "an older record\nwith lines\n");
    ASSERT_EQ(UPDATE_WriteUpdateRecordAt(strPath.c_str(), "KTQZV300R003B03SP1", "KTQZV300R003B03SP2"), 0);
    std::ifstream in(strPath);
    std::string strLine1, strLine2, strLine3, strRest;
    std::getline(in, strLine1);
    std::getline(in, strLine2);
    std::getline(in, strLine3);
    EXPECT_EQ(strLine1, "Previous Verion: KTQZV300R003B03SP1");
    EXPECT_EQ(strLine2, "Upgraded Verion: KTQZV300R003B03SP2");
    EXPECT_FALSE(strLine3.empty());
    EXPECT_FALSE(std::getline(in, strRest));

    testing::internal::CaptureStdout();
    std::string strMissing = dir / "no/such/dir/record.log";
    EXPECT_EQ(UPDATE_WriteUpdateRecordAt(strMissing.c_str(), "a", "b"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Open recent update log file " + strMissing + " failed\n");
}

}  // namespace
