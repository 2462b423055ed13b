// One OPOS control object ("Common Object") driven by late binding for one test: created by ProgID as an
// in-process server, asked for IDispatch, initialised as a new control when it offers stream
// persistence, and called through the DISPIDs of ten members looked up by name (opos/common's
// LateBoundDispatch). Every call uses the system default locale. A failed call counts as the OPOS
// failure 111.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "opos/common/LateBoundDispatch.h"
#include "platform/com/Dispatch.h"

namespace kivotst {

class CCommonObject {
  public:
    CCommonObject();
    ~CCommonObject() { Release(); }
    CCommonObject(const CCommonObject&) = delete;
    CCommonObject& operator=(const CCommonObject&) = delete;

    // Loads the control (releasing one still held): true only when every step, the ten look-ups
    // included, succeeded.
    bool Load(std::string_view progId);
    bool loaded() const { return loaded_; }

    int32_t Open(std::string_view deviceName);
    int32_t Claim(int32_t timeoutMs);
    // The call's own status (an HRESULT), not an OPOS code.
    plat::HRESULT Enable(bool enable);
    int32_t CheckHealth(int32_t level);
    int32_t Close();
    std::string CheckHealthText();
    std::string ControlVersion();
    std::string ServiceVersion();
    std::string ControlDescription();
    std::string ServiceDescription();
    void Release();

    // "Version %i.%i Build %i" of an OPOS version number.
    static std::string VersionText(int32_t version);

  private:
    enum Member : size_t {
        kOpen,
        kClaim,
        kDeviceEnabled,
        kClose,
        kCheckHealth,
        kCheckHealthText,
        kControlObjectVersion,
        kControlObjectDescription,
        kServiceObjectVersion,
        kServiceObjectDescription,
        kMemberCount
    };
    plat::HRESULT invoke(Member member, uint16_t flags, plat::VARIANT* argsFirstToLast, uint32_t count,
                         plat::VARIANT* result);
    int32_t resultOf(Member member, plat::VARIANT* args, uint32_t count);
    std::string stringOf(Member member);
    int32_t numberOf(Member member);

    opos::LateBoundDispatch control_;
    bool loaded_ = false;
};

}  // namespace kivotst
