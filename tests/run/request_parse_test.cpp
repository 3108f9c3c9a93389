// The command-line parser: vocabulary, order, defaults, count check, updater bit, bounded fields.
#include "run/request_parse.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/run_context_scope.h"

namespace {

// An argument vector that owns its words; argument 0 is "update".
class Args {
  public:
    // The pointers are taken only after the last word is in place: a later insert could move the
    // strings, and short ones keep their characters inside the object, so stored pointers would
    // dangle.
    Args(std::initializer_list<std::string> words) : words_{"update"} {
        words_.insert(words_.end(), words.begin(), words.end());
        for (std::string& w : words_) {
            argv_.push_back(&w[0]);
        }
        // The closing null makes argv[argc] a null pointer, as main() guarantees; argc() counts
        // the words and leaves it out.
        argv_.push_back(nullptr);
    }
    // A copy would own its own words, but its argv_ would still point into the words of the
    // original.
    Args(const Args&) = delete;
    Args& operator=(const Args&) = delete;
    int argc() const { return static_cast<int>(words_.size()); }
    char** argv() { return argv_.data(); }

  private:
    std::vector<std::string> words_;
    std::vector<char*> argv_;
};

struct Parsed {
    int result;
    UPDATE_PARAM_S param;
    char words[UPDATE_PARA_LEN + 8];  // guard bytes behind the buffer
};

Parsed Parse(uint32_t mask, Args&& args) {
    Parsed p;
    memset(&p.param, 0, sizeof(p.param));
    memset(p.words, 0, sizeof(p.words));
    memset(p.words + UPDATE_PARA_LEN, 'G', 8);
    RunContextScope context;
    context.SetSupportMask(mask);
    p.result = UPDATE_ParseParam(args.argc(), args.argv(), &p.param, p.words);
    EXPECT_EQ(std::string(8, 'G'), std::string(p.words + UPDATE_PARA_LEN, 8)) << "word buffer overrun";
    return p;
}

std::string Repeat(char c, size_t n) {
    return std::string(n, c);
}

TEST(ParseParam, Defaults) {
    Parsed p = Parse(0x7ff, {"-tftp", "10.0.0.2", "all"});
    EXPECT_EQ(0, p.result);
    // "all" gives 0xa3 under this mask, and the updater bit 0x40 is added on top: 0xa3 | 0x40 =
    // 0xe3.
    EXPECT_EQ(0xe3, p.param.UpdateType);
    EXPECT_EQ(UPDATE_INFO_USAGE, p.param.InfoType);
    EXPECT_EQ(UPDATE_TRANS_TFTP, p.param.TransType);
    EXPECT_EQ(0, p.param.ForceFlag);
    EXPECT_EQ(1, p.param.RebootFlag);
    EXPECT_EQ(0, p.param.DebugFlag);
    EXPECT_EQ(0, p.param.PathFlag);
    EXPECT_EQ(0, p.param.CheckFlag);
    EXPECT_EQ(0, p.param.FixFlag);
    EXPECT_EQ(0, p.param.FixValue);
    EXPECT_STREQ("10.0.0.2", p.param.RemoteAddr);
    EXPECT_STREQ("admin", p.param.UserName);
    EXPECT_STREQ(g_pszDefaultFtpPassword, p.param.Password);
    EXPECT_STREQ("", p.param.LocalPath);
    EXPECT_STREQ("", p.param.CloudUrl);
    EXPECT_STREQ("", p.words);
}

TEST(ParseParam, DefaultPasswordIsTheBuildSetting) {
    // The build's default value; a build may set another one.
    EXPECT_NE(nullptr, g_pszDefaultFtpPassword);
    // Strictly less, because the field must also hold the terminating null.
    EXPECT_LT(strlen(g_pszDefaultFtpPassword), sizeof(UPDATE_PARAM_S{}.Password));
}

TEST(ParseParam, FirstWordArgumentCounts) {
    auto many = [](const char* first, int argc) {
        std::vector<std::string> words = {first};
        while (static_cast<int>(words.size()) + 1 < argc) {
            words.push_back("-f");
        }
        return words;
    };
    struct Case {
        const char* first;
        int argc;
        int result;
    } cases[] = {
        {"-tftp", 3, -1},    {"-tftp", 4, 0},      {"-tftp", 10, 0},  {"-tftp", 11, -1},   {"-ftp", 3, -1},
        {"-ftp", 4, 0},      {"-ftp", 14, 0},      {"-ftp", 15, -1},  {"-mycloud", 3, -1}, {"-mycloud", 4, 0},
        {"-mycloud", 10, 0}, {"-mycloud", 11, -1}, {"-local", 2, -1}, {"-local", 3, 0},    {"-local", 40, 0},
        {"-fix", 2, -1},     {"-fix", 4, -1},      {"-web", 2, -1},
    };
    for (const auto& c : cases) {
        std::vector<std::string> words = many(c.first, c.argc);
        std::vector<char*> argv;
        std::string zero = "update";
        argv.push_back(&zero[0]);
        for (std::string& w : words) {
            argv.push_back(&w[0]);
        }
        argv.push_back(nullptr);
        ASSERT_EQ(c.argc, static_cast<int>(argv.size()) - 1);
        UPDATE_PARAM_S param{};
        char buf[UPDATE_PARA_LEN] = {};
        RunContextScope context;
        context.SetSupportMask(0x7ff);
        int result = UPDATE_ParseParam(c.argc, argv.data(), &param, buf);
        EXPECT_EQ(c.result, result) << c.first << " argc " << c.argc;
        if (result != 0) {
            // Refused by the count check: defaults only, nothing collected.
            EXPECT_EQ(0, param.UpdateType) << c.first << " argc " << c.argc;
            EXPECT_EQ(UPDATE_INFO_USAGE, param.InfoType);
            EXPECT_STREQ("", param.RemoteAddr);
            EXPECT_STREQ("", buf);
        }
    }
}

TEST(ParseParam, Vocabulary) {
    struct Case {
        std::vector<std::string> words;
        uint32_t mask;
        int result;
        uint16_t updateType;
        uint16_t infoType;
        uint16_t transType;
        uint16_t reboot;
        const char* collected;
    } cases[] = {
        {{"uImage", "program"}, 0x7ff, 0, 0x43, 30, 0, 1, ""},
        {{"program.img", "u-boot.bin", "config.img", "activex.img"}, 0x7ff, 0, 0x6e, 30, 0, 1, ""},
        {{"u-boot"}, 0x7ff, 0, 0x44, 30, 0, 1, ""},
        {{"uboot"}, 0x7ff, 0, 0x44, 30, 0, 1, ""},
        {{"slaveuboot", "slavekernel", "slaveprogram"}, 0x7ff, 0, 0x740, 30, 0, 1, ""},
        {{"tvconfig"}, 0x7ff, 0, 0x40, 30, 0, 1, ""},
        {{"tvconfig.img"}, 0xfff, 0, 0x840, 30, 0, 1, ""},
        {{"all"}, 0x7ff, 0, 0xe3, 30, 0, 1, ""},
        {{"all"}, 0x3, 0, 0x43, 30, 0, 1, ""},
        {{"slavekernel"}, 0xff, 0, 0x40, 30, 0, 1, ""},
        {{"-v"}, 0x7ff, 0, 0, 20, 0, 1, ""},
        {{"-ver"}, 0x7ff, 0, 0, 20, 0, 1, ""},
        {{"-version"}, 0x7ff, 0, 0, 20, 0, 1, ""},
        {{"-i"}, 0x7ff, 0, 0, 0, 0, 1, ""},
        {{"-innerversion"}, 0x7ff, 0, 0, 0, 0, 1, ""},
        {{"-h"}, 0x7ff, 0, 0, 30, 0, 1, ""},
        {{"-help"}, 0x7ff, 0, 0, 30, 0, 1, ""},
        {{"all", "-v"}, 0x7ff, 0, 0, 20, 0, 1, ""},
        {{"-v", "all"}, 0x7ff, 0, 0xa3, 20, 0, 1, ""},
        {{"all", "-loop"}, 0x7ff, 0, 0xa3, 30, 0, 1, ""},
        {{"-local", "/mnt/usb", "-w"}, 0x7ff, 0, 0x40, 30, 3, 0, ""},
        {{"all", "-w", "-local", "/mnt/usb"}, 0x7ff, 0, 0xe3, 30, 3, 1, ""},
        {{"all", "-wait", "-reboot"}, 0x7ff, 0, 0xe3, 30, 0, 1, ""},
        {{"all", "-r", "-w"}, 0x7ff, 0, 0xe3, 30, 0, 0, ""},
        {{"-mycloud", "https://h/p", "all"}, 0x7ff, 0, 0xe3, 30, 5, 1, ""},
        {{"-tftp", "1.1.1.1", "-ftp", "2.2.2.2", "all"}, 0x7ff, 0, 0xe3, 30, 1, 1, ""},
        {{"-tftp", "1.1.1.1", "all", "-w", "-web"}, 0x7ff, -1, 0xe3, 30, 0, 0, "-web "},
        {{"all", "-web", "ALL", "-TFTP"}, 0x7ff, -1, 0xe3, 30, 0, 1, "-web ALL -TFTP "},
        {{"-fix", "2"}, 0x7ff, -1, 0x40, 30, 0, 1, "2 "},
        {{"uImage", "-loop", "--", "x"}, 0x7ff, -1, 0x1, 30, 0, 1, "-- x "},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& w : c.words) {
            line += w + " ";
        }
        std::vector<std::string> all = {"update"};
        all.insert(all.end(), c.words.begin(), c.words.end());
        std::vector<char*> argv;
        for (std::string& w : all) {
            argv.push_back(&w[0]);
        }
        argv.push_back(nullptr);
        UPDATE_PARAM_S param{};
        char buf[UPDATE_PARA_LEN] = {};
        RunContextScope context;
        context.SetSupportMask(c.mask);
        int result = UPDATE_ParseParam(static_cast<int>(all.size()), argv.data(), &param, buf);
        EXPECT_EQ(c.result, result) << line;
        EXPECT_EQ(c.updateType, param.UpdateType) << line;
        EXPECT_EQ(c.infoType, param.InfoType) << line;
        EXPECT_EQ(c.transType, param.TransType) << line;
        EXPECT_EQ(c.reboot, param.RebootFlag) << line;
        EXPECT_STREQ(c.collected, buf) << line;
    }
}

TEST(ParseParam, FlagsAndValues) {
    // Thirteen words and argument 0 make 14, the highest count that -ftp accepts; one more word
    // here would be refused before the scan.
    Parsed p = Parse(0x7ff, {"-ftp", "10.1.2.3", "config", "-u", "op", "-p", "secret", "-f", "-c", "-d", "-P",
                             "fw/v2", "-w"});
    EXPECT_EQ(0, p.result);
    EXPECT_EQ(UPDATE_TRANS_FTP, p.param.TransType);
    // config is 0x08, and the updater bit 0x40 makes it 0x48.
    EXPECT_EQ(0x48, p.param.UpdateType);
    EXPECT_STREQ("op", p.param.UserName);
    EXPECT_STREQ("secret", p.param.Password);
    EXPECT_EQ(1, p.param.ForceFlag);
    EXPECT_EQ(1, p.param.CheckFlag);
    EXPECT_EQ(1, p.param.DebugFlag);
    EXPECT_EQ(1, p.param.PathFlag);
    EXPECT_STREQ("fw/v2", p.param.LocalPath);
    EXPECT_EQ(0, p.param.RebootFlag);

    // The long spellings must fill the same fields as -u, -p, -P, -f, -c and -d above. With "all"
    // in front, the narrow count limits of the transfer options do not apply.
    Parsed q = Parse(
        0x7ff, {"all", "-username", "u2", "-password", "p2", "-path", "d", "-force", "-check", "-debug"});
    EXPECT_EQ(0, q.result);
    EXPECT_STREQ("u2", q.param.UserName);
    EXPECT_STREQ("p2", q.param.Password);
    EXPECT_STREQ("d", q.param.LocalPath);
    EXPECT_EQ(1, q.param.ForceFlag);
    EXPECT_EQ(1, q.param.CheckFlag);
    EXPECT_EQ(1, q.param.DebugFlag);

    // A value is taken as it is, even when it looks like an option.
    Parsed r = Parse(0x7ff, {"-tftp", "-wait", "all"});
    EXPECT_EQ(0, r.result);
    EXPECT_STREQ("-wait", r.param.RemoteAddr);
    // Had "-wait" been read as an option as well, this flag would be 0.
    EXPECT_EQ(1, r.param.RebootFlag);

    Parsed fix = Parse(0x7ff, {"-fix", "1"});
    EXPECT_EQ(0, fix.result);
    EXPECT_EQ(1, fix.param.FixFlag);
    EXPECT_EQ(1, fix.param.FixValue);
    // The value 0 equals the default of FixValue, so only FixFlag tells "-fix 0" from a line
    // without -fix.
    Parsed fix0 = Parse(0x7ff, {"-fix", "0"});
    EXPECT_EQ(1, fix0.param.FixFlag);
    EXPECT_EQ(0, fix0.param.FixValue);
    EXPECT_EQ(0, UPDATE_FixHook(1));
}

TEST(ParseParam, ValuesThatFillTheirFieldsAreKept) {
    // These are the longest values accepted: 31, 511 and 255 characters, each with a null behind
    // it. -u stands first because the line has 12 arguments, more than the 10 allowed when -tftp
    // or -mycloud leads.
    Parsed p = Parse(0x7ff, {"-u", Repeat('u', 31), "-p", Repeat('p', 31), "-tftp", Repeat('1', 31), "-path",
                             Repeat('d', 511), "-mycloud", Repeat('h', 255), "all"});
    EXPECT_EQ(0, p.result);
    EXPECT_EQ(Repeat('u', 31), p.param.UserName);
    EXPECT_EQ(Repeat('p', 31), p.param.Password);
    EXPECT_EQ(Repeat('1', 31), p.param.RemoteAddr);
    EXPECT_EQ(Repeat('d', 511), p.param.LocalPath);
    EXPECT_EQ(Repeat('h', 255), p.param.CloudUrl);
}

// A value one character longer than its field is refused, never cut into another name.
TEST(ParseParam, ValueLongerThanItsFieldIsRefused) {
    struct Case {
        const char* option;
        size_t fieldChars;
    } cases[] = {
        {"-tftp", 31},     {"-ftp", 31},      {"-local", 511}, {"-path", 511},    {"-P", 511},
        {"-mycloud", 255}, {"-username", 31}, {"-u", 31},      {"-password", 31}, {"-p", 31},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        // "all" in front keeps the count check out of play, and "-w" behind the value shows that
        // the refusal is due to its length and not to an option standing last.
        Parsed p = Parse(0x7ff, {"all", c.option, Repeat('v', c.fieldChars + 1), "-w"});
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(UPDATE_PARSE_INVALID, p.result) << c.option;
        // The whole output is compared, so the message must appear once and nothing else may be
        // printed.
        EXPECT_EQ("Value of option " + std::string(c.option) + " is too long (at most " +
                      std::to_string(c.fieldChars) + " characters)\n",
                  out);
        // The long value must not be treated as an unknown word and collected either.
        EXPECT_STREQ("", p.words) << c.option;
    }
    Parsed url = Parse(0x7ff, {"-mycloud", "http://10.0.0.2/" + Repeat('x', 300), "all"});
    EXPECT_EQ(UPDATE_PARSE_INVALID, url.result);
    // The address has 316 characters, above the limit of 255. The field stays empty instead of
    // holding the first 255, which would name a different place.
    EXPECT_STREQ("", url.param.CloudUrl);
}

TEST(ParseParam, ValueOptionStandingLastIsRefused) {
    for (const char* option :
         {"-tftp", "-ftp", "-local", "-mycloud", "-path", "-P", "-username", "-u", "-password", "-p"}) {
        // Here the entry after the option is the closing null of argv, so there is no value to
        // take. The parser has to look at the count before it reads on.
        Parsed p = Parse(0x7ff, {"all", "-w", option});
        EXPECT_EQ(UPDATE_PARSE_INVALID, p.result) << option;
        EXPECT_STREQ("", p.words) << option;
    }
    // With the value present the same options are fine.
    EXPECT_EQ(0, Parse(0x7ff, {"all", "-p", "x"}).result);
}

TEST(ParseParam, UnknownWordsThatCannotBePassedOnAreRefused) {
    // Collected words are separated by spaces only. "a b" would come out as two words and an empty
    // one would vanish, so such words are refused instead of collected.
    EXPECT_EQ(UPDATE_PARSE_INVALID, Parse(0x7ff, {"all", "a b"}).result);
    EXPECT_EQ(UPDATE_PARSE_INVALID, Parse(0x7ff, {"all", "a\tb"}).result);
    EXPECT_EQ(UPDATE_PARSE_INVALID, Parse(0x7ff, {"all", ""}).result);

    // Words that fill the buffer up to its last usable byte are kept; one more byte is refused.
    std::string w100 = Repeat('w', 99);   // 100 bytes with its space
    std::string w110 = Repeat('x', 110);  // 511 - 4 * 100 - 1
    // Four times 99 + 1 bytes and once 110 + 1 make 511, which leaves exactly one byte for the
    // null.
    Parsed full = Parse(0x7ff, {"all", w100, w100, w100, w100, w110});
    EXPECT_EQ(-1, full.result);
    EXPECT_EQ(511u, strlen(full.words));
    EXPECT_EQ(w100 + " " + w100 + " " + w100 + " " + w100 + " " + w110 + " ", full.words);
    // One more character makes 512 bytes with the last space, and no room is left for the null.
    Parsed over = Parse(0x7ff, {"all", w100, w100, w100, w100, w110 + "y"});
    EXPECT_EQ(UPDATE_PARSE_INVALID, over.result);
    // Only the bound is checked here: the text must still end inside the buffer, whatever part of
    // the earlier words it holds.
    EXPECT_LT(strlen(over.words), static_cast<size_t>(UPDATE_PARA_LEN));
    // A single word larger than the whole buffer leaves it empty; no shortened piece of it is
    // stored.
    Parsed huge = Parse(0x7ff, {"all", Repeat('z', 5000)});
    EXPECT_EQ(UPDATE_PARSE_INVALID, huge.result);
    EXPECT_STREQ("", huge.words);
}

}  // namespace
