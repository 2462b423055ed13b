// One open of a device by an application: the base of every virtual device class.
// Objects are made by class id through ObjectSupport and deleted through the virtual destructor.
#pragma once

class VDEV {
  public:
    virtual ~VDEV() = 0;
    VDEV(const VDEV&) = delete;
    VDEV& operator=(const VDEV&) = delete;

  protected:
    VDEV() = default;
};

inline VDEV::~VDEV() = default;
