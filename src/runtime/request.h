// The update request record and the codes it carries, shared by every stage of a run.
#pragma once

#include <cstdint>

// Component bits of UpdateType; bit n names entry n of the package file-name table.
enum UPDATE_TYPE_E : uint32_t {
    UPDATE_TYPE_UIMAGE = 0x1,
    UPDATE_TYPE_PROGRAM = 0x2,
    UPDATE_TYPE_UBOOT = 0x4,
    UPDATE_TYPE_CONFIG = 0x8,
    UPDATE_TYPE_BOOTLOGO = 0x10,
    UPDATE_TYPE_ACTIVEX = 0x20,
    UPDATE_TYPE_UPDATE = 0x40,
    UPDATE_TYPE_OEM = 0x80,
    UPDATE_TYPE_SLAVE_UBOOT = 0x100,
    UPDATE_TYPE_SLAVE_KERNEL = 0x200,
    UPDATE_TYPE_SLAVE_PROGRAM = 0x400,
    UPDATE_TYPE_TVCONFIG = 0x800,
    UPDATE_TYPE_ALL = 0xa3,
};

// Transfer protocols of TransType.
enum UPDATE_TRANS_E : uint16_t {
    UPDATE_TRANS_TFTP = 0,
    UPDATE_TRANS_FTP = 1,
    UPDATE_TRANS_LOCAL = 3,
    UPDATE_TRANS_MYCLOUD = 5,
};

// What the entry prints when no component is selected.
enum UPDATE_INFO_E : uint16_t {
    UPDATE_INFO_INNER_VERSION = 0,
    UPDATE_INFO_VERSION = 20,
    UPDATE_INFO_USAGE = 30,
};

#define UPDATE_REMOTE_ADDR_LEN 32
#define UPDATE_USER_NAME_LEN 32
#define UPDATE_PASSWORD_LEN 32
// What a password is shown as in the log and on the console (it never appears in the clear).
#define UPDATE_PASSWORD_MASK "******"
#define UPDATE_LOCAL_PATH_LEN 512
#define UPDATE_CLOUD_URL_LEN 256
// Size of the buffer of unrecognised words of a command line and of every relaunch option string.
#define UPDATE_PARA_LEN 512

// One per run: filled once from the command line, read-only afterwards (but RebootFlag).
struct UPDATE_PARAM_S {
    uint16_t UpdateType;
    uint16_t InfoType;
    uint16_t TransType;
    uint16_t ForceFlag;
    uint16_t RebootFlag;
    uint16_t DebugFlag;
    uint16_t PathFlag;
    uint16_t CheckFlag;
    uint16_t FixFlag;
    uint16_t FixValue;
    char RemoteAddr[UPDATE_REMOTE_ADDR_LEN];
    char UserName[UPDATE_USER_NAME_LEN];
    char Password[UPDATE_PASSWORD_LEN];
    char LocalPath[UPDATE_LOCAL_PATH_LEN];
    char CloudUrl[UPDATE_CLOUD_URL_LEN];
};

// The FTP password used when the command line gives none (a build setting).
extern const char* const g_pszDefaultFtpPassword;
