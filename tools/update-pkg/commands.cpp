// The commands of update-pkg in one table, the help command, and the program's entry.
#include "commands.h"

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"

#ifndef UPDATE_PKG_VERSION
#error "UPDATE_PKG_VERSION must be set by the build"
#endif

namespace pkgtool {

namespace {

// Declared ahead because kHelpCommand stores its address, while its body needs the kCommands table
// that contains kHelpCommand.
int CmdHelp(const std::vector<std::string>& vecArgs);

const Command kHelpCommand = {"help",
                              CmdHelp,
                              "show the help of a command",
                              "usage: update-pkg help [COMMAND]\n"
                              "Shows the help of COMMAND, or the list of commands.\n",
                              false,
                              nullptr};

// Lookup, the help list and the hint for a mistyped name all walk this table, so a command missing
// here cannot be run. Its order is the order of the help list.
const Command* const kCommands[] = {&kCreate, &kInfo, &kVerify, &kKeygen, &kSign, &kExtract, &kHelpCommand};

// Takes the whole name, case included; null when there is none, which both callers turn into
// UnknownCommand.
const Command* FindCommand(const std::string& strName) {
    for (const Command* pstCmd : kCommands) {
        if (strName == pstCmd->pszName) {
            return pstCmd;
        }
    }
    return nullptr;
}

void PrintGeneralHelp(FILE* out) {
    fprintf(out,
            "usage: update-pkg [--version] [--help] COMMAND [ARG]...\n"
            "Builds, checks and unpacks firmware packages (Program.bin) of the updater.\n\n"
            "commands:\n");
    // Names are padded to nine columns; a longer one would push its summary out of line.
    for (const Command* pstCmd : kCommands) {
        fprintf(out, "  %-9s %s\n", pstCmd->pszName, pstCmd->pszSummary);
    }
    fprintf(out,
            "\n\"update-pkg help COMMAND\" or \"update-pkg COMMAND --help\" shows a command's options;\n"
            "update-pkg(1) has the whole manual.\n%s",
            kExitHelp);
}

int UnknownCommand(const std::string& strName) {
    std::string strHint = "; see \"update-pkg --help\"";
    for (const Command* pstCmd : kCommands) {
        // A prefix of two or more characters earns a suggestion: "ver" suggests verify, "v" gets
        // the general hint. The loop does not stop at a match, so with names sharing a prefix the
        // last in the table would win.
        if (strName.size() >= 2 && std::string(pstCmd->pszName).compare(0, strName.size(), strName) == 0) {
            strHint = std::string("; did you mean \"") + pstCmd->pszName + "\"? See \"update-pkg --help\".";
        }
    }
    Error("unknown command \"" + strName + "\"" + strHint);
    return PKG_EXIT_USAGE;
}

// Serves both "help" and the leading --help option, so "update-pkg --help sign" shows the same
// text as "update-pkg help sign".
int CmdHelp(const std::vector<std::string>& vecArgs) {
    if (vecArgs.empty()) {
        PrintGeneralHelp(stdout);
        return PKG_EXIT_OK;
    }
    if (vecArgs.size() > 1) {
        Error("help takes at most one COMMAND");
        return PKG_EXIT_USAGE;
    }
    const Command* pstCmd = FindCommand(vecArgs[0]);
    if (pstCmd == nullptr) {
        return UnknownCommand(vecArgs[0]);
    }
    PrintCommandHelp(*pstCmd, stdout);
    return PKG_EXIT_OK;
}
}  // namespace

}  // namespace pkgtool

int PKG_Main(int argc, char** argv) {
    using namespace pkgtool;
    // Beyond a file size limit a write fails (EFBIG), reported as such, instead of ending the tool.
    signal(SIGXFSZ, SIG_IGN);
    if (argc < 2) {
        fputs(
            "usage: update-pkg [--version] [--help] COMMAND [ARG]...\n"
            "See \"update-pkg --help\" for the commands.\n",
            stderr);
        return PKG_EXIT_USAGE;
    }
    std::string strCmd = argv[1];
    // The argc test above guarantees argv + 2 is at most argv + argc; with a command alone the
    // range is empty.
    std::vector<std::string> vecArgs(argv + 2, argv + argc);
    if (strCmd == "-h" || strCmd == "--help") {
        return CmdHelp(vecArgs);
    }
    if (strCmd == "--version") {
        printf("update-pkg %s\n", UPDATE_PKG_VERSION);
        return PKG_EXIT_OK;
    }
    // A lone "-" is not taken as an option; it falls through to the lookup and is reported as an
    // unknown command.
    if (strCmd.size() > 1 && strCmd[0] == '-') {
        Error("unknown option \"" + strCmd + "\"; see \"update-pkg --help\"");
        return PKG_EXIT_USAGE;
    }
    const Command* pstCmd = FindCommand(strCmd);
    if (pstCmd == nullptr) {
        return UnknownCommand(strCmd);
    }
    int iRet = pstCmd->pfnRun(vecArgs);
    // Output is buffered, so a full disk may show only at this flush. It turns a success into a
    // failure, but a status the command already set as non-zero is kept.
    if (fflush(stdout) != 0 && iRet == PKG_EXIT_OK) {
        Error(std::string("cannot write standard output: ") + strerror(errno));
        return PKG_EXIT_FAIL;
    }
    return iRet;
}
