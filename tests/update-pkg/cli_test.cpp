// update-pkg as a user meets it: help and version, the exit-status rule, numbers, standard output, recipe
// files, and the checks of what the device of a layout will meet.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "package/package.h"
#include "tool_fixture.h"

using pkgtest::Result;
using pkgtest::Tool;

namespace {

using Args = std::vector<std::string>;

// The options for create that the cases share, with no image among them. Run as it stands it ends
// in "the package carries no image" with status 1, so a case that is to succeed must add an
// --image. The board N7X16 matters too: the layout cases expect it to be named as a board of
// layout 7.
Args Base(const std::string& out) {
    return {"create",      "-o",      out,    "--inner-version", "R1002P04L01.0200", "--public-version",
            "R1002P04L01", "--board", "N7X16"};
}

// Takes args by value, so the caller's list stays as it was. The extra words go after those of
// Base, so a --board among them is a second --board on the command line and does not remove the
// first.
Args With(Args args, const Args& extra) {
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// A plain substring search: part may begin or end in the middle of a line. Callers that need a
// whole line put newlines around both texts themselves.
bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Lines of text that hold part.
int LinesWith(const std::string& text, const std::string& part) {
    int n = 0;
    // getline drops the newlines, so part must not hold one, or nothing would match. A line that
    // holds part twice still counts once.
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        n += Has(line, part) ? 1 : 0;
    }
    return n;
}

// Reads four bytes at an offset of a package held as a string. memcpy is used because the offset
// need not be aligned for a uint32_t; the caller makes sure that at + 4 lies within s.
uint32_t Le32(const std::string& s, size_t at) {
    uint32_t v = 0;
    memcpy(&v, s.data() + at, sizeof(v));
    return v;
}

// Patches a copy and returns it, so that several cases can start from the same good package. Four
// bytes are overwritten in place and the length stays the same.
std::string SetLe32(std::string s, size_t at, uint32_t v) {
    memcpy(&s[at], &v, sizeof(v));
    return s;
}

// The file offset of a field in the table entry with this index: the table's start, plus the
// entries before it, plus the field's place within the entry. For the kernel's length that is
// UPDATE_PKG_ENTRY_OFFSET + 3 * UPDATE_PKG_ENTRY_SIZE + 128.
size_t EntryField(uint32_t index, size_t field) {
    return UPDATE_PKG_ENTRY_OFFSET + index * UPDATE_PKG_ENTRY_SIZE + field;
}
// Places within one table entry: the 32-bit length at byte 128 and, right behind it at 132, the
// 32-bit offset of the image in the package file.
constexpr size_t kLength = 128, kOffset = 132;

// Each way of asking for help must print the usage of the right command to standard output and
// leave standard error empty. Help also wins over an unfinished command: "create -o x.bin -h"
// names neither versions nor an image and still ends with status 0.
TEST_F(Tool, HelpGoesToStandardOutputWithStatusZero) {
    struct Case {
        Args args;
        const char* first;
    } cases[] = {
        {{"--help"}, "usage: update-pkg [--version] [--help] COMMAND [ARG]...\n"},
        {{"-h"}, "usage: update-pkg [--version] [--help] COMMAND [ARG]...\n"},
        {{"help"}, "usage: update-pkg [--version] [--help] COMMAND [ARG]...\n"},
        {{"help", "create"}, "usage: update-pkg create -o OUT [--recipe FILE] [OPTION]...\n"},
        {{"create", "--help"}, "usage: update-pkg create -o OUT [--recipe FILE] [OPTION]...\n"},
        {{"create", "-o", "x.bin", "-h"}, "usage: update-pkg create -o OUT [--recipe FILE] [OPTION]...\n"},
        {{"--help", "verify"}, "usage: update-pkg verify [--json] [--layout N] [--rootfs TYPE] PACKAGE\n"},
        {{"verify", "-h"}, "usage: update-pkg verify [--json] [--layout N] [--rootfs TYPE] PACKAGE\n"},
        {{"info", "--help"}, "usage: update-pkg info [--json] [--layout N] [--rootfs TYPE] PACKAGE\n"},
        {{"extract", "--help"}, "usage: update-pkg extract [--layout N] PACKAGE WHO -o OUT\n"},
        {{"sign", "--help"},
         "usage: update-pkg sign PACKAGE --key NAME.key [-o OUT] [--trust NAME.pub]... [--replace]\n"},
        {{"keygen", "--help"}, "usage: update-pkg keygen [--force] -o NAME\n"},
        {{"help", "help"}, "usage: update-pkg help [COMMAND]\n"},
    };
    for (const Case& c : cases) {
        Result r = Run(c.args);
        EXPECT_EQ(0, r.status) << c.args[0];
        // Position 0 means that the usage line opens the output; finding it further down would not
        // be enough.
        EXPECT_EQ(0U, r.out.find(c.first)) << r.out;
        EXPECT_TRUE(Has(r.out, "Exit status: 0 success; 1 the package has errors")) << r.out;
        EXPECT_EQ("", r.err);
    }
    // Only the three input images are there, so "create -o x.bin -h" has left no x.bin behind.
    EXPECT_EQ(std::vector<std::string>({"busybox", "rootfs.img", "uImage"}), Files()) << "help wrote a file";
    Result v = Run({"--version"});
    EXPECT_EQ(0, v.status);
    EXPECT_EQ(std::string("update-pkg ") + UPDATE_PKG_VERSION + "\n", v.out);
    EXPECT_EQ("", v.err);
}

// Status 2 stands for a mistake in the command line itself, as against status 1 for a file that
// cannot be read or a package with errors. The message goes to standard error, and that holds for
// the usage text of a call without arguments too.
TEST_F(Tool, CommandLineMistakesExitTwoWithAHint) {
    struct Case {
        Args args;
        const char* line;
    } cases[] = {
        {{}, "usage: update-pkg [--version] [--help] COMMAND [ARG]...\n"},
        {{"frob"}, "update-pkg: error: unknown command \"frob\"; see \"update-pkg --help\"\n"},
        {{"verif", "x.bin"},
         "update-pkg: error: unknown command \"verif\"; did you mean \"verify\"? See \"update-pkg "
         "--help\".\n"},
        {{"help", "frob"}, "update-pkg: error: unknown command \"frob\"; see \"update-pkg --help\"\n"},
        {{"--frob"}, "update-pkg: error: unknown option \"--frob\"; see \"update-pkg --help\"\n"},
        {{"verify", "--frob", "x.bin"},
         "update-pkg: error: unknown option \"--frob\" for verify; see \"update-pkg verify --help\"\n"},
        {{"verify"},
         "update-pkg: error: verify needs exactly one PACKAGE; see \"update-pkg verify --help\"\n"},
        {{"info", "a.bin", "b.bin"},
         "update-pkg: error: info needs exactly one PACKAGE; see \"update-pkg info --help\"\n"},
        {{"verify", "--layout", "9", "x.bin"}, "update-pkg: error: --layout 9 is outside 0 to 8\n"},
        {{"verify", "--rootfs", "ext4", "x.bin"},
         "update-pkg: error: --rootfs needs yaffs2, jffs2, squashfs or ubi, got \"ext4\"\n"},
        {{"keygen", "-o", "k", "--force=yes"}, "update-pkg: error: --force takes no value\n"},
        {{"create", "-o", "x.bin", "--inner-version", "I1", "--public-version", "B0117", "--board", "N7X16",
          "--image", "kernel="},
         "update-pkg: error: --image kernel= needs a file name\n"},
        {{"extract", "x.bin", "kernel"},
         "update-pkg: error: extract needs PACKAGE WHO -o OUT; see \"update-pkg extract --help\"\n"},
        {{"create", "-o", "x.bin", "stray"},
         "update-pkg: error: unexpected argument \"stray\" for create; see \"update-pkg create --help\"\n"},
    };
    // No x.bin exists in the test's folder, yet the cases with a wrong --layout or --rootfs expect
    // status 2 and not the status 1 of a missing file: the options are judged before the package
    // is opened.
    for (const Case& c : cases) {
        Result r = Run(c.args);
        // The failure text is the expected line and not args[0], because the first case has no
        // arguments at all.
        EXPECT_EQ(2, r.status) << c.line;
        EXPECT_TRUE(Has(r.err, c.line)) << r.err;
        // Standard output stays empty on a mistake, so a caller that captures it does not take an
        // error text for a result.
        EXPECT_EQ("", r.out) << c.line;
    }
}

// Numbers are decimal (a leading zero is no octal) or 0x-hexadecimal, within their range.
TEST_F(Tool, NumbersAreDecimalOrHexWithinTheirRange) {
    // The values sit where a wrong reading would show. As octal, "010" would be 8 and "015" would
    // be 13, which lies within 1 to 14; read as decimal they are 10, and 15, which is refused.
    // 0x100000000 is one more than the largest 32-bit value, and 0xCC0000 is 13369344.
    struct Case {
        Args extra;
        int status;
        const char* text;  // in the standard error, or in "info --json" of the package made
    } cases[] = {
        {{"--count", "010", "--image", "kernel=uImage"}, 0, "\"count\": 10,"},
        {{"--count", "0x0E", "--image", "kernel=uImage"}, 0, "\"count\": 14,"},
        {{"--count", "015", "--image", "kernel=uImage"}, 2, "--count 015 is outside 1 to 14\n"},
        {{"--count", "0", "--image", "kernel=uImage"}, 2, "--count 0 is outside 1 to 14\n"},
        {{"--count", "-1"}, 2, "--count needs a decimal or 0x-hexadecimal number, got \"-1\"\n"},
        {{"--count", " 3"}, 2, "--count needs a decimal or 0x-hexadecimal number, got \" 3\"\n"},
        {{"--count", "1e1"}, 2, "--count needs a decimal or 0x-hexadecimal number, got \"1e1\"\n"},
        {{"--count", "0x"}, 2, "--count needs a decimal or 0x-hexadecimal number, got \"0x\"\n"},
        {{"--count", "99999999999999999999999"}, 2, "--count 99999999999999999999999 is outside 1 to 14\n"},
        {{"--image", "010=uImage"}, 0, "{\"index\": 10, \"name\": \"uImage\""},
        {{"--image", "16=uImage"}, 2, "table index 16 is outside 0 to 15\n"},
        {{"--image", "kernel=uImage", "--flash-offset", "kernel=0x100000000"},
         2,
         "--flash-offset kernel 0x100000000 is outside 0 to 4294967295\n"},
        {{"--image", "kernel=uImage", "--flash-offset", "kernel=0xCC0000"}, 0, "\"flash_offset\": 13369344,"},
    };
    for (const Case& c : cases) {
        Result r = Run(With(Base("n.bin"), c.extra));
        EXPECT_EQ(c.status, r.status) << c.text << r.err;
        if (c.status == 0) {
            // A successful create does not print the number it understood, so it is read back from
            // the package through "info --json".
            Result j = Run({"info", "--json", "n.bin"});
            EXPECT_TRUE(Has(j.out, c.text)) << j.out;
        } else {
            EXPECT_TRUE(Has(r.err, std::string("update-pkg: error: ") + c.text)) << r.err;
        }
        // Removes this case's package, so that a later case cannot read it by mistake. After a
        // refused create there may be nothing to remove, and the result of unlink is not looked
        // at.
        unlink(P("n.bin").c_str());
    }
    // "010" is entry 10 (absent), not entry 8 (the updater).
    ASSERT_EQ(0, Run(CreateArgs("Program.bin")).status);
    Result e = Run({"extract", "Program.bin", "010", "-o", "x.img"});
    // The status is 1 and not 2: 10 is a valid table index, and it is this package that has no
    // image there.
    EXPECT_EQ(1, e.status);
    EXPECT_TRUE(Has(e.err, "update-pkg: error: entry 10 (custom) is absent from Program.bin\n")) << e.err;
}

// A file that cannot be read is status 1 in every command; the package's own errors are status 1 too.
TEST_F(Tool, MissingFilesAndRefusedPackagesExitOne) {
    ASSERT_EQ(0, Run(CreateArgs("Program.bin")).status);
    std::string good = Read("Program.bin");
    // One byte short, so the last image now reaches past the end of the file, which is the error
    // that verify names below.
    Write("bad.bin", good.substr(0, good.size() - 1));
    Write("empty.img", "");
    struct Case {
        Args args;
        const char* text;
    } cases[] = {
        {{"verify", "missing.bin"}, "cannot open missing.bin: No such file or directory\n"},
        {{"info", "missing.bin"}, "cannot open missing.bin: No such file or directory\n"},
        {{"info", "--json", "missing.bin"}, "cannot open missing.bin: No such file or directory\n"},
        {{"extract", "missing.bin", "kernel", "-o", "x.img"},
         "cannot open missing.bin: No such file or directory\n"},
        {With(Base("x.bin"), {"--image", "kernel=missing.img"}),
         "cannot open image missing.img: No such file or directory\n"},
        {With(Base("x.bin"), {"--recipe", "missing.recipe"}),
         "cannot open recipe missing.recipe: No such file or directory\n"},
        {With(Base("x.bin"), {"--image", "kernel=empty.img"}), "image empty.img is empty"},
        {Base("x.bin"), "the package carries no image: every entry has length 0\n"},
        {{"verify", "bad.bin"}, "beyond the end of the file"},
    };
    for (const Case& c : cases) {
        // The cases run in one folder without tidying up in between; the listing at the end of the
        // test then shows that no failed command left its x.bin or x.img.
        Result r = Run(c.args);
        EXPECT_EQ(1, r.status) << c.text;
        EXPECT_TRUE(Has(r.err, c.text)) << r.err;
    }
    // A refused package still gets its full report on standard output. The verdict is in the
    // status and in the last words of the report, so both forms, text and JSON, are checked for
    // it.
    Result i = Run({"info", "bad.bin"});
    EXPECT_EQ(1, i.status);
    EXPECT_TRUE(Has(i.out, "\npackage REFUSED\n")) << i.out;
    Result j = Run({"info", "--json", "bad.bin"});
    EXPECT_EQ(1, j.status);
    EXPECT_TRUE(Has(j.out, "\"ok\": false\n")) << j.out;
    EXPECT_EQ(
        (std::vector<std::string>{"Program.bin", "bad.bin", "busybox", "empty.img", "rootfs.img", "uImage"}),
        Files());
}

// With "-" as OUT the bytes go to standard output, and comparing them whole shows that no message
// is mixed in with them.
TEST_F(Tool, DashWritesToStandardOutput) {
    ASSERT_EQ(0, Run(CreateArgs("Program.bin")).status);
    Result c = Run(CreateArgs("-"));
    EXPECT_EQ(0, c.status) << c.err;
    // This needs create to be repeatable: two runs with the same options must give the same bytes.
    // Anything that differs from run to run, such as a time stored in the package, would break it.
    EXPECT_EQ(Read("Program.bin"), c.out);
    Result e = Run({"extract", "Program.bin", "kernel", "-o", "-"});
    EXPECT_EQ(0, e.status) << e.err;
    EXPECT_EQ(kernel_, e.out);
    // The listing would also show a file that was really named "-".
    EXPECT_EQ((std::vector<std::string>{"Program.bin", "busybox", "rootfs.img", "uImage"}), Files());
}

// A recipe is another spelling of the options, so the test compares whole packages, one made from
// options and one from a recipe, and then looks at options given beside a recipe and at faulty
// recipes.
TEST_F(Tool, RecipeGivesTheBytesOfTheOptions) {
    ASSERT_EQ(0, mkdir(P("rel").c_str(), 0755));
    Write("rel/uImage", kernel_);
    Write("rel/rootfs.img", program_);
    Write("rel/busybox", updater_);
    // The text also carries what the reader has to skip: a comment line, an empty line, two blanks
    // after a key and a tab at the end of the name line. If that tab became part of the entry's
    // name, the two packages would differ.
    Write("rel/release.recipe",
          "# release R1002P04L01\n"
          "inner-version  I1\n"
          "public-version B0117\n"
          "\n"
          "board NVR-A\n"
          "board NVR-B\n"
          "image kernel=uImage\n"
          "name kernel=kernel\t\n"
          "image program=rootfs.img\n"
          "image updater=busybox\n");
    ASSERT_EQ(0, Run(CreateArgs("options.bin")).status);
    Result r = Run({"create", "-o", "recipe.bin", "--recipe", "rel/release.recipe"});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ(Read("options.bin"), Read("recipe.bin"));
    // Options beside the recipe work as if they stood where the recipe stands.
    Result o = Run({"create", "-o", "note.bin", "--recipe", "rel/release.recipe", "--note", "nightly"});
    ASSERT_EQ(0, o.status) << o.err;
    Result j = Run({"info", "--json", "note.bin"});
    // The head holds the inner version, the note and the public version, each closed by a "$". The
    // recipe sets no note, so "nightly" can only come from the option, while I1 and B0117 come
    // from the recipe.
    EXPECT_TRUE(Has(j.out, "\"head\": \"I1$nightly$B0117$")) << j.out;

    struct Case {
        std::string text;
        const char* error;
    } cases[] = {
        {"inner-version I\nversion P\n", "rel/bad.recipe line 2: unknown key \"version\"\n"},
        {"board\n", "rel/bad.recipe line 1: board needs a value\n"},
        {"output x.bin\n", "rel/bad.recipe line 1: unknown key \"output\"\n"},
        {"recipe other\n", "rel/bad.recipe line 1: unknown key \"recipe\"\n"},
        {"image kernel\n", "--image needs WHO=VALUE, got \"kernel\"\n"},
    };
    for (const Case& c : cases) {
        Write("rel/bad.recipe", c.text);
        Result b = Run({"create", "-o", "bad.bin", "--recipe", "rel/bad.recipe"});
        // Faulty text in a recipe counts as a command-line mistake, status 2; a recipe that cannot
        // be opened is status 1, as the test of missing files expects.
        EXPECT_EQ(2, b.status) << c.error;
        EXPECT_TRUE(Has(b.err, std::string("update-pkg: error: ") + c.error)) << b.err;
    }
    EXPECT_EQ("", Read("bad.bin"));
}

// What the device of the layout meets: one line per finding, naming the entry; create refuses errors.
TEST_F(Tool, UncheckedCreateWritesWhatTheDeviceRefusesAndVerifySaysSo) {
    // One byte more than the 8388608 bytes of the partition. The message speaks of 8390656 bytes
    // because whole pages are counted: 8388608 + 2048, the last page holding a single byte.
    Write("kernel-big.img", Pattern(0x800001, 5));
    // With --unchecked the finding that otherwise stops create becomes a warning, and the package
    // is written with status 0.
    Result r = Run(With(Base("c.bin"), {"--image", "kernel=kernel-big.img", "--unchecked"}));
    EXPECT_EQ(0, r.status) << r.err;
    // The newline put before r.err lets the first line match as well, since the expected text
    // begins with a newline to show that the message starts its line.
    EXPECT_TRUE(Has("\n" + r.err,
                    "\nupdate-pkg: warning: entry 3 \"kernel-big.img\" (kernel) puts 8390656 bytes into the "
                    "partition /dev/mtd4 (8388608 bytes)\n"))
        << r.err;
    EXPECT_GT(Read("c.bin").size(), 0x800001u);
    Result v = Run({"verify", "c.bin"});
    // Nothing softens the finding here: verify judges the package by itself and reports the same
    // text as an error.
    EXPECT_EQ(1, v.status) << v.err;
    EXPECT_EQ(1, LinesWith(v.err,
                           "update-pkg: c.bin: error: entry 3 \"kernel-big.img\" (kernel) puts 8390656 "
                           "bytes into the partition /dev/mtd4 (8388608 bytes)"))
        << v.err;
}

// Each case is one create against a target layout and root file system, checked for its status,
// its message and whether a package was written. A case that succeeds with a warning then goes
// through verify too, which must come to the same finding from the package alone.
TEST_F(Tool, CreateChecksWhatTheDeviceMeets) {
    // 1000000 bytes are 473 pages of 2112 bytes and 1024 bytes over, so the image is no whole
    // number of pages and is refused for yaffs2.
    Write("raw.img", Pattern(1000000, 3));
    // Exactly three pages of 2112 bytes, 6336 in all; the next file has one byte more, 6337, and
    // so falls just outside the rule.
    Write("pages.img", Pattern(2112 * 3, 4));
    Write("pages1.img", Pattern(2112 * 3 + 1, 4));
    // Fills the kernel partition to its last byte, which is still allowed; the file after it is
    // one byte too long.
    Write("kernel-max.img", Pattern(0x800000, 5));
    Write("kernel-big.img", Pattern(0x800001, 5));
    // 1000 bytes are 0x3e8, the end address in the message of the case that writes the kernel at
    // offset 0.
    Write("small.img", Pattern(1000, 6));
    struct Case {
        Args extra;
        int status;
        const char* line;  // a whole line of the standard error ("" when none is looked for)
    } cases[] = {
        {{"--image", "program=raw.img"},
         1,
         "update-pkg: error: entry 4 \"raw.img\" (program) is 1000000 bytes, not a whole number of 2112-byte "
         "pages (2048 data + 64 out-of-band): on a yaffs2 system it is written with \"nandwrite -o\""},
        {{"--rootfs", "jffs2", "--image", "program=raw.img"}, 0, ""},
        {{"--image", "activex=pages1.img"},
         1,
         "update-pkg: error: entry 5 \"pages1.img\" (activex) is 6337 bytes, not a whole number of 2112-byte "
         "pages (2048 data + 64 out-of-band): on a yaffs2 system it is written with \"nandwrite -o\""},
        {{"--image", "activex=pages.img"}, 0, ""},
        {{"--image", "kernel=kernel-max.img"}, 0, ""},
        {{"--image", "kernel=kernel-big.img"},
         1,
         "update-pkg: error: entry 3 \"kernel-big.img\" (kernel) puts 8390656 bytes into the partition "
         "/dev/mtd4 (8388608 bytes)"},
        {{"--image", "config=small.img"},
         0,
         "update-pkg: warning: entry 2 \"small.img\" (config) is never written: the updater erases /dev/mtd3 "
         "and writes nothing into it"},
        {{"--layout", "0", "--image", "11=small.img"},
         0,
         "update-pkg: warning: entry 11 \"small.img\" is read by no component of layout 0"},
        {{"--board", "QDX-M500", "--image", "kernel=small.img"},
         0,
         "update-pkg: warning: board type \"QDX-M500\" is not a board type that any layout knows"},
        {{"--layout", "4", "--image", "kernel=small.img"},
         0,
         "update-pkg: warning: board type \"N7X16\" is a board of layout 7, not of layout 4"},
        {{"--layout", "4", "--image", "kernel=small.img", "--flash-offset", "kernel=0"},
         1,
         "update-pkg: error: entry 3 \"small.img\" (kernel) is written at 0x0 to 0x3e8 of the chip, outside "
         "its partition 0xb0000 to 0x200000"},
        {{}, 1, "update-pkg: error: the package carries no image: every entry has length 0"},
    };
    for (const Case& c : cases) {
        Result r = Run(With(Base("c.bin"), c.extra));
        EXPECT_EQ(c.status, r.status) << c.line << "\n" << r.err;
        if (*c.line != '\0') {
            // The count catches a finding that is reported twice; the check after it, with a
            // newline on both sides, makes sure that the text is the whole line and not part of a
            // longer one.
            EXPECT_EQ(1, LinesWith(r.err, c.line)) << r.err;
            EXPECT_TRUE(Has("\n" + r.err, std::string("\n") + c.line + "\n")) << r.err;
        }
        // The package has bytes exactly when create succeeds, so a refusal must not leave a
        // half-made file under the name.
        EXPECT_EQ(c.status == 0, Read("c.bin").size() > 0) << c.line;
        // verify meets the same warnings in the package made
        if (c.status == 0 && *c.line != '\0') {
            Args args = {"verify"};
            // Takes over only the options that describe the target, because --image and --board
            // belong to create. The extras are pairs of option and value, hence the step of 2:
            // {"--layout", "0", "--image", "11=small.img"} becomes "verify --layout 0 c.bin".
            // Without the layout, verify would judge the package against another target and the
            // warning would not match.
            for (size_t i = 0; i + 1 < c.extra.size(); i += 2) {
                if (c.extra[i] == "--layout" || c.extra[i] == "--rootfs") {
                    args.insert(args.end(), {c.extra[i], c.extra[i + 1]});
                }
            }
            args.push_back("c.bin");
            Result v = Run(args);
            EXPECT_EQ(0, v.status) << v.err;
            // Drops create's prefix, since verify puts the package's name between "update-pkg: "
            // and "warning: ". The text after it has to be the same in both commands.
            std::string warning = std::string(c.line).substr(strlen("update-pkg: warning: "));
            EXPECT_EQ(1, LinesWith(v.err, "update-pkg: c.bin: warning: " + warning)) << v.err;
        }
        // Without this a package from the case before could pass for the output of a create that
        // was refused.
        unlink(P("c.bin").c_str());
    }
}

// Changes to the table are outside the CRC: verify finds them from the entries' places.
TEST_F(Tool, VerifyFindsOverlapsGapsAndTheDevicesLimits) {
    ASSERT_EQ(0, Run(CreateArgs("good.bin")).status);
    std::string good = Read("good.bin");
    // The two values are read from the finished table and not assumed, so that the edits below
    // start from what create really wrote.
    uint32_t kernelLen = Le32(good, EntryField(3, kLength));
    uint32_t programAt = Le32(good, EntryField(4, kOffset));
    // The first image starts at 4096 and the program follows the kernel without a gap. The
    // messages below depend on it: with a kernel of 300000 bytes the border is at 304096, so 10
    // bytes more overlap up to 304106 and 10 bytes fewer leave a gap from 304086.
    ASSERT_EQ(4096U + kernelLen, programAt);
    Write("raw.img", Pattern(1000000, 3));
    // Made for jffs2, because create refuses this raw image for yaffs2. The same bytes are then
    // verified with and without --rootfs, which shows that the verdict depends on the target given
    // to verify.
    ASSERT_EQ(0, Run(With(Base("raw.bin"), {"--rootfs", "jffs2", "--image", "program=raw.img"})).status);
    // Not every finding refuses the package: bytes that two entries share are an error, a gap
    // between two entries is only a warning, and bytes after the last entry are an error again.
    struct Case {
        const char* what;
        std::string bytes;
        Args target;
        int status;
        const char* line;
    } cases[] = {
        {"kernel longer",
         SetLe32(good, EntryField(3, kLength), kernelLen + 10),
         {},
         1,
         "update-pkg: p.bin: error: entry 4 \"rootfs.img\" (program) overlaps entry 3 \"kernel\" (kernel): "
         "bytes "
         "304096 to 304106 belong to both"},
        {"kernel shorter",
         SetLe32(good, EntryField(3, kLength), kernelLen - 10),
         {},
         0,
         "update-pkg: p.bin: warning: bytes 304086 to 304096 belong to no entry (before entry 4 "
         "\"rootfs.img\" "
         "(program))"},
        {"program moved onto the kernel",
         SetLe32(good, EntryField(4, kOffset), 4096),
         {},
         1,
         "overlaps entry"},
        {"bytes after the last entry", good + "tail", {}, 1, "at the end of the file belong to no entry"},
        {"raw program on yaffs2",
         Read("raw.bin"),
         {},
         1,
         "update-pkg: p.bin: error: entry 4 \"raw.img\" (program) is 1000000 bytes, not a whole number of "
         "2112-byte pages (2048 data + 64 out-of-band): on a yaffs2 system it is written with \"nandwrite "
         "-o\""},
        {"raw program on jffs2", Read("raw.bin"), {"--rootfs", "jffs2"}, 0, ""},
        {"raw program on squashfs", Read("raw.bin"), {"--rootfs", "squashfs"}, 0, ""},
    };
    for (const Case& c : cases) {
        Write("p.bin", c.bytes);
        Args args = {"verify"};
        args.insert(args.end(), c.target.begin(), c.target.end());
        args.push_back("p.bin");
        Result r = Run(args);
        EXPECT_EQ(c.status, r.status) << c.what << "\n" << r.err;
        if (*c.line != '\0') {
            EXPECT_EQ(1, LinesWith(r.err, c.line)) << c.what << "\n" << r.err;
        }
        // The OK line must appear exactly when the status is 0, so the shortened kernel gets its
        // warning on standard error and still the OK on standard output.
        EXPECT_EQ(c.status == 0, Has(r.out, "p.bin: OK (crc ")) << c.what;
        Args info = {"info"};
        info.insert(info.end(), c.target.begin(), c.target.end());
        info.push_back("p.bin");
        // info must come to the same status as verify for the same package and target, although
        // its purpose is to describe the package.
        EXPECT_EQ(c.status, Run(info).status) << c.what;
    }
}

// A wrong CRC does not stop extract: it warns, ends with status 0 and still hands over the entry's
// bytes.
TEST_F(Tool, ExtractWarnsOnACrcMismatch) {
    ASSERT_EQ(0, Run(CreateArgs("Program.bin")).status);
    std::string bytes = Read("Program.bin");
    // Flips one bit in the sixth byte of the first image, the kernel. An exclusive or with 1
    // changes the byte whatever its value, and the updater's own bytes stay as they were, so they
    // can be compared below.
    bytes[4096 + 5] = static_cast<char>(bytes[4096 + 5] ^ 1);
    Write("spoilt.bin", bytes);
    Result r = Run({"extract", "spoilt.bin", "updater", "-o", "u.img"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(1, LinesWith(r.err, "update-pkg: warning: CRC mismatch in spoilt.bin: head expects ")) << r.err;
    EXPECT_EQ(updater_, Read("u.img"));
    Result g = Run({"extract", "Program.bin", "updater", "-o", "v.img"});
    EXPECT_EQ(0, g.status);
    // The counterpart: for the unchanged package standard error is empty, so the warning above
    // comes from the flipped bit.
    EXPECT_EQ("", g.err);
}

}  // namespace

// The public version is read by the device's version grammar: what it reads as invalid it refuses as "not
// newer", so create refuses it too unless --unchecked, and verify reports it.
TEST_F(Tool, PublicVersionFollowsTheDevicesGrammar) {
    // In "R1002P04L01" R is the release letter, "10" the type, "02" the main number, and P04 and
    // L01 are segments. "B0117X" fails because X opens no segment, "V0117" because V is no release
    // letter, and "b0117" because case counts. The empty version is refused as well.
    struct Case {
        const char* version;
        bool ok;
    } cases[] = {
        {"R1002P04L01", true}, {"B0117", true},      {"B0116C00101", true}, {"B0115P02L01C00101", true},
        {"D01", true},         {"anyT", true},       {"", false},           {"V0117", false},
        {"B0117X", false},     {"B0117P03Q", false}, {"b0117", false},
    };
    for (const Case& c : cases) {
        Args args = {"create",  "-o",      "v.bin", "--inner-version", "I1",           "--public-version",
                     c.version, "--board", "N7X16", "--image",         "kernel=uImage"};
        Result r = Run(args);
        std::string line =
            std::string("update-pkg: error: public version \"") + c.version +
            "\" is not one the device reads (a release letter D, A, T, C, B, R, E or F, two type "
            "and two main-number characters, then P, L or C segments): it refuses the package as "
            "not newer\n";
        EXPECT_EQ(c.ok ? 0 : 1, r.status) << c.version << ": " << r.err;
        // Checked in both directions: a refused version must give the whole line, and an accepted
        // one must not give it.
        EXPECT_EQ(!c.ok, Has(r.err, line)) << r.err;
        if (!c.ok) {
            // Repeats the refused command with one word more, so the change from status 1 to 0 can
            // only come from --unchecked. It also leaves a package with the bad version for verify
            // to judge.
            args.push_back("--unchecked");
            Result u = Run(args);
            EXPECT_EQ(0, u.status) << u.err;
            EXPECT_TRUE(Has(u.err, "update-pkg: warning: public version \"" + std::string(c.version) + "\""));
            Result v = Run({"verify", "v.bin"});
            // The package does not pass just because it could be written: verify reads the version
            // from it and reports the error again.
            EXPECT_EQ(1, v.status);
            EXPECT_TRUE(
                Has(v.err, "update-pkg: v.bin: error: public version \"" + std::string(c.version) + "\""))
                << v.err;
        }
        // Clears the way for the next version, so that each one is tested on a package of its own.
        unlink(P("v.bin").c_str());
    }
}
