#include "common/AuditTrail.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uspoof.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "common/AppLog.h"
#include "platform/AppContext.h"
#include "platform/Clock.h"
#include "platform/Folders.h"
#include "platform/SafeFile.h"
#include "platform/Strings.h"

namespace zlt {

struct ScriptedAuditTrail::State {
    mutable std::mutex lock;  // guards every field below
    std::int16_t writeStatus = AUDIT_STATUS_OK;
    std::map<QString, std::int16_t> propertyStatus;
    std::map<Step, HRESULT> failures;
    AuditProperties propertiesSet;
    std::vector<AuditProperties> events;

    HRESULT failureAt(Step step) const {
        std::lock_guard guard(lock);
        auto it = failures.find(step);
        return it == failures.end() ? S_OK : it->second;
    }
};

namespace {

using State = ScriptedAuditTrail::State;
using Step = ScriptedAuditTrail::Step;

// The event object: collects properties in order. With a script state it also records and answers as scripted.
class AuditEventObject final : public IKrvAtEventWriter, public IKrvAtEvent {
public:
    explicit AuditEventObject(std::shared_ptr<State> script = nullptr) : m_script(std::move(script)) {}

    unsigned long AddRef() override { return m_refs.addRefImpl(); }
    unsigned long Release() override { return m_refs.releaseImpl(this); }
    HRESULT QueryInterface(const IID& iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid == IUnknown::iid || iid == IKrvAtEventWriter::iid) {
            *out = static_cast<IKrvAtEventWriter*>(this);
        } else if (iid == IKrvAtEvent::iid) {
            if (m_script) {
                const HRESULT h = m_script->failureAt(Step::QueryEvent);
                if (FAILED(h)) return h;
            }
            *out = static_cast<IKrvAtEvent*>(this);
        } else {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }

    HRESULT SetProperty(const QString& name, const QString& value, std::int16_t* status) override {
        if (!status) return E_POINTER;
        AuditProperties earlier;
        {
            std::lock_guard guard(m_propertiesLock);
            earlier = m_properties;
        }
        const AuditPropertiesFault fault = auditPropertyFault(earlier, name, value);
        std::int16_t answer = fault == AuditPropertiesFault::None       ? AUDIT_STATUS_OK
                              : fault == AuditPropertiesFault::TooLarge ? std::int16_t(5013)
                                                                        : std::int16_t(5009);
        if (m_script) {
            const HRESULT h = m_script->failureAt(Step::SetProperty);
            if (FAILED(h)) return h;
            std::lock_guard guard(m_script->lock);
            m_script->propertiesSet.emplace_back(name, value);
            auto it = m_script->propertyStatus.find(name);
            if (it != m_script->propertyStatus.end()) answer = it->second;
        }
        {
            std::lock_guard guard(m_propertiesLock);
            m_properties.emplace_back(name, value);
        }
        *status = answer;
        return S_OK;
    }

    HRESULT GetProperties(AuditProperties* out) override {
        if (!out) return E_POINTER;
        std::lock_guard guard(m_propertiesLock);
        *out = m_properties;
        return S_OK;
    }

private:
    RefCounted m_refs;
    std::shared_ptr<State> m_script;
    std::mutex m_propertiesLock;  // guards m_properties
    AuditProperties m_properties;
};

QString propertyValue(const AuditProperties& properties, const char* name) {
    for (const auto& [key, value] : properties)
        if (key == QLatin1String(name)) return value;
    return {};
}

std::mutex g_auditFileLock;  // one appender at a time within the process; guards g_auditLogProblem
QString g_auditLogProblem;   // why the log was last refused; empty while it is written

// Said once when the log is refused (a link, a pipe, a folder where it should be), and once when it is written
// again: every event meanwhile is refused with "Database Access Failed", which alone would not say why.
void tellAuditLogProblem(const QString& why) {
    if (why == g_auditLogProblem) return;
    g_auditLogProblem = why;
    const QString path = QDir::toNativeSeparators(auditLogPath());
    const QString text =
        why.isEmpty()
            ? QStringLiteral("The audit log %1 is written again.").arg(path)
            : QStringLiteral("The audit log %1 is not written: %2. Every audit event is refused until it is a file.")
                  .arg(path, why);
    if (!why.isEmpty()) qWarning("%s", qPrintable(text));
    WriteLog(GetAppLog(), why.isEmpty() ? LOG_INFO : LOG_ERROR, text);
}

// Appends one JSON line per event to the audit log; one write per line, so other processes' lines never mix in.
class FileAuditBroker final : public IKrvAtEventBroker {
public:
    unsigned long AddRef() override { return m_refs.addRefImpl(); }
    unsigned long Release() override { return m_refs.releaseImpl(this); }
    HRESULT QueryInterface(const IID& iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid != IUnknown::iid && iid != IKrvAtEventBroker::iid) return E_NOINTERFACE;
        *out = static_cast<IKrvAtEventBroker*>(this);
        AddRef();
        return S_OK;
    }

    HRESULT WriteEvent(IKrvAtEvent* event, std::int16_t* status) override {
        if (!event || !status) return E_POINTER;
        AuditProperties properties;
        const HRESULT h = event->GetProperties(&properties);
        if (FAILED(h)) return h;
        if (!auditPropertiesAcceptable(properties)) {
            *status = 5013;  // "Invalid data entered": nothing of it is written
            return S_OK;
        }
        if (propertyValue(properties, kAuditPropCategory).isEmpty()) {
            *status = 5004;
            return S_OK;
        }
        if (propertyValue(properties, kAuditPropGroup).isEmpty()) {
            *status = 5005;
            return S_OK;
        }
        std::lock_guard guard(g_auditFileLock);
        QString why;
        const int fd = openInPlace(auditLogPath(), O_WRONLY | O_APPEND, &why);
        tellAuditLogProblem(why);
        if (fd < 0) {
            *status = 5012;
            return S_OK;
        }
        // Other processes append to the same log: one writer at a time, and a line that cannot be written whole
        // (a full disk) is taken back, so the log never holds half a line.
        int locked;
        do {
            locked = ::flock(fd, LOCK_EX);
        } while (locked != 0 && errno == EINTR);
        struct stat before {};
        bool ok = locked == 0 && ::fstat(fd, &before) == 0;
        // Stamped with the wall clock once this writer holds the log, so the lines of every process stay in time
        // order.
        const QByteArray bytes =
            auditLogLine(properties, Clock::wall().currentDateTimeUtc().toString(Qt::ISODateWithMs));
        if (bytes.size() > kAuditMaxLineBytes) {
            ::close(fd);
            *status = 5013;
            return S_OK;
        }
        const char* data = bytes.constData();
        std::size_t left = std::size_t(bytes.size());
        while (ok && left > 0) {
            const ssize_t n = ::write(fd, data, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ok = false;
                break;
            }
            data += n;
            left -= std::size_t(n);
        }
        if (!ok && left < std::size_t(bytes.size()) && ::ftruncate(fd, before.st_size) != 0)
            WriteLog(GetAppLog(), LOG_ERROR, "The audit log %s holds a partly written line", auditLogPath());
        ok = (::close(fd) == 0) && ok;
        *status = ok ? AUDIT_STATUS_OK : std::int16_t(5012);
        return S_OK;
    }

private:
    RefCounted m_refs;
};

class ScriptedAuditBroker final : public IKrvAtEventBroker {
public:
    explicit ScriptedAuditBroker(std::shared_ptr<State> script) : m_script(std::move(script)) {}

    unsigned long AddRef() override { return m_refs.addRefImpl(); }
    unsigned long Release() override { return m_refs.releaseImpl(this); }
    HRESULT QueryInterface(const IID& iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid != IUnknown::iid && iid != IKrvAtEventBroker::iid) return E_NOINTERFACE;
        *out = static_cast<IKrvAtEventBroker*>(this);
        AddRef();
        return S_OK;
    }

    HRESULT WriteEvent(IKrvAtEvent* event, std::int16_t* status) override {
        if (!event || !status) return E_POINTER;
        const HRESULT h = m_script->failureAt(Step::WriteEvent);
        if (FAILED(h)) return h;
        AuditProperties properties;
        event->GetProperties(&properties);
        std::lock_guard guard(m_script->lock);
        m_script->events.push_back(std::move(properties));
        *status = m_script->writeStatus;
        return S_OK;
    }

private:
    RefCounted m_refs;
    std::shared_ptr<State> m_script;
};

// Text of a failed call's result, as the log shows it.
QString describeFailure(HRESULT h) {
    const char* text = nullptr;
    switch (h) {
        case CO_E_CLASSSTRING:
            text = "Invalid class string";
            break;
        case REGDB_E_CLASSNOTREG:
            text = "Class not registered";
            break;
        case CO_E_SERVER_EXEC_FAILURE:
            text = "Server execution failed";
            break;
        case E_NOINTERFACE:
            text = "No such interface supported";
            break;
        case E_POINTER:
            text = "Invalid pointer";
            break;
        case E_FAIL:
            text = "Unspecified error";
            break;
        case E_UNEXPECTED:
            text = "Catastrophic failure";
            break;
        case E_NOTIMPL:
            text = "Not implemented";
            break;
        case E_ACCESSDENIED:
            text = "Access is denied.";
            break;
        case E_OUTOFMEMORY:
            text = "Not enough memory resources are available to complete this operation.";
            break;
        case E_INVALIDARG:
            text = "The parameter is incorrect.";
            break;
        case RPC_E_DISCONNECTED:
            text = "The object invoked has disconnected from its clients.";
            break;
        default:
            break;
    }
    const QString code = QStringLiteral("0x") + hrToHex(h);
    return text ? QString::fromLatin1(text) + QStringLiteral(" (") + code + QLatin1Char(')')
                : QStringLiteral("Unknown error ") + code;
}

// Characters a reader does not see (Unicode's default-ignorable ones, the Hangul fillers among them).
bool isDefaultIgnorable(char32_t c) { return u_hasBinaryProperty(UChar32(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT); }

// The controls that change the direction text is shown in: a name holding one can show as another name ("emit"
// after a right-to-left override reads "time").
bool isDirectionControl(char32_t c) { return u_hasBinaryProperty(UChar32(c), UCHAR_BIDI_CONTROL); }

bool isMark(char32_t c) {
    const QChar::Category k = QChar::category(c);
    return k == QChar::Mark_NonSpacing || k == QChar::Mark_SpacingCombining || k == QChar::Mark_Enclosing;
}

icu::UnicodeString toIcu(const QString& s) { return icu::UnicodeString(s.utf16(), int32_t(s.size())); }
QString fromIcu(const icu::UnicodeString& s) {
    return QString(reinterpret_cast<const QChar*>(s.getBuffer()), qsizetype(s.length()));
}

// The letter a Latin small capital is read as ("LATIN LETTER SMALL CAPITAL T" is a "t"), or 0.
char32_t smallCapitalLetter(char32_t c) {
    char name[96] = {};
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = u_charName(UChar32(c), U_UNICODE_CHAR_NAME, name, int32_t(sizeof name), &status);
    static constexpr char kPrefix[] = "LATIN LETTER SMALL CAPITAL ";
    constexpr int32_t kPrefixLength = int32_t(sizeof kPrefix) - 1;
    if (U_FAILURE(status) || length != kPrefixLength + 1 || std::strncmp(name, kPrefix, kPrefixLength) != 0) return 0;
    const char letter = name[kPrefixLength];
    return letter >= 'A' && letter <= 'Z' ? char32_t(letter - 'A' + 'a') : 0;
}

using SpoofChecker = std::unique_ptr<USpoofChecker, decltype(&uspoof_close)>;

SpoofChecker openSpoofChecker() {
    UErrorCode status = U_ZERO_ERROR;
    SpoofChecker checker(uspoof_open(&status), &uspoof_close);
    if (U_FAILURE(status)) checker.reset();
    return checker;
}

// What a name shows to a reader of the log, taken from the name with what no reader sees dropped (characters that
// show nothing, marks left over once letters are composed); blanks, punctuation and symbols are dropped from each
// form. Two names look alike when a form of one meets a form of the other.
struct LookAlike {
    // The name folded to lower case both ways Unicode folds (the Turkic way reads the dotted capital I as "i"), each
    // taken to its confusable skeleton, in which letters of other scripts that look like Latin ones become those.
    // The skeleton keeps a few look-alikes as small capitals (Greek tau is a small capital T there), which read as
    // their letters in lower-case text.
    std::array<QString, 2> folded;
    // The confusable skeleton of the name as written. Folding first loses what capitals look like: a Greek capital
    // Mu looks like "M", its small letter like no Latin one.
    QString skeleton;
    // The skeletons of the name in lower case, with a capital initial and in capitals: the ways a key is written.
    std::array<QString, 3> cased;
};

// The letters, digits and marks of a skeleton; small capitals read as their letters where `smallCapitals` says so.
QString shownPart(const icu::UnicodeString& skeleton, bool smallCapitals) {
    QString form;
    for (char32_t c : fromIcu(skeleton).toUcs4()) {
        if (const char32_t letter = smallCapitals ? smallCapitalLetter(c) : 0) c = letter;
        if (QChar::isLetterOrNumber(c) || isMark(c)) form.append(QString::fromUcs4(&c, 1));
    }
    return form;
}

icu::UnicodeString skeletonOf(const icu::UnicodeString& text, const USpoofChecker* checker) {
    icu::UnicodeString skeleton;
    UErrorCode status = U_ZERO_ERROR;
    if (checker) uspoof_getSkeletonUnicodeString(checker, 0, text, skeleton, &status);
    // Without the confusable data the text itself is all there is to compare.
    if (!checker || U_FAILURE(status)) skeleton = text;
    return skeleton;
}

LookAlike lookAlikeOf(const QString& name, const USpoofChecker* checker) {
    QString seen;
    for (const char32_t c : name.normalized(QString::NormalizationForm_KC).toUcs4()) {
        if (isDefaultIgnorable(c) || isMark(c)) continue;
        seen.append(QString::fromUcs4(&c, 1));
    }
    LookAlike out;
    const uint32_t foldings[] = {U_FOLD_CASE_DEFAULT, U_FOLD_CASE_EXCLUDE_SPECIAL_I};
    for (std::size_t i = 0; i < out.folded.size(); ++i) {
        icu::UnicodeString folded = toIcu(seen);
        folded.foldCase(foldings[i]);
        icu::UnicodeString skeleton = skeletonOf(folded, checker);
        // Some skeletons are capitals (those of Cherokee letters): folded again, as the name was.
        skeleton.foldCase(foldings[i]);
        out.folded[i] = shownPart(skeleton, true);
    }
    const icu::UnicodeString written = toIcu(seen);
    out.skeleton = shownPart(skeletonOf(written, checker), false);
    icu::UnicodeString lower = written, upper = written, initial = written;
    lower.toLower();
    upper.toUpper();
    // A capital initial, the rest as in lower case (not word by word: a key is one word).
    if (!initial.isEmpty()) {
        const UChar32 first = initial.char32At(0);
        icu::UnicodeString rest = initial.tempSubString(U16_LENGTH(first));
        rest.toLower();
        initial = icu::UnicodeString(UChar32(u_totitle(first))).append(rest);
    }
    out.cased = {shownPart(skeletonOf(lower, checker), false), shownPart(skeletonOf(initial, checker), false),
                 shownPart(skeletonOf(upper, checker), false)};
    return out;
}

bool looksAlike(const LookAlike& a, const LookAlike& b) {
    for (const QString& x : a.folded)
        for (const QString& y : b.folded)
            if (x == y) return true;
    const auto isCaseOf = [](const QString& skeleton, const LookAlike& other) {
        return !skeleton.isEmpty() && (skeleton == other.skeleton || std::find(other.cased.begin(), other.cased.end(),
                                                                               skeleton) != other.cased.end());
    };
    return isCaseOf(a.skeleton, b) || isCaseOf(b.skeleton, a);
}

bool hasDirectionControl(const QString& name) {
    for (const char32_t c : name.toUcs4())
        if (isDirectionControl(c)) return true;
    return false;
}

bool isReservedName(const QString& name, const USpoofChecker* checker) {
    return looksAlike(lookAlikeOf(name, checker), lookAlikeOf(QString::fromLatin1(kAuditTimeKey), checker));
}

}  // namespace

bool isAuditReservedName(const QString& name) {
    const SpoofChecker checker = openSpoofChecker();
    return isReservedName(name, checker.get());
}

QByteArray auditLogLine(const AuditProperties& properties, const QString& time) {
    QJsonObject line;
    for (const auto& [name, value] : properties) line.insert(name, value);
    line.insert(QLatin1String(kAuditTimeKey), time);
    QByteArray json = QJsonDocument(line).toJson(QJsonDocument::Compact);
    // A reader that splits lines at every separator Unicode knows must still see one event a line. These three are
    // left raw by the JSON writer; in compact JSON they can only stand inside strings, where their escapes mean the
    // same.
    json.replace("\xC2\x85", "\\u0085").replace("\xE2\x80\xA8", "\\u2028").replace("\xE2\x80\xA9", "\\u2029");
    return json + '\n';
}

AuditPropertiesFault auditPropertiesFault(const AuditProperties& properties) {
    if (properties.size() > std::size_t(kAuditMaxProperties)) return AuditPropertiesFault::TooLarge;
    qsizetype chars = 0;
    for (const auto& [name, value] : properties) chars += name.size() + value.size();
    // Every character takes at least one byte of the line: a text already too long is not written out to see.
    if (chars > kAuditMaxLineBytes) return AuditPropertiesFault::TooLarge;
    const SpoofChecker checker = openSpoofChecker();
    std::vector<LookAlike> forms;
    forms.reserve(properties.size());
    for (const auto& [name, value] : properties) {
        if (name.trimmed().isEmpty()) return AuditPropertiesFault::EmptyName;
        if (hasDirectionControl(name)) return AuditPropertiesFault::DirectionControl;
        if (isReservedName(name, checker.get())) return AuditPropertiesFault::ReservedName;
        forms.push_back(lookAlikeOf(name, checker.get()));
    }
    for (std::size_t i = 0; i < properties.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (properties[i].first == properties[j].first || looksAlike(forms[i], forms[j]))
                return AuditPropertiesFault::RepeatedName;
    // Measured as written, escapes and UTF-8 included, with a time stamp of the writer's length.
    static const QString stampShape = QStringLiteral("2000-01-01T00:00:00.000Z");
    return auditLogLine(properties, stampShape).size() <= kAuditMaxLineBytes ? AuditPropertiesFault::None
                                                                             : AuditPropertiesFault::TooLarge;
}

bool auditPropertiesAcceptable(const AuditProperties& properties) {
    return auditPropertiesFault(properties) == AuditPropertiesFault::None;
}

AuditPropertiesFault auditPropertyFault(const AuditProperties& earlier, const QString& name, const QString& value) {
    if (const AuditPropertiesFault fault = auditPropertiesFault({{name, value}}); fault != AuditPropertiesFault::None)
        return fault;
    const SpoofChecker checker = openSpoofChecker();
    const LookAlike forms = lookAlikeOf(name, checker.get());
    for (const auto& [other, otherValue] : earlier)
        if (other == name || looksAlike(forms, lookAlikeOf(other, checker.get())))
            return AuditPropertiesFault::RepeatedName;
    return AuditPropertiesFault::None;
}

QString auditStatusText(int status) {
    switch (status) {
        case 5001:
            return QStringLiteral("KRV ERROR: KRV server access Failure");
        case 5002:
            return QStringLiteral("KRV ERROR: Sending event to KRV server Failure");
        case 5003:
            return QStringLiteral("KRV ERROR: KRV File Server Not found");
        case 5004:
            return QStringLiteral("PLIVON ERROR: Unsupported event cateory");
        case 5005:
            return QStringLiteral("PLIVON ERROR: Unsupported event group");
        case 5006:
            return QStringLiteral("PLIVON ERROR: Reqd Event detail data not entered");
        case 5007:
            return QStringLiteral("KRV ERROR: DLL Initiatialization failure");
        case 5008:
            return QStringLiteral("KRV ERROR: KRV DCI Operation Failure");
        case 5009:
        case 5010:
            return QStringLiteral("PLIVON ERROR: Wrong Event detail data");
        case 5011:
            return QStringLiteral("Audit Trail ERROR: Device not found");
        case 5012:
            return QStringLiteral("Audit Trail ERROR: Database Access Failed");
        case 5013:
            return QStringLiteral("Audit Trail ERROR: Invalid data entered ");
        case 5014:
            return QStringLiteral("Audit Trail ERROR: Schema Validation Failure");
        case 5015:
            return QStringLiteral("Audit Trail ERROR: Invalid Alert ID");
        case 5016:
            return QStringLiteral("Audit Trail ERROR: Invalid Alert Type");
        default:
            return QString::fromUtf8(formatPrintfArgs(" Audit Trail write Failed with Error code = %ld ", status));
    }
}

AuditWriteResult writeAuditEvent(const AuditEventData& event) {
    CAppLog* log = GetAppLog();
    auto failed = [log](HRESULT h) {
        WriteLog(log, LOG_ERROR, "Exception in ZltUtility::WriteToAuditTrail");
        WriteLog(log, LOG_CRITICAL, describeFailure(h));
        return AuditWriteResult::Failed;
    };

    const ComRegistry& registry = ComRegistry::instance();
    ComPtr<IKrvAtEventWriter> writer;
    HRESULT h = registry.createInstance(QString::fromLatin1(kAuditEventProgId), QString(), &writer);
    if (FAILED(h)) return failed(h);
    ComPtr<IKrvAtEvent> eventInterface;
    h = writer.queryInterface(&eventInterface);
    if (FAILED(h)) return failed(h);

    const struct {
        const char* name;
        const QString& value;
        const char* failureLine;
    } properties[] = {
        {kAuditPropCategory, event.categoryId, "AuditTrail EventCat failed with error code = %d"},
        {kAuditPropUser, event.userName, "AuditTrail KRV user failed with error code = %d"},
        {kAuditPropSource, event.sourceApplication, "AuditTrail source App failed with error code = %d"},
        {kAuditPropReason, event.reason, "AuditTrail event reason failed with error code = %d"},
        {kAuditPropGroup, event.groupId, "AuditTrail event group failed with error code = %d"},
        {kAuditPropDeviceTag, event.deviceTag, "AuditTrail KRVTAG failed with error code = %d"},
    };
    for (const auto& p : properties) {
        std::int16_t status = 0;
        h = writer->SetProperty(QString::fromLatin1(p.name), p.value, &status);
        if (FAILED(h)) return failed(h);
        // A refused property is logged; the event still goes out with the others.
        if (status != AUDIT_STATUS_OK) WriteLog(log, LOG_ERROR, p.failureLine, int(status));
    }

    ComPtr<IKrvAtEventBroker> broker;
    h = registry.createInstance(QString::fromLatin1(kAuditBrokerProgId), QString(), &broker);
    if (FAILED(h)) return failed(h);
    std::int16_t status = 0;
    h = broker->WriteEvent(eventInterface.get(), &status);
    if (FAILED(h)) return failed(h);
    if (status != AUDIT_STATUS_OK) {
        WriteLog(log, LOG_ERROR, auditStatusText(status));
        return AuditWriteResult::Refused;
    }
    return AuditWriteResult::Written;
}

namespace ZltUtility {

void WriteToAuditTrail(const QString& groupId, const QString& categoryId, const QString& reason) {
    const IAppContext& app = IAppContext::instance();
    QString source = LoadString(0xE000);
    if (source.isEmpty()) source = QStringLiteral("Quazle PLIVON v2.4");
    writeAuditEvent({categoryId, app.GetKrvUserName(), source, reason, groupId, app.GetKrvTag()});
}

}  // namespace ZltUtility

QString auditLogPath() { return Folders::dataFile(QStringLiteral("audit.log")); }

ComPtr<IKrvAtEventWriter> createAuditEvent() {
    return ComPtr<IKrvAtEventWriter>::attach(static_cast<IKrvAtEventWriter*>(new AuditEventObject()));
}

ComPtr<IKrvAtEventBroker> createAuditLogBroker() { return ComPtr<IKrvAtEventBroker>::attach(new FileAuditBroker()); }

void registerAuditBroker() {
    ComRegistry& registry = ComRegistry::instance();
    registry.registerClass(QString::fromLatin1(kAuditEventProgId), [](const QString&, IUnknown** out) {
        *out = createAuditEvent().detach();
        return S_OK;
    });
    registry.registerClass(QString::fromLatin1(kAuditBrokerProgId), [](const QString&, IUnknown** out) {
        *out = createAuditLogBroker().detach();
        return S_OK;
    });
}

ScriptedAuditTrail::ScriptedAuditTrail() : m_state(std::make_shared<State>()) {
    ComRegistry& registry = ComRegistry::instance();
    std::shared_ptr<State> state = m_state;
    registry.registerClass(QString::fromLatin1(kAuditEventProgId), [state](const QString&, IUnknown** out) {
        const HRESULT h = state->failureAt(Step::CreateEvent);
        if (FAILED(h)) return h;
        *out = static_cast<IKrvAtEventWriter*>(new AuditEventObject(state));
        return S_OK;
    });
    registry.registerClass(QString::fromLatin1(kAuditBrokerProgId), [state](const QString&, IUnknown** out) {
        const HRESULT h = state->failureAt(Step::CreateBroker);
        if (FAILED(h)) return h;
        *out = new ScriptedAuditBroker(state);
        return S_OK;
    });
}

ScriptedAuditTrail::~ScriptedAuditTrail() {
    ComRegistry::instance().unregisterClass(QString::fromLatin1(kAuditEventProgId));
    ComRegistry::instance().unregisterClass(QString::fromLatin1(kAuditBrokerProgId));
}

void ScriptedAuditTrail::setWriteStatus(std::int16_t status) {
    std::lock_guard guard(m_state->lock);
    m_state->writeStatus = status;
}

void ScriptedAuditTrail::setPropertyStatus(const QString& name, std::int16_t status) {
    std::lock_guard guard(m_state->lock);
    m_state->propertyStatus[name] = status;
}

void ScriptedAuditTrail::failAt(Step step, HRESULT result) {
    std::lock_guard guard(m_state->lock);
    m_state->failures[step] = result;
}

void ScriptedAuditTrail::unregister(const QString& progId) { ComRegistry::instance().unregisterClass(progId); }

AuditProperties ScriptedAuditTrail::propertiesSet() const {
    std::lock_guard guard(m_state->lock);
    return m_state->propertiesSet;
}

std::vector<AuditProperties> ScriptedAuditTrail::eventsWritten() const {
    std::lock_guard guard(m_state->lock);
    return m_state->events;
}

}  // namespace zlt
