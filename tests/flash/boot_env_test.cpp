// Tests of the boot environment: the re-seal decision, the CRC, and the re-seal of two copies in files.
#include "flash/boot_env.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_files.h"

namespace {

// One row of the decision table: the first four strings go to UPDATE_EnvDecide in this order, the
// last two members are the result and the exact output it must give.
struct DecideCase {
    const char* pszInner;
    const char* pszPub;
    const char* pszBoard;
    const char* pszUboot;
    int iNeed;
    const char* pszMessage;
};

TEST(EnvDecideTest, FollowsTheDecisionTable) {
    const char* kImage = "Image need to update env";
    const char* kLocal = "Local need to update env";
    // The rows sit on the edges of the decision. Package V3.22.14 expects the image message even
    // with R199, while from V3.22.15 on U-Boot decides: R157 needs the update, R158 does not.
    // "Unknown" as U-Boot means no update, but an empty string means one. The two M500 boards are
    // exempt by their exact names, as one more letter brings the update back, and an inner version
    // one character short gives none.
    const DecideCase astCases[] = {
        {"KTQZV300R003B03SP1", "V3.22.14.0", "QDX-N300", "R158", 1, kImage},
        {"KTQZV300R003B03", "V3.21.99", "QDX-N300", "R199", 1, kImage},
        {"PTQZV300R001B11", "V3.22.14", "QDX-N300", "R158", 1, kImage},
        {"KTQZV300R003B03", "V3.22.15", "QDX-N300", "R157", 1, kLocal},
        {"KTQZV300R003B03", "V3.22.15", "QDX-N300", "R158", 0, ""},
        {"KTQZV300R003B03", "V3.23.00", "QDX-N300", "R110", 1, kLocal},
        {"KTQZV300R003B03", "V3.23.00", "QDX-N300", "Unknown", 0, ""},
        {"KTQZV300R003B03", "V3.23.00", "QDX-N300", "", 1, kLocal},
        {"KTQZV300R003B03", "V3.22.14", "QDX-M500-P16@32-C", "R100", 0, ""},
        {"KTQZV300R003B03", "V3.23.00", "QDX-M500-P16@64-C", "R100", 0, ""},
        {"KTQZV300R003B03", "V3.22.14", "QDX-M500-P16@32-CX", "R100", 1, kImage},
        {"KTQZV300R003B0", "V3.22.14", "QDX-N300", "R100", 0, ""},
        {"XTQZV300R003B03", "V3.22.14", "QDX-N300", "R100", 0, ""},
        {"Unknown", "V3.22.14", "QDX-N300", "R100", 0, ""},
        {"KTQZV300R003B03", "V3", "QDX-N300", "R199", 1, kImage},
        {"KTQZV300R003B03", "V3.2", "QDX-N300", "R199", 1, kImage},
        {"KTQZV300R003B03", "V3.22", "QDX-N300", "R199", 1, kImage},
    };
    for (const DecideCase& stCase : astCases) {
        SCOPED_TRACE(testing::Message() << stCase.pszInner << " " << stCase.pszPub << " " << stCase.pszBoard
                                        << " " << stCase.pszUboot);
        // Captured anew for each row and compared whole, so a row that expects 0 also proves that
        // nothing is printed.
        testing::internal::CaptureStdout();
        EXPECT_EQ(UPDATE_EnvDecide(stCase.pszInner, stCase.pszPub, stCase.pszBoard, stCase.pszUboot),
                  stCase.iNeed);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), stCase.pszMessage);
    }
}

TEST(EnvDecideTest, PackageAgeChoosesTheAreaSize) {
    const struct {
        const char* pszPub;
        uint32_t ulSize;
    } astCases[] = {
        {"V3.22.14", ENV_SIZE_LARGE}, {"V3.22.15", ENV_SIZE_SMALL}, {"V3.23.00", ENV_SIZE_SMALL},
        {"V3.21.99", ENV_SIZE_LARGE}, {"V3.22.99", ENV_SIZE_SMALL}, {"", ENV_SIZE_LARGE},
        {"V3.22", ENV_SIZE_LARGE},    {"V3.30", ENV_SIZE_SMALL},
    };
    for (const auto& stCase : astCases) {
        EXPECT_EQ(UPDATE_EnvSize(stCase.pszPub), stCase.ulSize) << stCase.pszPub;
    }
}

TEST(EnvCrcTest, IsTheIeeeCrcAndContinues) {
    // 0xCBF43926 is the published check value of CRC-32 for these nine digits. The last line of
    // the test feeds the result for "1234" into a second call and must reach the same value, which
    // is what lets a CRC be computed in parts.
    EXPECT_EQ(UPDATE_Crc32(0, "123456789", 9), 0xCBF43926u);
    EXPECT_EQ(UPDATE_Crc32(0, "", 0), 0u);
    EXPECT_EQ(UPDATE_Crc32(UPDATE_Crc32(0, "1234", 4), "56789", 5), 0xCBF43926u);
}

// Two copies of the environment as files of a partition's size, each with variables of its own.
constexpr uint32_t kuPartSize = ENV_SIZE_LARGE;

// Builds a whole partition: the CRC in bytes 0 to 3, the variables from byte 4, then filler. The
// seal covers bytes 4 up to ulSealSize; with the small size the rest of the partition lies outside
// the CRC.
std::vector<uint8_t> MakeCopy(const std::string& strVars, uint32_t ulSealSize, uint8_t uSeed) {
    std::vector<uint8_t> vec(kuPartSize, 0);
    memcpy(vec.data() + 4, strVars.data(), strVars.size());
    // The + 2 leaves two zero bytes after the variables. The filler depends on the seed, so seeds
    // 1 and 2 differ at one byte in eight (at i = 10 they give 163 and 164) and a mix-up of the
    // copies shows beyond the variables as well.
    for (size_t i = 4 + strVars.size() + 2; i < vec.size(); i++) {
        vec[i] = static_cast<uint8_t>((i * 131 + uSeed) >> 3);
    }
    uint32_t ulCrc = UPDATE_Crc32(0, vec.data() + 4, ulSealSize - 4);
    // The CRC is stored lowest byte first: 0xCBF43926 becomes 26 39 F4 CB.
    for (int i = 0; i < 4; i++) {
        vec[i] = static_cast<uint8_t>(ulCrc >> (8 * i));
    }
    return vec;
}

// A copy counts as intact when it is sealed for either size and keeps its original bytes after the CRC.
bool Intact(const std::vector<uint8_t>& vecNow, const std::vector<uint8_t>& vecOrig) {
    // Both the CRC check and the compare below may reach up to ENV_SIZE_LARGE, so a shorter file
    // has to be turned away first.
    if (vecNow.size() < ENV_SIZE_LARGE) {
        return false;
    }
    for (uint32_t ulSize : {ENV_SIZE_SMALL, ENV_SIZE_LARGE}) {
        // A matching CRC alone would also accept a copy sealed over wrong data, hence the compare
        // with the original. The stored CRC itself is left out of it, because a re-seal for the
        // other size changes it.
        if (UPDATE_EnvCopyValid(vecNow.data(), ulSize) &&
            memcmp(vecNow.data() + 4, vecOrig.data() + 4, ulSize - 4) == 0) {
            return true;
        }
    }
    return false;
}

// The test's stand-in for the flash: erase fills with 0xff; faults and cuts are injected by number.
struct FakeFlash {
    std::string strMain, strBackup;
    // What each copy should hold; Intact and ExpectSealed compare against these, so they must
    // change together with the files.
    std::vector<uint8_t> vecMainOrig, vecBackupOrig;
    // With full writes a re-seal makes four calls: 0 erases the main copy, 1 writes it, 2 erases
    // the backup, 3 writes it. The fault and cut numbers below refer to this count, and -1 matches
    // no call.
    int iOps = 0;         // erase and write calls so far
    int iFailOp = -1;     // this call fails
    int iCorruptOp = -1;  // this write stores a changed byte
    int iCutOp = -1;      // the process dies in this call (child processes only)
    int iCutMode = 0;     // 0 before the call, 1 half way through, 2 after it
    // Each write then takes at most 1000 bytes, so the caller has to go on with the rest.
    bool bShortWrites = false;
    // Goes false at the first violation and stays so until Reset, so one look after the re-seal
    // covers all its calls.
    bool bOtherCopyAlwaysIntact = true;

    // The fakes get just a descriptor, so the file behind it is recognised by comparing its inode
    // with that of the main path.
    bool IsMain(int fd) const {
        struct stat stFd, stPath;
        return fstat(fd, &stFd) == 0 && stat(strMain.c_str(), &stPath) == 0 && stFd.st_ino == stPath.st_ino;
    }
    // Called at the start of each erase and write, before anything changes: while one copy is
    // being touched, the other has to be intact on disk.
    void CheckOtherCopy(int fd) {
        bool bMain = IsMain(fd);
        if (!Intact(ReadFileBytes(bMain ? strBackup : strMain), bMain ? vecBackupOrig : vecMainOrig)) {
            bOtherCopyAlwaysIntact = false;
        }
    }
};
// The fakes are plain functions without a context argument and reach the test's state through this
// pointer. SetUp sets it and TearDown clears it.
FakeFlash* g_pstFlash = nullptr;

// Takes its number first and then checks the other copy, so a call that fails or is cut is counted
// and checked too. A failing erase changes nothing in the file.
int FakeErase(int fd, FLASH_ERASE_INFO_S* pstErase) {
    FakeFlash& f = *g_pstFlash;
    int iOp = f.iOps++;
    f.CheckOtherCopy(fd);
    if (iOp == f.iCutOp && f.iCutMode == 0) {
        // _exit skips the exit handlers and the flushing of stdio buffers inherited from the
        // parent. Status 0 tells the parent that the cut took place.
        _exit(0);
    }
    if (iOp == f.iFailOp) {
        errno = EIO;
        return -1;
    }
    uint32_t ulLen = pstErase->ulLength;
    // Mode 1 blanks the first half of the range and mode 2 all of it; both then end at the _exit
    // after the pwrite.
    if (iOp == f.iCutOp && f.iCutMode == 1) {
        ulLen /= 2;
    }
    std::vector<uint8_t> vecBlank(ulLen, 0xff);
    // pwrite leaves the file position alone, so the erase does not shift where the caller's next
    // write lands.
    EXPECT_EQ(pwrite(fd, vecBlank.data(), ulLen, pstErase->ulStart), static_cast<ssize_t>(ulLen));
    if (iOp == f.iCutOp) {
        _exit(0);
    }
    return 0;
}

// Writes at the descriptor's current position and returns the count as write does. The order of
// number, check, cut and fault is the same as in FakeErase.
ssize_t FakeWrite(int fd, const void* pBuf, size_t ulLen) {
    FakeFlash& f = *g_pstFlash;
    int iOp = f.iOps++;
    f.CheckOtherCopy(fd);
    if (iOp == f.iCutOp && f.iCutMode == 0) {
        _exit(0);
    }
    if (iOp == f.iFailOp) {
        errno = EIO;
        return -1;
    }
    if (iOp == f.iCutOp && f.iCutMode == 1) {
        // Half of this call's buffer reaches the file, which leaves the copy partly written after
        // its erase.
        ssize_t n = write(fd, pBuf, ulLen / 2);
        (void)n;
        _exit(0);
    }
    if (iOp == f.iCorruptOp) {
        std::vector<uint8_t> vec(static_cast<const uint8_t*>(pBuf),
                                 static_cast<const uint8_t*>(pBuf) + ulLen);
        // One bit changes in the middle byte, yet the full count is returned: the write looks
        // successful and the error shows only when the data is read back.
        vec[ulLen / 2] ^= 0x01;
        return write(fd, vec.data(), ulLen);
    }
    if (f.bShortWrites && ulLen > 1000) {
        ulLen = 1000;
    }
    ssize_t n = write(fd, pBuf, ulLen);
    if (iOp == f.iCutOp) {
        _exit(0);
    }
    return n;
}

// Passed to UPDATE_ResealEnv so that its erases and writes go through the two fakes.
const UPDATE_ENV_IO_S kstFakeIo = {FakeErase, FakeWrite};

class ResealTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.ok());
        m_stFlash.strMain = m_dir / "env";
        m_stFlash.strBackup = m_dir / "backenv";
        // Reset writes both files, so the paths have to be set before it.
        Reset(ENV_SIZE_LARGE);
        g_pstFlash = &m_stFlash;
    }
    void TearDown() override { g_pstFlash = nullptr; }
    // Both copies sealed for ulOldSize, the fault injection cleared.
    void Reset(uint32_t ulOldSize) {
        // The explicit length keeps the variables after the first zero byte; built from the bare
        // literal, the string would end at "kernel".
        m_stFlash.vecMainOrig =
            MakeCopy(std::string("bootcmd=nand read 0x8000 kernel\0bootdelay=1\0", 45), ulOldSize, 1);
        m_stFlash.vecBackupOrig =
            MakeCopy(std::string("bootcmd=run backup\0bootdelay=3\0", 31), ulOldSize, 2);
        // The files start out equal to the vectors, so any later difference comes from the
        // re-seal.
        WriteFileBytes(m_stFlash.strMain, m_stFlash.vecMainOrig);
        WriteFileBytes(m_stFlash.strBackup, m_stFlash.vecBackupOrig);
        m_stFlash.iOps = 0;
        // iCutMode keeps its last value, which has no effect while iCutOp is -1.
        m_stFlash.iFailOp = m_stFlash.iCorruptOp = m_stFlash.iCutOp = -1;
        m_stFlash.bShortWrites = false;
        m_stFlash.bOtherCopyAlwaysIntact = true;
    }
    // The expected CRC is computed from the original bytes, not from the file, so damaged data
    // cannot pass by carrying a CRC that fits it. The last check runs to the end of the partition:
    // bytes beyond ulSize must have survived as well.
    static void ExpectSealed(const std::vector<uint8_t>& vecNow, const std::vector<uint8_t>& vecOrig,
                             uint32_t ulSize) {
        ASSERT_EQ(vecNow.size(), vecOrig.size());
        uint32_t ulCrc = UPDATE_Crc32(0, vecOrig.data() + 4, ulSize - 4);
        const uint8_t auExpect[4] = {static_cast<uint8_t>(ulCrc), static_cast<uint8_t>(ulCrc >> 8),
                                     static_cast<uint8_t>(ulCrc >> 16), static_cast<uint8_t>(ulCrc >> 24)};
        EXPECT_EQ(memcmp(vecNow.data(), auExpect, 4), 0);
        EXPECT_TRUE(std::equal(vecNow.begin() + 4, vecNow.end(), vecOrig.begin() + 4));
    }
    TempDir m_dir{"boot_env_test"};
    FakeFlash m_stFlash;
};

// Covers shrinking the sealed area, growing it, sealing again for the same size, and shrinking
// with writes cut to 1000 bytes. As the copies hold different variables, sealing one with the
// other's data would fail.
TEST_F(ResealTest, SealsEachCopyOverItsOwnBytes) {
    const struct {
        uint32_t ulOld, ulNew;
        bool bShortWrites;
    } astCases[] = {
        {ENV_SIZE_LARGE, ENV_SIZE_SMALL, false},
        {ENV_SIZE_SMALL, ENV_SIZE_LARGE, false},
        {ENV_SIZE_LARGE, ENV_SIZE_LARGE, false},
        {ENV_SIZE_LARGE, ENV_SIZE_SMALL, true},
    };
    for (const auto& stCase : astCases) {
        SCOPED_TRACE(testing::Message() << std::hex << stCase.ulOld << " -> " << stCase.ulNew);
        Reset(stCase.ulOld);
        m_stFlash.bShortWrites = stCase.bShortWrites;
        testing::internal::CaptureStdout();
        EXPECT_EQ(UPDATE_ResealEnv(m_stFlash.strMain.c_str(), m_stFlash.strBackup.c_str(), stCase.ulNew,
                                   &kstFakeIo),
                  0);
        // A clean run is silent; a take-over message here would mean that a sound copy was judged
        // lost.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        ExpectSealed(ReadFileBytes(m_stFlash.strMain), m_stFlash.vecMainOrig, stCase.ulNew);
        ExpectSealed(ReadFileBytes(m_stFlash.strBackup), m_stFlash.vecBackupOrig, stCase.ulNew);
        EXPECT_TRUE(m_stFlash.bOtherCopyAlwaysIntact);
    }
}

// A copy lost to an earlier cut re-seal (erased, or half written) is taken over from the sound one;
// when both are lost each is sealed over its own bytes.
TEST_F(ResealTest, LostCopyIsTakenOverFromTheSoundOne) {
    enum { kErased, kHalfWritten, kSound };
    const struct {
        int iMain, iBackup;
        bool bMainFromBackup, bBackupFromMain;
    } astCases[] = {
        {kErased, kSound, true, false},
        {kHalfWritten, kSound, true, false},
        {kSound, kErased, false, true},
        {kErased, kErased, false, false},
    };
    for (const auto& stCase : astCases) {
        SCOPED_TRACE(testing::Message() << stCase.iMain << "/" << stCase.iBackup);
        Reset(ENV_SIZE_LARGE);
        // Works on the expected vectors themselves, so from here on they describe the damaged
        // state before the re-seal. kSound matches neither branch and leaves the copy alone.
        auto lose = [](std::vector<uint8_t>& vec, int iState) {
            if (iState == kErased) {
                std::fill(vec.begin(), vec.end(), 0xff);
            } else if (iState == kHalfWritten) {
                // The first half keeps its old CRC, which was made over the full large area and no
                // longer fits once the second half is blank.
                std::fill(vec.begin() + vec.size() / 2, vec.end(), 0xff);
            }
        };
        lose(m_stFlash.vecMainOrig, stCase.iMain);
        lose(m_stFlash.vecBackupOrig, stCase.iBackup);
        // Reset has written sound copies, so the damaged ones have to be stored over them.
        WriteFileBytes(m_stFlash.strMain, m_stFlash.vecMainOrig);
        WriteFileBytes(m_stFlash.strBackup, m_stFlash.vecBackupOrig);
        testing::internal::CaptureStdout();
        EXPECT_EQ(UPDATE_ResealEnv(m_stFlash.strMain.c_str(), m_stFlash.strBackup.c_str(), ENV_SIZE_SMALL,
                                   &kstFakeIo),
                  0);
        std::string strOut = testing::internal::GetCapturedStdout();
        // The sealed area holds the source's bytes; the rest of the partition is left as it was.
        auto expectSealedFrom = [](const std::vector<uint8_t>& vecNow, const std::vector<uint8_t>& vecSource,
                                   const std::vector<uint8_t>& vecBefore) {
            ASSERT_EQ(vecNow.size(), vecBefore.size());
            EXPECT_TRUE(UPDATE_EnvCopyValid(vecNow.data(), ENV_SIZE_SMALL));
            EXPECT_TRUE(
                std::equal(vecNow.begin() + 4, vecNow.begin() + ENV_SIZE_SMALL, vecSource.begin() + 4));
            EXPECT_TRUE(std::equal(vecNow.begin() + ENV_SIZE_SMALL, vecNow.end(),
                                   vecBefore.begin() + ENV_SIZE_SMALL));
        };
        // With both copies erased each is its own source, so the result is a valid CRC over 0xff
        // bytes.
        const auto& vecMainSource = stCase.bMainFromBackup ? m_stFlash.vecBackupOrig : m_stFlash.vecMainOrig;
        const auto& vecBackupSource =
            stCase.bBackupFromMain ? m_stFlash.vecMainOrig : m_stFlash.vecBackupOrig;
        expectSealedFrom(ReadFileBytes(m_stFlash.strMain), vecMainSource, m_stFlash.vecMainOrig);
        expectSealedFrom(ReadFileBytes(m_stFlash.strBackup), vecBackupSource, m_stFlash.vecBackupOrig);
        // The comparison works both ways: the message must appear when a copy was taken over and
        // must be absent otherwise, also when both are lost.
        EXPECT_EQ(strOut.find("Env is not valid, taken from BakEnv") != std::string::npos,
                  stCase.bMainFromBackup);
        EXPECT_EQ(strOut.find("BakEnv is not valid, taken from Env") != std::string::npos,
                  stCase.bBackupFromMain);
    }
}

// Breaks each of the four calls in turn and, for the two writes, also stores a changed byte under
// a reported success. Every row has to return -1 and still leave one copy that reads valid.
TEST_F(ResealTest, FailureLeavesAValidCopy) {
    const struct {
        const char* pszName;
        int iFailOp, iCorruptOp;
        int iRet;
        const char* pszMessage;
        // The main copy is handled first, so it is already sealed when a backup step fails.
        bool bMainSealed;  // otherwise untouched or broken; the backup is then untouched
        bool bMainUntouched;
    } astCases[] = {
        {"main erase fails", 0, -1, -1, "Env Failed to erase flash stFhEraseInfo (0x0, 0x20000), lRet=-1\n",
         false, true},
        {"main write fails", 1, -1, -1, "Failed to write env", false, false},
        {"main write does not stick", -1, 1, -1, "Env read back check failed", false, false},
        {"backup erase fails", 2, -1, -1,
         "BakEnv Failed to erase flash stFhEraseInfo (0x0, 0x20000), lRet=-1\n", true, false},
        {"backup write fails", 3, -1, -1, "Failed to wirte bakenv", true, false},
        {"backup write does not stick", -1, 3, -1, "BakEnv read back check failed", true, false},
    };
    for (const auto& stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        Reset(ENV_SIZE_LARGE);
        m_stFlash.iFailOp = stCase.iFailOp;
        m_stFlash.iCorruptOp = stCase.iCorruptOp;
        testing::internal::CaptureStdout();
        EXPECT_EQ(UPDATE_ResealEnv(m_stFlash.strMain.c_str(), m_stFlash.strBackup.c_str(), ENV_SIZE_SMALL,
                                   &kstFakeIo),
                  stCase.iRet);
        // Compared whole and letter for letter, so these texts have to follow any change to the
        // messages in the tested code. It also shows that the re-seal stops at the first fault,
        // without a second message.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), stCase.pszMessage);
        std::vector<uint8_t> vecMain = ReadFileBytes(m_stFlash.strMain);
        std::vector<uint8_t> vecBackup = ReadFileBytes(m_stFlash.strBackup);
        // When the main copy is sealed the backup is the damaged one, so it gets no check of its
        // own here. Otherwise the backup must still be as Reset wrote it.
        if (stCase.bMainSealed) {
            ExpectSealed(vecMain, m_stFlash.vecMainOrig, ENV_SIZE_SMALL);
        } else {
            EXPECT_EQ(vecBackup, m_stFlash.vecBackupOrig);
        }
        if (stCase.bMainUntouched) {
            EXPECT_EQ(vecMain, m_stFlash.vecMainOrig);
        }
        // Holds for every row: after "backup write fails", for example, the backup is blank but
        // the main copy is sealed for the small size.
        EXPECT_TRUE(Intact(vecMain, m_stFlash.vecMainOrig) || Intact(vecBackup, m_stFlash.vecBackupOrig));
        EXPECT_TRUE(m_stFlash.bOtherCopyAlwaysIntact);
    }
}

// The refused sizes are one byte more than the partition and 4, which would leave no data after
// the CRC. No Reset is needed between rows, since each must leave both files unchanged.
TEST_F(ResealTest, RefusesMissingCopiesAndBadSizesWithoutTouchingAnything) {
    const std::string strMissing = m_dir / "none";
    const struct {
        std::string strMain, strBackup;
        uint32_t ulSize;
        std::string strMessage;
    } astCases[] = {
        {strMissing, m_stFlash.strBackup, ENV_SIZE_SMALL, "Failed to open " + strMissing},
        {m_stFlash.strMain, strMissing, ENV_SIZE_SMALL, "Failed to open " + strMissing},
        {m_stFlash.strMain, m_stFlash.strBackup, ENV_SIZE_LARGE + 1, ""},
        {m_stFlash.strMain, m_stFlash.strBackup, 4, ""},
    };
    for (const auto& stCase : astCases) {
        SCOPED_TRACE(stCase.strMessage);
        testing::internal::CaptureStdout();
        EXPECT_EQ(
            UPDATE_ResealEnv(stCase.strMain.c_str(), stCase.strBackup.c_str(), stCase.ulSize, &kstFakeIo),
            -1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), stCase.strMessage);
        EXPECT_EQ(ReadFileBytes(m_stFlash.strMain), m_stFlash.vecMainOrig);
        EXPECT_EQ(ReadFileBytes(m_stFlash.strBackup), m_stFlash.vecBackupOrig);
        // No erase or write was even tried, so a missing backup has to be noticed before the main
        // copy is touched.
        EXPECT_EQ(m_stFlash.iOps, 0);
    }
}

// The re-seal runs in a child that dies at one erase or write (before it, half way, after it); whatever
// the moment, one copy must still read valid with its variables.
TEST_F(ResealTest, PowerCutAtEveryStepLeavesAValidCopy) {
    // Two sizes, four calls and three modes make 24 runs, each in a child of its own.
    for (uint32_t ulNew : {ENV_SIZE_SMALL, ENV_SIZE_LARGE}) {
        for (int iOp = 0; iOp < 4; iOp++) {
            for (int iMode = 0; iMode < 3; iMode++) {
                SCOPED_TRACE(testing::Message() << "size " << std::hex << ulNew << std::dec << ", call "
                                                << iOp << ", mode " << iMode);
                // Starts from the other size, so each run really changes the seal and the cut
                // falls into a true conversion.
                Reset(ulNew == ENV_SIZE_SMALL ? ENV_SIZE_LARGE : ENV_SIZE_SMALL);
                m_stFlash.iCutOp = iOp;
                m_stFlash.iCutMode = iMode;
                // Empties the buffer before the fork, so the child does not inherit pending output
                // that could be printed twice.
                fflush(stdout);
                // The child works on its own copy of m_stFlash, so its counters and
                // bOtherCopyAlwaysIntact are lost with it. The parent judges by the exit status
                // and the two files, which are shared.
                pid_t pid = fork();
                ASSERT_GE(pid, 0);
                if (pid == 0) {
                    UPDATE_ResealEnv(m_stFlash.strMain.c_str(), m_stFlash.strBackup.c_str(), ulNew,
                                     &kstFakeIo);
                    _exit(3);  // not reached: the cut ends the child
                }
                int iStatus = 0;
                ASSERT_EQ(waitpid(pid, &iStatus, 0), pid);
                ASSERT_TRUE(WIFEXITED(iStatus));
                // 0 comes from the _exit in the fakes; 3 would mean that the re-seal returned
                // without reaching call iOp in the chosen mode.
                EXPECT_EQ(WEXITSTATUS(iStatus), 0);
                std::vector<uint8_t> vecMain = ReadFileBytes(m_stFlash.strMain);
                std::vector<uint8_t> vecBackup = ReadFileBytes(m_stFlash.strBackup);
                // Depending on the moment, the surviving copy is sealed for the old size or the
                // new one; Intact accepts both.
                EXPECT_TRUE(Intact(vecMain, m_stFlash.vecMainOrig) ||
                            Intact(vecBackup, m_stFlash.vecBackupOrig));
            }
        }
    }
}

// The directory does not exist, so the open has to fail.
TEST(SetEnvToFlashTest, MissingDriverFails) {
    NVRAM_ITEM_S stItem{};
    strcpy(stItem.szName, "sync_mmap");
    strcpy(stItem.szValue, "1");
    testing::internal::CaptureStdout();
    EXPECT_EQ(SetEnvToFlashAt("/nonexistent-dir-for-test/hal_nvram", &stItem), -1);
    // rfind with position 0 can match at the start alone, which makes this a prefix check; the
    // line number that ends the message may change freely.
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind(
                  "open /nonexistent-dir-for-test/hal_nvram failed in SetEnvToFlash at line ", 0),
              0u);
}

}  // namespace
