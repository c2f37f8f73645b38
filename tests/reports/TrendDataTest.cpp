// Trend points of earlier tests: one point per test however often it was stored, and the order the graph draws.
#include <gtest/gtest.h>

#include "reports/TrendData.h"

using namespace quazle;

namespace {
TrendInfo point(std::int32_t id, float lpo, float rpo, std::int64_t date = 0) {
    TrendInfo p;
    p.id = id;
    p.lpoChange = lpo;
    p.rpoChange = rpo;
    p.date = date;
    return p;
}
}  // namespace

// The same test stored twice (same id, changes within 0.00001) becomes one point, the later copy winning; a change
// 0.00001 or more apart, or another id, is another point.
TEST(TrendData, AddOrReplaceKeepsOnePointPerTest) {
    TrendData data;
    EXPECT_EQ(data.AddOrReplace(point(7, 1.25f, -0.5f, 100)), 0);
    TrendInfo again = point(7, 1.250004f, -0.500004f, 200);
    again.valid = 1;
    EXPECT_EQ(data.AddOrReplace(again), -1);
    ASSERT_EQ(data.GetSize(), 1);
    EXPECT_EQ(data[0], again);

    EXPECT_EQ(data.AddOrReplace(point(7, 1.25f + 0.00002f, -0.5f)), 1);
    EXPECT_EQ(data.AddOrReplace(point(7, 1.25f, -0.5f + 0.00002f)), 2);
    EXPECT_EQ(data.AddOrReplace(point(8, 1.25f, -0.5f)), 3);
    EXPECT_EQ(data.GetSize(), 4);
    data.RemoveAll();
    EXPECT_TRUE(data.IsEmpty());
}

// A run stored both as this system's test and as a copy from the device's result log stays the stored test, whichever
// of the two comes later; between two of a kind the later still wins.
TEST(TrendData, AStoredTestIsNotReplacedByItsCopyFromTheDeviceLog) {
    const struct {
        bool firstCopied;
        bool secondCopied;
        bool keptCopied;
        std::int64_t keptDate;
    } cases[] = {
        {false, true, false, 100}, {true, false, false, 200}, {true, true, true, 200}, {false, false, false, 200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.firstCopied << c.secondCopied);
        TrendData data;
        TrendInfo first = point(3, 0.5f, -0.25f, 100);
        first.byDevice = c.firstCopied;
        TrendInfo second = point(3, 0.5f, -0.25f, 200);
        second.byDevice = c.secondCopied;
        EXPECT_EQ(data.AddOrReplace(first), 0);
        EXPECT_EQ(data.AddOrReplace(second), -1);
        ASSERT_EQ(data.GetSize(), 1);
        EXPECT_EQ(data[0].byDevice != 0, c.keptCopied);
        EXPECT_EQ(data[0].date, c.keptDate);
    }
}

// The points of an id are found where they are after a sort or a change through GetAt; of several matching points
// of one id the first in the list is replaced.
TEST(TrendData, AddOrReplaceFindsPointsAfterSortAndChange) {
    TrendData data;
    data.AddOrReplace(point(5, 1.0f, 1.0f, 300));
    data.AddOrReplace(point(6, 2.0f, 2.0f, 100));
    data.AddOrReplace(point(5, 3.0f, 3.0f, 200));
    data.SortByDate();  // 6, 5 (3.0), 5 (1.0)
    EXPECT_EQ(data.AddOrReplace(point(5, 1.0f, 1.0f, 400)), -1);
    EXPECT_EQ(data[2].date, 400);
    data.GetAt(0).id = 9;  // the point of 6 is now one of 9
    EXPECT_EQ(data.AddOrReplace(point(6, 2.0f, 2.0f)), 3);
    EXPECT_EQ(data.AddOrReplace(point(9, 2.0f, 2.0f, 500)), -1);
    EXPECT_EQ(data[0].date, 500);
    data.Add(point(5, 3.0f, 3.0f, 600));
    EXPECT_EQ(data.AddOrReplace(point(5, 3.0f, 3.0f, 700)), -1);
    EXPECT_EQ(data[1].date, 700);  // the first of the two, not the one added last
    EXPECT_EQ(data[4].date, 600);
}

// Earlier dates first, equal dates by id compared unsigned; points equal in both keep their order.
TEST(TrendData, SortsByDateThenUnsignedId) {
    TrendData data;
    data.Add(point(5, 0, 0, 300));
    data.Add(point(-1, 0, 0, 100));  // 0xFFFFFFFF as unsigned: after 2
    data.Add(point(2, 0, 0, 100));
    data.Add(point(9, 1, 0, 50));
    data.Add(point(9, 2, 0, 50));
    data.SortForGraph();
    const std::int32_t ids[] = {9, 9, 2, -1, 5};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(data[i].id, ids[i]) << i;
    EXPECT_EQ(data[0].lpoChange, 1.0f);
    EXPECT_FALSE(TrendData::CompareTrendInfo(data[0], data[0]));
}

TEST(TrendData, MinMaxIdIsUnsignedAndZeroWhenEmpty) {
    TrendData data;
    EXPECT_EQ(data.GetMinMaxId(false), 0u);
    EXPECT_EQ(data.GetMinMaxId(true), 0u);
    data.Add(point(3, 0, 0));
    data.Add(point(-2, 0, 0));
    data.Add(point(10, 0, 0));
    EXPECT_EQ(data.GetMinMaxId(false), 3u);
    EXPECT_EQ(data.GetMinMaxId(true), 0xFFFFFFFEu);
}

TEST(TrendData, StiffnessChangeOfTheEarlierGeneration) {
    EXPECT_FLOAT_EQ(StiffnessChangePercent(101.0, 100.0, 100.0), 1.0f);
    EXPECT_FLOAT_EQ(StiffnessChangePercent(99.0, 98.0, 102.0), -1.0f);
    EXPECT_EQ(StiffnessChangePercent(5.0, 0.0, 0.0), 0.0f);
}
