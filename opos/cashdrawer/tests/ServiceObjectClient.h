// The cash drawer service object as its tests reach it: this client finds the service object of a device
// name in the OPOS registry, creates it by ProgID, calls any member by name through IDispatch and hands
// the service object its own IDispatch, whose "SOStatusUpdate" records the status updates that come back
// (on the service object's event thread). It is not a control: it calls the service object as a control
// never would (any member, any device class, no claim needed for status updates, the object dropped
// without Close), so that a test meets the service object's own answers. The CashDrawer control's stand-in
// is kivcdctl (standins/kivcdctl); a test that needs the control uses that.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/DispatchMapObject.h"
#include "platform/sync/Sync.h"

namespace opos::test {

class ServiceObjectClient {
  public:
    ServiceObjectClient();
    ~ServiceObjectClient();
    ServiceObjectClient(const ServiceObjectClient&) = delete;
    ServiceObjectClient& operator=(const ServiceObjectClient&) = delete;

    // Creates the service object registered for `deviceName` and calls its OpenService with `deviceClass`:
    // its result, or 104 when the service object cannot be created or bound.
    int32_t Open(const std::string& deviceName, const std::string& deviceClass = "CashDrawer");
    // OpenService on the service object already bound.
    int32_t OpenService(const std::string& deviceClass, const std::string& deviceName);
    // Drops the service object (without calling its Close).
    void ReleaseServiceObject();

    // A method of the service object by name with long arguments, its long result; 111 when the call
    // itself fails.
    int32_t Call(std::string_view member, std::vector<int32_t> args = {});
    plat::HRESULT CallHr(std::string_view member, std::vector<int32_t> args, int32_t& result);
    int32_t GetNumber(int32_t index);
    plat::HRESULT SetNumber(int32_t index, int32_t value);
    std::string GetString(int32_t index);
    plat::IDispatch* serviceObject() const { return so_.get(); }

    // The status updates heard so far, and a wait for the count to reach `n` (generous deadline).
    std::vector<int32_t> StatusUpdates();
    bool WaitForStatusUpdates(size_t n, uint32_t timeoutMs = 10'000);

  private:
    plat::HRESULT invoke(std::string_view member, plat::VARIANT* args, uint32_t count, plat::VARIANT* result);

    plat::DispatchMap events_;
    plat::ComPtr<plat::IDispatch> self_;
    plat::ComPtr<plat::IDispatch> so_;
    std::mutex lock_;
    std::vector<int32_t> updates_;
    plat::Handle heard_ = plat::kNullHandle;
};

}  // namespace opos::test
