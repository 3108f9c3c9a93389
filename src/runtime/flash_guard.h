// The one rule between the run's reboot and its flash writes: once a reboot is decided no flash write
// starts, and the reboot waits for the writes that are under way.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

// The exit status of a run that stopped with a partition left without a whole image (and so did not
// reboot): a parent that relaunched the run learns from it that it must not reboot either.
#define UPDATE_EXIT_FLASH_INCOMPLETE 101
// Room for the node of a partition left without a whole image.
#define UPDATE_FLASH_DEV_LEN 64

// The rule for one process; the device's is g_stFlashGuard, behind the routines below.
class UPDATE_FlashGuard {
  public:
    // Announces a flash write. 0 when it may start; -1 when a reboot has been decided. Every 0 is
    // followed by one End().
    int Begin();
    void End();
    // From now on Begin() refuses; returns only when no write announced before is under way any more.
    // pfnWaiting (may be null) is called once, before the wait, when a write is under way.
    void DecideReboot(void (*pfnWaiting)());
    bool IsRebootDecided();
    // A partition left erased without a whole image: from now on Begin() refuses as well. The first
    // node is kept; IsIncomplete copies it into pszDev (when not null).
    void MarkIncomplete(const char* pszDev);
    bool IsIncomplete(char* pszDev, size_t ulSize);
    void ClearIncomplete();

  private:
    std::mutex m_Mutex;
    std::condition_variable m_Cond;
    int m_iWritesUnderWay = 0;
    bool m_bRebootDecided = false;
    char m_szIncompleteDev[UPDATE_FLASH_DEV_LEN] = {};
};

extern UPDATE_FlashGuard g_stFlashGuard;

// Announces a flash write of this process (a partition write, an environment re-seal, a relaunched
// updater that writes). 0 when it may start; -1 when a reboot has been decided (then nothing may be
// written). Every 0 is followed by one UPDATE_EndFlashWrite.
int UPDATE_BeginFlashWrite();
void UPDATE_EndFlashWrite();
// Decides the reboot of this process: from now on no flash write starts; returns when the writes
// under way have ended.
void UPDATE_DecideReboot();
// 1 once a reboot has been decided in this process, else 0.
int UPDATE_IsRebootDecided();

// A partition that a write of this process erased and did not fill with a whole image: logged once with
// its node, and from then on no flash write starts and the run does not reboot (the board would start
// from what is left there). The first partition so left is kept.
void UPDATE_MarkFlashIncomplete(const char* pszDev);
// 1 once a partition was left without a whole image in this process, else 0.
int UPDATE_IsFlashIncomplete();
// The node of that partition ("" before).
const char* UPDATE_FlashIncompleteDev();
// Forgets the mark (for tests of one process that runs several updates).
void UPDATE_ClearFlashIncomplete();

// A flash write of this process for the life of the object; Allowed() tells whether it may start.
class UPDATE_FlashWriteScope {
  public:
    UPDATE_FlashWriteScope() : m_bAllowed(UPDATE_BeginFlashWrite() == 0) {}
    ~UPDATE_FlashWriteScope() {
        if (m_bAllowed) {
            UPDATE_EndFlashWrite();
        }
    }
    UPDATE_FlashWriteScope(const UPDATE_FlashWriteScope&) = delete;
    UPDATE_FlashWriteScope& operator=(const UPDATE_FlashWriteScope&) = delete;
    bool Allowed() const { return m_bAllowed; }

  private:
    bool m_bAllowed;
};
