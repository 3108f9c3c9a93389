// How the board's check sets libcrypto up: without the OpenSSL configuration file that the environment
// names. Each case runs in a fresh process (the library is set up once per process).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "package/sign/signature.h"
#include "package_fixture.h"
#include "support/key_folder.h"

namespace {

const std::string kFixtures = UPDATE_TEST_FIXTURES "/signed/";

// A configuration that a library reading it obeys: only algorithms of a FIPS provider, which is not
// there, so that no digest or key can be had.
const char kFipsOnly[] =
    "openssl_conf = openssl_init\n"
    "[openssl_init]\n"
    "alg_section = algorithm_sect\n"
    "[algorithm_sect]\n"
    "default_properties = fips=yes\n";

class SignatureSetUp : public PackageDir {
  protected:
    void SetUp() override {
#ifdef UPDATE_TEST_EMULATOR
        GTEST_SKIP() << "a fresh process of the test program cannot be started under the emulator";
#endif
        PackageDir::SetUp();
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        WriteBytes(Path("fips-only.cnf"), kFipsOnly);
        ASSERT_EQ(0, mkdir(Path("keys").c_str(), 0755));
        WriteBytes(Path("keys/signer.pub"), ReadBytes(kFixtures + "signer.pub"));
    }
};

// The configuration takes effect where the library reads it (as the package tool's does): the case below
// is not passed by default.
TEST_F(SignatureSetUp, ConfigurationNamedByTheEnvironmentStopsACheckThatReadsIt) {
    EXPECT_EXIT(
        {
            setenv("OPENSSL_CONF", Path("fips-only.cnf").c_str(), 1);
            PKG_PUBKEY_S stKey;
            std::string strError;
            PKG_VERIFY_S stResult;
            bool bOk = PKG_LoadPublicKey((kFixtures + "signer.pub").c_str(), &stKey, &strError) == 0 &&
                       PKG_VerifyPackage((kFixtures + "signed.bin").c_str(), {stKey}, PKG_IMAGES_ALL, false,
                                         &stResult) == 0 &&
                       stResult.bOk;
            _exit(bOk ? 0 : 3);
        },
        ::testing::ExitedWithCode(3), "");
}

TEST_F(SignatureSetUp, BoardCheckReadsNoOpenSslConfiguration) {
    EXPECT_EXIT(
        {
            setenv("OPENSSL_CONF", Path("fips-only.cnf").c_str(), 1);
            int iCrcOk = 0;
            KeyFolder folder(Path("keys"));
            int iRet = UPDATE_CheckPackageSignature((kFixtures + "signed.bin").c_str(), PKG_IMAGES_ALL, 0, 0,
                                                    &iCrcOk);
            _exit(iRet == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
