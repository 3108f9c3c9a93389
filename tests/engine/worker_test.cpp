// Tests of the update worker: the order of its steps, its outcomes, the package path and the record.
#include "engine/worker.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "package/sign/signature.h"
#include "runtime/exec.h"
#include "support/test_files.h"

namespace {

// What the fake device answers, and the trace of what the worker asked.
struct FakeDevice {
    int iFetch = 0;
    bool bTable = true;
    int iConfirm = 0;
    int iGate = 0;
    int iEnvNeed = 0;
    int iRewrite = 0;
    int iCrc = 0;
    int iDispatch = 0;
    int iImages = 0;
    int iHasUpdater = 1;
    int iSignature = 0;        // the trusted keys' verdict
    int iSigCrcOk = 0;         // the CRC found right in the signature pass
    uint32_t ulSigImages = 0;  // the sub-images the signature check was told to hash
    std::string strTrace;
    std::string strFetchName;
    UPDATE_TASK_S stTask{};
    uint16_t usTaskType = 0;
    std::string strTaskBin;
    std::string strRecordVersion;
};
FakeDevice* g_pstDev = nullptr;

void Trace(const std::string& str) {
    g_pstDev->strTrace += str + " ";
}

const UPDATE_WORKER_OPS_S kstFakeOps = [] {
    UPDATE_WORKER_OPS_S stOps{};
    stOps.pfnKillDaemon = [] {
        Trace("kill");
        g_bDaemonKilled = 1;
    };
    stOps.pfnGetVersionInfo = [](uint16_t, const char*, const char*, const char*, const char* pszFetchName,
                                 const char*, char* pszHead, char*) {
        Trace("fetch");
        g_pstDev->strFetchName = pszFetchName;
        strcpy(pszHead, "V1.2.3$note$V3.22.15$4660");
        return g_pstDev->iFetch;
    };
    stOps.pfnGetFileStruct = [](const char*) -> UPDATE_FILE_STRUCT_S* {
        Trace("table");
        return g_pstDev->bTable ? static_cast<UPDATE_FILE_STRUCT_S*>(calloc(16, sizeof(UPDATE_FILE_STRUCT_S)))
                                : nullptr;
    };
    stOps.pfnConfirmUpdate = [] {
        Trace("confirm");
        return g_pstDev->iConfirm;
    };
    stOps.pfnCheckUpdateValid = [](unsigned int, char* pszHead, char*, uint32_t* puCrcNum) {
        Trace("gate");
        char* p = strchr(pszHead, '$');
        if (p != nullptr) {
            *p = '\0';
        }
        *puCrcNum = 4660;
        return g_pstDev->iGate;
    };
    stOps.pfnEnvNeedUpdate = [] {
        Trace("envneed");
        return g_pstDev->iEnvNeed;
    };
    stOps.pfnRewriteEnv = [] {
        Trace("rewrite");
        return g_pstDev->iRewrite;
    };
    stOps.pfnCheckCrc = [](uint32_t ulCrc, const char*) {
        Trace("crc:" + std::to_string(ulCrc));
        return g_pstDev->iCrc;
    };
    stOps.pfnDispatch = [](UPDATE_TASK_S* pstTask) {
        Trace("dispatch");
        g_pstDev->stTask = *pstTask;
        g_pstDev->usTaskType = pstTask->pstParam->UpdateType;
        g_pstDev->strTaskBin = pstTask->pszBinFile;
        return g_pstDev->iDispatch;
    };
    stOps.pfnSetUpdateRate = [](uint32_t u32Rate) { Trace("rate:" + std::to_string(u32Rate)); };
    stOps.pfnSetProgressState = [](int32_t s32Err, uint32_t u32Rate, uint32_t u32Done) {
        Trace("state:" + std::to_string(s32Err) + "," + std::to_string(u32Rate) + "," +
              std::to_string(u32Done));
    };
    stOps.pfnReportFailure = [](int iCode) { Trace("fail:" + std::to_string(iCode)); };
    stOps.pfnWriteUpdateRecord = [](const char* pszVersion) {
        Trace("record");
        g_pstDev->strRecordVersion = pszVersion;
    };
    stOps.pfnCleanFiles = [] { Trace("cleanfiles"); };
    stOps.pfnCleanPackage = [] { Trace("cleanpackage"); };
    stOps.pfnCheckImages = [](uint32_t, const UPDATE_FILE_STRUCT_S*) {
        if (g_pstDev->iImages != 0) {
            Trace("noimage");
        }
        return g_pstDev->iImages;
    };
    stOps.pfnHasUpdater = [](const UPDATE_FILE_STRUCT_S*) { return g_pstDev->iHasUpdater; };
    // The images of a run, as a number that shows what they were computed from.
    stOps.pfnRunImages = [](uint32_t ulType, int iCheck, const UPDATE_FILE_STRUCT_S*) {
        return (ulType << 4) | static_cast<uint32_t>(iCheck);
    };
    stOps.pfnCheckSignature = [](const char*, uint32_t ulImages, int, uint32_t, int* piCrcOk) {
        g_pstDev->ulSigImages = ulImages;
        *piCrcOk = g_pstDev->iSigCrcOk;
        if (g_pstDev->iSignature != 0) {
            Trace("unsigned");
        }
        return g_pstDev->iSignature;
    };
    return stOps;
}();

struct RunCase {
    const char* pszName;
    uint16_t usTrans;
    uint16_t usType;
    uint16_t usCheck;
    void (*pfnSetUp)(FakeDevice&);
    const char* pszTrace;
};

TEST(WorkerTest, StepsRunInOrderAndEndAsTheyShould) {
    auto none = [](FakeDevice&) {};
    const RunCase astCases[] = {
        {"tftp all", UPDATE_TRANS_TFTP, 0xa3, 0, none,
         "kill fetch table gate dispatch rate:99 rate:100 record cleanpackage "},
        {"ftp all", UPDATE_TRANS_FTP, 0xa3, 0, none,
         "kill fetch table gate dispatch rate:99 rate:100 record cleanpackage "},
        {"local all", UPDATE_TRANS_LOCAL, 0xa3, 0, none,
         "fetch table gate kill dispatch rate:99 rate:100 record cleanpackage "},
        {"cloud all", UPDATE_TRANS_MYCLOUD, 0xa3, 0, none,
         "fetch table gate kill dispatch rate:99 rate:100 record cleanpackage "},
        {"local program", UPDATE_TRANS_LOCAL, 0x2, 0, none,
         "fetch table gate kill dispatch rate:99 rate:100 cleanpackage "},
        {"all and boot loader", UPDATE_TRANS_LOCAL, 0xa7, 0, none,
         "fetch table confirm gate envneed kill dispatch rate:99 rate:100 record cleanpackage "},
        {"boot loader, env re-sealed", UPDATE_TRANS_LOCAL, 0x4, 0, [](FakeDevice& d) { d.iEnvNeed = 1; },
         "fetch table confirm gate envneed rewrite kill dispatch rate:99 rate:100 cleanpackage "},
        // The relaunched updater writes the boot loader: it asks and re-seals, the first run does neither.
        {"boot loader with the updater", UPDATE_TRANS_LOCAL, 0x44, 0, [](FakeDevice& d) { d.iEnvNeed = 1; },
         "fetch table gate kill dispatch rate:99 rate:100 cleanpackage "},
        // Without an updater in the package nothing is relaunched: this process asks and re-seals.
        {"boot loader, updater bit, package without updater", UPDATE_TRANS_LOCAL, 0x44, 0,
         [](FakeDevice& d) {
             d.iHasUpdater = 0;
             d.iEnvNeed = 1;
         },
         "fetch table confirm gate envneed rewrite kill dispatch rate:99 rate:100 cleanpackage "},
        {"boot loader declined, package without updater", UPDATE_TRANS_LOCAL, 0x44, 0,
         [](FakeDevice& d) {
             d.iHasUpdater = 0;
             d.iConfirm = -1;
         },
         "fetch table confirm fail:-1 "},
        // A check writes nothing: no re-seal.
        {"boot loader check", UPDATE_TRANS_LOCAL, 0x4, 1, [](FakeDevice& d) { d.iEnvNeed = 1; },
         "fetch table confirm gate crc:4660 state:0,0,1 "},
        {"boot loader check of a first run, package without updater", UPDATE_TRANS_LOCAL, 0x44, 1,
         [](FakeDevice& d) {
             d.iHasUpdater = 0;
             d.iEnvNeed = 1;
         },
         "fetch table gate crc:4660 state:0,0,1 "},
        // A requested component without its sub-image: nothing asked, nothing written.
        {"requested image absent", UPDATE_TRANS_LOCAL, 0x4, 0, [](FakeDevice& d) { d.iImages = -1; },
         "fetch table noimage fail:-1 "},
        {"operator declines", UPDATE_TRANS_LOCAL, 0x4, 0, [](FakeDevice& d) { d.iConfirm = -1; },
         "fetch table confirm fail:-1 "},
        {"fetch fails", UPDATE_TRANS_LOCAL, 0xa3, 0, [](FakeDevice& d) { d.iFetch = 4; }, "fetch fail:4 "},
        {"tftp fetch fails", UPDATE_TRANS_TFTP, 0xa3, 0, [](FakeDevice& d) { d.iFetch = -1; },
         "kill fetch fail:-1 "},
        {"no table", UPDATE_TRANS_LOCAL, 0xa3, 0, [](FakeDevice& d) { d.bTable = false; },
         "fetch table fail:-1 "},
        {"gate refuses", UPDATE_TRANS_LOCAL, 0xa3, 0, [](FakeDevice& d) { d.iGate = -3; },
         "fetch table gate fail:-3 "},
        {"env re-seal fails", UPDATE_TRANS_LOCAL, 0x4, 0,
         [](FakeDevice& d) {
             d.iEnvNeed = 1;
             d.iRewrite = -22;
         },
         "fetch table confirm gate envneed rewrite fail:-1 "},
        {"check good", UPDATE_TRANS_LOCAL, 0xa3, 1, none, "fetch table gate crc:4660 state:0,0,1 "},
        {"check good over tftp", UPDATE_TRANS_TFTP, 0xa3, 1, none,
         "kill fetch table gate crc:4660 state:0,0,1 "},
        {"check bad", UPDATE_TRANS_LOCAL, 0xa3, 1, [](FakeDevice& d) { d.iCrc = -1; },
         "fetch table gate crc:4660 cleanfiles fail:-4 "},
        {"dispatch fails", UPDATE_TRANS_LOCAL, 0xa3, 0, [](FakeDevice& d) { d.iDispatch = 7; },
         "fetch table gate kill dispatch fail:7 "},
        // A package that the board's trusted keys refuse: nothing re-sealed, stopped or installed.
        {"signature refused", UPDATE_TRANS_LOCAL, 0x4, 0,
         [](FakeDevice& d) {
             d.iEnvNeed = 1;
             d.iSignature = -6;
         },
         "fetch table confirm gate unsigned fail:-6 "},
        {"signature refused in a check", UPDATE_TRANS_LOCAL, 0xa3, 1,
         [](FakeDevice& d) { d.iSignature = -6; }, "fetch table gate unsigned fail:-6 "},
        // The signature pass found the CRC right: the check does not read the package again.
        {"check good, CRC found in the signature pass", UPDATE_TRANS_LOCAL, 0xa3, 1,
         [](FakeDevice& d) { d.iSigCrcOk = 1; }, "fetch table gate state:0,0,1 "},
    };
    for (const RunCase& stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        FakeDevice stDev;
        stCase.pfnSetUp(stDev);
        g_pstDev = &stDev;
        g_bDaemonKilled = 0;
        UPDATE_PARAM_S stParam{};
        stParam.TransType = stCase.usTrans;
        stParam.UpdateType = stCase.usType;
        stParam.CheckFlag = stCase.usCheck;
        stParam.PathFlag = stCase.usTrans == UPDATE_TRANS_LOCAL ? 1 : 0;
        strcpy(stParam.LocalPath, "/mnt/usb");
        testing::internal::CaptureStdout();
        UPDATE_RunUpdate(&stParam, 0x7ff, &kstFakeOps);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(stDev.strTrace, stCase.pszTrace);
    }
    g_pstDev = nullptr;
    g_bDaemonKilled = 0;
}

// The signature check hashes the sub-images of the run's own request, a check's as a check.
TEST(WorkerTest, SignatureCheckIsToldTheImagesOfTheRequest) {
    const struct {
        uint16_t usType;
        uint16_t usCheck;
    } astCases[] = {{0xa3, 0}, {0xe3, 0}, {0x1, 0}, {0xe3, 1}};
    for (const auto& c : astCases) {
        FakeDevice stDev;
        g_pstDev = &stDev;
        g_bDaemonKilled = 1;
        UPDATE_PARAM_S stParam{};
        stParam.TransType = UPDATE_TRANS_LOCAL;
        stParam.PathFlag = 1;
        stParam.UpdateType = c.usType;
        stParam.CheckFlag = c.usCheck;
        strcpy(stParam.LocalPath, "/mnt/usb");
        testing::internal::CaptureStdout();
        UPDATE_RunUpdate(&stParam, 0x7ff, &kstFakeOps);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ((static_cast<uint32_t>(c.usType) << 4) | c.usCheck, stDev.ulSigImages) << c.usType;
    }
    g_pstDev = nullptr;
    g_bDaemonKilled = 0;
}

TEST(WorkerTest, RecorderStoppedOnceOnly) {
    FakeDevice stDev;
    g_pstDev = &stDev;
    g_bDaemonKilled = 1;
    UPDATE_PARAM_S stParam{};
    stParam.TransType = UPDATE_TRANS_TFTP;
    stParam.UpdateType = 0xa3;
    testing::internal::CaptureStdout();
    UPDATE_RunUpdate(&stParam, 0x7ff, &kstFakeOps);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(stDev.strTrace, "fetch table gate dispatch rate:99 rate:100 record cleanpackage ");
    g_pstDev = nullptr;
    g_bDaemonKilled = 0;
}

TEST(WorkerTest, HandsTheTaskAndTheRecordTheirData) {
    FakeDevice stDev;
    g_pstDev = &stDev;
    g_bDaemonKilled = 1;
    UPDATE_PARAM_S stParam{};
    stParam.TransType = UPDATE_TRANS_LOCAL;
    stParam.PathFlag = 1;
    stParam.UpdateType = 0xe3;
    strcpy(stParam.LocalPath, "/mnt/usb");
    testing::internal::CaptureStdout();
    UPDATE_RunUpdate(&stParam, 0x7ff, &kstFakeOps);
    std::string strOut = testing::internal::GetCapturedStdout();
    EXPECT_EQ(stDev.strFetchName, "/mnt/usb/Program.bin");
    EXPECT_EQ(stDev.strTaskBin, "/mnt/usb/Program.bin");
    EXPECT_EQ(stDev.usTaskType, 0xe3);
    EXPECT_EQ(stDev.stTask.ulCrc, 4660u);
    EXPECT_NE(stDev.stTask.pstFileStruct, nullptr);
    EXPECT_EQ(stDev.strRecordVersion, "V1.2.3");
    EXPECT_EQ(strOut, "done!");
    g_pstDev = nullptr;
    g_bDaemonKilled = 0;
}

TEST(WorkerTest, FailuresSayWhy) {
    const struct {
        uint16_t usType;
        uint16_t usCheck;
        void (*pfnSetUp)(FakeDevice&);
        const char* pszOutput;
    } astCases[] = {
        {0xa3, 0, [](FakeDevice& d) { d.iFetch = 4; }, "compare version failed."},
        {0xa3, 0, [](FakeDevice& d) { d.bTable = false; }, "update failed! please try again!"},
        {0x4, 0, [](FakeDevice& d) { d.iConfirm = -1; },
         "warning: it will be a risk to update u-boot!\r\nuser quit updating u-boot.bin!"},
        {0xa3, 0, [](FakeDevice& d) { d.iGate = -2; }, "check update valid failed."},
        {0x4, 0,
         [](FakeDevice& d) {
             d.iEnvNeed = 1;
             d.iRewrite = -22;
         },
         "warning: it will be a risk to update u-boot!\nfailed to update back env iRet -22.\n"},
        {0x4, 0, [](FakeDevice& d) { d.iEnvNeed = 1; },
         "warning: it will be a risk to update u-boot!\nsuccess to update envcrc bakenvcrc. done!"},
        {0x4, 0, [](FakeDevice&) {},
         "warning: it will be a risk to update u-boot!\nno need to update envcrc bakenvcrc. done!"},
        {0x44, 0, [](FakeDevice& d) { d.iEnvNeed = 1; }, "done!"},
        {0xa3, 1, [](FakeDevice& d) { d.iCrc = -1; }, "update check crc failed."},
        {0xa3, 1, [](FakeDevice&) {}, ""},
        {0xa3, 0, [](FakeDevice& d) { d.iDispatch = -4; }, "update failed! please try again!, ulRet=-4\n"},
    };
    for (const auto& stCase : astCases) {
        SCOPED_TRACE(stCase.pszOutput);
        FakeDevice stDev;
        stCase.pfnSetUp(stDev);
        g_pstDev = &stDev;
        g_bDaemonKilled = 1;
        UPDATE_PARAM_S stParam{};
        stParam.TransType = UPDATE_TRANS_LOCAL;
        stParam.PathFlag = 1;
        stParam.UpdateType = stCase.usType;
        stParam.CheckFlag = stCase.usCheck;
        testing::internal::CaptureStdout();
        UPDATE_RunUpdate(&stParam, 0x7ff, &kstFakeOps);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), stCase.pszOutput);
    }
    g_pstDev = nullptr;
    g_bDaemonKilled = 0;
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
