// update-pkg info: a package's head, board types, table, CRC, signature and findings, as text or JSON.
#include "cli.h"

#include "report.h"

namespace pkgtool {

namespace {

// Reads the arguments, has Inspect fill one Report, prints it in the chosen form, and takes the
// exit status from the findings.
int CmdInfo(const std::vector<std::string>& vecArgs) {
    bool bJson = false;
    std::string strFile;
    PKG_TARGET_S stTarget;
    int iRet = ReadPackageArgs(kInfo, vecArgs, &bJson, &strFile, &stTarget);
    // A negative result ends the command with status 0; a positive one is itself the exit status.
    if (iRet != 0) {
        return iRet < 0 ? PKG_EXIT_OK : iRet;
    }
    Report stReport;
    // A non-zero result returns before either printer runs, so standard output gets no report.
    if ((iRet = Inspect(strFile, stTarget, &stReport)) != 0) {
        return iRet;
    }
    if (bJson) {
        PrintJson(strFile, stReport, stTarget);
    } else {
        PrintText(strFile, stReport, stTarget);
    }
    // Problems decide the status in both forms, after the full report is printed; warnings do not
    // change it.
    return stReport.stInfo.vecProblems.empty() ? PKG_EXIT_OK : PKG_EXIT_FAIL;
}

}  // namespace

const Command kInfo = {
    "info",
    CmdInfo,
    "show a package's head, board types, table, CRC and findings",
    "usage: update-pkg info [--json] [--layout N] [--rootfs TYPE] PACKAGE\n"
    "Shows the head fields, the board types, the table with the component of each entry, the CRC, and\n"
    "what the device of the layout would meet (as \"verify\").\n"
    "\n"
    "  --json                     one JSON object instead of the table (its keys: update-pkg(1))\n",
    true,
    nullptr};

}  // namespace pkgtool
