// Audits of a window as a user meets it: actions that do nothing when pressed, text cut by the space it gets, names
// from the code shown as words, controls that jump when a status line comes or goes, and parts of a window off the
// screen.
// Each returns one line a finding ("1082 QPushButton 'Generate Report': ..."), empty when the window is sound.
#pragma once

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStringList>
#include <QStyle>
#include <QStyleOption>
#include <QTabBar>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QToolButton>
#include <QWidget>
#include <QtMath>
#include <algorithm>
#include <functional>
#include <map>

#include "platform/Messages.h"
#include "platform/ScreenFit.h"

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

// A text that is a name from the code rather than words: parts run together with capitals ("SisDevice",
// "TextLabel"), a word with a number glued to it ("Status2", "Label1"), a lower-case start with a capital inside
// ("txtTransTag") or words joined by underscores ("IDC_STATUS"). Plain words, abbreviations ("KRV", "HART"), tags
// ("FT-101") and numbers pass.
inline bool looksInternal(const QString& shown) {
    QString text = plain(shown).trimmed();
    if (text.endsWith(QLatin1Char(':'))) text.chop(1);
    static const QRegularExpression internal(QStringLiteral(
        "^(?:[A-Z][a-z]+(?:[A-Z][a-z0-9]+)+|[A-Z][a-z]+[0-9]+|[a-z]+[A-Z][A-Za-z0-9]*|[A-Za-z]+_[A-Za-z0-9_]+)$"));
    return internal.match(text).hasMatch();
}

// The controls a user aims at, by place and size within root.
inline std::map<const QWidget*, QRect> controlPlaces(const QWidget* root) {
    std::map<const QWidget*, QRect> places;
    for (const QWidget* widget : root->findChildren<QWidget*>()) {
        if (!widget->isVisible()) continue;
        if (!qobject_cast<const QAbstractButton*>(widget) && !qobject_cast<const QLineEdit*>(widget) &&
            !qobject_cast<const QComboBox*>(widget) && !qobject_cast<const QAbstractSpinBox*>(widget) &&
            !qobject_cast<const QAbstractItemView*>(widget) && !qobject_cast<const QTabBar*>(widget))
            continue;
        places[widget] = QRect(widget->mapTo(root, QPoint(0, 0)), widget->size());
    }
    return places;
}

inline QString shownText(const QWidget* widget) {
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) return button->text();
    if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) return edit->text();
    return {};
}

inline QString place(const QRect& r) {
    return QStringLiteral("(%1,%2 %3x%4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

}  // namespace audit_detail

// Labels, buttons, group boxes, tabs and column headings under root, and root's title, that show a name from the
// code where the user should read words ("Status2", "SisDevice").
inline QStringList internalNames(const QWidget* root) {
    using namespace audit_detail;
    QStringList out;
    const auto check = [&out](const QObject* object, const QString& text) {
        if (looksInternal(text)) out << describe(object, text) + QStringLiteral(": a name from the code");
    };
    check(root, root->windowTitle());
    for (const QWidget* widget : root->findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(root)) continue;
        if (const auto* label = qobject_cast<const QLabel*>(widget))
            check(label, label->text());
        else if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
            check(button, button->text());
        else if (const auto* box = qobject_cast<const QGroupBox*>(widget))
            check(box, box->title());
        else if (const auto* tabs = qobject_cast<const QTabBar*>(widget))
            for (int i = 0; i < tabs->count(); ++i) check(tabs, tabs->tabText(i));
        else if (const auto* header = qobject_cast<const QHeaderView*>(widget); header && header->model())
            for (int i = 0; i < header->count(); ++i)
                check(header, header->model()->headerData(i, header->orientation()).toString());
    }
    return out;
}

// Controls under root (shown) that move or change size when change runs: a status line or notice that appears
// must have had its room, so that the next click lands where the user aimed. Controls that change takes away or
// brings are left out; they are what change is about.
inline QStringList controlsMovedBy(QWidget* root, const std::function<void()>& change) {
    using namespace audit_detail;
    QCoreApplication::processEvents();
    const std::map<const QWidget*, QRect> before = controlPlaces(root);
    change();
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    const std::map<const QWidget*, QRect> after = controlPlaces(root);
    QStringList out;
    for (const auto& [widget, was] : before) {
        const auto now = after.find(widget);
        if (now == after.end() || now->second == was) continue;
        out << QStringLiteral("%1: moved from %2 to %3")
                   .arg(describe(widget, shownText(widget)), place(was), place(now->second));
    }
    return out;
}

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

// What of a shown window lies off its screen's free area: the window's frame (as the window manager drew it, else
// the frame a window manager adds), and buttons outside any scrolled area that the user could not reach. A window
// that is larger than the screen or opens partly off it has findings.
inline QStringList partsOffScreen(const QWidget* window) {
    using namespace audit_detail;
    QStringList out;
    const QScreen* screen = window->screen();
    if (!screen) return {QStringLiteral("the window is on no screen")};
    const QRect room = screen->availableGeometry();
    const QRect frame = window->frameGeometry() != window->geometry()
                            ? window->frameGeometry()
                            : window->geometry().marginsAdded(zlt::kAssumedWindowFrame);
    if (!room.contains(frame))
        out << QStringLiteral("%1: its frame %2 is not inside the screen's free area %3")
                   .arg(describe(window, window->windowTitle()), place(frame), place(room));
    for (const QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        if (!button->isVisible() || button->window() != window) continue;
        bool scrolled = false;
        for (const QWidget* w = button->parentWidget(); w && w != window; w = w->parentWidget())
            scrolled = scrolled || qobject_cast<const QAbstractScrollArea*>(w);
        const QRect global(button->mapToGlobal(QPoint(0, 0)), button->size());
        if (!scrolled && !room.contains(global))
            out << QStringLiteral("%1: at %2, off the screen's free area %3")
                       .arg(describe(button, button->text()), place(global), place(room));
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
