// Scripted OPOS control objects for kivotst's tests: each is a class of this process registered under a
// ProgID (HKEY_CLASSES_ROOT\<ProgID>\CLSID in the test's registry), whose ten members answer what the
// script says and write each call into a shared log ("Open(CD1)", "Claim(5000)", "DeviceEnabled=-1",
// "CheckHealth(1)", "CheckHealthText", "Close", "InitNew").
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/HResult.h"

namespace kivotst::test {

struct ControlScript {
    int32_t open = 0;
    int32_t claim = 0;
    plat::HRESULT enable = plat::S_OK;
    int32_t checkHealth = 0;
    int32_t close = 0;
    std::string healthText = "Fine.";
    std::string serviceDescription = "Fake SO";
    int32_t serviceVersion = 1002003;
    std::string controlDescription = "Fake CO";
    int32_t controlVersion = 1004301;
    std::string missingMember;      // a member the control lacks ("": none)
    bool failingCalls = false;      // every call raises an error
    std::function<void()> inClaim;  // runs inside Claim (a claim whose wait serves the thread's messages)
};

class FakeControls {
  public:
    FakeControls();
    ~FakeControls();
    FakeControls(const FakeControls&) = delete;
    FakeControls& operator=(const FakeControls&) = delete;

    // Registers a control under `progId` that follows `script`.
    void add(const std::string& progId, const ControlScript& script);
    // Every call made to the fakes, in order.
    std::vector<std::string> calls() const;
    // How many fake controls are alive (each test releases its control).
    static int live();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kivotst::test
