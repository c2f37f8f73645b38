// Events for the host's audit trail of what is done to each device. The programs fill an event object and hand it
// to a broker, both reached by ProgID through the class registry; a missing class, a refused property or a refused
// event is logged and never stops the caller.
#pragma once

#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/ComRegistry.h"

namespace zlt {

inline constexpr const char* kAuditEventProgId = "KrvAtInter.EvtWriteIter";
inline constexpr const char* kAuditBrokerProgId = "KrvAtInter.EvtWriteBrokerProxy";

using AuditProperties = std::vector<std::pair<QString, QString>>;

// Status the host returns for an accepted property or event; other values are the refusals 5001..5016 and beyond.
constexpr std::int16_t AUDIT_STATUS_OK = 5000;

// Property names of an event, in the order they are set. The last one carries the device's host tag.
inline constexpr const char* kAuditPropCategory = "EventCategoryProgID";
inline constexpr const char* kAuditPropUser = "KrvUserName";
inline constexpr const char* kAuditPropSource = "EventSourceApplication";
inline constexpr const char* kAuditPropReason = "EventReason";
inline constexpr const char* kAuditPropGroup = "EventGroupProgID";
inline constexpr const char* kAuditPropDeviceTag = "950E42B3-FC4F-11d4-A746-006008AF8F0C";

// What one event may carry: its properties, and the bytes of its line in the log as written (escaped, UTF-8, the
// writer's time stamp included). The programs' events hold six short properties; a larger event is refused rather
// than let grow the log without bound.
constexpr int kAuditMaxProperties = 32;
constexpr qsizetype kAuditMaxLineBytes = 16 * 1024;
// The key under which the writer stamps each event with its time: a caller's property of that name is refused, so
// no event can carry a time of the caller's choosing.
inline constexpr const char* kAuditTimeKey = "time";
// Whether a property name looks like the writer's time key to a reader of the log: compared by confusable skeleton
// (letters of other scripts that look like Latin ones, case, compatibility forms), blanks, punctuation, symbols and
// invisible characters aside.
bool isAuditReservedName(const QString& name);
// What keeps properties out of one event. Names are compared as a reader sees them, so two that only look alike
// are the same name.
enum class AuditPropertiesFault {
    None,
    TooLarge,          // more properties, or a longer line, than one event may have
    ReservedName,      // a name like the writer's time key
    EmptyName,         // a name without a character that shows
    DirectionControl,  // a name holding a control of the text's direction, which can make it show as another
    RepeatedName,      // two properties of one name: the line would keep only one value
};
AuditPropertiesFault auditPropertiesFault(const AuditProperties& properties);
// Whether the properties fit one event (count and written size), each named once, and leave the writer's own keys
// alone.
bool auditPropertiesAcceptable(const AuditProperties& properties);
// The fault of one more property for an event that holds the earlier ones.
AuditPropertiesFault auditPropertyFault(const AuditProperties& earlier, const QString& name, const QString& value);
// The event's line as the log holds it, stamped with the given time (newline included); no character in it but the
// last ends a line for any reader.
QByteArray auditLogLine(const AuditProperties& properties, const QString& time);

// Event group and category identifiers the programs pass.
inline constexpr const char* kAuditGroupProgram = "82A7A793-91C7-11d5-A5B6-006008AF8E7D";
inline constexpr const char* kAuditGroupDevice = "2EE22080-B98C-11d4-9886-00C04F0C7EC6";
inline constexpr const char* kAuditCategoryOutcome = "2A41ADC0-9266-11d5-A5B7-006008AF8E7D";
inline constexpr const char* kAuditCategoryTest = "82A7A795-91C7-11d5-A5B6-006008AF8E7D";
inline constexpr const char* kAuditCategoryConfiguration = "82A7A794-91C7-11d5-A5B6-006008AF8E7D";

// The event as the broker receives it.
class IKrvAtEvent : public IUnknown {
public:
    static inline const IID iid{"{A72C0090-0B2A-11D4-8670-00C04F0C7EBC}"};
    // The properties set so far, in the order they were set.
    virtual HRESULT GetProperties(AuditProperties* out) = 0;
};

// The event object's property interface.
class IKrvAtEventWriter : public IUnknown {
public:
    static inline const IID iid{"{A72C0092-0B2A-11D4-8670-00C04F0C7EBC}"};
    virtual HRESULT SetProperty(const QString& name, const QString& value, std::int16_t* status) = 0;
};

// The writer that takes events into the trail.
class IKrvAtEventBroker : public IUnknown {
public:
    static inline const IID iid{"{DD558A86-6B04-48C6-A13C-1D66AF2C5042}"};
    virtual HRESULT WriteEvent(IKrvAtEvent* event, std::int16_t* status) = 0;
};

// One event as a program fills it.
struct AuditEventData {
    QString categoryId;
    QString userName;
    QString sourceApplication;
    QString reason;
    QString groupId;
    QString deviceTag;
};

enum class AuditWriteResult {
    Written,  // the broker accepted the event
    Refused,  // the broker answered a status other than 5000 (logged)
    Failed,   // a class was missing or a call failed (logged); no event was written
};

// Sets the six properties in order and hands the event to the broker, logging each refusal and failure at ERROR
// (a failure also with its description at CRITICAL). Runs on the calling thread; shares nothing between calls.
AuditWriteResult writeAuditEvent(const AuditEventData& event);

// The log text of a refusal status of the broker.
QString auditStatusText(int status);

namespace ZltUtility {
// The test program's event: user name and device tag of the launch, the application title as source.
void WriteToAuditTrail(const QString& groupId, const QString& categoryId, const QString& reason);
}  // namespace ZltUtility

// Registers the in-process host classes: the event object and a broker that appends each event as one JSON line
// to "audit.log" in the data folder. The programs call it at start-up when no host provides the classes.
void registerAuditBroker();
// New objects of those two classes (the host serves its broker with them too).
ComPtr<IKrvAtEventWriter> createAuditEvent();
ComPtr<IKrvAtEventBroker> createAuditLogBroker();
// The file the in-process broker writes.
QString auditLogPath();

// Test double: registers both ProgIDs for its lifetime, records what is set and sent, and answers as scripted.
class ScriptedAuditTrail {
public:
    enum class Step { CreateEvent, QueryEvent, SetProperty, CreateBroker, WriteEvent };

    ScriptedAuditTrail();
    ~ScriptedAuditTrail();
    ScriptedAuditTrail(const ScriptedAuditTrail&) = delete;
    ScriptedAuditTrail& operator=(const ScriptedAuditTrail&) = delete;

    // Status answered by the broker (default 5000).
    void setWriteStatus(std::int16_t status);
    // Status answered for one property (default 5000).
    void setPropertyStatus(const QString& name, std::int16_t status);
    // Makes one step fail with a result code.
    void failAt(Step step, HRESULT result);
    // Leaves one ProgID unregistered (as a host without that class).
    void unregister(const QString& progId);

    // Every SetProperty call, in order, across events.
    AuditProperties propertiesSet() const;
    // The events the broker accepted or refused, each with its properties.
    std::vector<AuditProperties> eventsWritten() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace zlt
