// A status line or notice that comes and goes under or beside controls. It keeps its room while hidden and while
// empty, so the buttons around it stay where the user aims when a message appears.
#pragma once

#include <QLabel>
#include <QSizePolicy>

namespace zlt {

// Gives the label a fixed height of the given number of text lines (in its current font; call it again after a
// font change) and keeps that room in its layout while the label is hidden.
inline void reserveStatusRoom(QLabel* label, int lines = 1) {
    QSizePolicy policy = label->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    label->setSizePolicy(policy);
    const QMargins margins = label->contentsMargins();
    label->setFixedHeight(lines * label->fontMetrics().lineSpacing() + margins.top() + margins.bottom() +
                          2 * label->margin());
}

}  // namespace zlt
