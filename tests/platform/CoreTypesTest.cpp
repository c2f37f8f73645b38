/*
 * Checks the platform types that other code builds on: converting variants and file times, waiting
 * on a clock whose time the test controls, and creating reference-counted objects through a
 * registry. The conversion tests are pure value comparisons. The clock tests put a thread to
 * sleep, wait until the clock counts it as a waiter, and only then move time, so the outcome does
 * not depend on thread start-up. The registry test counts live objects in an atomic that outlives
 * them, which makes an early or missing delete visible.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/Clock.h"
#include "platform/ComRegistry.h"
#include "platform/HResult.h"
#include "platform/Variant.h"

using namespace zlt;
using namespace std::chrono_literals;

TEST(Variant, ChangeTypeTable) {
    struct Case {
        Variant in;
        VARTYPE to;
        bool ok;
        Variant expected;
    };
    // Text is trimmed before it is parsed, and the case of true and false does not matter, yet
    // "yes" is refused. 70000 fails because VT_I2 ends at 32767.
    const Case cases[] = {
        {Variant::fromR8(2.5), VT_UI4, true, Variant::fromUI4(2)},   // half to even
        {Variant::fromR8(3.5), VT_UI4, true, Variant::fromUI4(4)},
        {Variant::fromR8(-1.0), VT_UI4, false, Variant()},          // out of range
        {Variant::fromBstr(" 42 "), VT_I4, true, Variant::fromI4(42)},
        {Variant::fromBstr("abc"), VT_R4, false, Variant()},
        {Variant::fromI2(-3), VT_R8, true, Variant::fromR8(-3.0)},
        {Variant::fromI4(70000), VT_I2, false, Variant()},
        {Variant::fromUI1(7), VT_BSTR, true, Variant::fromBstr("7")},
        {Variant(), VT_I4, false, Variant()},
        {Variant::fromBstr(" True "), VT_BOOL, true, Variant::fromBool(true)},
        {Variant::fromBstr("FALSE"), VT_BOOL, true, Variant::fromBool(false)},
        {Variant::fromBstr("0"), VT_BOOL, true, Variant::fromBool(false)},
        {Variant::fromBstr("yes"), VT_BOOL, false, Variant()},
    };
    for (const auto& c : cases) {
        // Fresh for each case, so a refused conversion must leave it equal to an empty Variant.
        Variant out;
        EXPECT_EQ(c.in.changeType(c.to, &out), c.ok) << c.in.toDebugString().toStdString();
        EXPECT_EQ(out, c.expected) << c.in.toDebugString().toStdString();
    }
}

TEST(Variant, KeepsRawBitsOfFloats) {
    const Variant v = Variant::fromR4(1.0f);
    // 1.0f has sign 0, biased exponent 127 and fraction 0, and 127 << 23 is 0x3F800000.
    EXPECT_EQ(v.low32(), 0x3F800000u);
    EXPECT_FLOAT_EQ(v.fltVal(), 1.0f);
    EXPECT_EQ(Variant::fromBool(true).boolVal(), VARIANT_TRUE);
}

TEST(FileTime, RoundTripsThroughDateTime) {
    const QDateTime t(QDate(2026, 12, 12), QTime(9, 5, 7, 123), Qt::UTC);
    const FILETIME ft = fileTimeFromDateTime(t);
    EXPECT_EQ(dateTimeFromFileTime(ft), t);
    // FILETIME counts 100 ns ticks from 1601, and 1970 begins 11644473600 seconds later; times
    // 10,000,000 that gives this number.
    EXPECT_EQ(fileTimeFromDateTime(QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC)).ticks(),
              116444736000000000ULL);
    EXPECT_TRUE(fileTimeFromDateTime(QDateTime()).isZero());
}

TEST(FileTime, TimesBefore1970FallIntoTheEarlierMillisecond) {
    // 5000 ticks are half a millisecond. Dividing towards zero would give 1970 itself; rounding
    // down gives 23:59:59.999.
    const FILETIME halfMsBefore = FILETIME::fromTicks(116444736000000000ULL - 5000);
    EXPECT_EQ(dateTimeFromFileTime(halfMsBefore),
              QDateTime(QDate(1969, 12, 31), QTime(23, 59, 59, 999), Qt::UTC));
    // Exactly one millisecond before, so rounding down must not take off another one and give
    // .998.
    const FILETIME oneMsBefore = FILETIME::fromTicks(116444736000000000ULL - 10000);
    EXPECT_EQ(dateTimeFromFileTime(oneMsBefore), QDateTime(QDate(1969, 12, 31), QTime(23, 59, 59, 999), Qt::UTC));
}

// A thread already asleep when the test changes how time moves must follow the change.
TEST(VirtualClock, BlockedSleeperFollowsAutoAdvanceOrRateSetLater) {
    for (const bool useRate : {false, true}) {
        SCOPED_TRACE(useRate ? "rate" : "auto-advance");
        VirtualClock clock;
        std::atomic<bool> woke{false};
        std::thread sleeper([&] {
            clock.sleepFor(600s);
            woke = true;
        });
        while (clock.waiters() == 0) std::this_thread::yield();
        // At a rate of 1e6 the 600 virtual seconds last about 0.6 ms of real time.
        if (useRate)
            clock.setRate(1e6);
        else
            clock.setAutoAdvance(true);
        // The limit runs on the real clock, since virtual time is what is being tested.
        const auto giveUp = std::chrono::steady_clock::now() + 2s;
        while (!woke && std::chrono::steady_clock::now() < giveUp) std::this_thread::sleep_for(1ms);
        EXPECT_TRUE(woke) << "the sleeper did not notice";
        clock.advance(600s);  // releases a sleeper that missed the change
        sleeper.join();
        EXPECT_EQ(clock.waiters(), 0);
    }
}

TEST(VirtualClock, SleeperWakesOnlyWhenAdvancedPastDeadline) {
    VirtualClock clock;
    std::atomic<bool> woke{false};
    std::thread sleeper([&] {
        clock.sleepFor(600s);
        woke = true;
    });
    while (clock.waiters() == 0) std::this_thread::yield();
    clock.advance(599s);
    // A real pause, giving a sleeper released too early the chance to set the flag.
    std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(woke);
    // 599 s + 1 s meets the 600 s deadline exactly, which must be enough to wake it.
    clock.advance(1s);
    sleeper.join();
    EXPECT_TRUE(woke);
}

TEST(VirtualClock, WaitTimesOutOnVirtualDeadlineAndAutoAdvanceJumps) {
    VirtualClock clock;
    clock.setAutoAdvance(true);
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock lock(m);
    const auto start = clock.now();
    const auto realStart = std::chrono::steady_clock::now();
    // The predicate stays false and nobody notifies cv, so only the virtual deadline can end this
    // wait.
    EXPECT_FALSE(clock.waitFor(lock, cv, 20s, [] { return false; }));
    EXPECT_GE(clock.now() - start, 20s);
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, 1s);
    clock.sleepFor(600s);
    EXPECT_GE(clock.now() - start, 620s);
    // 20 s + 600 s is 10 min 20 s, so the clock starts at 09:00:00 and each jump lands exactly on
    // its deadline.
    EXPECT_EQ(clock.currentDateTimeUtc(), QDateTime(QDate(2026, 1, 5), QTime(9, 10, 20), Qt::UTC));
}

TEST(VirtualClock, WaitReturnsWhenConditionIsMet) {
    VirtualClock clock;
    std::mutex m;
    std::condition_variable cv;
    bool ready = false;
    std::thread setter([&] {
        std::lock_guard lock(m);
        ready = true;
        cv.notify_all();
    });
    // Either thread may lock first: the setter's change is then already visible to the predicate,
    // or the setter gets in once waitFor releases the mutex.
    std::unique_lock lock(m);
    EXPECT_TRUE(clock.waitFor(lock, cv, 20s, [&] { return ready; }));
    lock.unlock();
    setter.join();
}

namespace {
class Probe : public IUnknown, public RefCounted {
public:
    explicit Probe(std::atomic<int>* alive) : m_alive(alive) { ++*m_alive; }
    ~Probe() override { --*m_alive; }
    unsigned long AddRef() override { return addRefImpl(); }
    unsigned long Release() override { return releaseImpl(this); }
    HRESULT QueryInterface(const IID& iid, void** out) override {
        if (iid != IUnknown::iid) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        // The caller receives a reference of its own and must release it.
        AddRef();
        *out = static_cast<IUnknown*>(this);
        return S_OK;
    }

private:
    // Not owned; the destructor writes through it, so the counter must outlive every Probe.
    std::atomic<int>* m_alive;
};
}  // namespace

TEST(ComRegistry, CreatesByProgIdAndCountsReferencesAcrossThreads) {
    std::atomic<int> alive{0};
    // Declared after the counter its factory captures by reference, so it is destroyed first.
    ScopedClassRegistration reg("Test.Probe.1", [&](const QString&, IUnknown** out) {
        *out = new Probe(&alive);
        return S_OK;
    });
    ComPtr<IUnknown> unk;
    ASSERT_EQ(ComRegistry::instance().createInstance("Test.Probe.1", "", &unk), S_OK);
    EXPECT_EQ(alive, 1);
    std::vector<std::thread> threads;
    // 40000 copies are made and dropped in parallel. Lost count updates would show as a delete
    // while unk still holds the object, or as an object left alive after the reset.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                ComPtr<IUnknown> copy = unk;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(alive, 1);
    unk.reset();
    EXPECT_EQ(alive, 0);

    IUnknown* raw = nullptr;
    EXPECT_EQ(ComRegistry::instance().createInstance("No.Such.Class", "", &raw), CO_E_CLASSSTRING);
    EXPECT_EQ(raw, nullptr);
}
