// The control's hold on its service object: the service object's IDispatch and the DISPIDs of the
// members the control calls, looked up by name at Open (late binding as opos/common/LateBoundDispatch.h
// makes it; calls in the user default locale). A control may call through fixed DISPIDs instead; the
// look-up then only proves that every name exists.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "opos/common/LateBoundDispatch.h"
#include "platform/com/Dispatch.h"

namespace opos {

// The common members, first in every control's table.
enum ServiceMember : size_t {
    kGetPropertyNumber,
    kSetPropertyNumber,
    kGetPropertyString,
    kSetPropertyString,
    kOpenService,
    kClose,
    kClaim,
    kRelease,
    kCheckHealth,
    kDirectIO,
    kCOFreezeEvents,
    kCommonMembers
};

class CServiceObjectDriver {
  public:
    // `fixedIds` empty: calls use the DISPIDs looked up.
    CServiceObjectDriver(std::vector<std::string_view> names, std::vector<plat::DISPID> fixedIds)
        : names_(std::move(names)), fixedIds_(std::move(fixedIds)), so_(names_, plat::LOCALE_USER_DEFAULT) {}

    bool bound() const { return so_.attached(); }
    // Takes the service object and looks its names up in order; false (nothing kept) on the first miss.
    bool Bind(plat::IDispatch* so);
    void ReleaseDispatch() { so_.Reset(); }

    // A method call with arguments first to last.
    plat::HRESULT Call(size_t member, plat::VARIANT* args, uint32_t count, plat::VARIANT* result);
    // A long result; false when the call raised an error.
    bool CallLong(size_t member, std::vector<int32_t> args, int32_t& result);
    bool GetNumber(int32_t index, int32_t& value);
    plat::HRESULT SetNumber(int32_t index, int32_t value);
    bool GetString(int32_t index, std::string& value);

  private:
    std::vector<std::string_view> names_;
    std::vector<plat::DISPID> fixedIds_;
    LateBoundDispatch so_;
};

}  // namespace opos
