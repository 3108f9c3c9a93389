// Reporting convention: prefixed lines in the update log, the same text on the console.
#pragma once

#include <cstddef>
#include <cstdio>
#include <ctime>

// The one process-wide handle of the update log; null while the log is not open.
extern FILE* g_pLogFile;

// Module names that appear in the prefix of every log line.
#define MOD_UPDATE "update"
#define MOD_COMM "update_comm"
#define MOD_VER "ver_cmp"

// Path of the update log and the mode it is opened with.
#define UPDATE_LOG_FILE "/var/log/update.log"

enum UPDATE_REPORT_FORM_E {
    UPDATE_REPORT_LOG = 0,       // log file (when open) and console
    UPDATE_REPORT_LOG_ONLY = 1,  // log file only
    UPDATE_REPORT_CONSOLE = 2,   // console only
};

// Writes one message in the given form. The format is always a literal of the program;
// outside text only ever enters as an argument.
void UPDATE_Report(int form, const char* module, int line, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

// Formats the prefix "%s %s[%s %d]" for a given local time into buf (always terminated).
void UPDATE_FormatPrefix(char* buf, size_t size, const struct tm* tmNow, const char* module, int line);

// Opens the update log at path in mode "a+" (closing any open one first); null on failure.
FILE* UPDATE_OpenLog(const char* path);
// Closes the update log when it is open and sets the handle to null.
void UPDATE_CloseLog();

#define UPDATE_LOG(module, ...) UPDATE_Report(UPDATE_REPORT_LOG, module, __LINE__, __VA_ARGS__)
#define UPDATE_LOG_ONLY(module, ...) UPDATE_Report(UPDATE_REPORT_LOG_ONLY, module, __LINE__, __VA_ARGS__)
#define UPDATE_CONSOLE(...) UPDATE_Report(UPDATE_REPORT_CONSOLE, MOD_UPDATE, __LINE__, __VA_ARGS__)
