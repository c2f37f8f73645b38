// The wizard sheet's tab row, painted owner-drawn with a colour of its own per tab (the page base colours the tab
// of a page whose controls hold changes not yet written).
#pragma once

#include <QTabBar>
#include <cstdint>
#include <vector>

namespace quazle {

// A colour as the programs keep it: 0x00BBGGRR.
using COLORREF = std::uint32_t;
constexpr COLORREF RGB(int r, int g, int b) {
    return COLORREF(r & 0xFF) | (COLORREF(g & 0xFF) << 8) | (COLORREF(b & 0xFF) << 16);
}

class ZltPropertySheet;

class CTabCtrlEx : public QTabBar {
    Q_OBJECT
public:
    explicit CTabCtrlEx(QWidget* parent = nullptr);

    // Takes over the drawing of the sheet's tab row. False when the sheet has no tab row of this object.
    bool SubclassSheetTabs(ZltPropertySheet* sheet);
    bool IsSubclassed() const { return m_subclassed; }

    // Grows the table to index + 1 when needed (new entries without colour). False for a negative index.
    bool SetTabColor(int index, COLORREF colour);
    bool ClearTabColor(int index);
    // False for an index beyond the table.
    bool GetTabColor(int index, COLORREF& colour) const;
    // True when the entry exists and has no colour; false beyond the table.
    bool HasNoColor(int index) const;
    int ColorEntryCount() const { return static_cast<int>(m_colours.size()); }

    // Draws one tab: the style's tab shape (the current tab raised and joined to the page), its colour on the face
    // inside it, the text moved right by 7 and bold when selected, else right by 4 and down by 2, single line and
    // vertically centred.
    void DrawItem(QPainter& painter, int index);

protected:
    QSize tabSizeHint(int index) const override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct Entry {
        bool hasColour = false;
        COLORREF colour = 0;
    };
    bool Grow(int index);

    std::vector<Entry> m_colours;
    bool m_subclassed = false;
};

}  // namespace quazle
