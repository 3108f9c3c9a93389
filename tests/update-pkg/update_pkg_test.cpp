// update-pkg end to end: create, info, verify and extract on packages in a temporary directory, and the
// updater's own reader on what the tool builds.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "components.h"
#include "package/head.h"
#include "package/package.h"
#include "tool_fixture.h"

using pkgtest::Result;
using pkgtest::Tool;

namespace {

TEST_F(Tool, RoundTripAndTheUpdatersReaderAcceptsIt) {
    Result c = Run(CreateArgs("Program.bin"));
    ASSERT_EQ(0, c.status) << c.err;

    Result v = Run({"verify", "Program.bin"});
    EXPECT_EQ(0, v.status) << v.err;

    Result j = Run({"info", "--json", "Program.bin"});
    ASSERT_EQ(0, j.status) << j.err;
    EXPECT_NE(std::string::npos, j.out.find("\"inner_version\": \"I1\""));
    EXPECT_NE(std::string::npos, j.out.find("\"public_version\": \"B0117\""));
    EXPECT_NE(std::string::npos, j.out.find("\"boards\": [\"NVR-A\", \"NVR-B\"]"));
    EXPECT_NE(std::string::npos, j.out.find("\"crc_ok\": true"));
    EXPECT_NE(std::string::npos,
              j.out.find("{\"index\": 3, \"name\": \"kernel\", \"length\": 300000, \"offset\": 4096, "
                         "\"flash_offset\": 13369344, \"component\": \"kernel\"}"));
    EXPECT_NE(std::string::npos, j.out.find("\"ok\": true"));

    Result t = Run({"info", "Program.bin"});
    ASSERT_EQ(0, t.status);
    EXPECT_NE(std::string::npos, t.out.find(": match"));
    EXPECT_NE(std::string::npos, t.out.find("package OK"));

    struct Case {
        const char* who;
        const std::string* bytes;
    } cases[] = {{"kernel", &kernel_}, {"4", &program_}, {"updater", &updater_}};
    for (const Case& x : cases) {
        Result e = Run({"extract", "Program.bin", x.who, "-o", "out.img"});
        ASSERT_EQ(0, e.status) << x.who << ": " << e.err;
        EXPECT_EQ(*x.bytes, Read("out.img")) << x.who;
    }

    // The updater's own routines on the same file.
    std::string bin = P("Program.bin");
    UPDATE_FILE_STRUCT_S* table = UPDATE_GetFileStruct(bin.c_str());
    ASSERT_NE(nullptr, table);
    EXPECT_EQ(kernel_.size(), table[3].FileLength);
    EXPECT_EQ(4096U, table[3].FileOffset);
    EXPECT_EQ(0xcc0000U, table[3].FlashOffset);
    EXPECT_EQ(program_.size(), table[4].FileLength);
    EXPECT_EQ(4096U + kernel_.size(), table[4].FileOffset);
    EXPECT_EQ(updater_.size(), table[8].FileLength);
    EXPECT_STREQ("busybox", table[8].FileName);
    EXPECT_EQ(0U, table[10].FileLength);
    std::string head = Read("Program.bin").substr(0, UPDATE_PKG_HEAD_SIZE);
    UPDATE_PKG_HEAD_S stHead;
    UPDATE_ParseHead(head.data(), head.size(), &stHead);
    EXPECT_EQ(0, UPDATE_CheckCrc(stHead.ulCrc, bin.c_str()));
    EXPECT_EQ(0, UPDATE_UnpackFile(bin.c_str(), table[8].FileOffset, table[8].FileLength,
                                   P("busybox.out").c_str()));
    EXPECT_EQ(updater_, Read("busybox.out"));
    free(table);
}

TEST_F(Tool, SameInputSameBytes) {
    ASSERT_EQ(0, Run(CreateArgs("a.bin")).status);
    ASSERT_EQ(0, Run(CreateArgs("b.bin")).status);
    EXPECT_EQ(Read("a.bin"), Read("b.bin"));
}

// A command line the format cannot carry out: a clear reason, exit status 2, and no output file (an
// existing one stays as it was).
TEST_F(Tool, CreateRefusesBadInput) {
    std::string boards;
    std::vector<std::string> many = {"create",           "-o", "out.bin", "--inner-version", "I",
                                     "--public-version", "P"};
    for (int i = 0; i < 100; i++) {
        many.push_back("--board");
        many.push_back("BOARD-TYPE-NUMBER" + std::to_string(i));
    }
    std::vector<std::string> fifteen = {
        "create", "-o", "out.bin", "--inner-version", "I", "--public-version", "P", "--board", "B"};
    for (int i = 0; i < 15; i++) {
        fifteen.push_back("--image");
        fifteen.push_back(std::to_string(i) + "=uImage");
    }
    const std::vector<std::string> base = {
        "create", "-o", "out.bin", "--inner-version", "I", "--public-version", "P", "--board", "B"};
    auto with = [&base](std::vector<std::string> extra) {
        std::vector<std::string> v = base;
        v.insert(v.end(), extra.begin(), extra.end());
        return v;
    };
    Write("empty.img", "");
    struct Case {
        std::vector<std::string> args;
        const char* reason;
    } cases[] = {
        {with({"--image", "3=uImage", "--image", "kernel=busybox"}), "index 3 is given twice"},
        {fifteen, "more than the 14 entries"},
        {with({"--image", "14=uImage"}), "outside the table of 14 entries"},
        {with({"--count", "15"}), "outside 1 to 14"},
        {with({"--count", "0"}), "outside 1 to 14"},
        {{"create", "-o", "out.bin", "--inner-version", "I$2", "--public-version", "P", "--board", "B"},
         "'$'"},
        {{"create", "-o", "out.bin", "--inner-version", "I", "--public-version", "P$", "--board", "B"},
         "'$'"},
        {with({"--board", "A$B"}), "'$'"},
        {many, "longer than the 1791 the field holds"},
        {{"create", "-o", "out.bin", "--inner-version", std::string(129, 'v'), "--public-version", "P",
          "--board", "B"},
         "at most 128"},
        {{"create", "-o", "out.bin", "--inner-version", "I", "--public-version", "P"}, "at least one"},
        {with({"--image", "bootloader=uImage"}), "neither a table index nor a component"},
        {with({"--image", "kernel"}), "WHO=VALUE"},
        {with({"--name", "kernel=x"}), "has no --image"},
        {with({"--frobnicate"}), "unknown option"},
        {{"create", "--inner-version", "I", "--public-version", "P", "--board", "B"}, "needs -o"},
    };
    Write("out.bin", "previous contents");
    for (const Case& c : cases) {
        Result r = Run(c.args);
        EXPECT_EQ(2, r.status) << c.reason;
        EXPECT_NE(std::string::npos, r.err.find(c.reason)) << r.err;
        EXPECT_EQ("previous contents", Read("out.bin")) << c.reason;
    }
    EXPECT_EQ((std::vector<std::string>{"busybox", "empty.img", "out.bin", "rootfs.img", "uImage"}), Files());
}

// An empty entry of the list accepts no board: the updater never matches it, not even with an empty
// board type, and the inspector says so.
TEST_F(Tool, InfoWarnsOfEmptyCompatibilityEntries) {
    ASSERT_EQ(0, Run(CreateArgs("good.bin")).status);
    std::string bytes = Read("good.bin");
    const std::string list("NVR-A$$NVR-B$", 14);
    bytes.replace(256, list.size(), list);
    Write("gaps.bin", bytes);
    Result t = Run({"info", "gaps.bin"});
    EXPECT_EQ(0, t.status) << t.err;
    for (const char* entry : {"2", "4"}) {
        EXPECT_NE(std::string::npos,
                  t.out.find(std::string("warning: compatibility entry ") + entry +
                             " is empty: it accepts no board, not even one whose board type is empty\n"))
            << t.out;
    }
    EXPECT_EQ(std::string::npos, t.out.find("compatibility entry 1 ")) << t.out;
    EXPECT_EQ(std::string::npos, t.out.find("compatibility entry 3 ")) << t.out;
}

TEST_F(Tool, VerifyRefusesBrokenPackages) {
    ASSERT_EQ(0, Run(CreateArgs("good.bin")).status);
    std::string good = Read("good.bin");
    auto patched = [&good](size_t at, const std::string& bytes) {
        std::string s = good;
        s.replace(at, bytes.size(), bytes);
        return s;
    };
    struct Case {
        const char* what;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"data byte changed", patched(5000, std::string(1, static_cast<char>(good[5000] ^ 1))),
         "CRC mismatch"},
        {"truncated", good.substr(0, good.size() - 1), "beyond the end of the file"},
        {"count 0", patched(2048, std::string(4, '\0')), "count is 0"},
        {"header only", good.substr(0, 3000), "shorter than the 4096-byte header area"},
        {"no crc field", patched(0, "I1$$B0117" + std::string(20, '\0')), "of its 4"},
        {"no boards", patched(256, std::string(20, '\0')), "compatibility list is empty"},
    };
    for (const Case& c : cases) {
        Write("bad.bin", c.bytes);
        Result r = Run({"verify", "bad.bin"});
        EXPECT_EQ(1, r.status) << c.what;
        EXPECT_NE(std::string::npos, r.err.find(c.reason)) << c.what << ": " << r.err;
    }
    Write("filler.bin", patched(4090, "x"));
    EXPECT_EQ(0, Run({"verify", "filler.bin"}).status) << "the filler is not covered";
    // An empty file has one cause for all that is wrong with it: one error, and no warning.
    Write("empty.bin", "");
    Result e = Run({"verify", "empty.bin"});
    EXPECT_EQ(1, e.status);
    EXPECT_EQ("update-pkg: empty.bin: error: file is 0 bytes long, shorter than the 4096-byte header area\n",
              e.err);
    Result m = Run({"verify", "missing.bin"});
    EXPECT_EQ(1, m.status);
    EXPECT_NE(std::string::npos, m.err.find("No such file or directory"));
}

TEST_F(Tool, ExtractRefusesAbsentAndCutEntries) {
    ASSERT_EQ(0, Run(CreateArgs("Program.bin")).status);
    std::string good = Read("Program.bin");
    Write("cut.bin", good.substr(0, good.size() - 10));
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* reason;
    } cases[] = {
        {{"extract", "Program.bin", "custom", "-o", "x.img"}, 1, "is absent"},
        {{"extract", "Program.bin", "13", "-o", "x.img"}, 1, "is absent"},
        {{"extract", "cut.bin", "updater", "-o", "x.img"}, 1, "beyond the end"},
        {{"extract", "Program.bin", "kernel"}, 2, "needs PACKAGE WHO -o OUT"},
        {{"extract", "Program.bin", "flux", "-o", "x.img"}, 2, "neither a table index"},
        {{"extract", "Program.bin", "kernel", "-o", "no/dir/x.img"}, 1, "cannot create"},
    };
    for (const Case& c : cases) {
        Result r = Run(c.args);
        EXPECT_EQ(c.status, r.status) << c.reason;
        EXPECT_NE(std::string::npos, r.err.find(c.reason)) << r.err;
    }
    EXPECT_EQ((std::vector<std::string>{"Program.bin", "busybox", "cut.bin", "rootfs.img", "uImage"}),
              Files());
}

// The names of the layout in force, against its slots and the fixed roles beside the web plug-in.
TEST(Components, LayoutSevenEntries) {
    struct Case {
        const char* name;
        uint32_t index, flash;
    } cases[] = {
        {"uboot", 0, 0x0},
        {"config", 2, 0x2c0000},
        {"kernel", 3, 0xcc0000},
        {"program", 4, 0x14c0000},
        {"activex", 5, 0x6ac0000},
        {"logo-non", 7, 0},
        {"updater", 8, 0},
        {"custom", 10, 0},
        {"slave-uboot", 11, 0x7440000},
        {"slave-kernel", 12, 0x74c0000},
        {"slave-program", 13, 0x77c0000},
    };
    for (const Case& c : cases) {
        const PKG_COMPONENT_S* comp = PKG_FindComponent(c.name);
        ASSERT_NE(nullptr, comp) << c.name;
        EXPECT_EQ(c.index, comp->ulIndex) << c.name;
        EXPECT_EQ(c.flash, comp->ulFlashOffset) << c.name;
    }
    EXPECT_EQ(nullptr, PKG_FindComponent("tvconfig"));  // layout 7 has no TV configuration partition
    EXPECT_EQ(sizeof(cases) / sizeof(cases[0]), PKG_Components().size());
}

}  // namespace

// --all writes every image present under its component's name into a new or empty folder, and nothing
// into a folder that holds something.
TEST_F(Tool, ExtractAllWritesEveryImageIntoAnEmptyFolder) {
    ASSERT_EQ(0, Run(CreateArgs("Program.bin")).status);
    Result r = Run({"extract", "Program.bin", "--all", "-o", "parts"});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ("parts/kernel\nparts/program\nparts/updater\n", r.out);
    EXPECT_TRUE(Read("parts/kernel") == kernel_);
    EXPECT_TRUE(Read("parts/program") == program_);
    EXPECT_TRUE(Read("parts/updater") == updater_);
    ASSERT_EQ(0, mkdir(P("empty").c_str(), 0700));
    EXPECT_EQ(0, Run({"extract", "Program.bin", "--all", "-o", "empty"}).status);
    EXPECT_TRUE(Read("empty/kernel") == kernel_);
    // Index 9 belongs to no component of layout 7.
    std::vector<std::string> args = CreateArgs("more.bin");
    args.insert(args.end(), {"--image", "9=busybox", "--unchecked"});
    ASSERT_EQ(0, Run(args).status);
    ASSERT_EQ(0, mkdir(P("other").c_str(), 0700));
    EXPECT_EQ(0, Run({"extract", "more.bin", "--all", "-o", "other"}).status);
    EXPECT_TRUE(Read("other/entry-9") == updater_);
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* text;
    } cases[] = {
        {{"extract", "Program.bin", "--all", "-o", "parts"},
         1,
         "folder parts is not empty; nothing written\n"},
        {{"extract", "Program.bin", "--all", "-o", "uImage"}, 1, "uImage is not a folder"},
        {{"extract", "Program.bin", "--all"}, 2, "extract --all needs PACKAGE -o DIR"},
        {{"extract", "Program.bin", "kernel", "--all", "-o", "x"}, 2, "extract --all needs PACKAGE -o DIR"},
    };
    for (const Case& c : cases) {
        Result e = Run(c.args);
        EXPECT_EQ(c.status, e.status) << c.text;
        EXPECT_NE(std::string::npos, e.err.find(c.text)) << e.err;
    }
    EXPECT_TRUE(Read("parts/kernel") == kernel_);
}
