/*
 * Installs fixtures, compares XML trees and runs test steps without root rights. The comparison
 * walks both trees in step and stops at the first mismatch. For a permission test,
 * openPathForEveryone has to come before runUnprivileged, whose child can otherwise be stopped by
 * a closed parent folder.
 */
#include "StoreTestSupport.h"

#include <sys/wait.h>
#include <unistd.h>

#include <QDomNamedNodeMap>
#include <QFileInfo>
#include <cstdlib>

#include "scheduler/device/CKrvDeviceList.h"

namespace qzsched::test {

QDomDocument parseXml(const QByteArray& bytes) {
    QDomDocument doc;
    doc.setContent(bytes);
    return doc;
}

QString domDifference(const QDomNode& a, const QDomNode& b) {
    if (a.nodeType() != b.nodeType() || a.nodeName() != b.nodeName())
        return QStringLiteral("node %1 against %2").arg(a.nodeName(), b.nodeName());
    if (a.isText() || a.isProcessingInstruction()) {
        if (a.nodeValue() != b.nodeValue())
            return QStringLiteral("%1: \"%2\" against \"%3\"").arg(a.nodeName(), a.nodeValue(), b.nodeValue());
        return {};
    }
    const QDomNamedNodeMap aa = a.attributes();
    const QDomNamedNodeMap ba = b.attributes();
    if (aa.count() != ba.count())
        return QStringLiteral("%1 has %2 attributes against %3").arg(a.nodeName()).arg(aa.count()).arg(ba.count());
    // With equal counts, finding each of a's names in b is enough; b can't hold an extra one.
    for (int i = 0; i < aa.count(); ++i) {
        const QDomAttr attr = aa.item(i).toAttr();
        if (!ba.contains(attr.name())) return QStringLiteral("%1 lacks %2").arg(a.nodeName(), attr.name());
        if (ba.namedItem(attr.name()).nodeValue() != attr.value())
            return QStringLiteral("%1/@%2: \"%3\" against \"%4\"")
                .arg(a.nodeName(), attr.name(), attr.value(), ba.namedItem(attr.name()).nodeValue());
    }
    QDomNode ac = a.firstChild();
    QDomNode bc = b.firstChild();
    // Each level puts its own name in front, so a mismatch two levels down reads like
    // "Root/Group/Device/@Name: ...".
    for (; !ac.isNull() && !bc.isNull(); ac = ac.nextSibling(), bc = bc.nextSibling())
        if (QString d = domDifference(ac, bc); !d.isEmpty()) return a.nodeName() + u'/' + d;
    if (!ac.isNull() || !bc.isNull()) return QStringLiteral("%1 has another number of children").arg(a.nodeName());
    return {};
}

void installHostDeviceList() {
    installFixture(QStringLiteral("host-devices.xml"), QFileInfo(CKrvDeviceList::GetDeviceListPath()).fileName());
}

int runUnprivileged(const std::function<int()>& step) {
    if (geteuid() != 0) return step();
    const pid_t child = fork();
    if (child < 0) return 255;
    if (child == 0) {
        constexpr uid_t kNobody = 65534;
        // The group goes first: once the user id is dropped, the process may no longer change its
        // group.
        if (setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0) _exit(255);
        // _exit skips the exit handlers and stdio buffers copied from the parent. Only the low 8
        // bits arrive, so 256 would read as 0.
        _exit(step());
    }
    int status = 0;
    // A child killed by a signal also gives 255, so step should not return that value itself.
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 255;
    return WEXITSTATUS(status);
}

void openPathForEveryone(const QString& path) {
    // For /tmp/x/f this changes f, /tmp/x and /tmp, but not the root; a missing path changes
    // nothing.
    for (QFileInfo info(path); !info.isRoot() && info.exists(); info = QFileInfo(info.absolutePath())) {
        QFile::setPermissions(info.absoluteFilePath(), QFile::permissions(info.absoluteFilePath()) |
                                                           QFileDevice::ReadOther | QFileDevice::ExeOther |
                                                           QFileDevice::ReadGroup | QFileDevice::ExeGroup);
    }
}

}  // namespace qzsched::test
