// The check of a request's server address.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "run/request_parse.h"
#include "runtime/report.h"

namespace {
// Checks the server address of a request on two levels: the dotted format alone, then the rule of
// when an address is needed at all. Results are compared together with the captured console text.
// The format check looks at the number of digits and not at the value, so 999 passes as a part and
// 1234 does not. An empty or overlong part before the last dot gives the (j) message, a wrong
// number of parts or a bad last part the (i) message, and trailing characters are refused
// silently.
TEST(RemoteAddr, IpFormat) {
    struct Case {
        const char* addr;
        int result;
        const char* shown;
    } cases[] = {
        {"192.168.1.1", 0, ""},
        {"192.168.1.300", 0, ""},
        {"999.1.1.1", 0, ""},
        {"0.0.0.0", 0, ""},
        {"192.168.1", -1, "ip address  error(i)"},
        {"192..1.1", -1, "ip address  error(j)"},
        {".1.1.1", -1, "ip address  error(j)"},
        {"1234.1.1.1", -1, "ip address  error(j)"},
        {"1.2.3.4.5", -1, "ip address  error(i)"},
        {"1.2.3.", -1, "ip address  error(i)"},
        {"1.2.3.1234", -1, "ip address  error(i)"},
        {"", -1, "ip address  error(i)"},
        {"192.168.1.1a", -1, ""},
        {"1.2.3.4 ", -1, ""},
        {"1.2.3.4;reboot", -1, ""},
    };
    UPDATE_CloseLog();
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.result, UPDATE_CheckIpFormat(c.addr)) << c.addr;
        EXPECT_EQ(c.shown, testing::internal::GetCapturedStdout()) << c.addr;
    }
}

// The address matters for TFTP and FTP only; local and cloud requests pass even with "garbage" in
// it. An empty address prints the usage text, a malformed one an error line. The format message
// has no line end, so for "10.0.0" both messages stand on one line.
TEST(RemoteAddr, Check) {
    struct Case {
        uint16_t trans;
        const char* addr;
        int result;
        const char* shown;  // null: the usage text
    } cases[] = {
        {UPDATE_TRANS_TFTP, "10.0.0.1", 0, ""},
        {UPDATE_TRANS_FTP, "10.0.0.1", 0, ""},
        {UPDATE_TRANS_LOCAL, "", 0, ""},
        {UPDATE_TRANS_MYCLOUD, "", 0, ""},
        {UPDATE_TRANS_LOCAL, "garbage", 0, ""},
        {UPDATE_TRANS_TFTP, "", -1, nullptr},
        {UPDATE_TRANS_FTP, "", -1, nullptr},
        {UPDATE_TRANS_FTP, "10.0.0", -1, "ip address  error(i)invalid remote address: 10.0.0\n"},
        {UPDATE_TRANS_TFTP, "host.example", -1, "invalid remote address: host.example\n"},
    };
    UPDATE_CloseLog();
    for (const auto& c : cases) {
        UPDATE_PARAM_S param{};
        param.TransType = c.trans;
        strcpy(param.RemoteAddr, c.addr);
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.result, UPDATE_CheckRemoteAddr(&param)) << c.addr;
        std::string shown = testing::internal::GetCapturedStdout();
        // The usage text depends on the support mask of the running build, so the expected text is
        // made here instead of standing in the table.
        EXPECT_EQ(c.shown != nullptr ? std::string(c.shown) : UPDATE_FormatUsage(UPDATE_SupportMask()), shown)
            << c.addr;
    }
}

}  // namespace
