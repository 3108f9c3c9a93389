// The one replaceable object behind an operating-system resource, and the scope a test replaces it for.
#pragma once

// While the scope lives, rpSlot (a seam's current object) names stFake; afterwards what it named before.
template <class T>
class UPDATE_SeamScope {
  public:
    UPDATE_SeamScope(T*& rpSlot, T& stFake) : m_rpSlot(rpSlot), m_pPrevious(rpSlot) { m_rpSlot = &stFake; }
    ~UPDATE_SeamScope() { m_rpSlot = m_pPrevious; }
    UPDATE_SeamScope(const UPDATE_SeamScope&) = delete;
    UPDATE_SeamScope& operator=(const UPDATE_SeamScope&) = delete;

  private:
    T*& m_rpSlot;
    T* m_pPrevious;
};
