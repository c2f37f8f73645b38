// Audits of a window as a user meets it: actions that do nothing when pressed, and text cut by the space it gets.
// Each returns one line a finding ("1082 QPushButton 'Generate Report': ..."), empty when the window is sound.
#pragma once

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStringList>
#include <QStyle>
#include <QStyleOption>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QToolButton>
#include <QWidget>
#include <QtMath>
#include <algorithm>

#include "platform/Messages.h"

namespace zlt::test {

namespace audit_detail {

// QObject::receivers() is protected; a pointer to it named through a subclass may be called on any object.
struct ReceiverProbe : QObject {
    static int count(const QObject* object, const char* signal) {
        const auto receivers = &ReceiverProbe::receivers;
        return (object->*receivers)(signal);
    }
};

inline QString plain(QString text) {
    // A lone '&' marks the mnemonic; "&&" shows one '&'.
    return text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
}

inline QString describe(const QObject* object, const QString& text) {
    const int id = object->property(kControlIdProperty).toInt();
    const QString name = id ? QString::number(id) : object->objectName();
    const QString kind = QString::fromLatin1(object->metaObject()->className());
    return QStringLiteral("%1 '%2'").arg(name.isEmpty() ? kind : name + QLatin1Char(' ') + kind, plain(text));
}

inline QString finding(const QObject* object, const QString& text, int needed, int available) {
    return QStringLiteral("%1: needs %2 px, has %3").arg(describe(object, text)).arg(needed).arg(available);
}

inline bool actionConnected(const QAction* action) {
    // Menus, menu bars and tool buttons connect to each action they show; those connections do not act.
    int internal = 0;
    for (const QObject* shown : action->associatedObjects()) {
        internal += qobject_cast<const QMenu*>(shown) || qobject_cast<const QMenuBar*>(shown) ||
                    qobject_cast<const QToolButton*>(shown);
        if (const auto* menu = qobject_cast<const QMenu*>(shown);
            menu && ReceiverProbe::count(menu, SIGNAL(triggered(QAction*))) > 0)
            return true;
    }
    return ReceiverProbe::count(action, SIGNAL(triggered(bool))) + ReceiverProbe::count(action, SIGNAL(toggled(bool))) >
           internal;
}

inline bool buttonConnected(const QAbstractButton* button) {
    if (const auto* tool = qobject_cast<const QToolButton*>(button); tool && tool->defaultAction())
        return actionConnected(tool->defaultAction());
    if (const auto* push = qobject_cast<const QPushButton*>(button); push && push->menu()) return true;
    if (const QButtonGroup* group = button->group();
        group && ReceiverProbe::count(group, SIGNAL(buttonClicked(QAbstractButton*))) +
                         ReceiverProbe::count(group, SIGNAL(idClicked(int))) +
                         ReceiverProbe::count(group, SIGNAL(buttonToggled(QAbstractButton*, bool))) +
                         ReceiverProbe::count(group, SIGNAL(idToggled(int, bool))) >
                     0)
        return true;
    // A button box's own connection only passes the click on to the box's signals.
    if (const auto* box = qobject_cast<const QDialogButtonBox*>(button->parentWidget())) {
        int roleReceivers = ReceiverProbe::count(box, SIGNAL(clicked(QAbstractButton*))) +
                            ReceiverProbe::count(button, SIGNAL(clicked(bool))) - 1;
        switch (box->buttonRole(const_cast<QAbstractButton*>(button))) {
            case QDialogButtonBox::AcceptRole:
            case QDialogButtonBox::YesRole:
                roleReceivers += ReceiverProbe::count(box, SIGNAL(accepted()));
                break;
            case QDialogButtonBox::RejectRole:
            case QDialogButtonBox::NoRole:
                roleReceivers += ReceiverProbe::count(box, SIGNAL(rejected()));
                break;
            case QDialogButtonBox::HelpRole:
                roleReceivers += ReceiverProbe::count(box, SIGNAL(helpRequested()));
                break;
            default:
                break;
        }
        return roleReceivers > 0;
    }
    return ReceiverProbe::count(button, SIGNAL(clicked(bool))) + ReceiverProbe::count(button, SIGNAL(toggled(bool))) +
               ReceiverProbe::count(button, SIGNAL(pressed())) + ReceiverProbe::count(button, SIGNAL(released())) >
           0;
}

inline int labelNeeds(const QLabel* label, const QString& text) {
    if (label->textFormat() == Qt::RichText || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text))) {
        QTextDocument document;
        document.setDefaultFont(label->font());
        document.setDocumentMargin(0);
        document.setHtml(text);
        return qCeil(document.idealWidth());
    }
    int widest = 0;
    for (const QString& line : plain(text).split(QLatin1Char('\n')))
        widest = std::max(widest, label->fontMetrics().horizontalAdvance(line));
    return widest;
}

inline int labelRoom(const QLabel* label) {
    int room = label->contentsRect().width() - 2 * label->margin();
    int indent = label->indent();
    if (indent < 0 && label->frameWidth() > 0) indent = label->fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2;
    if (indent > 0 && (label->alignment() & (Qt::AlignLeft | Qt::AlignRight))) room -= indent;
    return room;
}

inline void auditLabel(const QLabel* label, QStringList& out) {
    const QString text = label->text();
    if (text.isEmpty()) return;
    const int room = labelRoom(label);
    if (label->wordWrap()) {
        const int height = label->heightForWidth(label->width());
        if (height > label->height())
            out << QStringLiteral("%1: needs %2 px of height, has %3")
                       .arg(describe(label, text))
                       .arg(height)
                       .arg(label->height());
        return;
    }
    const int needed = labelNeeds(label, text);
    if (needed > room) out << finding(label, text, needed, room);
}

inline void auditButton(const QAbstractButton* button, QStringList& out) {
    const QString text = button->text();
    if (text.isEmpty()) return;
    if (qobject_cast<const QCheckBox*>(button) || qobject_cast<const QRadioButton*>(button) ||
        qobject_cast<const QToolButton*>(button)) {
        const int needed = button->sizeHint().width();
        if (needed > button->width()) out << finding(button, text, needed, button->width());
        return;
    }
    // A push button's text gets its width less the frame and the style's button margin.
    const QStyle* style = button->style();
    const auto* push = qobject_cast<const QPushButton*>(button);
    const bool showsDefault = push && (push->isDefault() || push->autoDefault());
    int needed = button->fontMetrics().horizontalAdvance(plain(text)) +
                 style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button) +
                 2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button) +
                 (showsDefault ? 2 * style->pixelMetric(QStyle::PM_ButtonDefaultIndicator, nullptr, button) : 0);
    if (!button->icon().isNull()) needed += button->iconSize().width() + 4;
    if (needed > button->width()) out << finding(button, text, needed, button->width());
}

inline void auditLineEdit(const QLineEdit* edit, QStringList& out) {
    if (edit->text().isEmpty() || edit->echoMode() != QLineEdit::Normal) return;
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.rect = edit->rect();
    option.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
    option.state |= QStyle::State_Sunken;
    const QRect contents = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
    const QMargins margins = edit->textMargins();
    const int room = contents.width() - margins.left() - margins.right() - 2 * 2;  // the line edit's inner margin
    const int needed = edit->fontMetrics().horizontalAdvance(edit->text());
    if (needed > room) out << finding(edit, edit->text(), needed, room);
}

inline void auditHeader(const QHeaderView* header, QStringList& out) {
    if (!header->model() || header->orientation() != Qt::Horizontal) return;
    for (int visual = 0; visual < header->count(); ++visual) {
        const int section = header->logicalIndex(visual);
        if (header->isSectionHidden(section)) continue;
        const QString text = header->model()->headerData(section, Qt::Horizontal).toString();
        if (text.isEmpty()) continue;
        QStyleOptionHeader option;
        option.initFrom(header);
        option.section = section;
        option.text = text;
        option.fontMetrics = header->fontMetrics();
        if (header->isSortIndicatorShown() && header->sortIndicatorSection() == section)
            option.sortIndicator = header->sortIndicatorOrder() == Qt::AscendingOrder ? QStyleOptionHeader::SortDown
                                                                                      : QStyleOptionHeader::SortUp;
        const int needed =
            header->style()->sizeFromContents(QStyle::CT_HeaderSection, &option, QSize(), header).width();
        if (needed > header->sectionSize(section))
            out << finding(header, QStringLiteral("column %1 %2").arg(section).arg(text), needed,
                           header->sectionSize(section));
    }
}

}  // namespace audit_detail

// Enabled buttons and menu entries under root (visible to it) that reach no receiver when pressed. Checkable
// buttons are left out: their state is what the window reads.
inline QStringList unconnectedButtons(const QWidget* root) {
    using namespace audit_detail;
    QStringList out;
    for (const QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
        if (!button->isEnabled() || !button->isVisibleTo(root) || button->isCheckable()) continue;
        if (!buttonConnected(button)) out << describe(button, button->text());
    }
    QList<const QWidget*> menus;
    for (const QMenu* menu : root->findChildren<QMenu*>()) menus << menu;
    for (const QMenuBar* bar : root->findChildren<QMenuBar*>()) menus << bar;
    if (const auto* menu = qobject_cast<const QMenu*>(root)) menus << menu;
    for (const QWidget* menu : menus)
        for (const QAction* action : menu->actions()) {
            if (action->isSeparator() || action->menu() || !action->isEnabled() || !action->isVisible()) continue;
            if (!actionConnected(action)) out << describe(action, action->text());
        }
    return out;
}

// Labels, buttons, line edits' contents and column headers under root whose text is wider than their room. Show
// root first (offscreen is enough) at the size it opens with, so that its layout has placed every child.
inline QStringList clippedTexts(const QWidget* root) {
    using namespace audit_detail;
    QStringList out;
    for (const QWidget* widget : root->findChildren<QWidget*>()) {
        if (!widget->isVisible()) continue;
        if (const auto* label = qobject_cast<const QLabel*>(widget))
            auditLabel(label, out);
        else if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
            auditButton(button, out);
        else if (const auto* edit = qobject_cast<const QLineEdit*>(widget))
            auditLineEdit(edit, out);
        else if (const auto* header = qobject_cast<const QHeaderView*>(widget))
            auditHeader(header, out);
    }
    return out;
}

// Columns of an item view whose cells are wider than the column (the view must be shown with its rows filled).
inline QStringList clippedColumns(const QAbstractItemView* view, const QHeaderView* header) {
    QStringList out;
    if (!header || !header->model()) return out;
    for (int section = 0; section < header->count(); ++section) {
        if (header->isSectionHidden(section)) continue;
        const int needed = view->sizeHintForColumn(section);
        if (needed > header->sectionSize(section))
            out << audit_detail::finding(view,
                                         QStringLiteral("column %1 %2")
                                             .arg(section)
                                             .arg(header->model()->headerData(section, Qt::Horizontal).toString()),
                                         needed, header->sectionSize(section));
    }
    return out;
}

}  // namespace zlt::test
