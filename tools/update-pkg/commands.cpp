// The commands of update-pkg: create, info, verify, extract and help, with one option reader and one
// exit-status rule.
#include "commands.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "builder.h"
#include "checks.h"
#include "components.h"
#include "package/package.h"
#include "package/package_io.h"
#include "package/sign/signature.h"
#include "recipe.h"
#include "signer.h"

#ifndef UPDATE_PKG_VERSION
#error "UPDATE_PKG_VERSION must be set by the build"
#endif

namespace {

// PKG_Main looks the first word up in kCommands and runs that entry's function with the remaining
// words. The command functions pass these through ReadArgs, which checks them against a list of
// accepted options and returns long option names with their values; only help reads its words
// itself. Component names and default flash offsets depend on the layout, so the layout has to be
// settled before a WHO is resolved. Findings from PKG_CheckForDevice decide the exit status of
// info and verify, and stop create unless --unchecked is given. Messages go to standard error,
// leaving standard output for reports, images and packages.
const char* const kStdout = "-";

// Only prints; the caller still has to return the exit status. PKG_Main does not turn a printed
// error into a failure by itself.
void Error(const std::string& strText) {
    fprintf(stderr, "update-pkg: error: %s\n", strText.c_str());
}

// Goes to standard error like Error, because standard output may be carrying the image or package
// itself when OUT is "-".
void Warning(const std::string& strText) {
    fprintf(stderr, "update-pkg: warning: %s\n", strText.c_str());
}

// --- numbers and names ---------------------------------------------------------------------------------

// Decimal digits, or "0x" and hexadecimal digits: no sign, no blanks, no octal.
bool ParseNumber(const std::string& str, uint64_t* pullValue) {
    // The size test makes a bare "0x" decimal, and it then fails on the letter x. A leading zero
    // alone has no meaning: "010" is ten.
    bool bHex = str.size() > 2 && str[0] == '0' && (str[1] == 'x' || str[1] == 'X');
    const char* pszDigits = bHex ? "0123456789abcdefABCDEF" : "0123456789";
    std::string strDigits = bHex ? str.substr(2) : str;
    // Every character is checked here, so the loop below can turn characters into digits without
    // testing them again. An empty string is no number either.
    if (strDigits.empty() || strDigits.find_first_not_of(pszDigits) != std::string::npos) {
        return false;
    }
    uint64_t ull = 0;
    for (char c : strDigits) {
        // Digits sort below letters in ASCII, so one comparison tells them apart. Setting bit 0x20
        // folds upper case to lower: "C" (0x43) becomes "c" (0x63), which gives 12.
        unsigned uDigit =
            c <= '9' ? static_cast<unsigned>(c - '0') : static_cast<unsigned>((c | 0x20) - 'a' + 10);
        // Tests for overflow before multiplying, as a wrapped value could land inside a permitted
        // range. For 18446744073709551616 the loop holds 1844674407370955161 when the last digit 6
        // arrives; the limit is then 1844674407370955160, so the value is pinned to UINT64_MAX.
        // With a last digit of 5 the limit is one higher and the number is taken exactly.
        if (ull > (UINT64_MAX - uDigit) / (bHex ? 16 : 10)) {
            ull = UINT64_MAX;  // far beyond every range below
            break;
        }
        ull = ull * (bHex ? 16 : 10) + uDigit;
    }
    *pullValue = ull;
    // An overflowing number still counts as well formed, so the user is told about the range and
    // not about the spelling.
    return true;
}

// A number of the command line within [ullMin, ullMax]; false after a message naming strWhat.
bool NumberArg(const std::string& strWhat, const std::string& str, uint64_t ullMin, uint64_t ullMax,
               uint32_t* pulValue) {
    // Parsed and compared in 64 bits, then narrowed. ullMax must therefore not exceed UINT32_MAX,
    // or the cast below would cut off high bits. On failure *pulValue keeps its old value, which
    // lets a default stand in it beforehand.
    uint64_t ull = 0;
    if (!ParseNumber(str, &ull)) {
        Error(strWhat + " needs a decimal or 0x-hexadecimal number, got \"" + str + "\"");
        return false;
    }
    // Both ends are inclusive, so callers pass the last valid value and not a count:
    // FLASH_LAYOUT_COUNT - 1, for example.
    if (ull < ullMin || ull > ullMax) {
        Error(strWhat + " " + str + " is outside " + std::to_string(ullMin) + " to " +
              std::to_string(ullMax));
        return false;
    }
    *pulValue = static_cast<uint32_t>(ull);
    return true;
}

// Gives each name a leading blank, as in " name(3)", so the result can follow a colon directly and
// is simply empty for a layout without components.
std::string ComponentList(uint32_t ulLayout) {
    std::string str;
    for (const PKG_COMPONENT_S& stComp : PKG_Components(ulLayout)) {
        str += " " + stComp.strName + "(" + std::to_string(stComp.ulIndex) + ")";
    }
    return str;
}

// A table index or a component name of the layout into an index; false after a message.
bool ResolveWho(const std::string& strWho, uint32_t ulLayout, uint32_t* pulIndex) {
    // A first digit commits the word to being an index: "3abc" is reported as a bad number and
    // never looked up as a name. A component whose name began with a digit could not be reached by
    // that name.
    if (!strWho.empty() && strWho[0] >= '0' && strWho[0] <= '9') {
        return NumberArg("table index", strWho, 0, UPDATE_PKG_TABLE_MIN_ENTRIES - 1, pulIndex);
    }
    // The same name can be valid in one layout and unknown in another, so ulLayout must already be
    // the one the user chose, not a default that a later option replaces.
    const PKG_COMPONENT_S* pstComp = PKG_FindComponent(strWho, ulLayout);
    if (pstComp == nullptr) {
        Error("\"" + strWho + "\" is neither a table index nor a component of layout " +
              std::to_string(ulLayout) + "; components:" + ComponentList(ulLayout));
        return false;
    }
    *pulIndex = pstComp->ulIndex;
    return true;
}

// Cuts at the first "=", so WHO cannot contain one but VALUE can: "3=a=b.bin" gives "3" and
// "a=b.bin". VALUE may also be empty. Neither output is touched on failure.
bool SplitPair(const std::string& strArg, const std::string& strOption, std::string* pstrWho,
               std::string* pstrValue) {
    size_t pos = strArg.find('=');
    // Position 0 means an empty WHO, which is refused here so that the message names the option at
    // fault.
    if (pos == std::string::npos || pos == 0) {
        Error(strOption + " needs WHO=VALUE, got \"" + strArg + "\"");
        return false;
    }
    *pstrWho = strArg.substr(0, pos);
    *pstrValue = strArg.substr(pos + 1);
    return true;
}

// --- help ------------------------------------------------------------------------------------------------

struct Command {
    // Matched exactly by FindCommand. The command functions also look themselves up by this name,
    // so renaming an entry means changing the literal in its function too.
    const char* pszName;
    // Receives the words after the command name and returns the exit status of the process. A -1
    // from ReadArgs must be turned into PKG_EXIT_OK before it gets here.
    int (*pfnRun)(const std::vector<std::string>&);
    const char* pszSummary;
    const char* pszHelp;
    // Only adds kTargetHelp to the help text; which options are really accepted is decided by the
    // OptSpec list the command hands to ReadArgs. It is false for extract, which takes --layout
    // but not --rootfs and describes it in its own text.
    bool bTargetOptions;  // takes --layout and --rootfs
};

// The range, the default and the type names are plain text here. The values in force come from
// FLASH_LAYOUT_COUNT, the initial values of PKG_TARGET_S and PKG_RootfsNames, so a change there
// has to be carried over by hand.
const char* const kTargetHelp =
    "  --layout N                 partition layout of the device, 0 to 8 (default 7, the layout of the\n"
    "                             updater)\n"
    "  --rootfs TYPE              root file system of the device: yaffs2 (default), jffs2, squashfs or ubi\n";

// Printed at the end of the general help and of each command's help, so it is a promise for all
// commands: a bad command line must be found before any output file is created.
const char* const kExitHelp =
    "Exit status: 0 success; 1 the package has errors, or a file cannot be read or written;\n"
    "2 the command line is wrong (nothing was written).\n";

// Declared ahead because the functions and the table refer to each other: kCommands holds the
// addresses of the Cmd functions, while the help printers and the commands read kCommands.
void PrintGeneralHelp(FILE* out);
void PrintCommandHelp(const Command& stCmd, FILE* out);

int CmdCreate(const std::vector<std::string>& vecArgs);
int CmdInfo(const std::vector<std::string>& vecArgs);
int CmdVerify(const std::vector<std::string>& vecArgs);
int CmdExtract(const std::vector<std::string>& vecArgs);
int CmdHelp(const std::vector<std::string>& vecArgs);
int CmdKeygen(const std::vector<std::string>& vecArgs);
int CmdSign(const std::vector<std::string>& vecArgs);

// The order here is the order in the general help. A new command needs an entry, a declaration
// above and a function; dispatch, help and the spelling hint all pick it up from this table.
const Command kCommands[] = {
    {"create", CmdCreate, "build a package from images given by options or a recipe file",
     "usage: update-pkg create -o OUT [--recipe FILE] [OPTION]...\n"
     "Builds a package: the images follow the 4096-byte header in table order and the CRC of the data\n"
     "region goes into the head. The package is first checked for the device as \"verify\" does; with\n"
     "an error nothing is written. The same inputs always give the same bytes.\n"
     "\n"
     "  -o, --output OUT           the package to write (\"-\": standard output)\n"
     "  --recipe FILE              read options from FILE, one \"KEY VALUE\" a line, KEY being an option\n"
     "                             below without \"--\"; relative image files are taken from FILE's folder\n"
     "  --inner-version TEXT       head field 1, logged by the device (e.g. R1002P04L01.0200)\n"
     "  --public-version TEXT      head field 3, must be newer than the device's (e.g. R1002P04L01)\n"
     "  --note TEXT                head field 2, not interpreted\n"
     "  --board TYPE               a board type that accepts the package, as the device's\n"
     "                             /proc/board_type reads (e.g. N7X16); repeat for more\n"
     "  --count N                  entries of the table, 1 to 14 (default 14)\n"
     "  --image WHO=FILE           FILE is the image of WHO\n"
     "  --name WHO=NAME            the entry's name, shown in the device's log (default: FILE's base name)\n"
     "  --flash-offset WHO=OFFSET  the entry's place on the chip (default: its partition's start)\n"
     "  --unchecked                write the package even when the device would refuse it (the errors\n"
     "                             are shown as warnings): for testing an updater's own refusals\n"
     "  --sign-key NAME.key        sign the package with this private key (as \"sign\")\n",
     true},
    {"info", CmdInfo, "show a package's head, board types, table, CRC and findings",
     "usage: update-pkg info [--json] [--layout N] [--rootfs TYPE] PACKAGE\n"
     "Shows the head fields, the board types, the table with the component of each entry, the CRC, and\n"
     "what the device of the layout would meet (as \"verify\").\n"
     "\n"
     "  --json                     one JSON object instead of the table\n",
     true},
    {"verify", CmdVerify, "check a package for the device; exit 0 only without errors",
     "usage: update-pkg verify [--layout N] [--rootfs TYPE] PACKAGE\n"
     "       update-pkg verify --key NAME.pub [--layout N] [--rootfs TYPE] PACKAGE\n"
     "Checks the package as the device would meet it: head, board list, table, CRC, every image against\n"
     "its partition and the page form the flash writer needs, overlaps and gaps between entries.\n"
     "Prints \"PACKAGE: OK (crc N)\" when there is no error; errors and warnings go to standard error,\n"
     "one line each.\n"
     "\n"
     "  --key NAME.pub             the package must also be signed by this public key, and every\n"
     "                             sub-image must match its signed SHA-256\n",
     true},
    {"keygen", CmdKeygen, "make a signing key pair",
     "usage: update-pkg keygen -o NAME\n"
     "Writes a new EC P-256 key pair as PEM: NAME.key (private, mode 0600) and NAME.pub, the file a\n"
     "board keeps among its trusted keys.\n"
     "\n"
     "  -o, --output NAME          the two files' name without .key and .pub\n",
     false},
    {"sign", CmdSign, "sign a package in place",
     "usage: update-pkg sign PACKAGE --key NAME.key\n"
     "Adds the signature trailer (or replaces the one there) at the end of the package: a manifest of\n"
     "the head's versions, the board list and every sub-image's place and SHA-256, signed with the key.\n"
     "The CRC in the head is computed anew, so updaters that do not check signatures take the package\n"
     "as before.\n"
     "\n"
     "  --key NAME.key             the private key (PEM)\n",
     false},
    {"extract", CmdExtract, "write one image of a package to a file or standard output",
     "usage: update-pkg extract [--layout N] PACKAGE WHO -o OUT\n"
     "Writes the image of entry WHO (a table index or a component of the layout) to OUT (\"-\":\n"
     "standard output), byte for byte as the device reads it. A CRC mismatch of the package is a\n"
     "warning.\n"
     "\n"
     "  -o, --output OUT           the file to write\n"
     "  --layout N                 partition layout whose component names WHO may be (default 7)\n",
     false},
    {"help", CmdHelp, "show the help of a command",
     "usage: update-pkg help [COMMAND]\n"
     "Shows the help of COMMAND, or the list of commands.\n",
     false},
};

// Gives null for an unknown name, which callers must test when the name comes from the user. The
// command functions dereference the result at once, relying on their own literal name being in the
// table.
const Command* FindCommand(const std::string& strName) {
    for (const Command& stCmd : kCommands) {
        if (strName == stCmd.pszName) {
            return &stCmd;
        }
    }
    return nullptr;
}

void PrintGeneralHelp(FILE* out) {
    fprintf(out,
            "usage: update-pkg [--version] [--help] COMMAND [ARG]...\n"
            "Builds, checks and unpacks firmware packages (Program.bin) of the updater.\n\n"
            "commands:\n");
    for (const Command& stCmd : kCommands) {
        // The name column is nine characters wide; a longer command name would push its summary
        // out of line.
        fprintf(out, "  %-9s %s\n", stCmd.pszName, stCmd.pszSummary);
    }
    fprintf(out,
            "\n\"update-pkg help COMMAND\" or \"update-pkg COMMAND --help\" shows a command's options;\n"
            "update-pkg(1) has the whole manual.\n%s",
            kExitHelp);
}

// Puts the text together from the command's own part, the shared target options if it takes them,
// the note on WHO for create, and the exit status. The stream is the caller's choice.
void PrintCommandHelp(const Command& stCmd, FILE* out) {
    fputs(stCmd.pszHelp, out);
    if (stCmd.bTargetOptions) {
        fputs(kTargetHelp, out);
    }
    if (strcmp(stCmd.pszName, "create") == 0) {
        // The components are listed for the default layout, even when --layout stood on the same
        // command line, because ReadArgs prints the help before any option value is interpreted.
        fprintf(out,
                "WHO is a table index (0 to 15) or a component of the layout:%s\n"
                "On a yaffs2 system the program and activex images carry each page's out-of-band bytes\n"
                "(2048 + 64 bytes a page). Numbers are decimal or 0x-hexadecimal.\n",
                ComponentList(FLASH_LAYOUT_IN_FORCE).c_str());
    }
    fputs(kExitHelp, out);
}

// --- option reading ------------------------------------------------------------------------------------

struct OptSpec {
    // The name under which the option is reported in Opt, whichever form the user typed, so the
    // commands compare long names only.
    const char* pszLong;   // "--image"
    const char* pszShort;  // "-o", or null
    // True when the option needs a value, which may be attached with "=" or be the next word.
    // False makes an attached value an error.
    bool bValue;
};

struct Opt {
    // With repeats kept and the order of the command line preserved, each command decides whether
    // the last value wins or, as with --board, the values add up.
    std::string strName;  // the long name
    std::string strValue;
};

// Reads options (given as "--name VALUE", "--name=VALUE" or the short form) and positional words; "--"
// ends the options and "-" alone is a word. -1 after printing the help (-h, --help), 0, or
// PKG_EXIT_USAGE after a message.
int ReadArgs(const Command& stCmd, const std::vector<std::string>& vecArgs,
             const std::vector<OptSpec>& vecSpecs, std::vector<Opt>* pvecOpts,
             std::vector<std::string>* pvecWords) {
    bool bOptions = true;
    for (size_t i = 0; i < vecArgs.size(); i++) {
        const std::string& strArg = vecArgs[i];
        // Options and words may be mixed in any order until "--" appears. The size test makes both
        // "-" and an empty argument words, and it guards the look at the first character.
        if (!bOptions || strArg.size() < 2 || strArg[0] != '-') {
            pvecWords->push_back(strArg);
            continue;
        }
        if (strArg == "--") {
            bOptions = false;
            continue;
        }
        // Takes effect when the scan reaches it: a wrong option further left is reported first,
        // while anything to its right is never looked at.
        if (strArg == "-h" || strArg == "--help") {
            PrintCommandHelp(stCmd, stdout);
            return -1;
        }
        std::string strName = strArg, strValue;
        bool bInline = false;
        size_t ulEq = strArg.find('=');
        // Only long options are split at "=". "-o=file" stays whole and is reported as an unknown
        // option.
        if (strArg.compare(0, 2, "--") == 0 && ulEq != std::string::npos) {
            strName = strArg.substr(0, ulEq);
            strValue = strArg.substr(ulEq + 1);
            // Remembered separately because the value may be empty: "--note=" sets an empty note,
            // and must not take the next argument as its value.
            bInline = true;
        }
        const OptSpec* pstSpec = nullptr;
        for (const OptSpec& stSpec : vecSpecs) {
            // The search runs on after a match, so a list must not contain the same name twice;
            // otherwise the later entry would win.
            if (strName == stSpec.pszLong || (stSpec.pszShort != nullptr && strName == stSpec.pszShort)) {
                pstSpec = &stSpec;
            }
        }
        if (pstSpec == nullptr) {
            Error("unknown option \"" + strName + "\" for " + stCmd.pszName + "; see \"update-pkg " +
                  stCmd.pszName + " --help\"");
            return PKG_EXIT_USAGE;
        }
        if (pstSpec->bValue && !bInline) {
            if (i + 1 >= vecArgs.size()) {
                Error(std::string(pstSpec->pszLong) + " needs a value");
                return PKG_EXIT_USAGE;
            }
            // The next word is taken whatever it looks like, so "--note --help" sets the note to
            // "--help". Advancing i here keeps the loop from reading the value a second time as an
            // option or word.
            strValue = vecArgs[++i];
        } else if (!pstSpec->bValue && bInline) {
            Error(std::string(pstSpec->pszLong) + " takes no value");
            return PKG_EXIT_USAGE;
        }
        // Appended, not replaced: ExpandRecipes relies on this to add a recipe's options to those
        // already collected. After an error the two output lists may be partly filled and should
        // be dropped.
        pvecOpts->push_back({pstSpec->pszLong, strValue});
    }
    return 0;
}

// Anything other than --layout is treated as --rootfs, so callers must deal with their other
// options before handing one over. The target changes only when the value is accepted.
bool TargetOption(const Opt& stOpt, PKG_TARGET_S* pstTarget) {
    if (stOpt.strName == "--layout") {
        return NumberArg("--layout", stOpt.strValue, 0, FLASH_LAYOUT_COUNT - 1, &pstTarget->ulLayout);
    }
    for (const std::string& strName : PKG_RootfsNames()) {
        if (stOpt.strValue == strName) {
            pstTarget->strRootfs = strName;
            return true;
        }
    }
    Error("--rootfs needs yaffs2, jffs2, squashfs or ubi, got \"" + stOpt.strValue + "\"");
    return false;
}

// --- output --------------------------------------------------------------------------------------------

// Copies ulLength bytes from ullOffset of fdIn to fdOut; 0 or -1.
int CopyRange(int fdIn, uint64_t ullOffset, uint64_t ullLength, int fdOut) {
    // Copies in pieces of at most UPDATE_COPY_CHUNK bytes, so memory use does not grow with the
    // image. The seek moves the file position of fdIn, and bytes already written to fdOut stay
    // there if a later step fails.
    PKG_Buffer buf(UPDATE_COPY_CHUNK);
    if (!buf.Valid() || lseek(fdIn, static_cast<off_t>(ullOffset), SEEK_SET) < 0) {
        return -1;
    }
    while (ullLength > 0) {
        // The comparison is made in 64 bits before the cast, so the last piece is cut to what
        // remains and nothing beyond the range is read.
        size_t ulWant = ullLength < UPDATE_COPY_CHUNK ? static_cast<size_t>(ullLength) : UPDATE_COPY_CHUNK;
        ssize_t lRead = UPDATE_ReadSome(fdIn, buf.Data(), ulWant);
        if (lRead <= 0) {
            return lRead == 0 ? 0 : -1;  // the end of the file before ullLength bytes, as the device reads it
        }
        if (UPDATE_WriteFull(fdOut, buf.Data(), static_cast<size_t>(lRead)) != 0) {
            return -1;
        }
        // A read may return fewer bytes than asked for, so the count goes down by what really came
        // and the loop asks again for the rest.
        ullLength -= static_cast<uint64_t>(lRead);
    }
    return 0;
}

// Returns true when the output was refused, with the message already printed. It is asked before a
// package is read or built, so the refusal counts as a wrong command line.
bool RefuseTerminal(const char* pszWhat) {
    if (isatty(STDOUT_FILENO)) {
        Error(std::string("refusing to write ") + pszWhat + " to a terminal; redirect standard output");
        return true;
    }
    return false;
}

// A temporary folder removed with everything in it when it goes out of scope.
class TempDir {
  public:
    TempDir() {
        const char* pszTmp = getenv("TMPDIR");
        // An empty TMPDIR is treated like an unset one; otherwise the folder would be created in
        // the root directory.
        std::string strTemplate =
            std::string(pszTmp != nullptr && *pszTmp != '\0' ? pszTmp : "/tmp") + "/update-pkg.XXXXXX";
        // mkdtemp replaces the six X characters in place, so it needs a writable buffer ending in
        // a null byte, not the string's constant data.
        std::vector<char> vec(strTemplate.begin(), strTemplate.end());
        vec.push_back('\0');
        // On failure the path stays empty. The constructor reports nothing itself, so the user of
        // the class has to test Path() before building a file name from it.
        if (mkdtemp(vec.data()) != nullptr) {
            m_strPath = vec.data();
        }
    }
    ~TempDir() {
        if (!m_strPath.empty()) {
            // rmdir removes only an empty folder, so the file has to go first. The name is fixed
            // to the one CmdCreate uses; a file with another name put in the folder needs its own
            // unlink here.
            unlink((m_strPath + "/Program.bin").c_str());
            rmdir(m_strPath.c_str());
        }
    }
    // A copy would hold the same path, and whichever object died first would remove the folder
    // while the other still used it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return m_strPath; }

  private:
    std::string m_strPath;
};

// --- info and verify -------------------------------------------------------------------------------------

std::string JsonText(const std::string& str) {
    // Quotes arbitrary bytes so that the output is plain ASCII and valid JSON whatever the header
    // fields hold. The loop variable is unsigned so that bytes from 0x80 up compare and print as
    // 128 to 255 and not as negative numbers.
    std::string out = "\"";
    for (unsigned char c : str) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            snprintf(buf, sizeof(buf), "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string JsonList(const std::vector<std::string>& vec) {
    std::string out = "[";
    for (size_t i = 0; i < vec.size(); i++) {
        // The separator goes before every element but the first, so an empty list prints as [] and
        // there is no trailing comma, which JSON forbids.
        out += (i ? ", " : "") + JsonText(vec[i]);
    }
    return out + "]";
}

// Text as a person reads it: control characters and bytes beyond ASCII shown as \xNN.
std::string Printable(const std::string& str) {
    std::string out;
    for (unsigned char c : str) {
        // The backslash is escaped as well, so a \x in the output always stands for an escaped
        // byte. A line feed shows as \x0a and an escape character as \x1b, so text from a package
        // cannot break the one-line messages or steer the terminal.
        if (c < 0x20 || c >= 0x7f || c == '\\') {
            char buf[8];
            snprintf(buf, sizeof(buf), "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Copies the first ulCount names out of the fixed array into the form that PKG_CheckForDevice and
// JsonList take. The result does not depend on stInfo staying alive.
std::vector<std::string> Boards(const PKG_INFO_S& stInfo) {
    std::vector<std::string> vec;
    for (uint32_t i = 0; i < stInfo.stCompat.ulCount; i++) {
        vec.push_back(stInfo.stCompat.aszBoard[i]);
    }
    return vec;
}

// The package's signature as a person reads it: "none", or the signing key's id.
std::string SignatureText(const std::string& strFile) {
    // Opens the file by name once more, apart from the reading done in Inspect. No public key is
    // at hand here, so the text only tells what the trailer states; checking it against a key is
    // what verify --key does.
    UPDATE_Fd fd(open(strFile.c_str(), O_RDONLY | O_CLOEXEC));
    PKG_TRAILER_S stTrailer;
    std::string strError;
    if (!fd.Valid() || PKG_ReadTrailer(fd.Get(), &stTrailer, &strError) != 0) {
        return "damaged: " + strError;
    }
    if (!stTrailer.bPresent) {
        return "none";
    }
    return "ECDSA P-256, key id " + PKG_KeyIdText(stTrailer.stHead.aucKeyId) + ", " +
           std::to_string(stTrailer.vecEntries.size()) + " sub-image(s) signed";
}

// Reads the package and adds what the device of the target would meet. Exit status of a failed read, or 0.
int Inspect(const std::string& strFile, const PKG_TARGET_S& stTarget, PKG_INFO_S* pstInfo) {
    std::string strError;
    // Nonzero means there is nothing to report on. Findings about a package that could be read
    // arrive in pstInfo instead, and the device check below appends to the same two lists.
    if (PKG_Inspect(strFile.c_str(), pstInfo, &strError) != 0) {
        Error(strError);
        return PKG_EXIT_FAIL;
    }
    // A signature trailer is the end of the package's own bytes.
    uint64_t ullEnd = pstInfo->ullFileSize;
    UPDATE_Fd fd(open(strFile.c_str(), O_RDONLY | O_CLOEXEC));
    PKG_TRAILER_S stTrailer;
    if (fd.Valid() && PKG_ReadTrailer(fd.Get(), &stTrailer, &strError) == 0) {
        // ullStart is used whenever the read succeeds, without looking at bPresent, so it has to
        // mark the end of the package's bytes in an unsigned file as well. With the full size
        // instead, the bytes of a trailer would be counted as part of the package.
        ullEnd = stTrailer.ullStart;
    } else if (fd.Valid()) {
        // A trailer that cannot be read is only a warning at this point, and the whole file size
        // then stands as the end for the check that follows.
        pstInfo->vecWarnings.push_back(strError);
    }
    PKG_CheckForDevice(pstInfo->vecTable, ullEnd, Boards(*pstInfo), stTarget, &pstInfo->vecProblems,
                       &pstInfo->vecWarnings);
    return PKG_EXIT_OK;
}

// Strings go through JsonText, even the file name, since one raw quote would spoil the whole
// object. Numbers are printed in decimal, flash offsets included, as JSON has no hexadecimal form.
void PrintJson(const std::string& strFile, const PKG_INFO_S& stInfo, const PKG_TARGET_S& stTarget) {
    printf("{\n");
    printf("  \"file\": %s,\n", JsonText(strFile).c_str());
    printf("  \"size\": %" PRIu64 ",\n", stInfo.ullFileSize);
    printf("  \"layout\": %u,\n", stTarget.ulLayout);
    printf("  \"rootfs\": %s,\n", JsonText(stTarget.strRootfs).c_str());
    printf("  \"head\": %s,\n", JsonText(stInfo.strHeadText).c_str());
    printf("  \"inner_version\": %s,\n", JsonText(stInfo.stHead.szInnerVersion).c_str());
    printf("  \"note\": %s,\n", JsonText(stInfo.stHead.szNote).c_str());
    printf("  \"public_version\": %s,\n", JsonText(stInfo.stHead.szPubVersion).c_str());
    printf("  \"crc_sum\": %s,\n", JsonText(stInfo.stHead.szCrcSum).c_str());
    printf("  \"expected_crc\": %u,\n", stInfo.stHead.ulCrc);
    if (stInfo.bCrcComputed) {
        printf("  \"actual_crc\": %u,\n", stInfo.ulActualCrc);
    } else {
        // null separates a CRC that could not be computed from one that happens to be 0. crc_ok is
        // false in that case, whatever the value of ulActualCrc.
        printf("  \"actual_crc\": null,\n");
    }
    printf("  \"crc_ok\": %s,\n",
           stInfo.bCrcComputed && stInfo.ulActualCrc == stInfo.stHead.ulCrc ? "true" : "false");
    printf("  \"compatlist\": %s,\n", JsonText(stInfo.strCompatText).c_str());
    printf("  \"boards\": %s,\n", JsonList(Boards(stInfo)).c_str());
    printf("  \"signature\": %s,\n", JsonText(SignatureText(strFile)).c_str());
    printf("  \"count\": %u,\n", stInfo.ulCount);
    printf("  \"entries\": [");
    // The separator cannot depend on i, as absent entries are skipped: if entry 0 is absent, the
    // first object printed has index 1 and must not follow a comma.
    bool bFirst = true;
    for (size_t i = 0; i < stInfo.vecTable.size(); i++) {
        const UPDATE_FILE_STRUCT_S& stEntry = stInfo.vecTable[i];
        // Length 0 marks an absent entry. The index printed for the others is still their place in
        // the table, so the numbers may have gaps.
        if (stEntry.FileLength == 0) {
            continue;
        }
        std::string strComps = PKG_ComponentsOfIndex(static_cast<uint32_t>(i), stTarget.ulLayout);
        printf(
            "%s\n    {\"index\": %zu, \"name\": %s, \"length\": %u, \"offset\": %u, \"flash_offset\": %u, "
            "\"component\": %s}",
            bFirst ? "" : ",", i, JsonText(stEntry.FileName).c_str(), stEntry.FileLength, stEntry.FileOffset,
            stEntry.FlashOffset, strComps.empty() ? "null" : JsonText(strComps).c_str());
        bFirst = false;
    }
    // Without entries the bracket closes on the same line and gives [].
    printf("%s],\n", bFirst ? "" : "\n  ");
    printf("  \"problems\": %s,\n", JsonList(stInfo.vecProblems).c_str());
    printf("  \"warnings\": %s,\n", JsonList(stInfo.vecWarnings).c_str());
    // Depends on the problems alone, as the exit status of info does; warnings leave it true.
    printf("  \"ok\": %s\n", stInfo.vecProblems.empty() ? "true" : "false");
    printf("}\n");
}

void PrintText(const std::string& strFile, const PKG_INFO_S& stInfo, const PKG_TARGET_S& stTarget) {
    // Text taken from the package or the command line passes through Printable before it reaches
    // the terminal. The fields are the same ones PrintJson writes, so a new field usually belongs
    // in both.
    printf("package         %s (%" PRIu64 " bytes)\n", Printable(strFile).c_str(), stInfo.ullFileSize);
    printf("checked for     layout %u, %s root file system\n", stTarget.ulLayout, stTarget.strRootfs.c_str());
    printf("head            %s\n", Printable(stInfo.strHeadText).c_str());
    printf("inner version   %s\n", Printable(stInfo.stHead.szInnerVersion).c_str());
    printf("note            %s\n", Printable(stInfo.stHead.szNote).c_str());
    printf("public version  %s\n", Printable(stInfo.stHead.szPubVersion).c_str());
    // A CRC that was not computed is said to be so, since showing ulActualCrc then would look like
    // a mismatch with a real value.
    if (stInfo.bCrcComputed) {
        printf("crc             expected %u (0x%08x), actual %u (0x%08x): %s\n", stInfo.stHead.ulCrc,
               stInfo.stHead.ulCrc, stInfo.ulActualCrc, stInfo.ulActualCrc,
               stInfo.ulActualCrc == stInfo.stHead.ulCrc ? "match" : "MISMATCH");
    } else {
        printf("crc             expected %u (0x%08x), actual not computed\n", stInfo.stHead.ulCrc,
               stInfo.stHead.ulCrc);
    }
    std::string strBoards;
    for (const std::string& strBoard : Boards(stInfo)) {
        strBoards += (strBoards.empty() ? "" : ", ") + Printable(strBoard);
    }
    printf("boards          %s\n", strBoards.c_str());
    printf("signature       %s\n", SignatureText(strFile).c_str());
    printf("entries         %u in the table\n", stInfo.ulCount);
    printf("\n%5s  %-24s %10s %10s %12s  %s\n", "index", "name", "length", "offset", "flash", "component");
    for (size_t i = 0; i < stInfo.vecTable.size(); i++) {
        const UPDATE_FILE_STRUCT_S& stEntry = stInfo.vecTable[i];
        if (stEntry.FileLength == 0) {
            continue;
        }
        std::string strComps = PKG_ComponentsOfIndex(static_cast<uint32_t>(i), stTarget.ulLayout);
        printf("%5zu  %-24s %10u %10u   0x%08x  %s\n", i, Printable(stEntry.FileName).c_str(),
               stEntry.FileLength, stEntry.FileOffset, stEntry.FlashOffset,
               strComps.empty() ? "-" : strComps.c_str());
    }
    printf("\n");
    // Warnings come before errors, so that the reasons for a refusal stand directly above the last
    // line, which gives the verdict.
    for (const std::string& str : stInfo.vecWarnings) {
        printf("warning: %s\n", Printable(str).c_str());
    }
    for (const std::string& str : stInfo.vecProblems) {
        printf("error: %s\n", Printable(str).c_str());
    }
    printf("%s\n", stInfo.vecProblems.empty() ? "package OK" : "package REFUSED");
}

// The base list for info and verify; ReadPackageArgs works on a copy, so what one command adds
// does not show up in another.
const std::vector<OptSpec> kTargetSpecs = {{"--layout", nullptr, true}, {"--rootfs", nullptr, true}};

// The package word of info and verify, and the target; exit status of a bad command line, -1 for help, or 0.
int ReadPackageArgs(const Command& stCmd, const std::vector<std::string>& vecArgs, bool* pbJson,
                    std::string* pstrFile, PKG_TARGET_S* pstTarget, std::string* pstrKey = nullptr) {
    // The optional pointers decide which options exist: verify passes null for pbJson, and --json
    // is then an unknown option. That is why the loop below can write through the pointers without
    // testing them.
    std::vector<OptSpec> vecSpecs = kTargetSpecs;
    if (pbJson != nullptr) {
        vecSpecs.push_back({"--json", nullptr, false});
    }
    if (pstrKey != nullptr) {
        vecSpecs.push_back({"--key", nullptr, true});
    }
    std::vector<Opt> vecOpts;
    std::vector<std::string> vecWords;
    int iRet = ReadArgs(stCmd, vecArgs, vecSpecs, &vecOpts, &vecWords);
    if (iRet != 0) {
        return iRet;
    }
    // Goes through the options in the order given, so for a repeated option the last value stands.
    for (const Opt& stOpt : vecOpts) {
        if (stOpt.strName == "--json") {
            *pbJson = true;
        } else if (stOpt.strName == "--key") {
            *pstrKey = stOpt.strValue;
        } else if (!TargetOption(stOpt, pstTarget)) {
            return PKG_EXIT_USAGE;
        }
    }
    // Checked after the options, so a bad layout or file system type is reported before a missing
    // or surplus package name.
    if (vecWords.size() != 1) {
        Error(std::string(stCmd.pszName) + " needs exactly one PACKAGE; see \"update-pkg " + stCmd.pszName +
              " --help\"");
        return PKG_EXIT_USAGE;
    }
    *pstrFile = vecWords[0];
    return 0;
}

int CmdInfo(const std::vector<std::string>& vecArgs) {
    bool bJson = false;
    std::string strFile;
    PKG_TARGET_S stTarget;
    int iRet = ReadPackageArgs(*FindCommand("info"), vecArgs, &bJson, &strFile, &stTarget);
    if (iRet != 0) {
        // A negative value means the help was shown as asked, which is a success. The other
        // commands translate the result of ReadArgs in the same way.
        return iRet < 0 ? PKG_EXIT_OK : iRet;
    }
    PKG_INFO_S stInfo;
    if ((iRet = Inspect(strFile, stTarget, &stInfo)) != 0) {
        return iRet;
    }
    if (bJson) {
        PrintJson(strFile, stInfo, stTarget);
    } else {
        PrintText(strFile, stInfo, stTarget);
    }
    // The report is printed in full even for a package with errors; only the exit status tells the
    // two cases apart for scripts.
    return stInfo.vecProblems.empty() ? PKG_EXIT_OK : PKG_EXIT_FAIL;
}

int CmdVerify(const std::vector<std::string>& vecArgs) {
    std::string strFile;
    std::string strKey;
    PKG_TARGET_S stTarget;
    // The null switches --json off and the key pointer switches --key on.
    int iRet = ReadPackageArgs(*FindCommand("verify"), vecArgs, nullptr, &strFile, &stTarget, &strKey);
    if (iRet != 0) {
        return iRet < 0 ? PKG_EXIT_OK : iRet;
    }
    PKG_INFO_S stInfo;
    if ((iRet = Inspect(strFile, stTarget, &stInfo)) != 0) {
        return iRet;
    }
    // The findings are printed before the signature is looked at, so a package that is both faulty
    // and badly signed shows all its messages in one run.
    for (const std::string& str : stInfo.vecWarnings) {
        fprintf(stderr, "update-pkg: %s: warning: %s\n", Printable(strFile).c_str(), Printable(str).c_str());
    }
    for (const std::string& str : stInfo.vecProblems) {
        fprintf(stderr, "update-pkg: %s: error: %s\n", Printable(strFile).c_str(), Printable(str).c_str());
    }
    std::string strSigned;
    if (!strKey.empty()) {
        PKG_PUBKEY_S stKey;
        std::string strError;
        if (PKG_LoadPublicKey(strKey.c_str(), &stKey, &strError) != 0) {
            Error(strError);
            return PKG_EXIT_FAIL;
        }
        PKG_VERIFY_S stResult;
        // Two results are needed: a nonzero return, or a return of 0 with bOk false, both count as
        // failure with the reason in strReason. The key list holds the one key from the command
        // line, so a signature by another key is not accepted.
        if (PKG_VerifyPackage(strFile.c_str(), {stKey}, PKG_IMAGES_ALL, false, &stResult) != 0 ||
            !stResult.bOk) {
            fprintf(stderr, "update-pkg: %s: error: signature: %s\n", Printable(strFile).c_str(),
                    Printable(stResult.strReason).c_str());
            return PKG_EXIT_FAIL;
        }
        strSigned = ", signed by key " + stResult.strKeyId;
    }
    // Comes after the signature check, so a good signature does not outweigh findings. The OK
    // line, with the key id if a key was asked for, needs both to pass.
    if (!stInfo.vecProblems.empty()) {
        return PKG_EXIT_FAIL;
    }
    printf("%s: OK (crc %u%s)\n", Printable(strFile).c_str(), stInfo.ulActualCrc, strSigned.c_str());
    return PKG_EXIT_OK;
}

// --- extract -------------------------------------------------------------------------------------------

int CmdExtract(const std::vector<std::string>& vecArgs) {
    const Command& stCmd = *FindCommand("extract");
    std::vector<Opt> vecOpts;
    std::vector<std::string> vecWords;
    int iRet = ReadArgs(stCmd, vecArgs, {{"--output", "-o", true}, {"--layout", nullptr, true}}, &vecOpts,
                        &vecWords);
    if (iRet != 0) {
        return iRet < 0 ? PKG_EXIT_OK : iRet;
    }
    std::string strOut;
    PKG_TARGET_S stTarget;
    // All options are read before WHO is resolved below, so --layout has its effect even when it
    // stands after the component name.
    for (const Opt& stOpt : vecOpts) {
        if (stOpt.strName == "--output") {
            strOut = stOpt.strValue;
        } else if (!TargetOption(stOpt, &stTarget)) {
            return PKG_EXIT_USAGE;
        }
    }
    // WHO is positional, so the two words must come in the order PACKAGE, then WHO. An empty OUT
    // counts as missing.
    if (vecWords.size() != 2 || strOut.empty()) {
        Error("extract needs PACKAGE WHO -o OUT; see \"update-pkg extract --help\"");
        return PKG_EXIT_USAGE;
    }
    const std::string& strFile = vecWords[0];
    uint32_t ulIndex = 0;
    if (!ResolveWho(vecWords[1], stTarget.ulLayout, &ulIndex)) {
        return PKG_EXIT_USAGE;
    }
    if (strOut == kStdout && RefuseTerminal("an image")) {
        return PKG_EXIT_USAGE;
    }
    PKG_INFO_S stInfo;
    std::string strError;
    if (PKG_Inspect(strFile.c_str(), &stInfo, &strError) != 0) {
        Error(strError);
        return PKG_EXIT_FAIL;
    }
    // Names the entry by number and by the word the user typed, so a component name that resolved
    // to an unexpected index can be recognised in the message.
    std::string strWho = "entry " + std::to_string(ulIndex) + " (" + vecWords[1] + ")";
    // The index was only checked against the fixed table size, while this package's table may have
    // fewer entries, so the bound has to be tested before the element is read.
    if (ulIndex >= stInfo.vecTable.size() || stInfo.vecTable[ulIndex].FileLength == 0) {
        Error(strWho + " is absent from " + strFile);
        return PKG_EXIT_FAIL;
    }
    const UPDATE_FILE_STRUCT_S& stEntry = stInfo.vecTable[ulIndex];
    // The sum is taken in 64 bits. In 32 bits an offset of 4294967000 with a length of 1000 would
    // wrap to 704 and pass for a range inside the file.
    if (static_cast<uint64_t>(stEntry.FileOffset) + stEntry.FileLength > stInfo.ullFileSize) {
        Error(strWho + " reaches beyond the end of " + strFile + "; nothing written");
        return PKG_EXIT_FAIL;
    }
    // Not a reason to stop: an image from a damaged package can still be wanted for examination. A
    // CRC that was never computed is treated like a mismatch.
    if (!stInfo.bCrcComputed || stInfo.ulActualCrc != stInfo.stHead.ulCrc) {
        Warning("CRC mismatch in " + strFile + ": head expects " + std::to_string(stInfo.stHead.ulCrc) +
                ", data region has " + (stInfo.bCrcComputed ? std::to_string(stInfo.ulActualCrc) : "none") +
                "; the device refuses the package and the image may be damaged");
    }
    // A stream cannot be taken back, so a failure here can leave part of the image already
    // written. The exit status is then the only sign for the reader of the pipe.
    if (strOut == kStdout) {
        UPDATE_Fd in(open(strFile.c_str(), O_RDONLY | O_CLOEXEC));
        if (!in.Valid() || CopyRange(in.Get(), stEntry.FileOffset, stEntry.FileLength, STDOUT_FILENO) != 0) {
            Error("extracting " + strWho + " to standard output failed: " + strerror(errno));
            return PKG_EXIT_FAIL;
        }
        return PKG_EXIT_OK;
    }
    // The image goes to the temporary path first and gets the name OUT only at Commit, so a failed
    // extraction does not put a partial image under that name.
    PKG_PendingFile out;
    if (out.Open(strOut, &strError) < 0) {
        Error(strError);
        return PKG_EXIT_FAIL;
    }
    if (UPDATE_UnpackFile(strFile.c_str(), stEntry.FileOffset, stEntry.FileLength, out.TempPath().c_str()) !=
        0) {
        Error("extracting " + strWho + " failed; nothing written");
        return PKG_EXIT_FAIL;
    }
    if (out.Commit(&strError) != 0) {
        Error(strError);
        return PKG_EXIT_FAIL;
    }
    return PKG_EXIT_OK;
}

// --- create --------------------------------------------------------------------------------------------

const std::vector<OptSpec> kRecipeSpecs = {
    {"--inner-version", nullptr, true}, {"--public-version", nullptr, true}, {"--note", nullptr, true},
    {"--board", nullptr, true},         {"--count", nullptr, true},          {"--image", nullptr, true},
    {"--name", nullptr, true},          {"--flash-offset", nullptr, true},   {"--layout", nullptr, true},
    {"--rootfs", nullptr, true},
};

// The options of create with every --recipe replaced by the options of its file. Exit status or 0.
int ExpandRecipes(const Command& stCmd, std::vector<Opt>* pvecOpts) {
    // Builds a new list so that a recipe's options land exactly where --recipe stood. For single
    // values the later one wins: "--recipe FILE --note B" gives note B, while "--note B --recipe
    // FILE" gives the note of the file if it has one.
    std::vector<Opt> vecOut;
    for (const Opt& stOpt : *pvecOpts) {
        if (stOpt.strName != "--recipe") {
            vecOut.push_back(stOpt);
            continue;
        }
        std::vector<std::string> vecWords, vecLoose;
        std::string strError;
        int iRet = PKG_ReadRecipe(stOpt.strValue, &vecWords, &strError);
        if (iRet != 0) {
            Error(strError);
            return iRet;
        }
        // Uses kRecipeSpecs, not the full list of create, so a recipe cannot name the output or
        // the signing key, switch on --unchecked or pull in another recipe.
        iRet = ReadArgs(stCmd, vecWords, kRecipeSpecs, &vecOut, &vecLoose);
        if (iRet != 0) {
            // A request for help inside a recipe returns -1, and it too ends as a usage error,
            // because no package is made.
            return PKG_EXIT_USAGE;
        }
    }
    *pvecOpts = vecOut;
    return 0;
}

// The table and file size the recipe gives, from the image files' sizes. Exit status or 0.
int PlanTable(const PKG_RECIPE_S& stRecipe, std::vector<UPDATE_FILE_STRUCT_S>* pvecTable,
              uint64_t* pullSize) {
    // Entries start zeroed, so one without an image keeps length 0 and counts as absent. Images
    // are placed by their index below, so each index must be less than ulCount; CmdCreate runs
    // PKG_CheckRecipe before coming here.
    pvecTable->assign(stRecipe.ulCount, UPDATE_FILE_STRUCT_S{});
    std::vector<bool> vecBad(stRecipe.ulCount, false);
    int iRet = PKG_EXIT_OK;
    std::vector<std::pair<uint32_t, uint64_t>> vecLengths;
    for (const PKG_IMAGE_S& stImage : stRecipe.vecImages) {
        struct stat st {};
        if (stat(stImage.strFile.c_str(), &st) != 0) {
            Error("cannot open image " + stImage.strFile + ": " + strerror(errno));
            iRet = PKG_EXIT_FAIL;
            // Goes on after a bad image so that one run names all of them. The entry stays absent
            // and the function still returns the failure at the end.
            continue;
        }
        if (!S_ISREG(st.st_mode)) {
            Error("image " + stImage.strFile + " is not a regular file");
            iRet = PKG_EXIT_FAIL;
            continue;
        }
        if (st.st_size == 0) {
            Error("image " + stImage.strFile + " is empty (length 0 marks an absent entry)");
            iRet = PKG_EXIT_FAIL;
            continue;
        }
        UPDATE_FILE_STRUCT_S& stEntry = (*pvecTable)[stImage.ulIndex];
        std::string strName = stImage.strName;
        if (strName.empty()) {
            size_t pos = stImage.strFile.find_last_of('/');
            strName = pos == std::string::npos ? stImage.strFile : stImage.strFile.substr(pos + 1);
        }
        // Copies at most one byte less than the field holds; the zeroed entry supplies the closing
        // null byte, so a long name is cut but always ends.
        memcpy(stEntry.FileName, strName.data(), std::min(strName.size(), sizeof(stEntry.FileName) - 1));
        // Pinned to the largest 32-bit value, not wrapped. An image of 5 GiB becomes 4294967295
        // and still looks too large to the checks, while a plain cast would give 1073741824, a
        // believable size.
        stEntry.FileLength =
            static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(st.st_size), UINT32_MAX));
        stEntry.FlashOffset = stImage.ulFlashOffset;
    }
    // A second pass, because places follow the table order and not the order of the --image
    // options. If entry 1 has 100 bytes and entry 3 has 50, they lie at UPDATE_PKG_DATA_OFFSET and
    // 100 bytes after it, and the size is the data offset plus 150.
    uint64_t ullOffset = UPDATE_PKG_DATA_OFFSET;
    for (UPDATE_FILE_STRUCT_S& stEntry : *pvecTable) {
        if (stEntry.FileLength != 0) {
            stEntry.FileOffset = static_cast<uint32_t>(std::min<uint64_t>(ullOffset, UINT32_MAX));
            ullOffset += stEntry.FileLength;
        }
    }
    *pullSize = ullOffset;
    return iRet;
}

int CmdCreate(const std::vector<std::string>& vecArgs) {
    const Command& stCmd = *FindCommand("create");
    // The recipe options plus those that make sense only on the command line itself.
    std::vector<OptSpec> vecSpecs = kRecipeSpecs;
    vecSpecs.push_back({"--output", "-o", true});
    vecSpecs.push_back({"--recipe", nullptr, true});
    vecSpecs.push_back({"--unchecked", nullptr, false});
    vecSpecs.push_back({"--sign-key", nullptr, true});
    std::vector<Opt> vecOpts;
    std::vector<std::string> vecWords;
    int iRet = ReadArgs(stCmd, vecArgs, vecSpecs, &vecOpts, &vecWords);
    if (iRet != 0) {
        return iRet < 0 ? PKG_EXIT_OK : iRet;
    }
    if (!vecWords.empty()) {
        Error("unexpected argument \"" + vecWords[0] + "\" for create; see \"update-pkg create --help\"");
        return PKG_EXIT_USAGE;
    }
    // Done before any option is interpreted, so from here on nothing has to care whether an option
    // came from a file or from the command line.
    if ((iRet = ExpandRecipes(stCmd, &vecOpts)) != 0) {
        return iRet;
    }
    // The layout first: component names are the layout's.
    PKG_TARGET_S stTarget;
    // A pass of its own over the options, so that "--image WHO=FILE --layout N" resolves WHO in
    // layout N although the layout comes later.
    for (const Opt& stOpt : vecOpts) {
        if ((stOpt.strName == "--layout" || stOpt.strName == "--rootfs") && !TargetOption(stOpt, &stTarget)) {
            return PKG_EXIT_USAGE;
        }
    }
    PKG_RECIPE_S stRecipe;
    std::string strOut;
    std::string strSignKey;
    // Flags, not tests for empty text, record that the two versions were given, so an explicitly
    // empty version gets past the check for missing options and is left to PKG_CheckRecipe.
    bool bInner = false, bPub = false, bUnchecked = false;
    // Held back until all images are known, so --name and --flash-offset may stand before the
    // --image they refer to, for instance when the image comes from a later recipe.
    std::vector<std::pair<std::string, std::string>> vecNames, vecFlash;
    for (const Opt& stOpt : vecOpts) {
        const std::string& strOpt = stOpt.strName;
        const std::string& strValue = stOpt.strValue;
        std::string strWho, strArg;
        if (strOpt == "--output") {
            strOut = strValue;
        } else if (strOpt == "--unchecked") {
            bUnchecked = true;
        } else if (strOpt == "--sign-key") {
            strSignKey = strValue;
        } else if (strOpt == "--inner-version") {
            stRecipe.strInnerVersion = strValue;
            bInner = true;
        } else if (strOpt == "--public-version") {
            stRecipe.strPubVersion = strValue;
            bPub = true;
        } else if (strOpt == "--note") {
            stRecipe.strNote = strValue;
        } else if (strOpt == "--board") {
            stRecipe.vecBoards.push_back(strValue);
        } else if (strOpt == "--count") {
            if (!NumberArg("--count", strValue, 1, UPDATE_PKG_MAX_HEAD_ENTRIES, &stRecipe.ulCount)) {
                return PKG_EXIT_USAGE;
            }
        } else if (strOpt == "--layout" || strOpt == "--rootfs") {
            // Already applied in the pass above. Without this branch they would fall through to
            // SplitPair and fail for lack of an "=".
            continue;
        } else if (!SplitPair(strValue, strOpt, &strWho, &strArg)) {
            return PKG_EXIT_USAGE;
        } else if (strOpt == "--image") {
            PKG_IMAGE_S stImage;
            if (!ResolveWho(strWho, stTarget.ulLayout, &stImage.ulIndex)) {
                return PKG_EXIT_USAGE;
            }
            stImage.strFile = strArg;
            // The flash offset defaults to that of the first component with this index. An index
            // without a component in the layout keeps the initial value of PKG_IMAGE_S until
            // --flash-offset sets one.
            for (const PKG_COMPONENT_S& stComp : PKG_Components(stTarget.ulLayout)) {
                if (stComp.ulIndex == stImage.ulIndex) {
                    stImage.ulFlashOffset = stComp.ulFlashOffset;
                    break;
                }
            }
            stRecipe.vecImages.push_back(stImage);
        } else if (strOpt == "--name") {
            vecNames.emplace_back(strWho, strArg);
        } else {
            // Only --flash-offset can arrive here, as ReadArgs has refused unknown names. A new
            // WHO=VALUE option needs its own branch above, or it would be taken for a flash
            // offset.
            vecFlash.emplace_back(strWho, strArg);
        }
    }
    if (strOut.empty() || !bInner || !bPub) {
        Error("create needs -o, --inner-version and --public-version; see \"update-pkg create --help\"");
        return PKG_EXIT_USAGE;
    }
    // Names and flash offsets apply to an image given with --image.
    auto findImage = [&stRecipe, &stTarget](const std::string& strWho) -> PKG_IMAGE_S* {
        // Resolves WHO to an index first, so an image given by number can be named by its
        // component and the other way round. The pointer returned points into vecImages and is
        // valid only while no image is added.
        uint32_t ulIndex = 0;
        if (!ResolveWho(strWho, stTarget.ulLayout, &ulIndex)) {
            return nullptr;
        }
        for (PKG_IMAGE_S& stImage : stRecipe.vecImages) {
            if (stImage.ulIndex == ulIndex) {
                return &stImage;
            }
        }
        Error("\"" + strWho + "\" has no --image");
        return nullptr;
    };
    for (const auto& stName : vecNames) {
        PKG_IMAGE_S* pstImage = findImage(stName.first);
        if (pstImage == nullptr) {
            return PKG_EXIT_USAGE;
        }
        pstImage->strName = stName.second;
    }
    for (const auto& stFlash : vecFlash) {
        PKG_IMAGE_S* pstImage = findImage(stFlash.first);
        // The offset is written straight into the image and only when it is in range. WHO is part
        // of the text handed to NumberArg, so the message says which of several offsets is wrong.
        if (pstImage == nullptr || !NumberArg("--flash-offset " + stFlash.first, stFlash.second, 0,
                                              UINT32_MAX, &pstImage->ulFlashOffset)) {
            return PKG_EXIT_USAGE;
        }
    }
    std::string strError;
    std::vector<std::string> vecWarnings;
    // Faults in the recipe itself count as a wrong command line, with status 2; what the image
    // files or the device object to comes later and gives status 1.
    if (PKG_CheckRecipe(stRecipe, &strError, &vecWarnings) != 0) {
        Error(strError);
        return PKG_EXIT_USAGE;
    }
    if (strOut == kStdout && RefuseTerminal("a package")) {
        return PKG_EXIT_USAGE;
    }
    // What the device will meet, before anything is written.
    std::vector<UPDATE_FILE_STRUCT_S> vecTable;
    uint64_t ullSize = 0;
    if ((iRet = PlanTable(stRecipe, &vecTable, &ullSize)) != 0) {
        return iRet;
    }
    std::vector<std::string> vecErrors;
    // Judges the planned table, made from file sizes alone, so a refused package leaves no output
    // behind. Its warnings join those of PKG_CheckRecipe in one list.
    PKG_CheckForDevice(vecTable, ullSize, stRecipe.vecBoards, stTarget, &vecErrors, &vecWarnings);
    for (const std::string& str : vecWarnings) {
        Warning(str);
    }
    for (const std::string& str : vecErrors) {
        // With --unchecked the errors are still shown, but as warnings, and the build goes on.
        if (bUnchecked) {
            Warning(str);
        } else {
            Error(str);
        }
    }
    if (!vecErrors.empty() && !bUnchecked) {
        Error("package not written: " + std::to_string(vecErrors.size()) + " error(s) for layout " +
              std::to_string(stTarget.ulLayout) + " with a " + stTarget.strRootfs + " root file system");
        return PKG_EXIT_FAIL;
    }
    // Receives further messages from PKG_Build, which are not printed; the warnings of the recipe
    // and device checks have gone out above.
    std::vector<std::string> vecAgain;
    if (strOut != kStdout) {
        if (strSignKey.empty()) {
            if (PKG_Build(stRecipe, strOut.c_str(), &strError, &vecAgain) != 0) {
                Error(strError);
                return PKG_EXIT_FAIL;
            }
            return PKG_EXIT_OK;
        }
        // Signed beside the final name, which then appears complete or not at all.
        std::string strTemp = strOut + ".signing";
        // The steps run strictly in this order and the first failure skips the rest. A failed
        // rename sets no strError, which is how the message below knows to fall back on errno.
        if (PKG_Build(stRecipe, strTemp.c_str(), &strError, &vecAgain) != 0 ||
            PKG_SignPackage(strTemp.c_str(), strSignKey.c_str(), &strError) != 0 ||
            rename(strTemp.c_str(), strOut.c_str()) != 0) {
            unlink(strTemp.c_str());
            Error(strError.empty() ? std::string("cannot write ") + strOut + ": " + strerror(errno)
                                   : strError);
            return PKG_EXIT_FAIL;
        }
        return PKG_EXIT_OK;
    }
    // Building and signing both work on a named file, so a package for standard output is finished
    // in a temporary folder and then copied. Every return from here on removes the folder through
    // the destructor.
    TempDir tmp;
    if (tmp.Path().empty()) {
        Error(std::string("cannot create a temporary folder: ") + strerror(errno));
        return PKG_EXIT_FAIL;
    }
    std::string strTemp = tmp.Path() + "/Program.bin";
    if (PKG_Build(stRecipe, strTemp.c_str(), &strError, &vecAgain) != 0 ||
        (!strSignKey.empty() && PKG_SignPackage(strTemp.c_str(), strSignKey.c_str(), &strError) != 0)) {
        Error(strError);
        return PKG_EXIT_FAIL;
    }
    // Declared after tmp and therefore destroyed first, so the file is closed before its folder is
    // removed.
    UPDATE_Fd in(open(strTemp.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    // The size is read from the finished file, since ullSize was planned before signing and does
    // not include the trailer.
    if (!in.Valid() || fstat(in.Get(), &st) != 0 ||
        CopyRange(in.Get(), 0, static_cast<uint64_t>(st.st_size), STDOUT_FILENO) != 0) {
        Error(std::string("writing the package to standard output failed: ") + strerror(errno));
        return PKG_EXIT_FAIL;
    }
    return PKG_EXIT_OK;
}

// --- keys and signatures ----------------------------------------------------------------------------------

int CmdKeygen(const std::vector<std::string>& vecArgs) {
    const Command& stCmd = *FindCommand("keygen");
    std::vector<Opt> vecOpts;
    std::vector<std::string> vecWords;
    int iRet = ReadArgs(stCmd, vecArgs, {{"--output", "-o", true}}, &vecOpts, &vecWords);
    if (iRet != 0) {
        return iRet < 0 ? PKG_EXIT_OK : iRet;
    }
    std::string strBase;
    for (const Opt& stOpt : vecOpts) {
        // The option's name need not be compared, as --output is the only one in the list; adding
        // another makes a test necessary. When repeated, the last value stands.
        strBase = stOpt.strValue;
    }
    if (strBase.empty() || !vecWords.empty()) {
        Error("keygen needs -o NAME; see \"update-pkg keygen --help\"");
        return PKG_EXIT_USAGE;
    }
    std::string strError;
    if (PKG_GenerateKey(strBase, &strError) != 0) {
        Error(strError);
        return PKG_EXIT_FAIL;
    }
    return PKG_EXIT_OK;
}

int CmdSign(const std::vector<std::string>& vecArgs) {
    const Command& stCmd = *FindCommand("sign");
    std::vector<Opt> vecOpts;
    std::vector<std::string> vecWords;
    int iRet = ReadArgs(stCmd, vecArgs, {{"--key", nullptr, true}}, &vecOpts, &vecWords);
    if (iRet != 0) {
        return iRet < 0 ? PKG_EXIT_OK : iRet;
    }
    std::string strKey;
    for (const Opt& stOpt : vecOpts) {
        // Taken without comparing names because --key is the only option accepted here.
        strKey = stOpt.strValue;
    }
    if (strKey.empty() || vecWords.size() != 1) {
        Error("sign needs PACKAGE --key NAME.key; see \"update-pkg sign --help\"");
        return PKG_EXIT_USAGE;
    }
    std::string strError;
    // Works directly on the file the user named, unlike create, which signs a temporary file and
    // renames it.
    if (PKG_SignPackage(vecWords[0].c_str(), strKey.c_str(), &strError) != 0) {
        Error(strError);
        return PKG_EXIT_FAIL;
    }
    return PKG_EXIT_OK;
}

// --- help ------------------------------------------------------------------------------------------------

int UnknownCommand(const std::string& strName) {
    std::string strHint = "; see \"update-pkg --help\"";
    for (const Command& stCmd : kCommands) {
        // Suggests a command when the typed word is the beginning of its name: "ver" leads to
        // verify. One letter is too little for a hint, and if several names match, the last in the
        // table is offered.
        if (strName.size() >= 2 && std::string(stCmd.pszName).compare(0, strName.size(), strName) == 0) {
            strHint = std::string("; did you mean \"") + stCmd.pszName + "\"? See \"update-pkg --help\".";
        }
    }
    Error("unknown command \"" + strName + "\"" + strHint);
    // Returned so that callers can end with this call, and the message and status 2 stay together
    // for both the main entry and help.
    return PKG_EXIT_USAGE;
}

int CmdHelp(const std::vector<std::string>& vecArgs) {
    if (vecArgs.empty()) {
        PrintGeneralHelp(stdout);
        return PKG_EXIT_OK;
    }
    if (vecArgs.size() > 1) {
        Error("help takes at most one COMMAND");
        return PKG_EXIT_USAGE;
    }
    // The name comes from the user here, so null is an expected answer and leads to the same hint
    // as a mistyped command.
    const Command* pstCmd = FindCommand(vecArgs[0]);
    if (pstCmd == nullptr) {
        return UnknownCommand(vecArgs[0]);
    }
    PrintCommandHelp(*pstCmd, stdout);
    return PKG_EXIT_OK;
}

}  // namespace

int PKG_Main(int argc, char** argv) {
    if (argc < 2) {
        // Goes to standard error, since running the tool without a command is a mistake; help that
        // was asked for goes to standard output.
        fputs(
            "usage: update-pkg [--version] [--help] COMMAND [ARG]...\n"
            "See \"update-pkg --help\" for the commands.\n",
            stderr);
        return PKG_EXIT_USAGE;
    }
    std::string strCmd = argv[1];
    // argc is at least 2 here, so argv + 2 is at most the end of the array and the list is simply
    // empty when no further words follow.
    std::vector<std::string> vecArgs(argv + 2, argv + argc);
    if (strCmd == "-h" || strCmd == "--help") {
        // The words after --help are passed on, so "--help create" shows the same text as "help
        // create".
        return CmdHelp(vecArgs);
    }
    if (strCmd == "--version") {
        printf("update-pkg %s\n", UPDATE_PKG_VERSION);
        return PKG_EXIT_OK;
    }
    // A lone "-" is let through and ends as an unknown command, as it is not an option in ReadArgs
    // either.
    if (strCmd.size() > 1 && strCmd[0] == '-') {
        Error("unknown option \"" + strCmd + "\"; see \"update-pkg --help\"");
        return PKG_EXIT_USAGE;
    }
    const Command* pstCmd = FindCommand(strCmd);
    if (pstCmd == nullptr) {
        return UnknownCommand(strCmd);
    }
    int iRet = pstCmd->pfnRun(vecArgs);
    // Printed text may still sit in the buffer, so a full disk or closed pipe can first show up at
    // this flush. It turns a success into a failure, but a command that already failed keeps its
    // own status.
    if (fflush(stdout) != 0 && iRet == PKG_EXIT_OK) {
        Error(std::string("cannot write standard output: ") + strerror(errno));
        return PKG_EXIT_FAIL;
    }
    return iRet;
}
