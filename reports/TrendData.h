// The earlier tests of one device reduced to trend points: an id (run number, or the test counter on devices of
// the earlier test generation), the change of the inlet and outlet pickoff stiffness in percent, and the date.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "reports/TrendInfo.h"

namespace quazle {

class TrendData {
public:
    TrendData() = default;
    virtual ~TrendData() = default;

    int GetSize() const { return static_cast<int>(m_points.size()); }
    bool IsEmpty() const { return m_points.empty(); }
    // The point at an index inside the list (an index outside it is the caller's fault).
    TrendInfo& GetAt(int index) {
        m_byIdValid = false;  // the caller may change the point's id
        return m_points.at(static_cast<std::size_t>(index));
    }
    const TrendInfo& GetAt(int index) const { return m_points.at(static_cast<std::size_t>(index)); }
    TrendInfo& operator[](int index) { return GetAt(index); }
    const TrendInfo& operator[](int index) const { return GetAt(index); }
    int Add(const TrendInfo& point);
    void RemoveAll() {
        m_points.clear();
        m_byId.clear();
        m_byIdValid = true;
    }

    // Overwrites the first point with the same id whose two changes both lie strictly within 0.00001 of the new
    // point's and returns -1; otherwise appends the point and returns its index. A stored test is never overwritten
    // by the copy of the same run from the device's log (the test holds more).
    int AddOrReplace(const TrendInfo& point);
    // Earlier date first; for equal dates the smaller id (unsigned) first.
    void SortByDate();
    void SortForGraph() { SortByDate(); }
    // The ordering of the two sorts: true when a comes before b.
    static bool CompareTrendInfo(const TrendInfo& a, const TrendInfo& b);
    // The largest (or smallest) id, compared unsigned; 0 for an empty list.
    std::uint32_t GetMinMaxId(bool largest) const;

private:
    std::vector<TrendInfo> m_points;
    // The places of each id's points, in list order, so a device's thousands of tests load in linear time; rebuilt
    // on the next AddOrReplace after a sort or a change through GetAt.
    std::unordered_map<std::int32_t, std::vector<std::size_t>> m_byId;
    bool m_byIdValid = true;
};

}  // namespace quazle
