// Waiting: every pause of the updater goes through this one seam.
#pragma once

#include "runtime/seam.h"

class UPDATE_Clock {
  public:
    virtual ~UPDATE_Clock() = default;
    // Waits uSeconds seconds.
    virtual void Sleep(unsigned int uSeconds) = 0;
};

// The clock in force: the system's unless a test has put its own in place.
UPDATE_Clock*& UPDATE_ClockSlot();
inline UPDATE_Clock& UPDATE_GetClock() {
    return *UPDATE_ClockSlot();
}

// Waits uSeconds seconds by the clock in force.
inline void UPDATE_Sleep(unsigned int uSeconds) {
    UPDATE_GetClock().Sleep(uSeconds);
}

// Puts stFake in place of the clock for the life of the scope.
class UPDATE_ClockScope : public UPDATE_SeamScope<UPDATE_Clock> {
  public:
    explicit UPDATE_ClockScope(UPDATE_Clock& stFake)
        : UPDATE_SeamScope<UPDATE_Clock>(UPDATE_ClockSlot(), stFake) {}
};
