// What the server's answer to "TLS or NLA?" means, byte by byte (the answer's parsing alone; the
// whole exchange runs against the real test server in tests/control).

#include "SecurityProbe.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Feeds hand-built reply packets to classifyConnectionConfirm and checks the offer it reads from
// them. confirm wraps optional negotiation bytes in a valid header, and the table at the end pairs
// each packet with the expected offer. The broken packets start from a valid one with one thing
// spoiled, or are built by hand, so that a failure points at a single rule of the parser.
struct Answer
{
    const char* name;
    std::vector<unsigned char> bytes;
    SecurityOffer offer;
};

void PrintTo(const Answer& a, std::ostream* out)
{
    *out << a.name;
}

// TPKT + X.224 Connection Confirm, with negotiation data when given.
std::vector<unsigned char> confirm(std::vector<unsigned char> negotiation)
{
    // Bytes 3 and 4 are placeholders here, because both lengths depend on what is appended.
    std::vector<unsigned char> bytes{0x03, 0x00, 0x00, 0x00, 0x00, 0xD0, 0, 0, 0x12, 0x34, 0x00};
    bytes.insert(bytes.end(), negotiation.begin(), negotiation.end());
    bytes[3] = static_cast<unsigned char>(bytes.size());
    // The X.224 length leaves out itself and the four TPKT bytes: with 8 bytes of negotiation data
    // the packet has 19, so byte 3 is 19 and byte 4 is 14.
    bytes[4] = static_cast<unsigned char>(bytes.size() - 5);
    return bytes;
}

std::vector<unsigned char> negotiation(unsigned char type, std::uint32_t value)
{
    // The value is little-endian and just its low byte is kept, so callers must stay below 256.
    return {type, 0x00, 0x08, 0x00, static_cast<unsigned char>(value), 0, 0, 0};
}

class SecurityAnswer : public ::testing::TestWithParam<Answer>
{
};

TEST_P(SecurityAnswer, IsReadAsTheServerMeantIt)
{
    const Answer& a = GetParam();
    const SecurityProbeResult result = classifyConnectionConfirm(a.bytes.data(), a.bytes.size());
    EXPECT_EQ(result.offer, a.offer);
    // A reason text must be present exactly when the old layer is all there is.
    EXPECT_EQ(result.reason.isEmpty(), a.offer != SecurityOffer::OldLayerOnly);
}

std::vector<unsigned char> truncated()
{
    auto bytes = confirm(negotiation(0x02, 1));
    // The header still says 19 bytes while 18 are handed over.
    bytes.pop_back();
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, SecurityAnswer,
    ::testing::Values(
        Answer{"NoNegotiationData", confirm({}), SecurityOffer::OldLayerOnly},
        Answer{"SelectsTheOldLayer", confirm(negotiation(0x02, 0)), SecurityOffer::OldLayerOnly},
        Answer{"SelectsTls", confirm(negotiation(0x02, 1)), SecurityOffer::Enhanced},
        Answer{"SelectsNla", confirm(negotiation(0x02, 2)), SecurityOffer::Enhanced},
        Answer{"TlsNotAllowed", confirm(negotiation(0x03, 2)), SecurityOffer::OldLayerOnly},
        Answer{"NoCertificate", confirm(negotiation(0x03, 3)), SecurityOffer::OldLayerOnly},
        Answer{"NlaRequired", confirm(negotiation(0x03, 5)), SecurityOffer::Enhanced},
        Answer{"UnknownNegotiationType", confirm(negotiation(0x07, 0)), SecurityOffer::NoAnswer},
        Answer{"LengthsDisagree", truncated(), SecurityOffer::NoAnswer},
        Answer{"NotAConfirm",
               [] {
                   auto bytes = confirm({});
                   // 0xD0 marks a Connection Confirm and 0xE0 a Connection Request; lengths stay
                   // right, so the type alone must cause the refusal.
                   bytes[5] = 0xE0;
                   return bytes;
               }(),
               SecurityOffer::NoAnswer},
        Answer{
            "NotTpkt", {0x16, 0x03, 0x01, 0x00, 0x0B, 0, 0, 0, 0, 0, 0}, SecurityOffer::NoAnswer}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
