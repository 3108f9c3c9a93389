// The system's clock behind the waiting seam.
#include "runtime/clock.h"

#include <unistd.h>

namespace {

class SystemClock : public UPDATE_Clock {
  public:
    void Sleep(unsigned int uSeconds) override { sleep(uSeconds); }
};

SystemClock s_stSystemClock;

}  // namespace

UPDATE_Clock*& UPDATE_ClockSlot() {
    static UPDATE_Clock* s_pstClock = &s_stSystemClock;
    return s_pstClock;
}
