#include "wizard/CTabCtrlEx.h"

#include <QPainter>
#include <QStyleOptionTab>

#include "wizard/ZltPropertySheet.h"

namespace quazle {

namespace {
QColor toQColor(COLORREF c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }
}  // namespace

CTabCtrlEx::CTabCtrlEx(QWidget* parent) : QTabBar(parent) {}

bool CTabCtrlEx::SubclassSheetTabs(ZltPropertySheet* sheet) {
    if (!sheet || sheet->GetTabControl() != this) return false;
    m_subclassed = true;
    update();
    return true;
}

bool CTabCtrlEx::Grow(int index) {
    if (index < 0) return false;
    if (static_cast<std::size_t>(index) >= m_colours.size()) m_colours.resize(static_cast<std::size_t>(index) + 1);
    return true;
}

bool CTabCtrlEx::SetTabColor(int index, COLORREF colour) {
    if (!Grow(index)) return false;
    m_colours[static_cast<std::size_t>(index)] = {true, colour};
    return true;
}

bool CTabCtrlEx::ClearTabColor(int index) {
    if (!Grow(index)) return false;
    m_colours[static_cast<std::size_t>(index)] = {};
    return true;
}

bool CTabCtrlEx::GetTabColor(int index, COLORREF& colour) const {
    if (index < 0 || static_cast<std::size_t>(index) >= m_colours.size()) return false;
    colour = m_colours[static_cast<std::size_t>(index)].colour;
    return true;
}

bool CTabCtrlEx::HasNoColor(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= m_colours.size()) return false;
    return !m_colours[static_cast<std::size_t>(index)].hasColour;
}

void CTabCtrlEx::DrawItem(QPainter& painter, int index) {
    const QRect item = tabRect(index);
    QColor colour = palette().color(QPalette::Window);
    if (index >= 0 && static_cast<std::size_t>(index) < m_colours.size() &&
        m_colours[static_cast<std::size_t>(index)].hasColour)
        colour = toQColor(m_colours[static_cast<std::size_t>(index)].colour);
    painter.fillRect(item, colour);
    const bool selected = index == currentIndex();
    QRect text = selected ? item.translated(7, 0) : item.translated(4, 2);
    const QIcon icon = tabIcon(index);
    if (!icon.isNull()) {
        const QSize size = iconSize();
        painter.drawPixmap(text.topLeft() + QPoint(0, selected ? 3 : 0), icon.pixmap(size));
        text.setLeft(text.left() + size.width() + 2);
    }
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, tabText(index).left(199));
}

void CTabCtrlEx::paintEvent(QPaintEvent* event) {
    if (!m_subclassed) {
        QTabBar::paintEvent(event);
        return;
    }
    QPainter painter(this);
    for (int i = 0; i < count(); ++i) DrawItem(painter, i);
}

}  // namespace quazle
