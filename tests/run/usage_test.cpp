// The usage text, byte for byte, for boards with and without slave images.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "run/request_parse.h"
#include "runtime/report.h"

namespace {

// Pins the help output of the updater by joining a fixed head, up to three slave lines and a fixed
// tail, then comparing the result with what UPDATE_FormatUsage returns for chosen masks. The slave
// lines are separate strings because the mask decides which of them appear between head and tail.
// The printing function is checked against the formatter, so the literal text is held in one
// place.
const char kUsageHead[] =
    "Update v2.01\n"
    "update software of device.\n\n"
    "Usage: update PROTOCOL [remote ip/local path] FILE [OPTION]\n\n"
    "Usage: update PROTOCOL [remote ip/local path/url] FILE [OPTION]\n\n"
    "PROTOCOL:\n"
    "        -tftp           load remote file with tftp protocol\n"
    "        -ftp            load remote file with  ftp protocol\n"
    "        -local          load file from local path\n"
    "        -mycloud        load file from cloud\n"
    "FILE:\n"
    "        all             update uImage, program and webctrl of device\n"
    "        uImage          update uImage  of device\n"
    "        program         update program of device\n"
    "        config          update config of device\n"
    "        u-boot          update u-boot  of device\n"
    "        activex         update activex and logo of device\n";
const char kUsageSlaveUboot[] = "        slaveuboot      update slave uboot of device\n";
const char kUsageSlaveKernel[] = "        slavekernel     update slave kernel of device\n";
const char kUsageSlaveProgram[] = "        slaveprogram    update slave program of device\n";
const char kUsageTail[] =
    "OPTION:\n"
    "        -username ftp username to be used\n"
    "        -password ftp password to be used\n"
    "        -reboot   reboot  device after update\n"
    "        -wait     not reboot device after update\n"
    "        -force    force update and ignore version\n"
    "        -path     path of files in tftp or ftp server\n"
    "        -help     print help\n";

TEST(Usage, ByteForByte) {
    std::string head = kUsageHead;
    std::string tail = kUsageTail;
    // 0x7ff has bits 0x100, 0x200 and 0x400 set and gives the three slave lines; 0xff has none of
    // them and gives none. 0x2a3 keeps only 0x200 of the three, which selects the slavekernel line
    // alone. Its low bits are partly clear, yet the head stays complete.
    EXPECT_EQ(head + kUsageSlaveUboot + kUsageSlaveKernel + kUsageSlaveProgram + tail,
              UPDATE_FormatUsage(0x7ff));
    EXPECT_EQ(head + tail, UPDATE_FormatUsage(0xff));
    EXPECT_EQ(head + kUsageSlaveKernel + tail, UPDATE_FormatUsage(0x2a3));

    testing::internal::CaptureStdout();
    UPDATE_PrintUsage();
    EXPECT_EQ(UPDATE_FormatUsage(UPDATE_SupportMask()), testing::internal::GetCapturedStdout());
}

}  // namespace
