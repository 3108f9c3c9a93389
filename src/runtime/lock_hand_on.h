// The run's lock as the run's own updaters take it over: the descriptor that holds it, and the scope in
// which a started program inherits it.
#pragma once

// The descriptor that holds the run's lock in this process, or -1 while none is held.
int UPDATE_RunLockFd();
// Records fd as the descriptor that holds the run's lock (the lock's taker calls it once it holds it).
void UPDATE_SetRunLockFd(int fd);

// For its life, the descriptor fd (the run's lock) is passed on to the programs started: around the
// start of the run's own updater (its RAM copy, the package's updater), never around any other tool.
class UPDATE_LockHandOn {
  public:
    explicit UPDATE_LockHandOn(int fd = UPDATE_RunLockFd());
    ~UPDATE_LockHandOn();
    UPDATE_LockHandOn(const UPDATE_LockHandOn&) = delete;
    UPDATE_LockHandOn& operator=(const UPDATE_LockHandOn&) = delete;

  private:
    int m_fd;
};
