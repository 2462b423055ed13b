// The adapter of one slot: the base of every adapter class, built in or from an adapter plug-in.
// Objects are made by class id through ObjectSupport and deleted through the virtual destructor.
//
// Only what the physical devices call is here yet: a device attaches itself at its Init and detaches
// at its Term, and the base counts the devices attached.
#pragma once

class PDEV;

class ADAPTER {
  public:
    virtual ~ADAPTER() = 0;
    ADAPTER(const ADAPTER&) = delete;
    ADAPTER& operator=(const ADAPTER&) = delete;

    // One device detached: the count drops by one when above 0 and its new value is given back; 0.
    virtual int Close(const PDEV* /*device*/, int& count) {
        if (openCount > 0) --openCount;
        count = openCount;
        return 0;
    }
    // One device attached; 0.
    virtual int Open(const PDEV* /*device*/) {
        ++openCount;
        return 0;
    }

    // 0 when the adapter serves `port`, else 328. An adapter that lists no ports serves none.
    virtual int ValidatePort(int /*port*/) { return 328; }

    int openCount = 0;  // devices attached

  protected:
    ADAPTER() = default;
};

inline ADAPTER::~ADAPTER() = default;
