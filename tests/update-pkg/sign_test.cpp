// update-pkg keygen, sign, create --sign-key, verify --key and info on signed packages; the keys are PEM
// files that openssl reads.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "package/head.h"
#include "package/package.h"
#include "tool_fixture.h"

using pkgtest::Result;
using pkgtest::Tool;

namespace {

using Args = std::vector<std::string>;

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Exit status of a program run with argv (no shell), its output thrown away.
int Spawn(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(&a[0]);
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int ws = -1;
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) {
        waitpid(pid, &ws, 0);
    }
    posix_spawn_file_actions_destroy(&fa);
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
}

class SignTool : public Tool {
  protected:
    void SetUp() override {
        Tool::SetUp();
        ASSERT_EQ(0, Run({"keygen", "-o", "own"}).status);
        ASSERT_EQ(0, Run({"keygen", "-o", "other"}).status);
    }
};

TEST_F(SignTool, KeygenWritesPemKeysThatOpensslReads) {
    struct stat st {};
    ASSERT_EQ(0, stat(P("own.key").c_str(), &st));
    EXPECT_EQ(0600U, st.st_mode & 0777);
    EXPECT_EQ(0, Read("own.key").find("-----BEGIN EC PRIVATE KEY-----\n"));
    EXPECT_EQ(0, Read("own.pub").find("-----BEGIN PUBLIC KEY-----\n"));
    EXPECT_NE(Read("own.pub"), Read("other.pub"));
    if (Spawn({"openssl", "version"}) != 0) {
        GTEST_SKIP() << "no openssl here";
    }
    EXPECT_EQ(0, Spawn({"openssl", "pkey", "-in", P("own.key"), "-noout"}));
    EXPECT_EQ(0, Spawn({"openssl", "pkey", "-pubin", "-in", P("own.pub"), "-noout"}));
    // A key that openssl makes is one that the tool signs with.
    ASSERT_EQ(
        0, Spawn({"openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", P("ossl.key")}));
    ASSERT_EQ(0, Spawn({"openssl", "ec", "-in", P("ossl.key"), "-pubout", "-out", P("ossl.pub")}));
    ASSERT_EQ(0, Run(CreateArgs("Program.bin")).status);
    ASSERT_EQ(0, Run({"sign", "Program.bin", "--key", "ossl.key"}).status);
    EXPECT_EQ(0, Run({"verify", "--key", "ossl.pub", "Program.bin"}).status);
}

TEST_F(SignTool, VerifyPassesOnlyWithTheSigningKeyAndIntactImages) {
    Args create = CreateArgs("Program.bin");
    create.insert(create.end(), {"--sign-key", "own.key"});
    ASSERT_EQ(0, Run(create).status);
    ASSERT_EQ(0, Run(CreateArgs("plain.bin")).status);
    // The signed package is the plain one with a trailer; to today's checks it is the same package.
    Result plainVerify = Run({"verify", "plain.bin"});
    Result signedVerify = Run({"verify", "Program.bin"});
    EXPECT_EQ(0, signedVerify.status) << signedVerify.err;
    std::string plainErr = plainVerify.err;
    for (size_t at; (at = plainErr.find("plain.bin")) != std::string::npos;) {
        plainErr.replace(at, 9, "Program.bin");
    }
    EXPECT_EQ(plainErr, signedVerify.err);

    std::string tampered = Read("Program.bin");
    tampered[UPDATE_PKG_DATA_OFFSET + 10] ^=
        0x40;  // a kernel byte; the tool is asked with the CRC made right
    Write("tampered.bin", tampered);
    ASSERT_EQ(0, Run({"sign", "tampered.bin", "--key", "own.key"}).status);  // signed anew: valid again
    std::string again = Read("tampered.bin");
    again[UPDATE_PKG_DATA_OFFSET + 10] ^= 0x40;
    Write("tampered.bin", again);

    struct Case {
        Args args;
        int status;
        const char* err;
    } cases[] = {
        {{"verify", "--key", "own.pub", "Program.bin"}, 0, ""},
        {{"verify", "--key", "other.pub", "Program.bin"}, 1, "which is not trusted\n"},
        {{"verify", "--key", "own.pub", "plain.bin"}, 1, "error: signature: the package is not signed\n"},
        {{"verify", "--key", "own.pub", "tampered.bin"}, 1, ""},
        {{"verify", "--key", "missing.pub", "Program.bin"}, 1, "missing.pub is not a PEM public key\n"},
        {{"verify", "--key", "own.key", "Program.bin"}, 1, "own.key is not a PEM public key\n"},
        {{"sign", "Program.bin", "--key", "own.pub"}, 1, "own.pub is not a PEM private key\n"},
        {{"sign", "Program.bin"}, 2, "sign needs PACKAGE --key NAME.key"},
        {{"keygen"}, 2, "keygen needs -o NAME"},
    };
    for (const Case& c : cases) {
        Result r = Run(c.args);
        EXPECT_EQ(c.status, r.status) << c.args[0] << " " << c.args.back() << ": " << r.err;
        EXPECT_TRUE(Has(r.err, c.err)) << r.err;
    }
    Result ok = Run({"verify", "--key", "own.pub", "Program.bin"});
    EXPECT_TRUE(Has(ok.out, "Program.bin: OK (crc ")) << ok.out;
    EXPECT_TRUE(Has(ok.out, ", signed by key ")) << ok.out;
}

TEST_F(SignTool, InfoShowsSignatureAndKeyId) {
    Args create = CreateArgs("Program.bin");
    create.insert(create.end(), {"--sign-key", "own.key"});
    ASSERT_EQ(0, Run(create).status);
    ASSERT_EQ(0, Run(CreateArgs("plain.bin")).status);
    Result verify = Run({"verify", "--key", "own.pub", "Program.bin"});
    size_t at = verify.out.find("signed by key ");
    ASSERT_NE(std::string::npos, at);
    std::string keyId = verify.out.substr(at + 14, 64);
    Result info = Run({"info", "Program.bin"});
    EXPECT_EQ(0, info.status) << info.out;
    EXPECT_TRUE(Has(info.out, "signature       ECDSA P-256, key id " + keyId + ", 3 sub-image(s) signed\n"))
        << info.out;
    EXPECT_FALSE(Has(info.out, "belong to no entry")) << info.out;
    EXPECT_TRUE(Has(Run({"info", "plain.bin"}).out, "signature       none\n"));
    EXPECT_TRUE(
        Has(Run({"info", "--json", "Program.bin"}).out, "\"signature\": \"ECDSA P-256, key id " + keyId));
}

}  // namespace
