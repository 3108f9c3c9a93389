// update-pkg keygen, sign, create --sign-key, verify --key and info on signed packages; the keys are PEM
// files that openssl reads.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "package/crc32_mpeg2.h"
#include "package/head.h"
#include "package/package.h"
#include "package/sign/signature.h"
#include "tool_fixture.h"

using pkgtest::Result;
using pkgtest::Tool;

namespace {

using Args = std::vector<std::string>;

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string Join(const std::vector<std::string>& names) {
    std::string s;
    for (const std::string& n : names) {
        s += n + "\n";
    }
    return s;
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
    tampered[UPDATE_PKG_DATA_OFFSET + 10] ^= 0x40;  // a kernel byte
    Write("tampered.bin", tampered);
    // A changed byte is a CRC mismatch, which sign does not bless with a signature.
    Result resign = Run({"sign", "tampered.bin", "--key", "own.key"});
    EXPECT_EQ(1, resign.status);
    EXPECT_TRUE(Has(resign.err, "update-pkg: tampered.bin: error: CRC mismatch: head expects "))
        << resign.err;
    EXPECT_TRUE(
        Has(resign.err,
            "update-pkg: error: tampered.bin not signed: 1 error(s) in the package; nothing written\n"))
        << resign.err;
    EXPECT_TRUE(Read("tampered.bin") == tampered);

    struct Case {
        Args args;
        int status;
        const char* err;
    } cases[] = {
        {{"verify", "--key", "own.pub", "Program.bin"}, 0, ""},
        {{"verify", "--key", "other.pub", "Program.bin"}, 1, "which is not trusted\n"},
        {{"verify", "--key", "own.pub", "plain.bin"}, 1, "error: signature: the package is not signed\n"},
        {{"verify", "--key", "own.pub", "tampered.bin"}, 1, ""},
        {{"verify", "--key", "missing.pub", "Program.bin"},
         1,
         "error: cannot open the key missing.pub: No such file or directory\n"},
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
    EXPECT_TRUE(Has(Run({"info", "--json", "Program.bin"}).out,
                    "\"signature\": {\"algorithm\": \"ecdsa-p256-sha256\", \"key_id\": \"" + keyId +
                        "\", \"signed_entries\": [3, 4, 8], \"malformed\": false, \"verified\": null, "
                        "\"key\": null},\n"));
}

// The package with the head's CRC made right again for its data region (as one who tampers would).
std::string WithRightCrc(std::string pkg) {
    uint32_t crc = CRC32_Mpeg2(pkg.data() + UPDATE_PKG_DATA_OFFSET, pkg.size() - UPDATE_PKG_DATA_OFFSET,
                               UPDATE_CRC32_MPEG2_INIT);
    std::string head = "I1$$B0117$" + std::to_string(crc);
    pkg.replace(0, UPDATE_PKG_HEAD_SIZE, head + std::string(UPDATE_PKG_HEAD_SIZE - head.size(), '\0'));
    return pkg;
}

TEST_F(SignTool, SignRefusesADamagedPackageAndASignatureThatDoesNotVerify) {
    ASSERT_EQ(0, Run(CreateArgs("plain.bin")).status);
    std::string plain = Read("plain.bin");
    Args create = CreateArgs("other.bin");
    create.insert(create.end(), {"--sign-key", "other.key"});
    ASSERT_EQ(0, Run(create).status);
    std::string other = Read("other.bin");
    std::string changed = other;
    changed[UPDATE_PKG_DATA_OFFSET + 10] ^= 0x40;  // a kernel byte
    auto count0 = plain;
    count0.replace(UPDATE_PKG_TABLE_OFFSET, 4, std::string(4, '\0'));
    // The program's entry moved into the kernel's bytes: the header is not under the CRC.
    auto overlap = plain;
    uint32_t into = UPDATE_PKG_DATA_OFFSET + 1000;
    memcpy(&overlap[UPDATE_PKG_ENTRY_OFFSET + 4 * UPDATE_PKG_ENTRY_SIZE + 132], &into, sizeof(into));
    struct Case {
        const char* what;
        std::string bytes;
        Args extra;
        const char* err;
    } cases[] = {
        {"CRC mismatch", changed, {"--replace"}, "error: CRC mismatch: head expects "},
        {"cut", plain.substr(0, plain.size() - 1), {}, "ends at "},
        {"count 0", count0, {}, "error: sub-image count is 0 or missing"},
        {"overlap", overlap, {}, "(program) overlaps entry 3 \"kernel\" (kernel)"},
        {"for NOR layout 3", plain, {"--layout", "3"}, "of the chip, outside its partition"},
        {"another's key",
         other,
         {},
         ": the signature there does not verify with the keys given (signed by key "},
        {"changed, CRC made right",
         WithRightCrc(changed),
         {"--trust", "other.pub"},
         "does not match its signed SHA-256); --replace signs it anew; nothing written\n"},
    };
    for (const Case& c : cases) {
        Write("bad.bin", c.bytes);
        Args args = {"sign", "bad.bin", "--key", "own.key"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        Result r = Run(args);
        EXPECT_EQ(1, r.status) << c.what;
        EXPECT_TRUE(Has(r.err, c.err)) << c.what << ": " << r.err;
        EXPECT_TRUE(Read("bad.bin") == c.bytes) << c.what;
    }
    // The signature there verifies with a key told, or is replaced when asked in words.
    struct Good {
        std::string bytes;
        Args extra;
    } goods[] = {
        {other, {"--trust", "other.pub"}},
        {other, {"--replace"}},
        {WithRightCrc(changed), {"--replace"}},
        {plain, {}},
    };
    for (const Good& g : goods) {
        Write("good.bin", g.bytes);
        Args args = {"sign", "good.bin", "--key", "own.key"};
        args.insert(args.end(), g.extra.begin(), g.extra.end());
        Result r = Run(args);
        EXPECT_EQ(0, r.status) << r.err;
        Result v = Run({"verify", "--key", "own.pub", "good.bin"});
        EXPECT_EQ(0, v.status) << v.err;
        // Signed again with its own key.
        EXPECT_EQ(0, Run({"sign", "good.bin", "--key", "own.key"}).status);
    }
    EXPECT_EQ((Args{"bad.bin", "busybox", "good.bin", "other.bin", "other.key", "other.pub", "own.key",
                    "own.pub", "plain.bin", "rootfs.img", "uImage"}),
              Files());
}

// The tool run with a limit on the size of the files it writes; its exit status and standard error.
Result RunWithFileLimit(const std::string& dir, Args args, rlim_t limit) {
    args = pkgtest::ToolCommand(args);
    std::string errPath = dir + "/.stderr";
    pid_t pid = fork();
    if (pid == 0) {
        struct rlimit rl = {limit, limit};
        int fd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (chdir(dir.c_str()) != 0 || fd < 0 || dup2(fd, STDERR_FILENO) < 0 ||
            setrlimit(RLIMIT_FSIZE, &rl) != 0) {
            _exit(127);
        }
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(&a[0]);
        }
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int ws = 0;
    waitpid(pid, &ws, 0);
    std::ifstream in(errPath, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    unlink(errPath.c_str());
    return {WIFEXITED(ws) ? WEXITSTATUS(ws) : -1, "", ss.str()};
}

TEST_F(SignTool, SignInPlaceLeavesThePackageWholeWhenTheWriteFails) {
    ASSERT_EQ(0, Run(CreateArgs("plain.bin")).status);
    std::string plain = Read("plain.bin");
    // Room for the copy of the package but not for its signature.
    Result r = RunWithFileLimit(dir_, {"sign", "plain.bin", "--key", "own.key"}, plain.size() + 100);
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_TRUE(Has(r.err, "File too large; plain.bin is left as it was\n")) << r.err;
    EXPECT_FALSE(Has(r.err, "Success")) << r.err;
    EXPECT_TRUE(Read("plain.bin") == plain);
    // No room for the copy either.
    r = RunWithFileLimit(dir_, {"sign", "plain.bin", "--key", "own.key"}, plain.size() / 2);
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_TRUE(Has(r.err, "File too large; plain.bin is left as it was\n")) << r.err;
    EXPECT_TRUE(Read("plain.bin") == plain);
    EXPECT_EQ((Args{"busybox", "other.key", "other.pub", "own.key", "own.pub", "plain.bin", "rootfs.img",
                    "uImage"}),
              Files());
}

TEST_F(SignTool, SignToAnOutputLeavesThePackageAsItIs) {
    ASSERT_EQ(0, Run(CreateArgs("plain.bin")).status);
    std::string plain = Read("plain.bin");
    Result r = Run({"sign", "plain.bin", "--key", "own.key", "-o", "signed.bin"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_TRUE(Read("plain.bin") == plain);
    EXPECT_EQ(0, Run({"verify", "--key", "own.pub", "signed.bin"}).status);
    Result out = Run({"sign", "plain.bin", "--key", "own.key", "-o", "-"});
    EXPECT_EQ(0, out.status) << out.err;
    Write("piped.bin", out.out);
    EXPECT_EQ(0, Run({"verify", "--key", "own.pub", "piped.bin"}).status);
    EXPECT_TRUE(Read("plain.bin") == plain);
    Result same = Run({"sign", "plain.bin", "--key", "own.key", "-o", "plain.bin"});
    EXPECT_EQ(2, same.status);
    EXPECT_TRUE(Has(same.err, "output plain.bin is the input plain.bin; nothing written\n")) << same.err;
    EXPECT_TRUE(Read("plain.bin") == plain);
}

// A signed package without what a signature changes from one signing to the next (ECDSA draws a new
// nonce): the head's CRC field and the signature go, the head's other fields, the rest of the package's own
// bytes and the manifest stay. Empty when the footer does not read.
std::string WithoutSignature(const std::string& pkg) {
    PKG_SIG_FOOTER_S stFooter = {};
    if (pkg.size() < UPDATE_PKG_DATA_OFFSET + sizeof(stFooter)) {
        return "";
    }
    memcpy(&stFooter, pkg.data() + pkg.size() - sizeof(stFooter), sizeof(stFooter));
    if (memcmp(stFooter.acMagic, PKG_SIG_MAGIC, PKG_SIG_MAGIC_LEN) != 0) {
        return "";
    }
    size_t start = pkg.size() - sizeof(stFooter) - stFooter.ulManifestLen - stFooter.ulSignatureLen;
    std::string head = pkg.substr(0, UPDATE_PKG_HEAD_SIZE);
    return head.substr(0, head.rfind('$')) + "|" +
           pkg.substr(UPDATE_PKG_HEAD_SIZE, start - UPDATE_PKG_HEAD_SIZE) + "|" +
           pkg.substr(start, stFooter.ulManifestLen);
}

TEST_F(SignTool, SignWritesTheBytesOfTheSignerInPlace) {
    // create --sign-key signs its finished package where it stands; sign writes a signed copy from its one
    // read of the package, and the two must not differ but for the signature and the CRC over it.
    Args create = CreateArgs("inplace.bin");
    create.insert(create.end(), {"--sign-key", "own.key"});
    ASSERT_EQ(0, Run(create).status);
    ASSERT_EQ(0, Run(CreateArgs("plain.bin")).status);
    // Signed anew over another key's signature, too: the old trailer is left out of the copy.
    Args other = CreateArgs("resigned.bin");
    other.insert(other.end(), {"--sign-key", "other.key"});
    ASSERT_EQ(0, Run(other).status);
    ASSERT_EQ(0, Run({"sign", "resigned.bin", "--key", "own.key", "--replace"}).status);
    Result out = Run({"sign", "plain.bin", "--key", "own.key", "-o", "out.bin"});
    ASSERT_EQ(0, out.status) << out.err;
    Result piped = Run({"sign", "plain.bin", "--key", "own.key", "-o", "-"});
    ASSERT_EQ(0, piped.status) << piped.err;
    Write("piped.bin", piped.out);
    ASSERT_EQ(0, Run({"sign", "plain.bin", "--key", "own.key"}).status);
    std::string expected = WithoutSignature(Read("inplace.bin"));
    ASSERT_FALSE(expected.empty());
    for (const char* name : {"plain.bin", "out.bin", "piped.bin", "resigned.bin"}) {
        EXPECT_TRUE(WithoutSignature(Read(name)) == expected) << name;
        Result v = Run({"verify", "--key", "own.pub", name});
        EXPECT_EQ(0, v.status) << name << ": " << v.err;
    }
}

TEST_F(SignTool, KeygenKeepsAKeyThatIsThere) {
    std::string key = Read("own.key"), pub = Read("own.pub");
    Result r = Run({"keygen", "-o", "own"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("update-pkg: error: own.key exists; keygen replaces a key only with --force; nothing written\n",
              r.err);
    EXPECT_TRUE(Read("own.key") == key && Read("own.pub") == pub);
    Write("half.pub", "kept");
    Result h = Run({"keygen", "-o", "half"});
    EXPECT_EQ(1, h.status);
    EXPECT_EQ(
        "update-pkg: error: half.pub exists; keygen replaces a key only with --force; nothing written\n",
        h.err);
    EXPECT_EQ("kept", Read("half.pub"));
    EXPECT_FALSE(Has(Join(Files()), "half.key"));
    EXPECT_EQ(0, Run({"keygen", "--force", "-o", "own"}).status);
    EXPECT_FALSE(Read("own.key") == key);
    // A link is not followed nor replaced, even with --force.
    ASSERT_EQ(0, symlink("own.key", P("link.key").c_str()));
    Result l = Run({"keygen", "--force", "-o", "link"});
    EXPECT_EQ(1, l.status);
    EXPECT_EQ("update-pkg: error: link.key is not a regular file; nothing written\n", l.err);
    struct stat st {};
    EXPECT_TRUE(lstat(P("link.key").c_str(), &st) == 0 && S_ISLNK(st.st_mode));
    EXPECT_FALSE(Has(Join(Files()), "link.pub"));
}

TEST_F(SignTool, KeyFileMessagesSayWhatIsWrong) {
    ASSERT_EQ(0, Run(CreateArgs("plain.bin")).status);
    Write("enc-fixture.key",
          "-----BEGIN EC PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,00\n\nAAAA\n"
          "-----END EC PRIVATE KEY-----\n");
    struct Case {
        const char* key;
        std::string err;
    } cases[] = {
        {"missing.key", "update-pkg: error: cannot open the key missing.key: No such file or directory\n"},
        {"enc-fixture.key",
         "update-pkg: error: enc-fixture.key is an encrypted private key; update-pkg takes an unencrypted "
         "one "
         "(openssl ec -in enc-fixture.key -out PLAIN.key)\n"},
        {"uImage", "update-pkg: error: uImage is not a PEM private key\n"},
    };
    for (const Case& c : cases) {
        for (Args args : {Args{"sign", "plain.bin", "--key", c.key}, CreateArgs("new.bin")}) {
            if (args[0] == "create") {
                args.insert(args.end(), {"--sign-key", c.key});
            }
            Result r = Run(args);
            EXPECT_EQ(1, r.status) << c.key;
            EXPECT_EQ(c.err, r.err) << args[0];
        }
    }
    // Keys that openssl encrypted, in the traditional and the PKCS#8 form.
    if (Spawn({"openssl", "version"}) != 0) {
        GTEST_SKIP() << "no openssl here";
    }
    ASSERT_EQ(0, Spawn({"openssl", "ec", "-in", P("own.key"), "-aes128", "-passout", "pass:x", "-out",
                        P("enc.key")}));
    ASSERT_EQ(0, Spawn({"openssl", "pkcs8", "-topk8", "-in", P("own.key"), "-passout", "pass:x", "-out",
                        P("enc8.key")}));
    for (const char* key : {"enc.key", "enc8.key"}) {
        Result r = Run({"sign", "plain.bin", "--key", key});
        EXPECT_EQ(1, r.status) << key;
        EXPECT_TRUE(Has(r.err, std::string(key) + " is an encrypted private key")) << r.err;
    }
    EXPECT_FALSE(Has(Join(Files()), "new.bin"));
}

}  // namespace
