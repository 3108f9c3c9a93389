// Where a command's output goes, chosen by what stands at the output path: standard output, a character
// device or FIFO written as it is, or a regular file that appears complete or not at all.
#pragma once

#include <string>
#include <vector>

#include "builder.h"

class PKG_Output {
  public:
    PKG_Output() = default;
    ~PKG_Output();
    PKG_Output(const PKG_Output&) = delete;
    PKG_Output& operator=(const PKG_Output&) = delete;

    // Prepares strPath: "-" is standard output; a character device or a FIFO is opened for writing as it is
    // (never created, truncated or replaced); a regular file or a free name gets a temporary file beside it
    // that Commit renames over it; a symbolic link to a regular file has its target replaced so (the link
    // stays). Refused, with nothing written: an output that is one of vecInputs (the same device and inode),
    // PKG_EXIT_USAGE; a folder, a block device, a socket, a symbolic link to anything but a regular file,
    // PKG_EXIT_FAIL. 0 when ready; *pstrError holds the message otherwise.
    int Open(const std::string& strPath, const std::vector<std::string>& vecInputs, std::string* pstrError);

    // True for standard output, a device or a FIFO: written from its start, in order, never sought.
    bool Stream() const { return m_bStream; }
    int Fd() const { return m_bStream ? m_fdStream : m_pending.Fd(); }
    // The temporary file of a regular output, complete once Commit has renamed it.
    const std::string& TempPath() const { return m_pending.TempPath(); }
    // The path the output was asked for, as the messages name it.
    const std::string& Name() const { return m_strName; }

    // Ends the output: a regular file is flushed and renamed into place, a device or FIFO closed. 0, or -1
    // with *pstrError.
    int Commit(std::string* pstrError);

  private:
    std::string m_strName;
    bool m_bStream = false;
    int m_fdStream = -1;  // owned unless it is standard output
    PKG_PendingFile m_pending;
};
