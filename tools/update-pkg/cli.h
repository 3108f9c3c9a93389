// The shared part of update-pkg's commands: messages, numbers and names of the command line, the option
// reader, the command record and its help, and output helpers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "checks.h"
#include "cleanup.h"
#include "commands.h"

namespace pkgtool {

// An output path that stands for standard output.
extern const char* const kStdout;

// "update-pkg: error: TEXT" and "update-pkg: warning: TEXT" on standard error.
void Error(const std::string& strText);
void Warning(const std::string& strText);

// --- numbers and names ---------------------------------------------------------------------------------

// Decimal digits, or "0x" and hexadecimal digits: no sign, no blanks, no octal.
bool ParseNumber(const std::string& str, uint64_t* pullValue);
// A number of the command line within [ullMin, ullMax]; false after a message naming strWhat.
bool NumberArg(const std::string& strWhat, const std::string& str, uint64_t ullMin, uint64_t ullMax,
               uint32_t* pulValue);
// " name(index)" for every component of the layout.
std::string ComponentList(uint32_t ulLayout);
// A table index or a component name of the layout into an index; false after a message.
bool ResolveWho(const std::string& strWho, uint32_t ulLayout, uint32_t* pulIndex);
// "WHO=VALUE" of strOption into its two parts; false after a message.
bool SplitPair(const std::string& strArg, const std::string& strOption, std::string* pstrWho,
               std::string* pstrValue);

// --- commands and their help ---------------------------------------------------------------------------

struct Command {
    const char* pszName;
    int (*pfnRun)(const std::vector<std::string>&);
    const char* pszSummary;
    const char* pszHelp;
    bool bTargetOptions;         // takes --layout and --rootfs
    void (*pfnMoreHelp)(FILE*);  // printed after the options, or null
};

// The commands, each in its own file cmd_NAME.cpp.
extern const Command kCreate;
extern const Command kInfo;
extern const Command kVerify;
extern const Command kKeygen;
extern const Command kSign;
extern const Command kExtract;

// The exit-status paragraph every help ends with.
extern const char* const kExitHelp;

// The help of a command: its text, the target options if it takes them, its more help, the exit status.
void PrintCommandHelp(const Command& stCmd, FILE* out);

// --- option reading ------------------------------------------------------------------------------------

struct OptDef {
    const char* pszLong;   // "--image"
    const char* pszShort;  // "-o", or null
    bool bValue;
};

struct Opt {
    std::string strName;  // the long name
    std::string strValue;
};

// Reads options (given as "--name VALUE", "--name=VALUE" or the short form) and positional words; "--"
// ends the options and "-" alone is a word. -1 after printing the help (-h, --help), 0, or
// PKG_EXIT_USAGE after a message.
int ReadArgs(const Command& stCmd, const std::vector<std::string>& vecArgs,
             const std::vector<OptDef>& vecDefs, std::vector<Opt>* pvecOpts,
             std::vector<std::string>* pvecWords);

// --layout or --rootfs into the target; false after a message.
bool TargetOption(const Opt& stOpt, PKG_TARGET_S* pstTarget);

// --- output --------------------------------------------------------------------------------------------

// Copies ulLength bytes from ullOffset of fdIn to fdOut; 0 or -1.
int CopyRange(int fdIn, uint64_t ullOffset, uint64_t ullLength, int fdOut);

// True after a message when standard output is a terminal, which pszWhat is not written to.
bool RefuseTerminal(const char* pszWhat);

// Copies the whole of strFile to fdOut; 0, or -1 with errno set.
int CopyFile(const std::string& strFile, int fdOut);

// A temporary folder (in TMPDIR, else /tmp) for one file, File(), removed with it when it goes out of scope
// or a signal ends the tool.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // Empty when the folder cannot be made.
    const std::string& Path() const { return m_strPath; }
    std::string File() const { return m_strPath + "/Program.bin"; }

  private:
    std::string m_strPath;
    PKG_RemoveOnSignal m_folder;
    PKG_RemoveOnSignal m_file;
};

}  // namespace pkgtool
