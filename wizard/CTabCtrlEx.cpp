#include "wizard/CTabCtrlEx.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionTab>
#include <algorithm>

#include "wizard/ZltPropertySheet.h"

namespace quazle {

namespace {
QColor toQColor(COLORREF c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }

// Room the tab's frame keeps around its face, where the tab's colour goes.
constexpr int kFaceInset = 3;
// The selected tab's text moves right by this (the others by 4); its room is added to every tab.
constexpr int kSelectedShift = 7;

QFont boldOf(QFont font) {
    font.setBold(true);
    return font;
}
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

QSize CTabCtrlEx::tabSizeHint(int index) const {
    // The selected tab's text is bold and shifted: every tab has room for that, so none changes size on selection.
    QSize size = QTabBar::tabSizeHint(index);
    const QString text = tabText(index).left(199);
    const int bold = QFontMetrics(boldOf(font())).horizontalAdvance(text);
    const int plain = fontMetrics().horizontalAdvance(text);
    size.rwidth() += std::max(0, bold - plain) + kSelectedShift;
    return size;
}

void CTabCtrlEx::DrawItem(QPainter& painter, int index) {
    const QRect item = tabRect(index);
    const bool selected = index == currentIndex();
    // The style's own tab shape: the current tab raised and joined to its page, the others set back, as a user
    // knows tabs. The tab's colour fills the face inside that frame.
    QStyleOptionTab option;
    initStyleOption(&option, index);
    option.text.clear();
    option.icon = QIcon();
    style()->drawControl(QStyle::CE_TabBarTabShape, &option, &painter, this);
    if (index >= 0 && static_cast<std::size_t>(index) < m_colours.size() &&
        m_colours[static_cast<std::size_t>(index)].hasColour) {
        const QRect face = item.adjusted(kFaceInset, kFaceInset + (selected ? 0 : 2), -kFaceInset, -1);
        painter.fillRect(face, toQColor(m_colours[static_cast<std::size_t>(index)].colour));
    }
    QRect text = selected ? item.translated(kSelectedShift, 0) : item.translated(4, 2);
    const QIcon icon = tabIcon(index);
    if (!icon.isNull()) {
        const QSize size = iconSize();
        painter.drawPixmap(text.topLeft() + QPoint(0, selected ? 3 : 0), icon.pixmap(size));
        text.setLeft(text.left() + size.width() + 2);
    }
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(selected ? boldOf(font()) : font());
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, tabText(index).left(199));
    painter.setFont(font());
}

void CTabCtrlEx::paintEvent(QPaintEvent* event) {
    if (!m_subclassed) {
        QTabBar::paintEvent(event);
        return;
    }
    QPainter painter(this);
    // The base line under the row, then the tabs, the current one last so that its raised shape lies on top.
    QStyleOptionTabBarBase base;
    base.initFrom(this);
    base.shape = shape();
    base.documentMode = documentMode();
    base.rect = QRect(0, height() - style()->pixelMetric(QStyle::PM_TabBarBaseOverlap, nullptr, this), width(),
                      style()->pixelMetric(QStyle::PM_TabBarBaseOverlap, nullptr, this));
    if (currentIndex() >= 0) base.selectedTabRect = tabRect(currentIndex());
    style()->drawPrimitive(QStyle::PE_FrameTabBarBase, &base, &painter, this);
    for (int i = 0; i < count(); ++i)
        if (i != currentIndex()) DrawItem(painter, i);
    if (currentIndex() >= 0) DrawItem(painter, currentIndex());
}

}  // namespace quazle
