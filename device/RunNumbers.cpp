#include "device/RunNumbers.h"

namespace zlt {

bool runNumberAfter(int number, int before) {
    if (number <= 0) return false;
    if (before < 0) return true;
    const int ahead = (number - before) & 0xFFFF;
    return ahead > 0 && ahead < 0x8000;
}

namespace {

RunRecordSearch::Outcome failure(LogRead::Status status) {
    return status == LogRead::Status::GaveUp ? RunRecordSearch::Outcome::GaveUp : RunRecordSearch::Outcome::ReadFailed;
}

// One pass down the log: the oldest record logged after `newestBefore`, and how many there are; Found with the
// record selected again, NotLogged with none, or how the reading failed.
RunRecordSearch look(int newestBefore, const std::function<LogRead(int)>& read) {
    RunRecordSearch found;
    // Without the number before the start only the newest record can be told to be this run's.
    const int depth = newestBefore < 0 ? 1 : kResultLogRecords;
    for (int index = 0; index < depth; ++index) {
        const LogRead r = read(index);
        if (r.status != LogRead::Status::Read) return {failure(r.status), -1, 0, 0};
        if (!runNumberAfter(r.number, newestBefore)) break;
        found.index = index;
        found.number = r.number;
        ++found.loggedSince;
    }
    if (found.loggedSince == 0) return found;
    // Every record of a full log newer than the start: this run's may have been pushed out below them.
    if (newestBefore >= 0 && found.loggedSince == kResultLogRecords)
        return {RunRecordSearch::Outcome::NotLogged, -1, 0, kResultLogRecords};
    if (found.index + 1 < depth) {
        // The pass read one record past it: it is selected again for the caller.
        const LogRead again = read(found.index);
        if (again.status != LogRead::Status::Read) return {failure(again.status), -1, 0, 0};
        if (again.number != found.number) return {};  // the log moved on meanwhile: looked at again
    }
    found.outcome = RunRecordSearch::Outcome::Found;
    return found;
}

}  // namespace

RunRecordSearch findOwnRunRecord(int newestBefore, const std::function<LogRead(int)>& read,
                                 const std::function<bool()>& pause, int lateChecks) {
    for (int check = 0;; ++check) {
        const RunRecordSearch found = look(newestBefore, read);
        if (found.outcome != RunRecordSearch::Outcome::NotLogged || found.loggedSince > 0) return found;
        if (check >= lateChecks) return found;
        if (!pause()) return {RunRecordSearch::Outcome::GaveUp, -1, 0, 0};
    }
}

}  // namespace zlt
