// The keyboard driver requests as they leave KIVTORVA: the code and every byte of each request, in the
// envelope of the NT platforms and in the VxD's buffer, as one table.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "contracts/KeyboardRequests.h"
#include "keyboard/kivtorva/KeyboardRequest.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Case {
    int n;
    uint16_t value;
    Bytes data;
    uint32_t code;       // on the NT platforms
    Bytes envelopeData;  // from offset 8; the rest of the 4,104 bytes is 0
    uint32_t vxdCode;
    Bytes vxdStart;  // the VxD's buffer from 0; the rest is 0
    size_t vxdSize;
};

const Case kCases[] = {
    {100, 0, {}, 0xB4190, {}, 0x1064, {}, 8},
    {101, 0, {75, 76, 80, 81}, 0xB4194, {4, 0, 75, 76, 80, 81}, 0x1065, {4, 0, 75, 76, 80, 81}, 1002},
    {101, 0, {}, 0xB4194, {}, 0x1065, {}, 1002},  // no pair: the length 0
    {102, 5, {}, 0xB4198, {3, 0, 5}, 0x1066, {3, 0, 5}, 3},
    {104, 1, {}, 0xB41A0, {4, 0, 1, 0}, 0x1068, {4, 0, 1, 0}, 4},
    {104, 0, {}, 0xB41A0, {4, 0, 0, 0}, 0x1068, {4, 0, 0, 0}, 4},
    {107, 2, {}, 0xB41AC, {3, 0, 2}, 0x106B, {3, 0, 2}, 3},
    // The file from its third byte: its own length word, then its code. On a VxD the bytes follow the
    // request, where its word at 2 says.
    {108,
     0,
     {5, 0, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE},
     0xB41B0,
     {5, 0, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE},
     0x106C,
     {7, 0, 6, 0, 0, 0, 5, 0, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE},
     13},
    {110, 0, {}, 0xB41B8, {}, 0x106E, {3, 0}, 3},
    {111, 0, {}, 0xB41BC, {4, 0, 0, 0}, 0x106F, {4, 0, 0, 0}, 4},
    {111, 1, {}, 0xB41BC, {4, 0, 1, 0}, 0x106F, {4, 0, 1, 0}, 4},
    {112, 1, {}, 0xB41C0, {4, 0, 1, 0}, 0x1070, {4, 0, 1, 0}, 4},
    {113, 0, {}, 0xB41C4, {4, 0, 0, 0}, 0x1071, {4, 0, 0, 0}, 4},
};

Bytes padded(const Bytes& start, size_t size, size_t at = 0) {
    Bytes bytes(size, 0);
    std::copy(start.begin(), start.end(), bytes.begin() + at);
    return bytes;
}

TEST(KeyboardRequestTest, CodesAndBytesOfEveryRequest) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "request " << c.n << " value " << c.value);
        EXPECT_EQ(kbd::requestCode(c.n), c.code);
        EXPECT_EQ(torva::KeyboardRequest::envelope(c.n, c.value, c.data), padded(c.envelopeData, 4104, 8));
        EXPECT_EQ(kbd::vxdRequestCode(c.n), c.vxdCode);
        EXPECT_EQ(torva::KeyboardRequest::vxd(c.n, c.value, c.data), padded(c.vxdStart, c.vxdSize));
    }
}

TEST(KeyboardRequestTest, TheLargestCodeUpdateFillsTheEnvelope) {
    Bytes file(4096, 0x5A);
    file[0] = 0xFE;
    file[1] = 0x0F;
    const Bytes request = torva::KeyboardRequest::envelope(108, 0, file);
    ASSERT_EQ(request.size(), 4104u);
    EXPECT_EQ(Bytes(request.begin() + 8, request.end()), file);
}

}  // namespace
