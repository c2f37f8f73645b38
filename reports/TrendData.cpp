/*
 * Keeps trend points in a vector together with an index from id to positions that is built only on
 * demand. While the index is valid, Add extends it along with the vector; sorting moves the points
 * and marks it stale, and the next AddOrReplace rebuilds it. Positions returned earlier no longer
 * hold after a sort.
 */
#include "reports/TrendData.h"

#include <algorithm>
#include <cmath>

namespace quazle {

namespace {
constexpr double kSameChange = 0.00001;
}

float StiffnessChangePercent(double stiffness0, double stiffness2, double stiffness3) {
    // With 110 against 98 and 102 the mean is 100 and the result is 10 percent.
    const double mean = (stiffness2 + stiffness3) / 2.0;
    if (mean == 0.0) return 0.0f;
    return static_cast<float>((stiffness0 / mean - 1.0) * 100.0);
}

int TrendData::Add(const TrendInfo& point) {
    m_points.push_back(point);
    if (m_byIdValid) m_byId[point.id].push_back(m_points.size() - 1);
    return GetSize() - 1;
}

int TrendData::AddOrReplace(const TrendInfo& point) {
    if (!m_byIdValid) {
        m_byId.clear();
        for (std::size_t i = 0; i < m_points.size(); ++i) m_byId[m_points[i].id].push_back(i);
        m_byIdValid = true;
    }
    const auto places = m_byId.find(point.id);
    if (places == m_byId.end()) return Add(point);
    for (const std::size_t place : places->second) {
        TrendInfo& existing = m_points[place];
        if (std::fabs(double(existing.lpoChange) - double(point.lpoChange)) < kSameChange &&
            std::fabs(double(existing.rpoChange) - double(point.rpoChange)) < kSameChange) {
            // Only a stored test met by a device copy is left as it is. Overwriting keeps the id,
            // so the index stays right.
            if (existing.byDevice || !point.byDevice) existing = point;
            return -1;
        }
    }
    return Add(point);
}

bool TrendData::CompareTrendInfo(const TrendInfo& a, const TrendInfo& b) {
    if (a.date != b.date) return a.date < b.date;
    // Unsigned comparison puts an id of -1 after all non-negative ids, as 4294967295.
    return static_cast<std::uint32_t>(a.id) < static_cast<std::uint32_t>(b.id);
}

void TrendData::SortByDate() {
    // A strict ordering: points of equal date and id keep their order, so the sort stays well defined.
    m_byIdValid = false;
    std::stable_sort(m_points.begin(), m_points.end(), &TrendData::CompareTrendInfo);
}

std::uint32_t TrendData::GetMinMaxId(bool largest) const {
    if (m_points.empty()) return 0;
    auto key = [](const TrendInfo& p) { return static_cast<std::uint32_t>(p.id); };
    std::uint32_t result = key(m_points.front());
    for (const TrendInfo& p : m_points) result = largest ? std::max(result, key(p)) : std::min(result, key(p));
    return result;
}

}  // namespace quazle
