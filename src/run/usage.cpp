// The usage text of a request.
#include <cstdio>

#include "run/request_parse.h"
#include "runtime/report.h"

namespace {

// Builds the help text from a fixed table, some of whose rows depend on board support bits, and
// sends it to the console. UPDATE_PrintUsage passes the mask from UPDATE_SupportMask to
// UPDATE_FormatUsage, which walks the table in order and returns one string. Since the mask is a
// parameter there, the text for any other mask can be built without printing.
struct USAGE_LINE_S {
    const char* pszText;
    uint32_t ulNeedMask;  // printed only when the board supports these bits (0: always)
};

// Every line is printed with a line end added.
constexpr USAGE_LINE_S g_astUsageLines[] = {
    {"update software of device.\n", 0},
    {"Usage: update PROTOCOL [remote ip/local path] FILE [OPTION]\n", 0},
    {"Usage: update PROTOCOL [remote ip/local path/url] FILE [OPTION]\n", 0},
    {"PROTOCOL:", 0},
    {"        -tftp           load remote file with tftp protocol", 0},
    {"        -ftp            load remote file with  ftp protocol", 0},
    {"        -local          load file from local path", 0},
    {"        -mycloud        load file from cloud", 0},
    {"FILE:", 0},
    {"        all             update uImage, program and webctrl of device", 0},
    {"        uImage          update uImage  of device", 0},
    {"        program         update program of device", 0},
    {"        config          update config of device", 0},
    {"        u-boot          update u-boot  of device", 0},
    {"        activex         update activex and logo of device", 0},
    {"        slaveuboot      update slave uboot of device", UPDATE_TYPE_SLAVE_UBOOT},
    {"        slavekernel     update slave kernel of device", UPDATE_TYPE_SLAVE_KERNEL},
    {"        slaveprogram    update slave program of device", UPDATE_TYPE_SLAVE_PROGRAM},
    {"OPTION:", 0},
    {"        -username ftp username to be used", 0},
    {"        -password ftp password to be used", 0},
    {"        -reboot   reboot  device after update", 0},
    {"        -wait     not reboot device after update", 0},
    {"        -force    force update and ignore version", 0},
    {"        -path     path of files in tftp or ftp server", 0},
    {"        -help     print help", 0},
};

}  // namespace

std::string UPDATE_FormatUsage(uint32_t ulSupportMask) {
    std::string text = "Update " UPDATE_USAGE_VERSION "\n";
    for (const USAGE_LINE_S& stLine : g_astUsageLines) {
        // A row needs every one of its bits: with a need of 0x6 and support of 0x2 the test gives
        // 0x2, not 0x6, and the row is left out.
        if ((stLine.ulNeedMask & ulSupportMask) != stLine.ulNeedMask) {
            continue;
        }
        // The rows that already end in a line end get a second one here, which leaves a blank line
        // after them.
        text += stLine.pszText;
        text += '\n';
    }
    return text;
}

void UPDATE_PrintUsage() {
    UPDATE_CONSOLE("%s", UPDATE_FormatUsage(UPDATE_SupportMask()).c_str());
}
