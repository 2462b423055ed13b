// Client requests through WM_COPYDATA, sent from the test's thread to the server window on its own
// thread: the answers written into the client's record, and the requests refused without a write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/requests/QueueMsg.h"
#include "core/tests/LogTestSupport.h"
#include "platform/base/Handle.h"
#include "server/tests/ServerTestSupport.h"

namespace {

using srvtest::RunningServer;
using srvtest::ScratchRoot;
using srvtest::TestClient;

// Copies every byte of the record, padding included, so a test can tell whether a refused request
// left the record exactly as it was by comparing two vectors.
std::vector<uint8_t> Bytes(const _AppMessage& record) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    return {bytes, bytes + sizeof record};
}

// Ends the client's Process, so that no Process outlives the subsystem.
void Terminate(TestClient& client, plat::Hwnd server) {
    // A return of 1 means the terminate was answered; each test ends with it so that the server's
    // view count drops back and no view is left behind.
    EXPECT_EQ(client.request(server, REQ_POSTERM), 1);
}

TEST(ClientTransport, InitialiseAnswersWithTokensAndLeavesTheClientTheDataEventItNeeds) {
    logtest::DebugCapture debug;
    ScratchRoot root;
    ServerFlags flags;
    // Turned on so that the debug capture holds the request and result blocks ("API Request", "API
    // Results") that the end of this test looks for.
    flags.processDump = true;
    RunningServer server(root.path(), flags);
    // A client that keeps its own handle finds it again; one that wrote 0 finds the server's.
    for (const uint32_t dataEvent : {0x4321u, 0u}) {
        TestClient client;
        ASSERT_EQ(client.initialise(server.hwnd(), dataEvent), 1);
        const _AppMessage& r = client.record();
        EXPECT_EQ(r.requestComplete, 1);
        EXPECT_EQ(r.rc, 0u);
        EXPECT_NE(r.serverMemory, 0u);
        EXPECT_NE(r.serverObject, 0u);
        // The two tokens must differ: a later test sends serverObject in the place of the record
        // token and expects the request to be refused.
        EXPECT_NE(r.serverMemory, r.serverObject);
        if (dataEvent != 0) {
            EXPECT_EQ(r.dataEvent, dataEvent);
        } else {
            EXPECT_NE(r.dataEvent, 0u);
        }
        // The Process has the semaphore: a write to its own queue wakes the client.
        ASSERT_EQ(client.postToOwnQueue(server.hwnd(), 0x4210, 5, 6), 1);
        // The post reaches the client's own queue through the Process made by the initialise, so
        // it only succeeds once that Process holds the client's semaphore.
        EXPECT_EQ(client.record().rc, 0u);
        // One pending wake-up is expected, from the single post just made.
        EXPECT_EQ(client.drain(), 1);
        Terminate(client, server.hwnd());
    }
    // Both passes terminated their client, so no view may remain open.
    EXPECT_EQ(server.server().transport().OpenViews(), 0u);

    const std::string text = debug.text();
    // The initialise code is logged in hex and again in decimal: 0x1401 is 5121. The last entry is
    // the terminate code 0x1407 sent by Terminate.
    for (const std::string& expected :
         {"Client PosInitialize() request:  0x1401\nmsgType=5121, pid=" + std::to_string(getpid()) + "\n",
          std::string("\nAPI Request:\nAppMessage:\n"), std::string("\nAPI Results:\nAppMessage:\n"),
          std::string("Client request:  0x1407\n")})
        EXPECT_NE(text.find(expected), std::string::npos) << expected;
}

TEST(ClientTransport, QueueReadAnswersInTheHighHalvesOtherReadsInTheLow) {
    ScratchRoot root;
    RunningServer server(root.path());
    TestClient client;
    ASSERT_EQ(client.initialise(server.hwnd()), 1);
    ASSERT_EQ(client.postToOwnQueue(server.hwnd(), 0x4210, 5, 6), 1);

    struct Case {
        int32_t handle;
        uint32_t nBytes;
        uint32_t rcBefore;
        uint32_t rcAfter;
    };
    // A queue read (handle 0) answers in the high 16 bits and keeps the low ones: a 15-byte read
    // of the waiting 16-byte message gives 312 = 0x138, so 0x00007777 becomes 0x01387777. A read
    // on any other handle answers in the low half: 303 = 0x12F turns 0x55550000 into 0x5555012F. A
    // 16-byte read succeeds, so rc is unchanged.
    const Case cases[] = {
        {0, 15, 0x00007777, 0x01387777},  // too short for the waiting message: 312 in the high half
        {2, 4, 0x55550000, 0x5555012F},   // no such handle: 303 in the low half
        {0, 16, 0x00007777, 0x00007777},  // the message: 0 in the high half
    };
    for (const Case& c : cases) {
        // Every byte the read does not use stays as the client left it.
        std::memset(client.record().data, 0xAB, sizeof client.record().data);
        ASSERT_EQ(client.request(server.hwnd(), REQ_POSREAD,
                                 [&](_AppMessage& r) {
                                     r.deviceHandle = c.handle;
                                     r.nBytes = c.nBytes;
                                     r.rc = c.rcBefore;
                                 }),
                  1);
        const _AppMessage& r = client.record();
        EXPECT_EQ(r.requestComplete, 1);
        EXPECT_EQ(r.rc, c.rcAfter) << c.handle << "/" << c.nBytes;
        // The check stops where the queue message begins. kQueueMessageOffset is measured from the
        // record's start, so the header size is taken off to index into data, and the successful
        // read is free to write past that point.
        for (size_t i = 0; i < kQueueMessageOffset - kAppMessageHeaderSize; ++i)
            ASSERT_EQ(r.data[i], 0xAB) << "byte " << i << " of handle " << c.handle;
    }
    QueueMsg message;
    // After the last case the record holds the message posted at the start of the test.
    std::memcpy(&message, client.record().queueMessage(), sizeof message);
    EXPECT_EQ(message.msg, 0x4210u);
    // The high half of LOE carries the length that was read: 16 bytes.
    EXPECT_EQ(client.record().LOE >> 16, 16u);
    Terminate(client, server.hwnd());
}

TEST(ClientTransport, VersionComesFromTheSysLevelFileAndIsZeroWithoutIt) {
    struct Case {
        bool withFile;
        const char* shown;
        uint32_t answer;
    };
    // "2.1.3" is packed one byte per part from the top, 0x02, 0x01, 0x03, then a zero byte.
    // Without syslevel.kiv the banner still shows 2.0.0, but the request answers 0.
    const Case cases[] = {
        {true, "\nVersion 2.1.3    GAFIX01\n", 0x02010300},
        {false, "\nVersion 2.0.0           \n", 0},
    };
    for (const Case& c : cases) {
        logtest::DebugCapture debug;
        ScratchRoot root;
        if (c.withFile)
            std::filesystem::copy_file(srvtest::fixture("syslevel-2.1.3.kiv"), root.path() / "syslevel.kiv");
        RunningServer server(root.path());
        EXPECT_NE(debug.text().find("Vesk POS Device Subsystem Server\n"), std::string::npos);
        EXPECT_NE(debug.text().find(c.shown), std::string::npos) << debug.text();

        TestClient client;
        ASSERT_EQ(client.initialise(server.hwnd()), 1);
        // rc is preset to all ones, so an answer of 0 proves the server wrote it.
        ASSERT_EQ(client.request(server.hwnd(), REQ_POSVERSION, [](_AppMessage& r) { r.rc = 0xFFFFFFFF; }),
                  1);
        EXPECT_EQ(client.record().requestComplete, 1);
        EXPECT_EQ(client.record().rc, c.answer);
        Terminate(client, server.hwnd());
    }
}

TEST(ClientTransport, TerminateEndsTheViewAndClearsTheTokensEvenWhenItFails) {
    ScratchRoot root;
    RunningServer server(root.path());
    for (const bool initialised : {true, false}) {
        TestClient client;
        // An initialise that fails (no application name) still opens a view, with no Process behind it.
        ASSERT_EQ(client.request(server.hwnd(), REQ_POSINIT,
                                 [&](_AppMessage& r) {
                                     // An empty application name makes the initialise fail with
                                     // 330, yet a view is still opened; the terminate must close
                                     // it in either case.
                                     std::strcpy(r.applName, initialised ? "app" : "");
                                     std::strcpy(r.resourceFile, "none.res");
                                 }),
                  1);
        EXPECT_EQ(client.record().rc, initialised ? 0u : 330u);
        EXPECT_EQ(server.server().transport().OpenViews(), 1u);
        const uint32_t token = client.record().serverMemory;

        ASSERT_EQ(client.request(server.hwnd(), REQ_POSTERM), 1);
        EXPECT_EQ(client.record().requestComplete, 1);
        // Terminating a view that has no Process behind it answers 321, but the view and both
        // tokens are cleared anyway.
        EXPECT_EQ(client.record().rc, initialised ? 0u : 321u);
        EXPECT_EQ(client.record().serverMemory, 0u);
        EXPECT_EQ(client.record().serverObject, 0u);
        EXPECT_EQ(server.server().transport().OpenViews(), 0u);
        // The token went with the view.
        client.record().serverMemory = token;
        EXPECT_EQ(client.request(server.hwnd(), REQ_POSTERM), 0);
    }
}

TEST(ClientTransport, RefusedRequestsWriteNothing) {
    ScratchRoot root;
    RunningServer server(root.path());
    TestClient owner;
    ASSERT_EQ(owner.initialise(server.hwnd()), 1);
    // The mapping is only 1000 bytes, smaller than a record, so this client's initialise must be
    // refused before anything is written into it.
    TestClient smallMapping(1000);

    struct Case {
        const char* what;
        TestClient* client;
        uint32_t code;
        std::function<void(RequestEnvelope&, _AppMessage&)> change;
        uint32_t size = kRequestEnvelopeSize;
    };
    const Case cases[] = {
        {"short envelope", &owner, REQ_POSREAD, [](RequestEnvelope&, _AppMessage&) {},
         kRequestEnvelopeSize - 1},
        {"no token", &owner, REQ_POSREAD, [](RequestEnvelope& e, _AppMessage&) { e.serverRecord = 0; }},
        {"forged token", &owner, REQ_POSCLOSE,
         [](RequestEnvelope& e, _AppMessage&) { e.serverRecord ^= 0x5A5A; }},
        {"the mapping's token", &owner, REQ_POSVERSION,
         [](RequestEnvelope& e, _AppMessage& r) { e.serverRecord = r.serverObject; }},
        {"a record of another process", &owner, REQ_POSTERM,
         [](RequestEnvelope&, _AppMessage& r) { r.pid = static_cast<uint32_t>(getpid()) + 1; }},
        {"mapping name without its end", &owner, REQ_POSINIT,
         [](RequestEnvelope& e, _AppMessage&) { std::memset(e.mappingName, 'm', sizeof e.mappingName); }},
        {"semaphore name without its end", &owner, REQ_POSINIT,
         [](RequestEnvelope& e, _AppMessage&) { std::memset(e.semaphoreName, 's', sizeof e.semaphoreName); }},
        {"initialise for another process", &owner, REQ_POSINIT,
         [](RequestEnvelope&, _AppMessage& r) { r.pid = static_cast<uint32_t>(getpid()) + 1; }},
        {"mapping smaller than a record", &smallMapping, REQ_POSINIT, [](RequestEnvelope&, _AppMessage&) {}},
    };
    const size_t handles = plat::openHandleCount();
    for (const Case& c : cases) {
        // The small client's record is not used. Its change goes to a local scratch record, and
        // its bytes are not compared.
        const bool whole = c.client != &smallMapping;
        if (whole) {
            // These are values an answer would overwrite, so any write by a refused request would
            // be seen.
            owner.record().requestComplete = 0;
            owner.record().rc = 0x1111;
        }
        RequestEnvelope envelope = c.client->envelope(c.code);
        _AppMessage scratch{};
        c.change(envelope, whole ? c.client->record() : scratch);
        // The snapshot is taken after the change, so only the server's own writes can make the
        // record differ.
        const std::vector<uint8_t> before = whole ? Bytes(c.client->record()) : std::vector<uint8_t>{};
        EXPECT_EQ(c.client->send(server.hwnd(), c.code, envelope, c.size), 0) << c.what;
        if (whole) {
            EXPECT_TRUE(Bytes(c.client->record()) == before) << c.what;
        }
        // Only the owner's view stays open: no refused initialise may add one.
        EXPECT_EQ(server.server().transport().OpenViews(), 1u) << c.what;
        EXPECT_EQ(plat::openHandleCount(), handles) << c.what;  // what a refused initialise opened is closed
        // Restores the real pid after the cases that forged it, so each case starts from the
        // owner's own record.
        owner.record().pid = static_cast<uint32_t>(getpid());
    }
    Terminate(owner, server.hwnd());
}

// The objects of an initialise are those that came with it, checked; never what the names say.
TEST(ClientTransport, AnInitialiseUsesOnlyTheObjectsThatCameWithIt) {
    ScratchRoot root;
    RunningServer server(root.path());
    TestClient client;
    TestClient other;
    // These are the record and semaphore descriptors an initialise normally carries, read by their
    // fixed positions.
    const auto ours = client.descriptors();
    const int record = ours[kInitialiseRecordDescriptor];
    const int semaphore = ours[kInitialiseSemaphoreDescriptor];
    // A directory descriptor stands in for the record: it has the wrong kind, so the record check
    // must reject it.
    const int wide = ::open(root.path().c_str(), O_RDONLY | O_DIRECTORY);
    struct Case {
        const char* what;
        std::vector<int> descriptors;
    };
    const Case cases[] = {
        {"none", {}},
        {"no semaphore", {record}},
        {"swapped", {semaphore, record}},
        {"a directory for the record", {wide, semaphore}},
    };
    // Taken after the directory was opened, so every refused case must close whatever it received
    // and leave the count unchanged.
    const size_t handles = plat::openHandleCount();
    for (const Case& c : cases) {
        client.record().requestComplete = 0;
        const std::vector<uint8_t> before = Bytes(client.record());
        EXPECT_EQ(client.sendWith(server.hwnd(), REQ_POSINIT, client.envelope(REQ_POSINIT), c.descriptors), 0)
            << c.what;
        EXPECT_TRUE(Bytes(client.record()) == before) << c.what;
        // This client was never initialised, so any refused attempt leaves no view at all.
        EXPECT_EQ(server.server().transport().OpenViews(), 0u) << c.what;
        EXPECT_EQ(plat::openHandleCount(), handles) << c.what;
    }
    ::close(wide);

    // The names are only checked for form: another client's names with our objects serve us.
    RequestEnvelope named = client.envelope(REQ_POSINIT);
    // Names the other client's mapping and a semaphore that does not exist; only the descriptors
    // sent with the request decide which objects are used.
    std::strcpy(named.mappingName, other.mappingName.c_str());
    std::strcpy(named.semaphoreName, "srv-none");
    std::strcpy(client.record().applName, "app");
    std::strcpy(client.record().resourceFile, "none.res");
    EXPECT_EQ(client.sendWith(server.hwnd(), REQ_POSINIT, named, ours), 1);
    EXPECT_EQ(client.record().requestComplete, 1);
    // Only the low half is checked for a successful initialise.
    EXPECT_EQ(client.record().rc & 0xFFFF, 0u);
    // The other client's record stays unanswered, which shows its named mapping was never opened.
    EXPECT_EQ(other.record().requestComplete, 0);
    Terminate(client, server.hwnd());
}

TEST(ClientTransport, CodesThatAreNoRequestAreAnsweredWithoutBeingRead) {
    ScratchRoot root;
    RunningServer server(root.path());
    TestClient client;
    ASSERT_EQ(client.initialise(server.hwnd()), 1);
    // Cleared so that any write by these codes would change the snapshot.
    client.record().requestComplete = 0;
    const std::vector<uint8_t> before = Bytes(client.record());
    // Each code is sent twice, once with the default envelope and once with a zero-length one;
    // both are answered with 1 and neither touches the record.
    for (const uint32_t code : {0x1409u, 0x1400u, 0u}) {
        EXPECT_EQ(client.send(server.hwnd(), code), 1) << code;
        EXPECT_EQ(client.send(server.hwnd(), code, client.envelope(code), 0), 1) << code;
    }
    EXPECT_TRUE(Bytes(client.record()) == before);
    Terminate(client, server.hwnd());
}

TEST(ClientTransport, ASecondInitialiseDropsTheEarlierView) {
    ScratchRoot root;
    RunningServer server(root.path());
    TestClient first;
    TestClient second;
    ASSERT_EQ(first.initialise(server.hwnd()), 1);
    ASSERT_EQ(second.initialise(server.hwnd()), 1);
    EXPECT_EQ(second.record().rc, 0u);
    // Both clients run in this one process, so the second initialise replaces the first's view.
    // One view stays open, and the first client's token is refused afterwards.
    EXPECT_EQ(server.server().transport().OpenViews(), 1u);
    EXPECT_EQ(first.request(server.hwnd(), REQ_POSVERSION), 0);
    EXPECT_EQ(second.request(server.hwnd(), REQ_POSVERSION), 1);
    Terminate(second, server.hwnd());
}

TEST(ClientTransport, RequestsAfterTheSubsystemStoppedAreCompletedWith321) {
    ScratchRoot root;
    RunningServer server(root.path());
    // Closing the server window stops the subsystem, while the window keeps answering requests.
    ASSERT_EQ(server.send(plat::WM_CLOSE), 1);
    ASSERT_FALSE(server.server().subsystem().Started());
    TestClient client;
    const size_t handles = plat::openHandleCount();
    ASSERT_EQ(client.initialise(server.hwnd()), 1);
    EXPECT_EQ(client.record().requestComplete, 1);
    EXPECT_EQ(client.record().rc, 321u);
    // The stopped server keeps the view's mapping but closes the semaphore it received, so exactly
    // one handle is added.
    EXPECT_EQ(plat::openHandleCount(), handles + 1);  // the view's mapping; the semaphore was closed
    ASSERT_EQ(client.request(server.hwnd(), REQ_POSREAD, [](_AppMessage& r) { r.deviceHandle = 0; }), 1);
    // A queue read answers in the high half even when stopped: 321 shifted left by 16.
    EXPECT_EQ(client.record().rc, 321u << 16);
    ASSERT_EQ(client.request(server.hwnd(), REQ_POSTERM), 1);
    EXPECT_EQ(client.record().rc, 321u);
    EXPECT_EQ(server.server().transport().OpenViews(), 0u);
    // Terminating closes the mapping, and the handle count returns to where it started.
    EXPECT_EQ(plat::openHandleCount(), handles);
}

}  // namespace
