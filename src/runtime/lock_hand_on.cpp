// The run's lock as the run's own updaters take it over: the descriptor that holds it, and the scope in
// which a started program inherits it.
#include "runtime/lock_hand_on.h"

#include <fcntl.h>

namespace {
int s_iLockFd = -1;
}  // namespace

int UPDATE_RunLockFd() {
    return s_iLockFd;
}

void UPDATE_SetRunLockFd(int fd) {
    s_iLockFd = fd;
}

UPDATE_LockHandOn::UPDATE_LockHandOn(int fd) : m_fd(fd) {
    if (m_fd >= 0 && fcntl(m_fd, F_SETFD, 0) != 0) {
        m_fd = -1;
    }
}

UPDATE_LockHandOn::~UPDATE_LockHandOn() {
    if (m_fd >= 0) {
        fcntl(m_fd, F_SETFD, FD_CLOEXEC);
    }
}
