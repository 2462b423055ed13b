// The adapter of one slot: the base of every adapter class, built in or from an adapter plug-in.
// Objects are made by class id through ObjectSupport and deleted through the virtual destructor.
#pragma once

class ADAPTER {
  public:
    virtual ~ADAPTER() = 0;
    ADAPTER(const ADAPTER&) = delete;
    ADAPTER& operator=(const ADAPTER&) = delete;

  protected:
    ADAPTER() = default;
};

inline ADAPTER::~ADAPTER() = default;
