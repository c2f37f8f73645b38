// The rule by which a synchronous read of one item counts as a reading: the two programs share it but for the
// uncertain quality, which the test program keeps as a reading and the scheduler does not.
#include <gtest/gtest.h>

#include "device/GroupIo.h"

using namespace zlt;
using groupio::ReadingQuality;

TEST(GroupIo, ItemReadResultByQualityRule) {
    const Variant value = Variant::fromI4(7);
    struct Case {
        const char* name;
        HRESULT error;
        std::uint16_t quality;
        Variant value;
        HRESULT goodOrUncertain;
        HRESULT goodOnly;
    };
    const Case cases[] = {
        {"good", S_OK, OPC_QUALITY_GOOD, value, 0, 0},
        {"uncertain", S_OK, OPC_QUALITY_UNCERTAIN, value, 0, ZLTPRO_S_COMM_FAILURE},
        {"bad without an error", S_OK, OPC_QUALITY_BAD, value, ZLTPRO_S_COMM_FAILURE, ZLTPRO_S_COMM_FAILURE},
        {"silent device", KRV_E_DEVICE_NO_RESPONSE, OPC_QUALITY_BAD, Variant(), ZLTPRO_S_NO_RESPONSE,
         ZLTPRO_S_NO_RESPONSE},
        {"communication error", KRV_E_DEVICE_COMM_ERROR, OPC_QUALITY_BAD, Variant(), ZLTPRO_S_NO_RESPONSE,
         ZLTPRO_S_NO_RESPONSE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(groupio::itemReadResult(c.error, c.quality, c.value, ReadingQuality::GoodOrUncertain),
                  c.goodOrUncertain)
            << c.name;
        EXPECT_EQ(groupio::itemReadResult(c.error, c.quality, c.value, ReadingQuality::GoodOnly), c.goodOnly) << c.name;
    }
}

// The test program's rule over every quality and the item errors CheckHR tells apart: a value that is not good
// and carries a classified error is no reading, even when the error is a success code; a good value is one unless
// the server failed the item.
TEST(GroupIo, ItemReadResultOverQualityAndError) {
    const Variant value = Variant::fromI4(7);
    const std::uint16_t qualities[] = {OPC_QUALITY_GOOD, OPC_QUALITY_UNCERTAIN, OPC_QUALITY_BAD};
    struct Row {
        const char* name;
        HRESULT error;
        HRESULT expected[3];  // good, uncertain, bad
    };
    const Row rows[] = {
        {"no error", S_OK, {0, 0, ZLTPRO_S_COMM_FAILURE}},
        {"success code, no response", hr(0x40000100), {0, ZLTPRO_S_NO_RESPONSE, ZLTPRO_S_NO_RESPONSE}},
        {"success code, comm failure", hr(0x40000000), {0, ZLTPRO_S_COMM_FAILURE, ZLTPRO_S_COMM_FAILURE}},
        {"success code, device response", hr(0x00000300), {0, ZLTPRO_S_DEVICE_RESPONSE, ZLTPRO_S_DEVICE_RESPONSE}},
        {"success code CheckHR passes", hr(0x00000800), {0, 0, 0}},
        {"failed item", hr(0xC0040007), {ZLTPRO_S_COMM_FAILURE, ZLTPRO_S_COMM_FAILURE, ZLTPRO_S_COMM_FAILURE}},
    };
    for (const Row& row : rows)
        for (int q = 0; q < 3; ++q)
            EXPECT_EQ(groupio::itemReadResult(row.error, qualities[q], value, ReadingQuality::GoodOrUncertain),
                      row.expected[q])
                << row.name << ", quality " << qualities[q];
}

TEST(GroupIo, HandleCounterWrapsBelowTheModulus) {
    groupio::HandleCounter counter(0x7FFFFFFD);
    EXPECT_EQ(counter.next(), 0x7FFFFFFEu);
    EXPECT_EQ(counter.next(), 0u);
    EXPECT_EQ(counter.next(), 1u);
}
