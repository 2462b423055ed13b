// The LineDisplay control driven as the health check drives it: created by ProgID from its registered
// library, initialised, and called through IDispatch by member name. The service objects behind it are
// fakes registered in this process under ProgIDs of the OPOS registry.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "opos/controls/ControlInterfaces.h"
#include "opos/controls/tests/FakeServiceObject.h"
#include "platform/base/Clock.h"
#include "platform/com/Apartment.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/com/DispatchMapObject.h"
#include "platform/process/Library.h"
#include "platform/process/ProcessControl.h"
#include "platform/process/tests/ScratchDir.h"
#include "platform/registry/Registry.h"
#include "platform/sync/Sync.h"
#include "platform/ui/Ui.h"

namespace {

using namespace plat;
using opos::test::FakeServiceObject;

// What a test needs to know of one control.
struct ControlKind {
    const char* library;
    const char* progId;
    const char* classKey;
    IID events;
    CLSID fake;
    const char* relayMessage;
};

const ControlKind kLineDisplay{VESK_LINEDISPLAY_LIBRARY,
                               "OPOS.LineDisplay",
                               "SOFTWARE\\OLEforRetail\\ServiceOPOS\\LineDisplay",
                               {0x5B6F1C21, 0x7A3D, 0x4E52, {0x9C, 0x11, 0x3A, 0x44, 0x8E, 0x20, 0x61, 0x04}},
                               opos::test::kFakeClsid,
                               "ZUN_DSP_EVENTS"};
const ControlKind kTone{VESK_TONE_LIBRARY,
                        "OPOS.ToneIndicator",
                        "SOFTWARE\\OLEforRetail\\ServiceOPOS\\ToneIndicator",
                        {0x5B6F1C22, 0x7A3D, 0x4E52, {0x9C, 0x11, 0x3A, 0x44, 0x8E, 0x20, 0x62, 0x04}},
                        opos::test::kFakeToneClsid,
                        "ZUN_TONE_EVENTS"};

VARIANT longArg(int32_t v) {
    VARIANT a{};
    a.vt = VT_I4;
    a.lVal = v;
    return a;
}

uint32_t runRegsvr(const std::string& library) {
    Handle process = 0;
    const std::vector<std::string> argv{"kivregsvr", library};
    if (spawnProcess(VESK_KIVREGSVR, argv, {}, process) != 0) return 0xFFFF;
    waitProcess(process, INFINITE);
    uint32_t code = 0xFFFF;
    getExitCodeProcess(process, code);
    closeHandle(process);
    return code;
}

void setString(const std::string& key, std::string_view name, std::string_view value) {
    Handle k = 0;
    ASSERT_EQ(regCreateKey(HKEY_LOCAL_MACHINE, key, k), 0u);
    regSetString(k, name, value);
    regCloseKey(k);
}

class ControlTest : public ::testing::Test {
  protected:
    explicit ControlTest(const ControlKind& kind) : kind_(kind), kClassKey(kind.classKey) {}
    void SetUp() override {
        regSetStorePath(scratch_ / "registry.dat");
        setenv("VESK_REGISTRY", (scratch_ / "registry.dat").c_str(), 1);
        ASSERT_EQ(runRegsvr(kind_.library), 0u);
        CoInitializeEx(nullptr, 2);
        // The fake service object's library, registered by its absolute path as a real one is.
        const std::string fakePath = std::filesystem::canonical(VESK_FAKE_SO_LIBRARY).string();
        Handle library = 0;
        ASSERT_EQ(loadLibrary(fakePath, library), 0u);
        auto hub =
            reinterpret_cast<opos::test::FakeServiceObjectFn>(getProcAddress(library, "fakeServiceObject"));
        ASSERT_NE(hub, nullptr);
        so_ = hub();
        so_->reset();
        Handle k = 0;
        ASSERT_EQ(
            regCreateKey(HKEY_CLASSES_ROOT, "CLSID\\" + guidToString(kind_.fake) + "\\InprocServer32", k),
            0u);
        regSetString(k, "", fakePath);
        regCloseKey(k);
        ASSERT_EQ(regCreateKey(HKEY_CLASSES_ROOT, "Fake.Device.SO\\CLSID", k), 0u);
        regSetString(k, "", guidToString(kind_.fake));
        regCloseKey(k);
        setString(std::string(kClassKey) + "\\LD1", "", "Fake.Device.SO");
        setString(kClassKey, "Front", "LD1");

        CLSID clsid{};
        ASSERT_EQ(clsidFromProgId(kind_.progId, clsid), S_OK);
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::kIid, control_.putVoid()), S_OK);
        ComPtr<opos::IPersistStreamInit> persist;
        ASSERT_EQ(control_.as(persist), S_OK);
        EXPECT_EQ(persist->InitNew(), S_OK);

        events_.method(1, "DirectIOEvent", {{"n", VT_I4}, {"d", VT_BYREF | VT_I4}, {"s", VT_BYREF | VT_BSTR}},
                       [this](VARIANT* s) {
                           firedOn_ = currentThreadId();
                           heard_.push_back(s[0].lVal);
                           *s[1].plVal = 4242;
                           SysFreeString(*s[2].pbstrVal);
                           *s[2].pbstrVal = bstrFromAnsi("answered");
                           return S_OK;
                       });
        auto heard = [this](VARIANT* s) {
            firedOn_ = currentThreadId();
            heard_.push_back(s[0].lVal);
            return S_OK;
        };
        if (&kind_ == &kLineDisplay) {
            events_.method(2, "StatusUpdateEvent", {{"st", VT_I4}}, heard);
        } else {
            events_.method(2, "ErrorEvent",
                           {{"rc", VT_I4}, {"rce", VT_I4}, {"l", VT_I4}, {"r", VT_BYREF | VT_I4}},
                           [this](VARIANT* s) {
                               heard_.push_back(s[0].lVal);
                               *s[3].plVal = 12;  // the application's error response
                               return S_OK;
                           });
            events_.method(3, "OutputCompleteEvent", {{"id", VT_I4}}, heard);
            events_.method(4, "StatusUpdateEvent", {{"st", VT_I4}}, heard);
        }
        createComObject<DispatchMapObject>(nullptr, IDispatch::kIid, sink_.putVoid(), &events_);
        ASSERT_EQ(connectConnectionPoint(control_.get(), kind_.events, sink_.get(), sinkCookie_), S_OK);
    }
    void TearDown() override {
        disconnectConnectionPoint(control_.get(), kind_.events, sinkCookie_);
        control_.reset();
        // A relay message a test left unhandled (its control's window is gone) must not be the one the
        // next test of this thread finds.
        Msg msg{};
        while (peekMessage(msg, 0, 0, 0, PM_REMOVE)) {
        }
        unsetenv("VESK_REGISTRY");
        regSetStorePath({});
    }

    HRESULT invoke(std::string_view name, uint16_t flags, std::vector<VARIANT> args, Variant& result) {
        DISPID id = DISPID_UNKNOWN;
        HRESULT hr = dispatchIdOf(control_.get(), name, id);
        if (FAILED(hr)) return hr;
        return dispatchCall(control_.get(), id, flags, args.data(), static_cast<uint32_t>(args.size()),
                            &result);
    }
    int32_t call(std::string_view name, std::vector<VARIANT> args = {}) {
        Variant r;
        EXPECT_EQ(invoke(name, DISPATCH_METHOD, std::move(args), r), S_OK) << name;
        return r.lVal;
    }
    int32_t open(const std::string& name) {
        VARIANT a{};
        a.vt = VT_BSTR;
        a.bstrVal = bstrFromAnsi(name);
        const int32_t rc = call("Open", {a});
        SysFreeString(a.bstrVal);
        return rc;
    }
    int32_t getNumber(std::string_view name) {
        Variant r;
        EXPECT_EQ(invoke(name, DISPATCH_PROPERTYGET, {}, r), S_OK) << name;
        return r.vt == VT_BOOL ? static_cast<int32_t>(r.boolVal) : r.lVal;
    }
    std::string getString(std::string_view name) {
        Variant r;
        EXPECT_EQ(invoke(name, DISPATCH_PROPERTYGET, {}, r), S_OK) << name;
        return r.vt == VT_BSTR ? bstrToAnsi(r.bstrVal) : "(not a string)";
    }
    // The service object calls the control back by name, as a service object does from its threads.
    void soCall(std::string_view name, std::vector<VARIANT> args) {
        DISPID id = DISPID_UNKNOWN;
        ASSERT_EQ(dispatchIdOf(so_->control, name, id), S_OK);
        Variant ignored;
        EXPECT_EQ(dispatchCall(so_->control, id, DISPATCH_METHOD, args.data(),
                               static_cast<uint32_t>(args.size()), &ignored),
                  S_OK);
    }
    // Pumps the owner thread's messages until `done` (generous deadline).
    static bool pumpUntil(const std::function<bool()>& done) {
        const uint64_t deadline = tickCount64() + 10'000;
        Msg msg{};
        while (!done()) {
            if (tickCount64() > deadline) return false;
            while (peekMessage(msg, 0, 0, 0, PM_REMOVE)) dispatchMessage(msg);
            std::this_thread::yield();
        }
        return true;
    }

    const ControlKind& kind_;
    const std::string kClassKey;
    ScratchDir scratch_;
    FakeServiceObject* so_ = nullptr;
    ComPtr<IDispatch> control_;
    DispatchMap events_{IID_NULL, "_DLineDisplayEvents"};
    ComPtr<IDispatch> sink_;
    uint32_t sinkCookie_ = 0;
    std::vector<int32_t> heard_;
    uint32_t firedOn_ = 0;
};

class LineDisplayTest : public ControlTest {
  protected:
    LineDisplayTest() : ControlTest(kLineDisplay) {}
};

class ToneTest : public ControlTest {
  protected:
    ToneTest() : ControlTest(kTone) {}
};

TEST_F(LineDisplayTest, OpenRefusesInOrderAndResolvesAliases) {
    EXPECT_EQ(open(""), 109);
    EXPECT_EQ(open("Nowhere"), 109);  // no device key
    setString(std::string(kClassKey) + "\\NoProgId", "x", "y");
    EXPECT_EQ(open("NoProgId"), 109);
    setString(std::string(kClassKey) + "\\Unknown", "", "No.Such.ProgId");
    EXPECT_EQ(open("Unknown"), 104);
    so_->missing = {"SetPropertyString"};
    EXPECT_EQ(open("LD1"), 104);  // a name the control never calls still counts
    so_->missing.clear();
    so_->openResult = 111;
    EXPECT_EQ(open("LD1"), 111);
    so_->openResult = 0;
    EXPECT_EQ(open("Front"), 0);
    EXPECT_EQ(so_->openedAs, "LD1");  // the alias names the device
    EXPECT_EQ(open("LD1"), 106);
    EXPECT_EQ(so_->numbers[6], 106);  // the service object's ResultCode says so
    EXPECT_EQ(call("Close"), 0);
    EXPECT_EQ(call("Close"), 101);
}

TEST_F(LineDisplayTest, ClosedAndFailedValues) {
    struct Row {
        const char* name;
        int32_t closed;
        int32_t failed;
    };
    const Row rows[] = {{"Claimed", 0, 0},
                        {"DeviceEnabled", 0, 0},
                        {"ResultCode", 101, 111},
                        {"ResultCodeExtended", 0, 111},
                        {"State", 1, 111},
                        {"ServiceObjectVersion", 0, 111},
                        {"ControlObjectVersion", 1004301, 1004301},
                        {"CapBlink", 0, 0},
                        {"CursorRow", 0, 0},
                        {"PowerState", 0, 0}};
    const char* strings[] = {"CheckHealthText", "DeviceName", "CharacterSetList"};
    auto number = [&](const char* name) { return getNumber(name); };
    for (const Row& r : rows) EXPECT_EQ(number(r.name), r.closed) << r.name;
    for (const char* s : strings) EXPECT_EQ(getString(s), "[Error]") << s;
    EXPECT_EQ(call("DisplayText", {longArg(0), longArg(0)}), 101);
    EXPECT_TRUE(so_->calls.empty());

    ASSERT_EQ(open("LD1"), 0);
    so_->failing = true;
    for (const Row& r : rows) EXPECT_EQ(number(r.name), r.failed) << r.name;
    for (const char* s : strings) EXPECT_EQ(getString(s), "[Error]") << s;
    so_->failing = false;
    EXPECT_EQ(getString("DeviceName"), "fake 1000003");

    // Put DeviceEnabled as the health check does: VT_BOOL -1 reaches the service object as a number.
    VARIANT on{};
    on.vt = VT_BOOL;
    on.boolVal = VARIANT_TRUE;
    Variant ignored;
    EXPECT_EQ(invoke("DeviceEnabled", DISPATCH_PROPERTYPUT, {on}, ignored), S_OK);
    EXPECT_EQ(so_->numbers[3], -1);
    EXPECT_EQ(getNumber("DeviceEnabled"), VARIANT_TRUE);
    EXPECT_NE(invoke("ControlObjectVersion", DISPATCH_PROPERTYPUT, {longArg(1)}, ignored), S_OK);
    // SOProcessID has no handler behind its DISPID.
    EXPECT_EQ(dispatchCall(control_.get(), 60, DISPATCH_METHOD, nullptr, 0, &ignored), DISP_E_MEMBERNOTFOUND);

    EXPECT_EQ(call("CreateWindow", {longArg(1), longArg(2), longArg(3), longArg(4), longArg(5), longArg(6)}),
              0);
    EXPECT_EQ(so_->created, (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(call("Close"), 0);
}

TEST_F(LineDisplayTest, DirectIOEventFromAnotherThreadReachesTheOwnerThreadAndAnswersBack) {
    ASSERT_EQ(open("LD1"), 0);
    ASSERT_EQ(call("Claim", {longArg(0)}), 0);
    int32_t data = 7;
    BSTR text = bstrFromAnsi("asked");
    std::atomic<bool> returned{false};
    std::thread sender([&] {
        VARIANT args[3] = {longArg(5), {}, {}};
        args[1].vt = VT_BYREF | VT_I4;
        args[1].plVal = &data;
        args[2].vt = VT_BYREF | VT_BSTR;
        args[2].pbstrVal = &text;
        soCall("SODirectIO", {args[0], args[1], args[2]});
        returned = true;
    });
    EXPECT_TRUE(pumpUntil([&] { return returned.load(); }));
    sender.join();
    EXPECT_EQ(heard_, std::vector<int32_t>{5});
    EXPECT_EQ(firedOn_, currentThreadId());
    EXPECT_EQ(data, 4242);
    EXPECT_EQ(bstrToAnsi(text), "answered");
    SysFreeString(text);
    EXPECT_EQ(call("Close"), 0);
}

TEST_F(LineDisplayTest, RelayWhileUnclaimedIsReleasedAtOnce) {
    ASSERT_EQ(open("LD1"), 0);
    std::thread sender([&] { soCall("SOStatusUpdate", {longArg(3)}); });
    sender.join();  // nobody pumps: a sender left waiting would hang here
    EXPECT_TRUE(heard_.empty());
    EXPECT_EQ(call("Close"), 0);
}

TEST_F(LineDisplayTest, CloseReleasesARelayThatWaits) {
    ASSERT_EQ(open("LD1"), 0);
    ASSERT_EQ(call("Claim", {longArg(0)}), 0);
    std::thread sender([&] { soCall("SOStatusUpdate", {longArg(9)}); });
    // The service object stops its event thread in Close, as a real one does.
    so_->onClose = [&] { sender.join(); };
    const uint32_t relay = registerWindowMessage(kind_.relayMessage);
    Msg msg{};
    const uint64_t deadline = tickCount64() + 10'000;
    while (!peekMessage(msg, 0, relay, relay, PM_NOREMOVE) && tickCount64() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(call("Close"), 0);
    EXPECT_TRUE(heard_.empty());
}

// The trace lines a control of `kind` writes, from its construction to its destruction, while `body`
// drives it (the fixture's control stands in for it meanwhile), each from its tag on. KIV_OPOS_TRACE_ALL
// set to `all` switches the verbose lines on.
std::vector<std::string> tracedLines(const ControlKind& kind, const std::string& log, const char* all,
                                     const std::function<void()>& body, ComPtr<IDispatch>& slot) {
    setenv("KIV_OPOS_TRACE", "on:cdso,on:dspco,on:tonco", 1);
    setenv("KIV_OPOS_LOG_FILE", log.c_str(), 1);
    if (all) setenv("KIV_OPOS_TRACE_ALL", all, 1);
    {
        CLSID clsid{};
        EXPECT_EQ(clsidFromProgId(kind.progId, clsid), S_OK);
        ComPtr<IDispatch> traced;
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::kIid, traced.putVoid()), S_OK);
        std::swap(traced, slot);
        body();
        std::swap(traced, slot);
    }
    for (const char* v : {"KIV_OPOS_TRACE", "KIV_OPOS_LOG_FILE", "KIV_OPOS_TRACE_ALL"}) unsetenv(v);
    std::ifstream in(log);
    std::vector<std::string> texts;
    for (std::string line; std::getline(in, line);) {
        const size_t tag = line.find("CO: ");
        EXPECT_NE(tag, std::string::npos) << line;
        if (tag != std::string::npos) texts.push_back(line.substr(line.rfind(' ', tag) + 1));
    }
    return texts;
}

TEST_F(LineDisplayTest, TraceLinesGoToTheLogOfTheControlsSwitch) {
    const std::string log = (scratch_ / "opos.log").string();
    // Only the ToneIndicator writes a line when it is destroyed.
    EXPECT_EQ(tracedLines(
                  kLineDisplay, log, nullptr, [&] { EXPECT_EQ(open(""), 109); }, control_),
              (std::vector<std::string>{"DSPCO: Control Object Constructor", "DSPCO: Open()",
                                        "DSPCO: Open() returning, rc=109"}));
    ASSERT_EQ(runRegsvr(VESK_TONE_LIBRARY), 0u);
    std::filesystem::remove(log);
    EXPECT_EQ(
        tracedLines(
            kTone, log, nullptr, [&] { EXPECT_EQ(open(""), 109); }, control_),
        (std::vector<std::string>{"TONCO: Control Object Constructor", "TONCO: Open()",
                                  "TONCO: Open() returning, rc=109", "TONCO: Control Object Destructor"}));
}

// A method's exit line comes after ResultCode was kept in step.
TEST_F(LineDisplayTest, TheExitLineFollowsTheResultCodeWriteBack) {
    const std::string log = (scratch_ / "opos.log").string();
    auto lineCount = [&] {
        std::ifstream in(log);
        size_t n = 0;
        for (std::string line; std::getline(in, line);) ++n;
        return n;
    };
    size_t linesAtWriteBack = 0;
    const auto lines = tracedLines(
        kLineDisplay, log, nullptr,
        [&] {
            ASSERT_EQ(open("LD1"), 0);
            so_->numbers[6] = 5;  // the service object's ResultCode differs from what ClearText answers
            so_->onSetNumber = [&](int32_t index, int32_t) {
                if (index == 6) linesAtWriteBack = lineCount();
            };
            EXPECT_EQ(call("ClearText"), 0);
            so_->onSetNumber = {};
            EXPECT_EQ(so_->numbers[6], 0);
            EXPECT_EQ(call("Close"), 0);
        },
        control_);
    ASSERT_GE(lines.size(), 4u);
    ASSERT_GT(linesAtWriteBack, 0u);
    EXPECT_EQ(lines[linesAtWriteBack - 1], "DSPCO: Open(LD1) returning, rc=0");
    EXPECT_EQ(lines[linesAtWriteBack], "DSPCO: ClearText rc=0");
}

// A call to the service object may keep the application's messages flowing while it waits (a disable
// that stops the events), and a handler run there may close the control, which lets the service object
// go: the service object lives until the call that was under way has returned.
TEST_F(LineDisplayTest, AServiceObjectClosedInsideItsOwnCallLivesUntilTheCallReturns) {
    const int before = so_->live.load();  // what other tests of this process left alive
    ASSERT_EQ(open("LD1"), 0);
    ASSERT_EQ(so_->live.load(), before + 1);
    int liveInsideTheCall = -1;
    so_->onSetNumber = [&](int32_t index, int32_t value) {
        if (index != 3 || value != 0) return;
        EXPECT_EQ(call("Close"), 0);
        liveInsideTheCall = so_->live.load();
    };
    Variant ignored;
    VARIANT off{};
    off.vt = VT_BOOL;
    off.boolVal = VARIANT_FALSE;
    EXPECT_EQ(invoke("DeviceEnabled", DISPATCH_PROPERTYPUT, {off}, ignored), S_OK);
    so_->onSetNumber = {};
    EXPECT_EQ(liveInsideTheCall, before + 1);
    EXPECT_EQ(so_->live.load(), before);
    EXPECT_EQ(getNumber("State"), 1);
}

// The trace lines of Open and Claim, and of the reads of ResultCode between them, with the verbose lines
// switched on; the service object's ResultCode reads 7 after its OpenService.
std::vector<std::string> openAndClaimLines(const ControlKind& kind, const std::string& log, const char* all,
                                           FakeServiceObject& so, const std::function<int32_t()>& open,
                                           const std::function<int32_t()>& claim, ComPtr<IDispatch>& slot) {
    so.numbers[6] = 7;
    std::vector<std::string> lines = tracedLines(
        kind, log, all,
        [&] {
            EXPECT_EQ(open(), 0);
            EXPECT_EQ(claim(), 0);
        },
        slot);
    std::erase_if(lines, [](const std::string& l) {
        return l.find("Open(") == std::string::npos && l.find("Claim(") == std::string::npos &&
               l.find("GetResultCode") == std::string::npos;
    });
    return lines;
}

// The control reads ResultCode through its own getter, verbose line and all: at the end of Open, and
// where a method keeps ResultCode in step (the LineDisplay's Claim; the ToneIndicator keeps it only in
// Open).
TEST_F(LineDisplayTest, ResultCodeIsReadThroughTheGetterWithItsLine) {
    EXPECT_EQ(openAndClaimLines(
                  kLineDisplay, (scratch_ / "opos.log").string(), "on:dspco", *so_,
                  [&] { return open("LD1"); }, [&] { return call("Claim", {longArg(0)}); }, control_),
              (std::vector<std::string>{"DSPCO: Open(LD1)", "DSPCO: GetResultCode, value=7",
                                        "DSPCO: Open(LD1) returning, rc=0", "DSPCO: Claim(0) entered",
                                        "DSPCO: GetResultCode, value=0", "DSPCO: Claim(0) returning, rc=0",
                                        // the Close of the control's end: closed by then
                                        "DSPCO: GetResultCode, value=101"}));
}

TEST_F(ToneTest, ResultCodeIsReadThroughTheGetterWithItsLine) {
    EXPECT_EQ(openAndClaimLines(
                  kTone, (scratch_ / "opos.log").string(), "on:tonco", *so_, [&] { return open("LD1"); },
                  [&] { return call("Claim", {longArg(0)}); }, control_),
              (std::vector<std::string>{"TONCO: Open(LD1)", "TONCO: GetResultCode, value=7",
                                        "TONCO: Open(LD1) returning, rc=0", "TONCO: Claim(0) entered",
                                        "TONCO: Claim(0) returning, rc=0"}));
}

// A control's trace line has no length limit: a long device name is written whole.
TEST_F(LineDisplayTest, ALongTraceLineIsWrittenWhole) {
    const std::string log = (scratch_ / "opos.log").string();
    const std::string name(600, 'N');
    const auto lines = tracedLines(
        kLineDisplay, log, nullptr, [&] { EXPECT_EQ(open(name), 109); }, control_);
    EXPECT_EQ(lines,
              (std::vector<std::string>{"DSPCO: Control Object Constructor", "DSPCO: Open(" + name + ")",
                                        "DSPCO: Open(" + name + ") returning, rc=109"}));
}

// The window side of a relay message writes its lines whether or not an event waits in the slot.
TEST_F(LineDisplayTest, RelayMessagesWithNothingWaitingAreTraced) {
    const std::string log = (scratch_ / "opos.log").string();
    const auto lines = tracedLines(
        kLineDisplay, log, "on:dspco",
        [&] {
            ASSERT_EQ(open("LD1"), 0);
            ASSERT_EQ(call("Claim", {longArg(0)}), 0);
            // The control's window, as a relayed status update shows it.
            const uint32_t relay = registerWindowMessage(kind_.relayMessage);
            std::atomic<bool> returned{false};
            std::thread sender([&] {
                soCall("SOStatusUpdate", {longArg(4)});
                returned = true;
            });
            Msg msg{};
            const uint64_t deadline = tickCount64() + 10'000;
            while (!peekMessage(msg, 0, relay, relay, PM_NOREMOVE) && tickCount64() < deadline)
                std::this_thread::yield();
            EXPECT_TRUE(pumpUntil([&] { return returned.load(); }));
            sender.join();
            ASSERT_NE(msg.hwnd, 0u);
            EXPECT_TRUE(postMessage(msg.hwnd, relay, 2, 0));
            EXPECT_TRUE(postMessage(msg.hwnd, relay, 5, 0));
            EXPECT_TRUE(postMessage(msg.hwnd, relay, 9, 0));
            // Messages are handled in order: the last one's exit line ends them.
            EXPECT_TRUE(pumpUntil([&] {
                std::ifstream in(log);
                const std::string text((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
                return text.find("FireEventMsg(9, 0) Exiting") != std::string::npos;
            }));
            EXPECT_EQ(call("Close"), 0);
        },
        control_);
    std::vector<std::string> relayLines;
    for (const std::string& l : lines)
        if (l.find("FireEventMsg") != std::string::npos) relayLines.push_back(l);
    EXPECT_EQ(relayLines, (std::vector<std::string>{
                              "DSPCO: FireEventMsg(5, 0) Entered",
                              "DSPCO: FireEventMsg(5, 0) Sending status update event",
                              "DSPCO: FireEventMsg(5) Event fired and returned",
                              "DSPCO: FireEventMsg(5, 0) Exiting",
                              "DSPCO: FireEventMsg(2, 0) Entered",
                              "DSPCO: FireEventMsg(2) 2989  Sending DirectIO event",
                              "DSPCO: FireEventMsg(2) Event fired and returned",
                              "DSPCO: FireEventMsg(2, 0) Exiting",
                              "DSPCO: FireEventMsg(5, 0) Entered",
                              "DSPCO: FireEventMsg(5, 0) Sending status update event",
                              "DSPCO: FireEventMsg(5) Event fired and returned",
                              "DSPCO: FireEventMsg(5, 0) Exiting",
                              "DSPCO: FireEventMsg(9, 0) Entered",
                              "DSPCO: FireEventMsg(9, 0) Exiting",
                          }));
}

// The registration of the three controls and the members declared for their service objects.
TEST_F(LineDisplayTest, RegistrationValuesAndDeclaredMembers) {
    ASSERT_EQ(runRegsvr(VESK_TONE_LIBRARY), 0u);
    ASSERT_EQ(runRegsvr(VESK_CASHDRAWER_CONTROL_LIBRARY), 0u);
    struct Row {
        const char* progId;
        DISPID soProcessId;  // DISPID_UNKNOWN: the control does not declare it
    } rows[] = {{"OPOS.LineDisplay", 60}, {"OPOS.ToneIndicator", 42}, {"OPOS.CashDrawer", 60}};
    for (const Row& row : rows) {
        CLSID clsid{};
        ASSERT_EQ(clsidFromProgId(row.progId, clsid), S_OK) << row.progId;
        Handle key = 0;
        ASSERT_EQ(regOpenKey(HKEY_CLASSES_ROOT, "CLSID\\" + guidToString(clsid) + "\\MiscStatus\\1", key),
                  0u);
        std::string misc;
        EXPECT_EQ(regQueryString(key, "", misc), 0u);
        regCloseKey(key);
        EXPECT_EQ(misc, "132497") << row.progId;  // 0x20591, invisible at run time among them

        ComPtr<IDispatch> control;
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::kIid, control.putVoid()), S_OK);
        DISPID id = DISPID_UNKNOWN;
        EXPECT_EQ(dispatchIdOf(control.get(), "SOProcessID", id), S_OK) << row.progId;
        EXPECT_EQ(id, row.soProcessId) << row.progId;
        Variant ignored;
        EXPECT_EQ(dispatchCall(control.get(), id, DISPATCH_METHOD, nullptr, 0, &ignored),
                  DISP_E_MEMBERNOTFOUND)
            << row.progId;
    }
}

// DisplayText and DisplayTextAt pass their text as the ANSI code page holds it.
TEST_F(LineDisplayTest, DisplayTextIsNarrowedToTheAnsiCodePage) {
    ASSERT_EQ(open("LD1"), 0);
    const std::u16string wide = u"a\u20ACb\u4E2D";  // the euro sign is in the page, the last one is not
    VARIANT text{};
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString(wide.c_str());
    EXPECT_EQ(call("DisplayText", {text, longArg(0)}), 0);
    EXPECT_EQ(call("DisplayTextAt", {longArg(1), longArg(2), text, longArg(0)}), 0);
    SysFreeString(text.bstrVal);
    EXPECT_EQ(so_->texts, (std::vector<std::u16string>{u"a\u20ACb?", u"a\u20ACb?"}));
    EXPECT_EQ(call("Close"), 0);
}

// A property put marks the control's persistent state modified: the ToneIndicator only while open, the
// LineDisplay whether open or not.
bool dirtyAfterPut(const ComPtr<IDispatch>& control, std::string_view property) {
    ComPtr<opos::IPersistStreamInit> persist;
    EXPECT_EQ(control.as(persist), S_OK);
    EXPECT_EQ(persist->InitNew(), S_OK);  // clean again
    DISPID id = DISPID_UNKNOWN;
    EXPECT_EQ(dispatchIdOf(control.get(), property, id), S_OK) << property;
    VARIANT value{};
    value.vt = VT_I4;
    value.lVal = 1;
    Variant ignored;
    EXPECT_EQ(dispatchCall(control.get(), id, DISPATCH_PROPERTYPUT, &value, 1, &ignored), S_OK) << property;
    return persist->IsDirty() == S_OK;
}

TEST_F(LineDisplayTest, APutMarksTheStateModifiedOpenOrNot) {
    EXPECT_TRUE(dirtyAfterPut(control_, "DeviceBrightness"));
    ASSERT_EQ(open("LD1"), 0);
    EXPECT_TRUE(dirtyAfterPut(control_, "DeviceBrightness"));
}

TEST_F(ToneTest, APutMarksTheStateModifiedOnlyWhileOpen) {
    EXPECT_FALSE(dirtyAfterPut(control_, "Tone1Pitch"));
    ASSERT_EQ(open("LD1"), 0);
    EXPECT_TRUE(dirtyAfterPut(control_, "Tone1Pitch"));
}

TEST_F(ToneTest, CallsGoToTheFixedDispatchIdsAndLeaveResultCodeAlone) {
    EXPECT_EQ(call("Sound", {longArg(3), longArg(100)}), 101);
    EXPECT_TRUE(so_->calls.empty());
    so_->missing = {"SetPropertyString"};
    EXPECT_EQ(open("LD1"), 104);
    so_->missing.clear();
    ASSERT_EQ(open("LD1"), 0);
    so_->numbers[6] = 0;
    EXPECT_EQ(call("Sound", {longArg(3), longArg(100)}), 7);
    EXPECT_EQ(so_->created, (std::vector<int32_t>{3, 100}));
    EXPECT_EQ(so_->numbers[6], 0);  // not kept in step
    EXPECT_EQ(call("ClearOutput"), 0);
    EXPECT_EQ(so_->calls.back(), "ClearOutput");
    EXPECT_EQ(getNumber("InterToneWait"), 0);
    EXPECT_EQ(call("Close"), 0);
}

TEST_F(ToneTest, EventsFromAnotherThreadAndOnTheOwnerThread) {
    ASSERT_EQ(open("LD1"), 0);
    soCall("SOStatusUpdate", {longArg(1)});  // the owner thread: fired although unclaimed
    EXPECT_EQ(heard_, std::vector<int32_t>{1});
    ASSERT_EQ(call("Claim", {longArg(0)}), 0);
    int32_t response = 0;
    std::atomic<int> returned{0};
    std::thread sender([&] {
        VARIANT ref{};
        ref.vt = VT_BYREF | VT_I4;
        ref.plVal = &response;
        soCall("SOError", {longArg(111), longArg(0), longArg(2), ref});
        ++returned;
        soCall("SOOutputComplete", {longArg(7)});
        ++returned;
    });
    EXPECT_TRUE(pumpUntil([&] { return returned == 2; }));
    sender.join();
    EXPECT_EQ(heard_, (std::vector<int32_t>{1, 111, 7}));
    EXPECT_EQ(response, 12);
    EXPECT_EQ(call("Close"), 0);
}

TEST_F(ToneTest, ReleaseReturnsASenderThatWaits) {
    ASSERT_EQ(open("LD1"), 0);
    ASSERT_EQ(call("Claim", {longArg(0)}), 0);
    std::thread sender([&] { soCall("SOOutputComplete", {longArg(8)}); });
    const uint32_t relay = registerWindowMessage(kind_.relayMessage);
    Msg msg{};
    const uint64_t deadline = tickCount64() + 10'000;
    while (!peekMessage(msg, 0, relay, relay, PM_NOREMOVE) && tickCount64() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(call("Release"), 0);
    sender.join();  // released without a message being handled
    EXPECT_TRUE(heard_.empty());
    EXPECT_EQ(call("Close"), 0);
}

}  // namespace
