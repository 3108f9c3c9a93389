// update-pkg: builds, inspects, verifies and unpacks the updater's firmware packages (Program.bin).
#include <cstring>

#include "commands.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        PKG_PrintUsage();
        return PKG_EXIT_USAGE;
    }
    const char* pszCmd = argv[1];
    if (strcmp(pszCmd, "create") == 0) {
        return PKG_CmdCreate(argc - 2, argv + 2);
    }
    if (strcmp(pszCmd, "info") == 0) {
        return PKG_CmdInfo(argc - 2, argv + 2);
    }
    if (strcmp(pszCmd, "verify") == 0) {
        return PKG_CmdVerify(argc - 2, argv + 2);
    }
    if (strcmp(pszCmd, "extract") == 0) {
        return PKG_CmdExtract(argc - 2, argv + 2);
    }
    if (strcmp(pszCmd, "-h") == 0 || strcmp(pszCmd, "--help") == 0 || strcmp(pszCmd, "help") == 0) {
        PKG_PrintUsage();
        return PKG_EXIT_OK;
    }
    PKG_PrintUsage();
    return PKG_EXIT_USAGE;
}
