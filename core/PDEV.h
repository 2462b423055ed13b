// One physical device found on a slot: the base of every device class.
// Objects are made by class id through ObjectSupport and deleted through the virtual destructor.
#pragma once

class PDEV {
  public:
    virtual ~PDEV() = 0;
    PDEV(const PDEV&) = delete;
    PDEV& operator=(const PDEV&) = delete;

  protected:
    PDEV() = default;
};

inline PDEV::~PDEV() = default;
