// Reporting convention: prefixed lines in the update log, the same text on the console.
#include "runtime/report.h"

#include <cstdarg>
#include <string>

FILE* g_pLogFile = nullptr;

void UPDATE_FormatPrefix(char* buf, size_t size, const struct tm* tmNow, const char* module, int line) {
    char szDate[12];
    char szTime[12];
    snprintf(szDate, sizeof(szDate), "%.4d-%.2d-%.2d", tmNow->tm_year + 1900, tmNow->tm_mon + 1,
             tmNow->tm_mday);
    snprintf(szTime, sizeof(szTime), "%.2d:%.2d:%.2d", tmNow->tm_hour, tmNow->tm_min, tmNow->tm_sec);
    snprintf(buf, size, "%s %s[%s %d]", szDate, szTime, module, line);
}

static std::string FormatMessage(const char* fmt, va_list args) {
    va_list copy;
    va_copy(copy, args);
    char small[512];
    int len = vsnprintf(small, sizeof(small), fmt, copy);
    va_end(copy);
    if (len < 0) {
        return std::string();
    }
    if (static_cast<size_t>(len) < sizeof(small)) {
        return std::string(small, static_cast<size_t>(len));
    }
    std::string text(static_cast<size_t>(len) + 1, '\0');
    vsnprintf(&text[0], text.size(), fmt, args);
    text.resize(static_cast<size_t>(len));
    return text;
}

void UPDATE_Report(int form, const char* module, int line, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string text = FormatMessage(fmt, args);
    va_end(args);

    if (form != UPDATE_REPORT_CONSOLE) {
        FILE* log = g_pLogFile;
        if (log != nullptr) {
            time_t now = time(nullptr);
            struct tm tmNow {};
            localtime_r(&now, &tmNow);
            char szPrefix[96];
            UPDATE_FormatPrefix(szPrefix, sizeof(szPrefix), &tmNow, module, line);
            // One formatted write, so that lines of two threads do not mix inside a line.
            fprintf(log, "%s%s", szPrefix, text.c_str());
            fflush(log);
        }
    }
    if (form != UPDATE_REPORT_LOG_ONLY) {
        fputs(text.c_str(), stdout);
        fflush(stdout);
    }
}

FILE* UPDATE_OpenLog(const char* path) {
    UPDATE_CloseLog();
    // Close-on-exec: no child (tftp, nandwrite, a relaunched updater) keeps the update log open.
    g_pLogFile = fopen(path, "a+e");
    return g_pLogFile;
}

void UPDATE_CloseLog() {
    if (g_pLogFile != nullptr) {
        fclose(g_pLogFile);
        g_pLogFile = nullptr;
    }
}
