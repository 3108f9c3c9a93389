// The subcommands of update-pkg; each returns the process exit status.
#pragma once

// 0 success, 1 the package is refused or the operation failed, 2 bad command line or input.
#define PKG_EXIT_OK 0
#define PKG_EXIT_FAIL 1
#define PKG_EXIT_USAGE 2

int PKG_CmdCreate(int argc, char** argv);
int PKG_CmdInfo(int argc, char** argv);
int PKG_CmdVerify(int argc, char** argv);
int PKG_CmdExtract(int argc, char** argv);
void PKG_PrintUsage();
