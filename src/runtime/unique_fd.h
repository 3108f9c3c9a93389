// A descriptor owned by one scope and closed when the scope ends.
#pragma once

#include <unistd.h>

class UPDATE_Fd {
  public:
    explicit UPDATE_Fd(int fd = -1) : m_fd(fd) {}
    ~UPDATE_Fd() { Close(); }
    UPDATE_Fd(const UPDATE_Fd&) = delete;
    UPDATE_Fd& operator=(const UPDATE_Fd&) = delete;
    bool Valid() const { return m_fd >= 0; }
    int Get() const { return m_fd; }
    // Closes now; 0, or -1 when the close itself failed.
    int Close() {
        int iRet = 0;
        if (m_fd >= 0) {
            iRet = close(m_fd);
            m_fd = -1;
        }
        return iRet;
    }

  private:
    int m_fd;
};
