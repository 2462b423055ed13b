// A fake LineDisplay or ToneIndicator service object, served from a library of its own as a real one is. Its
// DISPIDs are not the control's (201 on), so only a look-up by name finds them; names can be left out of the
// next object made, and every call can be made to raise an error. The test reaches the library's one fake
// through the exported fakeServiceObject().
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/com/DispatchMap.h"

namespace opos::test {

inline constexpr plat::CLSID kFakeClsid{
    0x1D2E3F40, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x01}};

inline constexpr plat::CLSID kFakeToneClsid{
    0x1D2E3F40, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x02}};

struct FakeServiceObject {
    // Makes a service object with every name but those in `missing`: a LineDisplay one, or a
    // ToneIndicator one whose members sit at the DISPIDs the ToneIndicator control calls.
    plat::HRESULT create(bool tone, const plat::IID& iid, void** out);
    void reset() {
        std::lock_guard guard(lock);
        missing.clear();
        calls.clear();
        numbers.clear();
        created.clear();
        openedAs.clear();
        control = nullptr;
        openResult = 0;
        failing = false;
        onClose = {};
        onSetNumber = {};
        texts.clear();
    }

    std::set<std::string> missing;
    std::mutex lock;
    std::vector<std::string> calls;
    std::map<int32_t, int32_t> numbers;
    std::vector<int32_t> created;  // CreateWindow's or Sound's arguments
    std::string openedAs;
    plat::IDispatch* control = nullptr;
    int32_t openResult = 0;
    bool failing = false;
    std::function<void()> onClose;
    // Called (outside the lock) for every SetPropertyNumber(index, value).
    std::function<void(int32_t, int32_t)> onSetNumber;
    std::vector<std::u16string> texts;  // DisplayText's and DisplayTextAt's text as it came
    std::atomic<int> live{0};           // objects made and not yet destroyed

  private:
    std::vector<std::unique_ptr<plat::DispatchMap>> maps_;  // outlive the objects made over them
};

using FakeServiceObjectFn = FakeServiceObject* (*)();

}  // namespace opos::test
