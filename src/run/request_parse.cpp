// The command-line parser: vocabulary, defaults, argument-count check of the first word.
#include "run/request_parse.h"

#include <cstring>

#include "flash/layout.h"
#include "runtime/report.h"
#include "runtime/text.h"

namespace {

// Turns the command line into a request by looking each word up in one table and acting on the
// action found there. The parser sets defaults, checks the argument count against the first word,
// then walks the words from left to right. For each known word, ValueField picks the field for a
// following value and ApplyOption sets the flags, so a later word can override an earlier one.
// Unknown words are gathered in the caller's buffer without ending the walk. The updater bit is
// decided only after the last word.
enum OPTION_ACTION_E {
    OPT_VERSION,
    OPT_INNER_VERSION,
    OPT_DEBUG,
    OPT_HELP,
    OPT_TFTP,
    OPT_FTP,
    OPT_LOCAL,
    OPT_MYCLOUD,
    OPT_CHECK,
    OPT_REBOOT,
    OPT_WAIT,
    OPT_FORCE,
    OPT_PATH,
    OPT_COMPONENT,
    OPT_LOOP,
    OPT_USER,
    OPT_PASSWORD,
    OPT_FIX,
    OPT_FIX_VALUE,
};

// Several spellings can share one action; ulValue tells apart the words that also share an action
// but differ in effect, such as "program" and "uboot".
struct OPTION_WORD_S {
    const char* pszWord;
    OPTION_ACTION_E eAction;
    uint32_t ulValue;  // component bits, or the fix value
};

// Compared in this order; the first exact match applies.
constexpr OPTION_WORD_S g_astOptionWords[] = {
    {"-version", OPT_VERSION, 0},
    {"-ver", OPT_VERSION, 0},
    {"-v", OPT_VERSION, 0},
    {"-i", OPT_INNER_VERSION, 0},
    {"-innerversion", OPT_INNER_VERSION, 0},
    {"-d", OPT_DEBUG, 0},
    {"-debug", OPT_DEBUG, 0},
    {"-help", OPT_HELP, 0},
    {"-h", OPT_HELP, 0},
    {"-tftp", OPT_TFTP, 0},
    {"-ftp", OPT_FTP, 0},
    {"-local", OPT_LOCAL, 0},
    {"-mycloud", OPT_MYCLOUD, 0},
    {"-check", OPT_CHECK, 0},
    {"-c", OPT_CHECK, 0},
    {"-reboot", OPT_REBOOT, 0},
    {"-r", OPT_REBOOT, 0},
    {"-wait", OPT_WAIT, 0},
    {"-w", OPT_WAIT, 0},
    {"-force", OPT_FORCE, 0},
    {"-f", OPT_FORCE, 0},
    {"-path", OPT_PATH, 0},
    {"-P", OPT_PATH, 0},
    {"program", OPT_COMPONENT, UPDATE_TYPE_PROGRAM},
    {"program.img", OPT_COMPONENT, UPDATE_TYPE_PROGRAM},
    {"u-boot", OPT_COMPONENT, UPDATE_TYPE_UBOOT},
    {"u-boot.bin", OPT_COMPONENT, UPDATE_TYPE_UBOOT},
    {"uboot", OPT_COMPONENT, UPDATE_TYPE_UBOOT},
    {"uImage", OPT_COMPONENT, UPDATE_TYPE_UIMAGE},
    {"config", OPT_COMPONENT, UPDATE_TYPE_CONFIG},
    {"config.img", OPT_COMPONENT, UPDATE_TYPE_CONFIG},
    {"activex", OPT_COMPONENT, UPDATE_TYPE_ACTIVEX},
    {"activex.img", OPT_COMPONENT, UPDATE_TYPE_ACTIVEX},
    {"tvconfig", OPT_COMPONENT, UPDATE_TYPE_TVCONFIG},
    {"tvconfig.img", OPT_COMPONENT, UPDATE_TYPE_TVCONFIG},
    {"slaveuboot", OPT_COMPONENT, UPDATE_TYPE_SLAVE_UBOOT},
    {"slavekernel", OPT_COMPONENT, UPDATE_TYPE_SLAVE_KERNEL},
    {"slaveprogram", OPT_COMPONENT, UPDATE_TYPE_SLAVE_PROGRAM},
    {"all", OPT_COMPONENT, UPDATE_TYPE_ALL},
    {"-loop", OPT_LOOP, 0},
    {"-u", OPT_USER, 0},
    {"-username", OPT_USER, 0},
    {"-p", OPT_PASSWORD, 0},
    {"-password", OPT_PASSWORD, 0},
    {"-fix", OPT_FIX, 0},
    {"0", OPT_FIX_VALUE, 0},
    {"1", OPT_FIX_VALUE, 1},
};

// Argument counts (argument 0 included) accepted when a word stands first.
struct FIRST_WORD_COUNT_S {
    const char* pszWord;
    int iMin;
    int iMax;  // 0: no upper bound
};

// The counts include the option's own value: "-tftp" with a minimum of 4 needs the program name,
// the option, the address and at least one more word.
constexpr FIRST_WORD_COUNT_S g_astFirstWordCounts[] = {
    {"-tftp", 4, 10}, {"-ftp", 4, 14}, {"-web", 3, 0}, {"-local", 3, 0}, {"-mycloud", 4, 10}, {"-fix", 3, 3},
};

// The match is exact and case-sensitive, which keeps "-p" (password) apart from "-P" (path).
const OPTION_WORD_S* FindOption(const char* pszWord) {
    for (const OPTION_WORD_S& stOption : g_astOptionWords) {
        if (strcmp(stOption.pszWord, pszWord) == 0) {
            return &stOption;
        }
    }
    return nullptr;
}

// Limits apply only to a word listed in the table. With "-fix" first, argc must be exactly 3, as
// in the program name, "-fix" and "1"; any other first word passes with any count.
bool FirstWordCountFits(int argc, const char* pszFirst) {
    for (const FIRST_WORD_COUNT_S& stCount : g_astFirstWordCounts) {
        if (strcmp(stCount.pszWord, pszFirst) == 0) {
            return argc >= stCount.iMin && (stCount.iMax == 0 || argc <= stCount.iMax);
        }
    }
    return true;
}

// The field that an option with a value fills, or null for options without one.
char* ValueField(OPTION_ACTION_E eAction, UPDATE_PARAM_S* pstParam, size_t* pulSize) {
    // *pulSize is written only when a field is returned, so callers must test the pointer before
    // using the size.
    switch (eAction) {
        case OPT_TFTP:
        case OPT_FTP:
            *pulSize = sizeof(pstParam->RemoteAddr);
            return pstParam->RemoteAddr;
        // Both options fill the same field, so the directory of whichever comes last is kept.
        case OPT_LOCAL:
        case OPT_PATH:
            *pulSize = sizeof(pstParam->LocalPath);
            return pstParam->LocalPath;
        case OPT_MYCLOUD:
            *pulSize = sizeof(pstParam->CloudUrl);
            return pstParam->CloudUrl;
        case OPT_USER:
            *pulSize = sizeof(pstParam->UserName);
            return pstParam->UserName;
        case OPT_PASSWORD:
            *pulSize = sizeof(pstParam->Password);
            return pstParam->Password;
        default:
            return nullptr;
    }
}

// Applies an option without value (or the flags that go with a value option).
void ApplyOption(const OPTION_WORD_S& stOption, uint32_t ulSupportMask, UPDATE_PARAM_S* pstParam,
                 bool* pbNoUpdaterBit) {
    // Runs after the option's value has been stored, and only sets flags; the order of the words
    // on the command line decides conflicts.
    switch (stOption.eAction) {
        case OPT_VERSION:
            // Drops the component bits gathered so far, but a component word that comes later adds
            // its bit again: "program -v" ends with no bits, "-v program" with the program bit.
            pstParam->UpdateType = 0;
            pstParam->InfoType = UPDATE_INFO_VERSION;
            *pbNoUpdaterBit = true;
            break;
        case OPT_INNER_VERSION:
            pstParam->UpdateType = 0;
            pstParam->InfoType = UPDATE_INFO_INNER_VERSION;
            *pbNoUpdaterBit = true;
            break;
        case OPT_HELP:
            pstParam->UpdateType = 0;
            pstParam->InfoType = UPDATE_INFO_USAGE;
            *pbNoUpdaterBit = true;
            break;
        case OPT_DEBUG:
            pstParam->DebugFlag = 1;
            break;
        case OPT_TFTP:
            pstParam->TransType = UPDATE_TRANS_TFTP;
            break;
        case OPT_FTP:
            pstParam->TransType = UPDATE_TRANS_FTP;
            break;
        case OPT_LOCAL:
            pstParam->TransType = UPDATE_TRANS_LOCAL;
            // A reboot is switched on again here, so "-w" takes effect only after "-local":
            // "-local DIR -w" ends with RebootFlag 0, "-w -local DIR" with 1.
            pstParam->RebootFlag = 1;
            pstParam->PathFlag = 1;
            break;
        case OPT_MYCLOUD:
            pstParam->TransType = UPDATE_TRANS_MYCLOUD;
            break;
        case OPT_PATH:
            pstParam->PathFlag = 1;
            break;
        case OPT_CHECK:
            pstParam->CheckFlag = 1;
            break;
        case OPT_REBOOT:
            pstParam->RebootFlag = 1;
            break;
        case OPT_WAIT:
            pstParam->RebootFlag = 0;
            break;
        case OPT_FORCE:
            pstParam->ForceFlag = 1;
            break;
        case OPT_COMPONENT:
            // Component words add up. One that the board does not support is still recognised but
            // adds no bit, so it is not collected as an unknown word.
            pstParam->UpdateType =
                static_cast<uint16_t>(pstParam->UpdateType | (stOption.ulValue & ulSupportMask));
            break;
        // The relaunch command ends with this word, so the relaunched updater's request does not
        // get the updater bit.
        case OPT_LOOP:
            *pbNoUpdaterBit = true;
            break;
        case OPT_FIX:
            pstParam->FixFlag = 1;
            break;
        case OPT_FIX_VALUE:
            pstParam->FixValue = static_cast<uint16_t>(stOption.ulValue);
            break;
        // The value copied by the parser is the whole effect, so no flag is set.
        case OPT_USER:
        case OPT_PASSWORD:
            break;
    }
}

// Appends an unrecognised word and one space to the word buffer, whole or not at all.
bool CollectWord(const char* pszWord, char* pszWords) {
    // The relaunch command splits its option string at blanks, so a word holding one would arrive
    // as two, and an empty word would vanish.
    if (*pszWord == '\0' || strpbrk(pszWord, " \t\n") != nullptr) {
        UPDATE_LOG(MOD_UPDATE, "Unknown option \"%s\" cannot be passed on as one word\n", pszWord);
        return false;
    }
    size_t ulUsed = strnlen(pszWords, UPDATE_PARA_LEN);
    size_t ulLen = strlen(pszWord);
    // Room is needed for the word, its space and the terminator. With 500 of the 512 bytes used, a
    // 10-character word just fits (500 + 10 + 1 = 511); one of 11 is refused before anything is
    // written.
    if (ulUsed + ulLen + 1 > UPDATE_PARA_LEN - 1) {
        UPDATE_LOG(MOD_UPDATE, "Too many unknown options, no room for \"%s\"\n", pszWord);
        return false;
    }
    memcpy(pszWords + ulUsed, pszWord, ulLen);
    pszWords[ulUsed + ulLen] = ' ';
    pszWords[ulUsed + ulLen + 1] = '\0';
    return true;
}

}  // namespace

uint32_t UPDATE_SupportMask() {
    return FLASH_SupportMask(g_pstFlashLayout);
}

int UPDATE_ParseParam(int argc, char* argv[], UPDATE_PARAM_S* pstParam, char* pszWords) {
    const uint32_t ulSupportMask = UPDATE_SupportMask();
    pstParam->UpdateType = 0;
    pstParam->InfoType = UPDATE_INFO_USAGE;
    pstParam->TransType = UPDATE_TRANS_TFTP;
    pstParam->PathFlag = 0;
    pstParam->CheckFlag = 0;
    pstParam->RebootFlag = 1;
    pstParam->DebugFlag = 0;
    UPDATE_CopyText(pstParam->UserName, UPDATE_DEFAULT_USER_NAME);
    UPDATE_CopyText(pstParam->Password, g_pszDefaultFtpPassword);
    memset(pstParam->RemoteAddr, 0, sizeof(pstParam->RemoteAddr));
    memset(pstParam->LocalPath, 0, sizeof(pstParam->LocalPath));

    if (argc >= 2 && !FirstWordCountFits(argc, argv[1])) {
        return UPDATE_PARSE_UNKNOWN;
    }

    int iRet = UPDATE_PARSE_OK;
    bool bNoUpdaterBit = false;
    for (int i = 1; i < argc; ++i) {
        const OPTION_WORD_S* pstOption = FindOption(argv[i]);
        if (pstOption == nullptr) {
            if (!CollectWord(argv[i], pszWords)) {
                return UPDATE_PARSE_INVALID;
            }
            iRet = UPDATE_PARSE_UNKNOWN;
            continue;
        }
        size_t ulSize = 0;
        char* pszField = ValueField(pstOption->eAction, pstParam, &ulSize);
        if (pszField != nullptr) {
            if (i + 1 >= argc) {
                UPDATE_LOG(MOD_UPDATE, "Option %s needs a value\n", argv[i]);
                return UPDATE_PARSE_INVALID;
            }
            // A cut value would name another server, directory or URL than the one asked for.
            if (strlen(argv[i + 1]) > ulSize - 1) {
                UPDATE_LOG(MOD_UPDATE, "Value of option %s is too long (at most %zu characters)\n", argv[i],
                           ulSize - 1);
                return UPDATE_PARSE_INVALID;
            }
            UPDATE_CopyText(pszField, ulSize, argv[++i]);
        }
        ApplyOption(*pstOption, ulSupportMask, pstParam, &bNoUpdaterBit);
    }
    if (!bNoUpdaterBit) {
        pstParam->UpdateType = static_cast<uint16_t>(pstParam->UpdateType | UPDATE_TYPE_UPDATE);
    }
    return iRet;
}

int UPDATE_FixHook(uint8_t ucFixValue) {
    (void)ucFixValue;
    return 0;
}
