// The trace tool against the simulated trace buffer registered in this process: the command words and
// their case rule, WRITE with a long text and numbers past a byte, REPORT over records of every kind,
// and a system without the device, where every command is silent.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "contracts/TraceBufferRequests.h"
#include "platform/device/DeviceRegistry.h"
#include "server/trace/TraceTool.h"
#include "sim/tracebuf/TraceBufferDevice.h"

namespace {

// The buffer behind a recorder of the requests each file makes.
class RecordingTraceDevice : public plat::DeviceBackend {
  public:
    uint32_t open(const plat::DeviceOpen& request, std::unique_ptr<plat::DeviceFile>& file) override {
        std::unique_ptr<plat::DeviceFile> inner;
        if (const uint32_t error = buffer->open(request, inner)) return error;
        ++opens;
        file = std::make_unique<File>(*this, std::move(inner));
        return 0;
    }

    std::shared_ptr<sim::TraceBufferDevice> buffer = std::make_shared<sim::TraceBufferDevice>();
    std::vector<uint32_t> codes;
    int opens = 0;

  private:
    class File : public plat::DeviceFile {
      public:
        File(RecordingTraceDevice& device, std::unique_ptr<plat::DeviceFile> inner)
            : device_(device), inner_(std::move(inner)) {}
        void ioctl(std::shared_ptr<plat::DeviceRequest> request) override {
            device_.codes.push_back(request->code());
            inner_->ioctl(std::move(request));
        }

      private:
        RecordingTraceDevice& device_;
        std::unique_ptr<plat::DeviceFile> inner_;
    };
};

// What a command printed.
std::string run(std::vector<std::string_view> arguments) {
    std::FILE* out = std::tmpfile();
    RunTrace(arguments, out);
    std::fflush(out);
    std::rewind(out);
    std::string text;
    for (int c; (c = std::fgetc(out)) != EOF;) text += static_cast<char>(c);
    std::fclose(out);
    return text;
}

std::vector<uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

const std::string kUsage =
    "Trace Utility\n\nusage:\n\n  TRACE ON     - Turn tracing on\n\n  TRACE OFF    - Turn tracing off\n\n"
    "  TRACE REPORT - Display trace data.\n\n";

class TraceTool : public ::testing::Test {
  protected:
    std::shared_ptr<RecordingTraceDevice> device_ = std::make_shared<RecordingTraceDevice>();
    plat::ScopedDeviceBackend registered_{tracebuf::kDeviceName, device_};
};

// Each word works in all lower case and in all upper case: it opens the device, makes its request and
// closes it again (the close request first). Mixed case, an unknown word or none prints the usage and
// leaves the device alone.
TEST_F(TraceTool, CommandWordsAreAllLowerOrAllUpperCase) {
    ASSERT_EQ(registered_.result(), 0u);
    struct Case {
        std::string_view word;
        uint32_t code;
    };
    for (const Case c :
         {Case{"on", tracebuf::kTraceOn}, Case{"ON", tracebuf::kTraceOn}, Case{"off", tracebuf::kTraceOff},
          Case{"OFF", tracebuf::kTraceOff}, Case{"show", tracebuf::kShow}, Case{"SHOW", tracebuf::kShow},
          Case{"hide", tracebuf::kHide}, Case{"HIDE", tracebuf::kHide}}) {
        SCOPED_TRACE(c.word);
        device_->codes.clear();
        EXPECT_EQ(run({c.word}), "");
        EXPECT_EQ(device_->codes, (std::vector<uint32_t>{c.code, tracebuf::kCloseRequest}));
    }
    EXPECT_FALSE(device_->buffer->TracingOn());
    EXPECT_FALSE(device_->buffer->Shown());
    run({"ON"});
    run({"show"});
    EXPECT_TRUE(device_->buffer->TracingOn());
    EXPECT_TRUE(device_->buffer->Shown());

    const int opens = device_->opens;
    for (const std::vector<std::string_view>& words : {std::vector<std::string_view>{},
                                                       {"On"},
                                                       {"oN"},
                                                       {"Report"},
                                                       {"wRITE", "1", "2", "x"},
                                                       {"trace"},
                                                       {""}}) {
        EXPECT_EQ(run(words), kUsage);
    }
    EXPECT_EQ(device_->opens, opens) << "the usage opened the device";
}

// WRITE keeps the low bytes of its numbers and at most 1,024 bytes of text, and echoes what it kept;
// with fewer than three arguments it does nothing.
TEST_F(TraceTool, WriteKeepsLowBytesAndCutsTheText) {
    run({"on"});
    EXPECT_EQ(run({"WRITE", "300", "2", "hello"}), "trace data='hello'\n");
    const std::string longText(1500, 'x');
    EXPECT_EQ(run({"write", "-1", "256", longText}), "trace data='" + std::string(1024, 'x') + "'\n");
    device_->codes.clear();
    EXPECT_EQ(run({"write", "1", "2"}), "");
    EXPECT_EQ(device_->codes, std::vector<uint32_t>{tracebuf::kCloseRequest});
    ASSERT_EQ(device_->buffer->Records(), 2u);

    // What the buffer kept, read back as REPORT reads it.
    const std::string hello = run({"report"});
    EXPECT_EQ(hello.substr(0, hello.find('\n') + 1), "Major=(44/0x2c), Minor=(2/0x2)  PosOpen() Entered:\n");
    EXPECT_NE(hello.find("Major=(255/0xff), Minor=(0/0x0)  Unknown Entry:\n"), std::string::npos);
    // 1,024 bytes: 64 full rows, the last at offset 03F0.
    EXPECT_NE(hello.find("03F0: 78 78 78 78 78 78 78 78 - 78 78 78 78 78 78 78 78  | xxxxxxxxxxxxxxxx\n"),
              std::string::npos);
    EXPECT_EQ(hello.find("0400: "), std::string::npos) << "more than 1,024 bytes of text were kept";
}

// REPORT prints every buffered record by its kind, oldest first, until the buffer is empty.
TEST_F(TraceTool, ReportPrintsRecordsOfEveryKind) {
    EXPECT_EQ(run({"report"}), "") << "an empty buffer prints nothing";

    device_->buffer->Append(bytes(" link up on slot 1"));
    device_->buffer->Append(
        bytes("T\x01\x2A"
              "ABC"));
    device_->buffer->Append(bytes("T\x05\x11"));
    device_->buffer->Append(bytes("X\x01\x02"));
    device_->buffer->Append(bytes(std::string_view(" cut\0here", 9)));
    const std::string fill = "-- -- -- -- -- - -- -- -- -- -- -- -- --  | ";
    EXPECT_EQ(run({"REPORT"}),
              "link up on slot 1\n"
              "Major=(1/0x1), Minor=(42/0x2a)  ASCII Data:\n"
              "0000: 41 42 43 " +
                  fill +
                  "ABC             \n"
                  "\n"
                  "Major=(5/0x5), Minor=(17/0x11)  PosInitialize() Exiting:\n"
                  "0000: 01 02 -- -- -- -- -- -- - -- -- -- -- -- -- -- --  | ..              \n"
                  "\n"
                  "cut\n");
    EXPECT_EQ(device_->buffer->Records(), 0u);
    EXPECT_EQ(run({"report"}), "");
}

// A record too short for its major and minor reads them as 0 and dumps nothing.
TEST(TraceRecord, TooShortForItsNumbers) {
    std::FILE* out = std::tmpfile();
    PrintTraceRecord(bytes("T\x07"), out);
    std::rewind(out);
    char line[128] = {};
    ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
    EXPECT_STREQ(line, "Major=(7/0x7), Minor=(0/0x0)  Unknown Entry:\n");
    std::fclose(out);
}

// Without the device every command is silent: in this process, and the program itself on a system
// where no simulated terminal runs.
TEST(TraceWithoutDevice, EveryCommandIsSilent) {
    for (const std::vector<std::string_view>& words : {std::vector<std::string_view>{"on"},
                                                       {"OFF"},
                                                       {"show"},
                                                       {"HIDE"},
                                                       {"report"},
                                                       {"write", "1", "2", "text"}})
        EXPECT_EQ(run(words), "");

    char pattern[] = "/tmp/vesk-trace-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string command =
        std::string("VESK_RUNTIME_DIR=") + pattern + " " VESK_TRACE_PROGRAM " write 1 2 text 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string said;
    for (int c; (c = std::fgetc(pipe)) != EOF;) said += static_cast<char>(c);
    const int status = ::pclose(pipe);
    std::filesystem::remove_all(pattern);
    EXPECT_EQ(said, "");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
