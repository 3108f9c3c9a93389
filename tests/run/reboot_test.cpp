// The reboot request after a failed direct image load.
#include "run/reboot.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <string>

namespace {

// "/tmp/reboot" runs only when root owns it and no one else may change it; otherwise its word goes
// and the rest of the request stays.
TEST(LoadFailedReboot, RunsTheBoardHelperOnlyWhenOnlyRootCanChangeIt) {
    const std::string kWith = "sleep 3;/tmp/reboot;sleep 1;reboot;sleep 2;echo r > /proc/rmc/test";
    const std::string kWithout = "sleep 3;sleep 1;reboot;sleep 2;echo r > /proc/rmc/test";
    struct Case {
        const char* what;
        mode_t mode;
        uid_t uid;
        bool run;
    } cases[] = {
        {"root's, 0755", S_IFREG | 0755, 0, true},
        {"root's, 0700", S_IFREG | 0700, 0, true},
        {"root's, 0500, not even writable by root", S_IFREG | 0500, 0, true},
        {"root's, writable by its group", S_IFREG | 0775, 0, false},
        {"root's, writable by everyone", S_IFREG | 0757, 0, false},
        {"root's, 0777", S_IFREG | 0777, 0, false},
        {"another user's, 0755", S_IFREG | 0755, 1000, false},
        {"nobody's, 0700", S_IFREG | 0700, 65534, false},
        {"a symbolic link", S_IFLNK | 0777, 0, false},
        {"a directory", S_IFDIR | 0755, 0, false},
        {"a named pipe", S_IFIFO | 0755, 0, false},
    };
    for (const Case& c : cases) {
        struct stat st {};
        st.st_mode = c.mode;
        st.st_uid = c.uid;
        EXPECT_EQ(c.run ? kWith : kWithout, UPDATE_FormatLoadFailedRebootCmd(&st)) << c.what;
    }
    EXPECT_EQ(kWithout, UPDATE_FormatLoadFailedRebootCmd(nullptr)) << "nothing there";
}

}  // namespace
