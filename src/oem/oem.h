// OEM customisation: the archive of a package and the device tools that store its members.
#pragma once

#include <cstddef>
#include <string>

// Where the archive's members land: the archive is unpacked into the run's private directory and its
// entries carry the directory "oem" themselves. The members, the adapted file and the packed resources
// stay in the run's directory; the device tools are told their paths.
#define UPDATE_OEM_DIR_NAME "oem"
#define UPDATE_OEM_MANUINFO "manuinfo.txt"
#define UPDATE_OEM_MANUINFO_TMP "manuinfoTmp.txt"
#define UPDATE_OEM_CFGINFO "cfginfo.txt"
#define UPDATE_OEM_LOGO "bootlogo_non.gz"
#define UPDATE_OEM_RES "res.zip"
#define UPDATE_OEM_RES_PACKED "res_compress.tar.gz"

// The OEM work directory of the run ("" when the run has no directory) and a file pszName in it.
std::string UPDATE_OemWorkDir();
std::string UPDATE_OemFile(const char* pszName);

// Unpacks the archive and stores each member that is present. Returns the unpack's non-zero result when
// unpacking failed, else 0 whatever the members did.
int UPDATE_LoadCustom(const char* pszFile);
// Adapts the manufacturing information to the board's identity and loads it; 0 when the file is missing.
int UPDATE_LoadManuInfo(const char* pszFile);
// Copies pszSrc to pszDst line by line, the device identity lines replaced by the board's own. 0 or -1.
int UPDATE_AdaptManuInfo(const char* pszSrc, const char* pszDst);
// Hands a configuration-information file to the configuration tool; 0 when the file is missing.
int UPDATE_LoadCfgInfo(const char* pszFile);
// Stores the boot logo pszName of the OEM directory; 0 when it is missing.
int UPDATE_LoadLogoFile(const char* pszName);
// Packs and stores the resource pack pszName of the OEM directory; 0 when it is missing.
int UPDATE_LoadResFile(const char* pszName);

// The pieces below take their inputs as arguments.

// Number of device identity keys, and the index of the key a manufacturing line's key starts with
// ("DEVICE_SERIAL_NUMBER", "MAC_ADDRESS", "BOARD_SERIAL_NUMBER", compared in that order), or -1.
#define UPDATE_MANU_KEY_COUNT 3
int UPDATE_MatchManuKey(const char* pszLine);
// The command whose first output line holds the board's value of identity key iKey.
const char* UPDATE_ManuKeyCmd(int iKey);

// Fills pszLine (size bytes) with the first output line of pszCmd, run through a shell pipe; 0, or -1
// when there is none.
int UPDATE_ReadCmdLine(const char* pszCmd, char* pszLine, size_t size);

// The unpack command of an archive: only the four known members are taken out of it, so that no other
// name in the archive is written anywhere.
std::string UPDATE_BuildUnpackCmd(const char* pszFile);
