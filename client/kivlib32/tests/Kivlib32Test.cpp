// The client device API over the real transport, against the fake server: request and answer words,
// argument entries and get-values write-back, the queue with and without readTimeout (on the injected
// clock), terminate and its clean-up, and the status of each kind of failure.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "client/kivlib32.h"
#include "client/kivlib32/tests/FakeServer.h"
#include "core/requests/AppMessage.h"
#include "core/requests/PosStatus.h"
#include "core/requests/QueueMsg.h"
#include "core/requests/RequestStatus.h"
#include "platform/base/ObjectName.h"
#include "platform/shm/FileMapping.h"
#include "platform/shm/NamedSegment.h"
#include "platform/sync/Sync.h"
#include "platform/testsupport/ManualClock.h"

namespace {

using kivtest::FakeServer;
using kivtest::RawAnswer;

// A guard against a hung call only; the tests never wait for a time-out in real time.
constexpr auto kGuard = std::chrono::seconds(20);

// The names of the shared-memory directory that this process's named objects could have.
std::vector<std::string> namedObjects() {
    // Collects the entries of the shared-memory directory whose names begin with this process's
    // object key prefix, so a test can compare them before and after a session.
    std::vector<std::string> names;
    // objectKeyPrefix() returns a key such as "/name"; directory entries carry no slash, so the
    // first character is cut before matching.
    const std::string prefix = plat::objectKeyPrefix().substr(1);  // the key without its leading "/"
    for (const auto& entry : std::filesystem::directory_iterator(plat::kSharedMemoryDirectory)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix)) names.push_back(name);
    }
    // Sorted so that two snapshots compare equal whatever order the directory iterator yields.
    std::sort(names.begin(), names.end());
    return names;
}

// Ends the session when a test leaves early, so that a reader still waiting on the injected clock wakes
// up before its future is destroyed. Declared after the reader's future.
struct EndSessionOnExit {
    // Locals are destroyed in reverse order, so this runs before the std::async future's
    // destructor, which blocks until the reader returns; ending the session first wakes a reader
    // still waiting on the manual clock.
    ~EndSessionOnExit() { PosTerm(); }
};

// Steps the injected clock until the reader is done. A wait measures its time-out from the clock at its
// start, so a wait that began just after a step needs one more; bounded as a guard only.
template <class Future>
bool stepUntilReady(plat::ManualClock& clock, Future& reader, uint64_t stepMs) {
    // Each pass waits 2 ms of real time for the reader, then advances the injected clock by
    // stepMs; 5000 passes bound a hung reader to roughly ten seconds of polling.
    for (int i = 0; i < 5000; ++i) {
        if (reader.wait_for(std::chrono::milliseconds(2)) == std::future_status::ready) return true;
        clock.advance(stepMs);
    }
    return false;
}

class Kivlib32Test : public ::testing::Test {
  protected:
    // PosTerm runs before the server is destroyed so that the fake can still answer the terminate
    // and drop its record; with no session open it only returns -1.
    void TearDown() override {
        PosTerm();  // -1 when no session is open
        server_.reset();
    }

    void startServer() { server_ = std::make_unique<FakeServer>(); }

    // The application name "kivtest" and the empty resource file pass the argument checks; the
    // optional PosArg list is sent as the initialise's entries.
    void initialize(std::vector<PosArg> args = {}) {
        ASSERT_EQ(PosInitialize("kivtest", "", 0, 0, args.data(), static_cast<int>(args.size())), 0)
            << PosErrno();
    }

    // -1 with `status` as the thread's PosErrno.
    static void expectFailure(int result, int status) {
        // Failures report -1 from the call and leave the status in PosErrno() for the calling
        // thread only.
        EXPECT_EQ(result, -1);
        EXPECT_EQ(PosErrno(), status);
    }

    std::unique_ptr<FakeServer> server_;
};

TEST_F(Kivlib32Test, CallsBeforeInitializeFailWith302AndStatusIsPerThread) {
    // The server runs, so a 302 comes from the library's own check and not from a missing window.
    startServer();
    char buffer[16];
    int v = 0;
    const std::vector<std::function<int()>> calls = {
        [] { return PosOpen("dev", "class", nullptr, 0); },
        [] { return PosIOCtl(0, POS_SYS_GET_VALUES, nullptr, 0); },
        [&] { return PosRead(0, buffer, sizeof buffer); },
        [&] { return PosWrite(1, buffer, 4); },
        [] { return PosClose(1); },
        [] { return PosTerm(); },
        [&] { return PosVersion(&v, &v, &v); },
    };
    // Every call listed, PosTerm included, must fail before any request is sent; the check after
    // the loop confirms no open or terminate reached the fake.
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        expectFailure(calls[i](), kStatusNotInitialized);
    }
    EXPECT_EQ(server_->requests(REQ_POSOPEN) + server_->requests(REQ_POSTERM), 0);

    // Another thread's failure leaves this thread's status alone.
    std::async(std::launch::async, [] {
        // A null application name fails with 334 on the async thread; its status must not leak
        // into this thread's PosErrno.
        expectFailure(PosInitialize(nullptr, "", 0, 0, nullptr, 0), 334);
    }).get();
    // Still the 302 from the last call of the loop, which shows that PosErrno is kept per thread.
    EXPECT_EQ(PosErrno(), kStatusNotInitialized);
}

TEST_F(Kivlib32Test, InitializeChecksItsArgumentsAndRunsOncePerProcess) {
    startServer();
    // A 32-character name is one too long; the 31-character name made from it below is accepted.
    const std::string name32(32, 'a');
    const std::string file256(256, 'f');
    struct Row {
        const char* app;
        const char* file;
        int status;
    } rows[] = {
        {nullptr, "", POSERR_SYS_INVALID_ADDRESS},
        {"app", nullptr, POSERR_SYS_INVALID_ADDRESS},
        {name32.c_str(), "", kStatusInvalidName},
        {"app", file256.c_str(), POSERR_SYS_INVALID_FILE},
    };
    // Each row must fail in the library: the request count of REQ_POSINIT stays at 0.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.status);
        expectFailure(PosInitialize(row.app, row.file, 0, 0, nullptr, 0), row.status);
    }
    EXPECT_EQ(server_->requests(REQ_POSINIT), 0);

    PosArg args[] = {{"msgLimit", 64}};
    // The first successful initialise: a 31-character name, a resource file and one argument, all
    // checked in the record the fake received.
    ASSERT_EQ(PosInitialize(name32.substr(1).c_str(), "app.res", 0, 0, args, 1), 0);
    const auto raw = server_->lastRecord(REQ_POSINIT);
    ASSERT_EQ(raw.size(), kAppMessageSize);
    const auto* record = reinterpret_cast<const _AppMessage*>(raw.data());
    EXPECT_EQ(record->pid, static_cast<uint32_t>(::getpid()));
    EXPECT_EQ(record->msgType, REQ_POSINIT);
    EXPECT_EQ(record->appType, 0u);
    EXPECT_EQ(record->nargs, 1);
    EXPECT_EQ(std::string(record->applName), name32.substr(1));
    EXPECT_EQ(std::string(record->resourceFile), "app.res");
    const RequestEnvelope envelope = server_->lastEnvelope(REQ_POSINIT);
    // The initialise has no token yet to quote, so its envelope's serverRecord is 0.
    EXPECT_EQ(envelope.serverRecord, 0u);

    // A second initialise is refused in the library; the fake still counts only one REQ_POSINIT.
    expectFailure(PosInitialize("again", "", 0, 0, nullptr, 0), kStatusAlreadyInitialized);
    EXPECT_EQ(server_->requests(REQ_POSINIT), 1);
    // Later requests quote the token the initialise's answer gave.
    EXPECT_EQ(PosClose(1), 0);
    // Nonzero here because the fake's answer to the initialise issued a token starting from
    // 0x5E00.
    EXPECT_NE(server_->lastEnvelope(REQ_POSCLOSE).serverRecord, 0u);
}

TEST_F(Kivlib32Test, NoServerGives337AndLeavesNothingBehind) {
    // The handle count before and after the failed initialise must match: a failure with no server
    // window releases whatever it opened.
    const size_t handles = plat::openHandleCount();
    expectFailure(PosInitialize("kivtest", "", 0, 0, nullptr, 0), POSERR_SYS_SERVICE_NOT_AVAILABLE);
    EXPECT_EQ(plat::openHandleCount(), handles);

    // Starting the server afterwards and initialising shows the failed attempt left no state that
    // blocks a later session.
    startServer();
    initialize();
}

// The record and the semaphore have no name: nothing another local user made beforehand in the
// shared-memory directory can stand in their way (clients used to be locked out by files planted under
// names made from their pids), and nothing of a session shows there.
TEST_F(Kivlib32Test, TheRecordAndTheSemaphoreHaveNoNameSoNothingPlantedStopsAClient) {
    // The test compares the whole namespace before and after the session: in the shared one, the named
    // objects of whatever else runs on the machine at the same time would come and go in between.
    struct OwnNamespace {
        std::string saved;
        // A per-process namespace keeps other programs' named objects out of the before-and-after
        // comparison; the previous value is saved and put back, or the variable is unset if there
        // was none.
        OwnNamespace() {
            if (const char* ns = std::getenv("VESK_NAMESPACE")) saved = ns;
            ::setenv("VESK_NAMESPACE", ("kivlib32test" + std::to_string(::getpid())).c_str(), 1);
        }
        ~OwnNamespace() {
            if (saved.empty()) {
                ::unsetenv("VESK_NAMESPACE");
            } else {
                ::setenv("VESK_NAMESPACE", saved.c_str(), 1);
            }
        }
    } ownNamespace;
    startServer();
    std::vector<std::string> planted;
    // Files are planted under names built from this pid, created with O_EXCL so an existing file
    // fails the test rather than being reused.
    for (const std::string& name :
         {"KIVLIB32_" + std::to_string(::getpid()), "KIVLIB32_SEM_" + std::to_string(::getpid())}) {
        std::string key;
        ASSERT_EQ(plat::objectKey(name, key), 0u);
        const std::string path = std::string(plat::kSharedMemoryDirectory) + key;
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0) << path;
        // When run as root the files are handed to uid 65534 so they are not owned by the client's
        // user; both cases then open them to everyone with 0666.
        if (::geteuid() == 0) {
            ASSERT_EQ(::fchown(fd, 65534, 65534), 0);
        }
        ASSERT_EQ(::fchmod(fd, 0666), 0);
        ::close(fd);
        planted.push_back(path);
    }
    // Removes the planted files whether the test passes or leaves early on an ASSERT.
    struct Unplant {
        std::vector<std::string>& paths;
        ~Unplant() {
            for (const std::string& path : paths) ::unlink(path.c_str());
        }
    } unplant{planted};

    // The snapshot includes the planted files; the session must add nothing to it.
    const std::vector<std::string> before = namedObjects();
    initialize();
    EXPECT_EQ(namedObjects(), before);
    const RequestEnvelope envelope = server_->lastEnvelope(REQ_POSINIT);
    // Empty mapping and semaphore names in the envelope show both objects reached the fake without
    // a name.
    EXPECT_EQ(envelope.mappingName[0], '\0');
    EXPECT_EQ(envelope.semaphoreName[0], '\0');
    const uint32_t words[3] = {0x4210, 1, 2};
    // A write of three words to handle 0 posts a queue message and reports 16; the fake's
    // semaphore count of 1 proves the unnamed semaphore is shared with the client.
    EXPECT_EQ(PosWrite(0, words, sizeof words), 16);
    EXPECT_EQ(server_->semaphoreCount(), 1);
    EXPECT_EQ(PosTerm(), 0);
    EXPECT_EQ(namedObjects(), before);
}

TEST_F(Kivlib32Test, RefusedGives321AndAServerThatWentAwayGives337) {
    startServer();
    initialize();
    // While refusing, every send returns 0, which the library reports as 321
    // (POSERR_SYS_INTERNAL_ERROR).
    server_->refuse(true);
    expectFailure(PosOpen("dev", "class", nullptr, 0), POSERR_SYS_INTERNAL_ERROR);
    int v = 0;
    expectFailure(PosVersion(&v, &v, &v), POSERR_SYS_INTERNAL_ERROR);
    server_->refuse(false);
    // The session survives refusals: once the fake answers again, a close succeeds.
    EXPECT_EQ(PosClose(1), 0);

    // After stop the window is gone, so the next request cannot be sent and reports 337.
    server_->stop();
    expectFailure(PosOpen("dev", "class", nullptr, 0), POSERR_SYS_SERVICE_NOT_AVAILABLE);
}

// Each answer puts noise into the half of rc and LOE it does not use.
TEST_F(Kivlib32Test, ResultsAndStatusComeFromTheHalvesEachRequestUses) {
    // Each row scripts raw result words; the unused half of LOE and rc holds noise (0x0141 = 321,
    // or a high half such as 0xABCD), so reading the wrong half shows up as a wrong count or a
    // 321.
    startServer();
    initialize();
    uint8_t buffer[16] = {};
    struct Row {
        const char* what;
        uint32_t code;
        RawAnswer answer;
        std::function<int()> call;
        int result;  // -1: fails with `status`
        int status;
    } rows[] = {
        {"open", REQ_POSOPEN, {0xABCD0005, 0x01410000}, [] { return PosOpen("d", "c", nullptr, 0); }, 5, 0},
        {"ioctl",
         REQ_POSIOCTL,
         {0x00070102, 0x01410000},
         [] { return PosIOCtl(3, 501, nullptr, 0); },
         0x102,
         0},
        {"device read", REQ_POSREAD, {0x00100004, 0x01410000}, [&] { return PosRead(3, buffer, 8); }, 4, 0},
        {"device read fails", REQ_POSREAD, {0, 0x0000013D}, [&] { return PosRead(3, buffer, 8); }, -1, 317},
        {"queue read", REQ_POSREAD, {0x00100009, 0x00000141}, [&] { return PosRead(0, buffer, 16); }, 16, 0},
        {"queue read fails", REQ_POSREAD, {0, 0x01380000}, [&] { return PosRead(0, buffer, 16); }, -1, 312},
        {"write", REQ_POSWRITE, {0x0099000C, 0x01410000}, [&] { return PosWrite(3, buffer, 12); }, 12, 0},
        {"close fails", REQ_POSCLOSE, {0, 0x00000133}, [] { return PosClose(9); }, -1, 307},
        {"not completed", REQ_POSCLOSE, {0, 0, 0}, [] { return PosClose(1); }, -1, 321},
    };
    // Rows, traced: open takes the low half of LOE (0xABCD0005 gives 5); a device read fails from
    // the low half of rc (0x13D = 317); a queue read fails from the high half (0x01380000 gives
    // 0x138 = 312) and on success returns 16 however LOE reads; requestComplete 0 gives 321 with
    // rc 0.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        server_->rawNext(row.code, row.answer);
        const int result = row.call();
        EXPECT_EQ(result, row.result);
        if (row.result < 0) {
            EXPECT_EQ(PosErrno(), row.status);
        }
    }

    int version = 0, release = 0, modification = 0;
    // The version word is split by byte from the top: 0xFE7F3F00 gives version 0xFE, release 0x7F,
    // modification 0x3F, and the lowest byte is unused.
    server_->rawNext(REQ_POSVERSION, {0, 0xFE7F3F00});
    ASSERT_EQ(PosVersion(&version, &release, &modification), 0);
    EXPECT_EQ(version, 0xFE);
    EXPECT_EQ(release, 0x7F);
    EXPECT_EQ(modification, 0x3F);
    // Without a scripted answer the fake uses kFakeVersionWord 0x02010300, which gives 2, 1 and 3,
    // combined here as 20103.
    ASSERT_EQ(PosVersion(&version, &release, &modification), 0);
    EXPECT_EQ(version * 10000 + release * 100 + modification, 20103);
    // Any null output pointer fails with POSERR_SYS_INVALID_ADDRESS.
    expectFailure(PosVersion(&version, nullptr, &modification), POSERR_SYS_INVALID_ADDRESS);
}

TEST_F(Kivlib32Test, DeviceReadAndWriteCarryTheirBytesWithinTheLengthGiven) {
    startServer();
    initialize();
    // The write fills the record's whole data area, the largest length accepted; a length one byte
    // larger is rejected below.
    std::vector<uint8_t> out(kAppMessageDataSize);
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 7);
    EXPECT_EQ(PosWrite(2, out.data(), static_cast<int>(out.size())), static_cast<int>(out.size()));
    const auto raw = server_->lastRecord(REQ_POSWRITE);
    const auto* record = reinterpret_cast<const _AppMessage*>(raw.data());
    EXPECT_EQ(record->deviceHandle, 2);
    EXPECT_EQ(record->nBytes, kAppMessageDataSize);
    EXPECT_EQ(std::memcmp(record->data, out.data(), out.size()), 0);

    // The server claims more than was asked for: only `length` bytes reach the caller's buffer.
    std::vector<uint8_t> in(5);
    // LOE 0x100 claims 256 bytes while only 5 were asked for; the read returns 5 and copies no
    // more into the 5-byte vector.
    server_->rawNext(REQ_POSREAD, {0x00000100, 0});
    EXPECT_EQ(PosRead(6, in.data(), 5), 5);
    EXPECT_EQ(in, (std::vector<uint8_t>{6, 7, 4, 5, 2}));

    struct Row {
        int length;
        bool nullBuffer;
    } bad[] = {{-1, false}, {static_cast<int>(kAppMessageDataSize) + 1, false}, {4, true}};
    // Negative length, a length over kAppMessageDataSize and a null buffer each fail in the
    // library for both calls; the request counts staying at 1 show none was sent.
    for (const Row& row : bad) {
        SCOPED_TRACE(row.length);
        expectFailure(PosWrite(2, row.nullBuffer ? nullptr : out.data(), row.length),
                      POSERR_SYS_INVALID_ADDRESS);
        expectFailure(PosRead(2, row.nullBuffer ? nullptr : out.data(), row.length),
                      POSERR_SYS_INVALID_ADDRESS);
    }
    EXPECT_EQ(server_->requests(REQ_POSWRITE), 1);
    EXPECT_EQ(server_->requests(REQ_POSREAD), 1);
}

// Each PosArg becomes one entry of the record, and the fake's copy of the first entry is checked
// field by field.
TEST_F(Kivlib32Test, ArgumentsBecomeEntries) {
    startServer();
    initialize();
    char text[] = "1 2 3";
    struct Row {
        PosArg arg;
        uint8_t type;
        const char* name;
        int32_t value;
        const char* text;
    } rows[] = {
        {{nullptr, 5}, 4, "", 0, ""},
        {{"", 5}, 4, "", 0, ""},
        {{"slotNumber", 7}, 1, "slotNumber", 7, ""},
        {{"vdevTimeout", -3}, 1, "vdevTimeout", -3, ""},
        {{"pollList", reinterpret_cast<intptr_t>(text)}, 0, "pollList", 0, "1 2 3"},
        {{"abcdefghijklmnopqrstuvwxyz01234", 1}, 1, "abcdefghijklmnopqrstuvwxyz01234", 1, ""},
    };
    // Traced: a null or empty name gives type 4 with the value dropped to 0; an integer gives type
    // 1 with name and value; pollList's value is read as a text pointer, giving type 0 with the
    // text copied; a 31-character name is the longest that passes.
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_GE(PosOpen("dev", "class", &row.arg, 1), 1);
        const AppMessageArg entry = server_->lastEntry(REQ_POSOPEN, 0);
        EXPECT_EQ(entry.type, row.type);
        EXPECT_STREQ(entry.name, row.name);
        EXPECT_EQ(entry.value, row.value);
        EXPECT_STREQ(entry.text, row.text);
        EXPECT_EQ(entry.noCopyBack, 0);
    }

    // The 180 characters are followed by the string's terminator, yet the entry is rejected as a
    // text without end, so the search for the end stops short of 180.
    const std::string unterminated(180, 'x');
    std::vector<PosArg> many(146, PosArg{"msgLimit", 16});
    PosArg tooLongName{"abcdefghijklmnopqrstuvwxyz012345", 1};
    PosArg nullText{"pollList", 0};
    PosArg longText{"pollList", reinterpret_cast<intptr_t>(unterminated.data())};
    struct Bad {
        const char* what;
        PosArg* args;
        int count;
        int status;
    } bad[] = {
        {"negative count", many.data(), -1, kStatusInvalidParameter},
        {"146 entries", many.data(), 146, POSERR_SYS_INTERNAL_ERROR},
        {"null list", nullptr, 1, POSERR_SYS_INVALID_ADDRESS},
        {"32-character name", &tooLongName, 1, POSERR_SYS_INVALID_ADDRESS},
        {"null text", &nullText, 1, POSERR_SYS_INVALID_ADDRESS},
        {"text without end", &longText, 1, POSERR_SYS_INVALID_ADDRESS},
    };
    const int opens = server_->requests(REQ_POSOPEN);
    // PosOpen and a set-values PosIOCtl share the same argument checks and statuses; a count of
    // 146 fails with 321 while 145 is accepted below, and no rejected call sends a request.
    for (const Bad& row : bad) {
        SCOPED_TRACE(row.what);
        expectFailure(PosOpen("dev", "class", row.args, row.count), row.status);
        expectFailure(PosIOCtl(0, POS_SYS_SET_VALUES, row.args, row.count), row.status);
    }
    EXPECT_EQ(server_->requests(REQ_POSOPEN), opens);
    EXPECT_EQ(server_->requests(REQ_POSIOCTL), 0);

    ASSERT_GE(PosOpen("dev", "class", many.data(), 145), 1);
    // 145 entries is the largest list accepted, and nargs carries that count.
    EXPECT_EQ(reinterpret_cast<const _AppMessage*>(server_->lastRecord(REQ_POSOPEN).data())->nargs, 145);
}

TEST_F(Kivlib32Test, GetValuesWritesIntsAndTextsBackOnlyOnSuccess) {
    startServer();
    // readTimeout 2500 at initialise is what the get-values below must write back.
    initialize({{"readTimeout", 2500}});
    // Exactly the sizes the server documents, so that a write past them is caught.
    std::vector<char> version(16, '?');
    std::vector<char> vpd(24, '?');
    // Resets both buffers to '?' and rebuilds the argument list, so each call starts from the same
    // unanswered state.
    const auto fresh = [&] {
        std::fill(version.begin(), version.end(), '?');
        std::fill(vpd.begin(), vpd.end(), '?');
        return std::vector<PosArg>{{"readTimeout", 0},
                                   {"subsystemVersion", reinterpret_cast<intptr_t>(version.data())},
                                   {"vitalProductData", reinterpret_cast<intptr_t>(vpd.data())},
                                   {nullptr, 77},
                                   {"msgLimit", -1}};
    };

    std::vector<PosArg> args = fresh();
    // On a failed get-values nothing is written back: the int values, the -1 and the text buffer
    // all keep what the caller put there.
    server_->failNext(REQ_POSIOCTL, kStatusInvalidValue);
    expectFailure(PosIOCtl(0, POS_SYS_GET_VALUES, args.data(), 5), kStatusInvalidValue);
    EXPECT_EQ(args[0].value, 0);
    EXPECT_EQ(args[4].value, -1);
    EXPECT_EQ(version[0], '?');

    args = fresh();
    ASSERT_EQ(PosIOCtl(0, POS_SYS_GET_VALUES, args.data(), 5), 0);
    // The buffers were not read: the server got empty texts.
    EXPECT_STREQ(server_->lastEntry(REQ_POSIOCTL, 1).text, "");
    // On success, readTimeout returns the 2500 set at initialise and msgLimit the 128 the fake
    // answers; the entry with a null name keeps its 77, and text entries keep their pointers while
    // the answers are copied into the buffers they point at.
    EXPECT_EQ(args[0].value, 2500);
    EXPECT_EQ(args[4].value, 128);
    EXPECT_EQ(args[3].value, 77);
    EXPECT_EQ(args[1].value, reinterpret_cast<intptr_t>(version.data()));
    EXPECT_STREQ(version.data(), kivtest::kFakeSubsystemVersion);
    // The fake's vital product data is the bytes 1 to 24, filling the 24-byte buffer exactly.
    for (size_t i = 0; i < vpd.size(); ++i) EXPECT_EQ(vpd[i], static_cast<char>(i + 1)) << i;
}

TEST_F(Kivlib32Test, QueueRoundTripKeepsTheSemaphoreInStep) {
    startServer();
    initialize();
    const uint32_t first[3] = {0x4210, 5, 6};
    const uint32_t second[3] = {0x4211, 7, 8};
    // Each write to handle 0 queues a message, returns 16 (the size of a QueueMsg) and releases
    // the client's semaphore once, so two writes leave a count of 2.
    EXPECT_EQ(PosWrite(0, first, sizeof first), 16);
    EXPECT_EQ(PosWrite(0, second, sizeof second), 16);
    EXPECT_EQ(server_->semaphoreCount(), 2);

    QueueMsg msg{};
    // 15 bytes cannot hold one 16-byte message, so the read fails before taking anything from the
    // queue.
    expectFailure(PosRead(0, &msg, 15), POSERR_SYS_BUFFER_TOO_SMALL);
    ASSERT_EQ(PosRead(0, &msg, sizeof msg), 16);
    // The queued message carries the pid of the process that posted it; the fake is a thread of
    // the test, so that is this test's pid.
    const uint32_t server = static_cast<uint32_t>(::getpid());  // the fake runs in this process
    EXPECT_EQ(msg.pid, server);
    EXPECT_EQ(msg.msg, 0x4210u);
    EXPECT_EQ(msg.mp1, 5u);
    EXPECT_EQ(msg.mp2, 6u);
    // Each message read takes one count from the semaphore, keeping it equal to the number of
    // messages left.
    EXPECT_EQ(server_->semaphoreCount(), 1);
    uint8_t big[40];
    std::memset(big, 0xEE, sizeof big);
    ASSERT_EQ(PosRead(0, big, sizeof big), 16);
    std::memcpy(&msg, big, sizeof msg);
    EXPECT_EQ(msg.msg, 0x4211u);
    // Only 16 bytes are written into the 40-byte buffer; byte 16 keeps its 0xEE fill.
    EXPECT_EQ(big[16], 0xEE);
    EXPECT_EQ(server_->semaphoreCount(), 0);
    // With the queue empty and readTimeout 0, the read returns 0 at once.
    EXPECT_EQ(PosRead(0, &msg, sizeof msg), 0);
    EXPECT_EQ(reinterpret_cast<const _AppMessage*>(server_->lastRecord(REQ_POSREAD).data())->nBytes, 16u);
}

TEST_F(Kivlib32Test, TimedReadReturnsAMessagePostedWhileItWaits) {
    // The manual clock is in place before the session starts, so every time-out of the reader is
    // measured on it and never in real time.
    plat::ScopedManualClock clock;
    startServer();
    initialize({{"readTimeout", 5000}});
    auto reader = std::async(std::launch::async, [] {
        QueueMsg msg{};
        const int n = PosRead(0, &msg, sizeof msg);
        return std::make_pair(n, msg);
    });
    EndSessionOnExit endSession;
    // Waiting for the reader's first read request makes sure the reader has found the queue empty
    // and is waiting before the writer posts.
    ASSERT_TRUE(server_->waitForRequests(REQ_POSREAD, 1));
    // Another thread's request goes through while the reader waits, and its message wakes the reader.
    auto writer = std::async(std::launch::async, [] {
        const uint32_t words[3] = {0x4202, 0x31, 0};
        return PosWrite(0, words, sizeof words);
    });
    const bool wentThrough = writer.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    // A writer that did not finish means the reader held the session's lock while waiting;
    // advancing past readTimeout frees it so the test can fail instead of hanging.
    if (!wentThrough) clock->advance(10'000);  // frees a reader that kept the session's lock
    ASSERT_TRUE(wentThrough) << "the waiting reader held up the writer";
    EXPECT_EQ(writer.get(), 16);
    ASSERT_EQ(reader.wait_for(kGuard), std::future_status::ready);
    const auto [n, msg] = reader.get();
    EXPECT_EQ(n, 16);
    EXPECT_EQ(msg.msg, 0x4202u);
    EXPECT_EQ(msg.mp1, 0x31u);
    // The message that woke the reader was consumed, leaving the semaphore at 0.
    EXPECT_EQ(server_->semaphoreCount(), 0);
}

TEST_F(Kivlib32Test, TimedReadEndsWhenTheInjectedClockPassesReadTimeout) {
    plat::ScopedManualClock clock;
    startServer();
    initialize();
    PosArg timeout{"readTimeout", 5000};
    // readTimeout set after initialise through set-values takes effect on later reads just as one
    // given at initialise.
    ASSERT_EQ(PosIOCtl(0, POS_SYS_SET_VALUES, &timeout, 1), 0);
    auto reader = std::async(std::launch::async, [] {
        QueueMsg msg{};
        return PosRead(0, &msg, sizeof msg);
    });
    EndSessionOnExit endSession;
    ASSERT_TRUE(server_->waitForRequests(REQ_POSREAD, 1));
    // A wake with nothing queued: the reader reads again and goes on waiting.
    server_->releaseSemaphore();
    ASSERT_TRUE(server_->waitForRequests(REQ_POSREAD, 2));
    EXPECT_NE(reader.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
    // Steps of 5000 ms pass the time-out; a reader that began waiting just after a step needs one
    // more, which stepUntilReady supplies.
    ASSERT_TRUE(stepUntilReady(*clock, reader, 5000));
    EXPECT_EQ(reader.get(), 0);

    // readTimeout 0 again: an empty queue answers at once.
    timeout.value = 0;
    // With readTimeout back to 0 an empty queue returns 0 without waiting, so no clock step is
    // needed.
    ASSERT_EQ(PosIOCtl(0, POS_SYS_SET_VALUES, &timeout, 1), 0);
    QueueMsg msg{};
    EXPECT_EQ(PosRead(0, &msg, sizeof msg), 0);
}

TEST_F(Kivlib32Test, TermWakesAWaitingReader) {
    plat::ScopedManualClock clock;
    startServer();
    initialize({{"readTimeout", 5000}});
    auto reader = std::async(std::launch::async, [] {
        QueueMsg msg{};
        const int n = PosRead(0, &msg, sizeof msg);
        return std::make_pair(n, PosErrno());
    });
    EndSessionOnExit endSession;
    ASSERT_TRUE(server_->waitForRequests(REQ_POSREAD, 1));
    // The terminate from this thread wakes the reader, which reports -1 with 302 as its own
    // thread's status.
    EXPECT_EQ(PosTerm(), 0);
    ASSERT_EQ(reader.wait_for(kGuard), std::future_status::ready);
    EXPECT_EQ(reader.get(), std::make_pair(-1, kStatusNotInitialized));
}

TEST_F(Kivlib32Test, TermReleasesEverythingWhateverTheAnswer) {
    // Each row ends the session a different way: answered, failed by the fake, refused, or with
    // the server already gone.
    enum class Outcome { Success, Failure, Refused, ServerGone };
    struct Row {
        const char* what;
        Outcome outcome;
        int result;
        int status;
    } rows[] = {
        {"answered", Outcome::Success, 0, 0},
        {"failed", Outcome::Failure, -1, kStatusNotInitialized},
        {"refused", Outcome::Refused, -1, POSERR_SYS_INTERNAL_ERROR},
        {"server gone", Outcome::ServerGone, -1, POSERR_SYS_SERVICE_NOT_AVAILABLE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        startServer();
        // Counted after the server starts and before initialise, so the fake's own handles are
        // excluded and only the session's must be gone after PosTerm.
        const size_t handles = plat::openHandleCount();
        initialize();
        if (row.outcome == Outcome::Failure) server_->failNext(REQ_POSTERM, kStatusNotInitialized);
        if (row.outcome == Outcome::Refused) server_->refuse(true);
        if (row.outcome == Outcome::ServerGone) server_->stop();
        EXPECT_EQ(PosTerm(), row.result);
        if (row.result < 0) {
            EXPECT_EQ(PosErrno(), row.status);
        }
        // Whatever PosTerm returned, the fake no longer holds the record and the client counts
        // itself as uninitialised, so a close fails with 302.
        EXPECT_FALSE(server_->hasSession());
        EXPECT_EQ(plat::openHandleCount(), handles);
        expectFailure(PosClose(1), kStatusNotInitialized);
        // Each row gets a fresh server, since a stopped or refusing one cannot serve the next row.
        server_.reset();
    }
    // And a new session starts as the first did.
    startServer();
    // After every way of ending, a new initialise and terminate succeed as on a fresh start.
    initialize();
    EXPECT_EQ(PosTerm(), 0);
}

}  // namespace
