// Races planted on purpose, one for each way our code starts or hands over work, each run in a child process that
// must end with the checker's report naming the planted function: should the TSan configuration go blind to any of
// them again (an option, a suppression), these fail. Beside them, the hand-overs we mark must stay silent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>

#include "platform/Messages.h"
#include "procedure/CThread.h"
#include "scheduler/engine/CThread.h"

namespace {

// The checker's exit code when it reported something (its default; TSAN_OPTIONS must not change it here).
constexpr int kReportedExitCode = 66;

// One value a canary, so no two planted functions are alike (the linker would fold them into one).
int g_values[8];
int g_handedOver = 0;
// Written and read relaxed: the waiting thread learns the other one is done without any hand-over.
std::atomic<bool> g_done{false};

void waitWithoutHandOver() {
    while (!g_done.load(std::memory_order_relaxed)) std::this_thread::yield();
}

[[gnu::noinline]] void writeInCThread() { ++g_values[0]; }
[[gnu::noinline]] void writeInSchedulerThread() { ++g_values[1]; }
[[gnu::noinline]] void writeInQThreadLambda() { ++g_values[2]; }
[[gnu::noinline]] void writeInAsyncTask() { ++g_values[3]; }
[[gnu::noinline]] void writeInCallOnce() { ++g_values[4]; }
[[gnu::noinline]] void writeAfterPosting() { ++g_values[5]; }
[[gnu::noinline]] int readInWindowProc() { return g_values[5]; }
[[gnu::noinline]] void writeOnMainThread(int canary) { ++g_values[canary]; }

class CanaryWorker final : public quazle::CThread {
protected:
    void Run() override {
        writeInCThread();
        g_done.store(true, std::memory_order_relaxed);
    }
};

class CanarySchedulerThread final : public qzsched::CThread {
public:
    ~CanarySchedulerThread() override { StopAndJoin(); }
    void Run() override {
        writeInSchedulerThread();
        g_done.store(true, std::memory_order_relaxed);
    }
};

void plantInCThread() {
    CanaryWorker worker;
    worker.Start();
    waitWithoutHandOver();
    writeOnMainThread(0);
    worker.Wait();
}

void plantInSchedulerThread() {
    CanarySchedulerThread thread;
    thread.Start();
    waitWithoutHandOver();
    writeOnMainThread(1);
}

void plantInQThreadCreate() {
    std::unique_ptr<QThread> thread(QThread::create([] {
        writeInQThreadLambda();
        g_done.store(true, std::memory_order_relaxed);
    }));
    thread->start();
    waitWithoutHandOver();
    writeOnMainThread(2);
    thread->wait();
}

void plantInAsync() {
    auto task = std::async(std::launch::async, [] {
        writeInAsyncTask();
        g_done.store(true, std::memory_order_relaxed);
    });
    waitWithoutHandOver();
    writeOnMainThread(3);
    task.wait();
}

void plantInCallOnce() {
    static std::once_flag once;
    std::thread thread([] {
        std::call_once(once, [] { writeInCallOnce(); });
        g_done.store(true, std::memory_order_relaxed);
    });
    waitWithoutHandOver();
    writeOnMainThread(4);
    thread.join();
}

// The poster changes the value after its message left; the window procedure, run from Qt's event loop, reads it.
void plantInPostedMessage() {
    QObject window;
    std::atomic<bool> handled{false};
    zlt::WindowHandle handle(&window, [&](zlt::UINT, zlt::WPARAM, zlt::LPARAM, std::unique_ptr<zlt::MessagePayload>) {
        waitWithoutHandOver();
        const int seen = readInWindowProc();
        handled = true;
        return static_cast<zlt::LRESULT>(seen);
    });
    std::thread poster([hwnd = handle.hwnd()] {
        zlt::PostMessage(hwnd, zlt::WM_USER);
        writeAfterPosting();
        g_done.store(true, std::memory_order_relaxed);
    });
    while (!handled) QCoreApplication::processEvents();
    poster.join();
}

struct CanaryObject {
    int field = 0;
};

// The result goes to a volatile, so the call cannot be dropped as having no effect.
volatile int g_readSink = 0;
[[gnu::noinline]] void readCanaryObject(const CanaryObject* object) { g_readSink = object->field; }
[[gnu::noinline]] void deleteCanaryObject(CanaryObject* object) { delete object; }

void plantFreedObject() {
    auto* object = new CanaryObject;
    std::thread reader([object] {
        readCanaryObject(object);
        g_done.store(true, std::memory_order_relaxed);
    });
    waitWithoutHandOver();
    deleteCanaryObject(object);
    reader.join();
}

char g_buffer[64];

[[gnu::noinline]] void copyIntoCanaryBuffer() {
    static const char source[sizeof g_buffer] = {1};
    // A size the compiler cannot see, so this stays a call to memcpy.
    volatile std::size_t size = sizeof g_buffer;
    std::memcpy(g_buffer, source, size);
}

[[gnu::noinline]] void writeCanaryBuffer() { g_buffer[3] = 2; }

void plantInMemcpy() {
    std::thread copier([] {
        copyIntoCanaryBuffer();
        g_done.store(true, std::memory_order_relaxed);
    });
    waitWithoutHandOver();
    writeCanaryBuffer();
    copier.join();
}

struct Canary {
    const char* name;
    void (*plant)();
    // Must appear in the report, after its heading.
    const char* frame;
};

// The test's name in the list of tests carries the printed parameter: its name, not its bytes (pointers that change
// with each build).
void PrintTo(const Canary& canary, std::ostream* os) { *os << canary.name; }

class TsanCanary : public ::testing::TestWithParam<Canary> {};

TEST_P(TsanCanary, PlantedRaceIsReported) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Canary& canary = GetParam();
    EXPECT_EXIT(
        {
            canary.plant();
            // The checker turns a clean exit into its own exit code once it reported something.
            _exit(0);
        },
        ::testing::ExitedWithCode(kReportedExitCode),
        std::string("WARNING: ThreadSanitizer: data race.*") + canary.frame);
}

INSTANTIATE_TEST_SUITE_P(EachWayWorkIsStarted, TsanCanary,
                         ::testing::Values(Canary{"CThread", plantInCThread, "writeInCThread"},
                                           Canary{"SchedulerThread", plantInSchedulerThread, "writeInSchedulerThread"},
                                           Canary{"QThreadCreate", plantInQThreadCreate, "writeInQThreadLambda"},
                                           Canary{"Async", plantInAsync, "writeInAsyncTask"},
                                           Canary{"CallOnce", plantInCallOnce, "writeInCallOnce"},
                                           Canary{"PostedMessage", plantInPostedMessage, "writeAfterPosting"},
                                           Canary{"FreedObject", plantFreedObject, "deleteCanaryObject"},
                                           Canary{"Memcpy", plantInMemcpy, "copyIntoCanaryBuffer"}),
                         [](const ::testing::TestParamInfo<Canary>& info) { return std::string(info.param.name); });

// ---- hand-overs that must stay silent ------------------------------------------------------------------------

[[gnu::noinline]] void writeBeforeHandOver() { ++g_handedOver; }

class AutoDeleteWorker final : public quazle::CThread {
public:
    // Runs on the worker's thread after it has left the registry, as it deletes itself.
    ~AutoDeleteWorker() override { writeBeforeHandOver(); }
};

// What a worker did to its very end (its own deletion) is the joiner's once the registry's join saw it end.
void joinThroughRegistry() {
    auto* worker = new AutoDeleteWorker;
    worker->SetAutoDelete(true);
    worker->Start();
    if (!quazle::WorkerRegistry::instance().JoinAll(std::chrono::minutes(2))) _exit(3);
    ++g_handedOver;
}

class KeptWorker final : public quazle::CThread {
protected:
    void Run() override { writeBeforeHandOver(); }
};

// A worker its creator keeps is the creator's to free once the registry's join saw its thread end.
void joinThroughRegistryThenFree() {
    auto worker = std::make_unique<KeptWorker>();
    worker->Start();
    if (!quazle::WorkerRegistry::instance().JoinAll(std::chrono::minutes(2))) _exit(3);
    worker.reset();
    ++g_handedOver;
}

// The payload filled before posting is the receiver's, through Qt's queue.
void handOverInPostedMessage() {
    struct Payload : zlt::MessagePayload {
        int filled = 0;
    };
    QObject window;
    std::atomic<bool> handled{false};
    zlt::WindowHandle handle(&window,
                             [&](zlt::UINT, zlt::WPARAM, zlt::LPARAM, std::unique_ptr<zlt::MessagePayload> payload) {
                                 const int seen = static_cast<Payload*>(payload.get())->filled + g_handedOver;
                                 handled = true;
                                 return static_cast<zlt::LRESULT>(seen);
                             });
    std::thread poster([hwnd = handle.hwnd()] {
        auto payload = std::make_unique<Payload>();
        payload->filled = 1;
        writeBeforeHandOver();
        zlt::PostMessage(hwnd, zlt::WM_USER, 0, 0, std::move(payload));
    });
    while (!handled) QCoreApplication::processEvents();
    poster.join();
}

// What a queued call holds is the receiving thread's, through Qt's queue.
void handOverInPostedCall() {
    std::atomic<bool> handled{false};
    std::thread poster([&handled] {
        auto filled = std::make_shared<int>(1);
        writeBeforeHandOver();
        zlt::postCall(QCoreApplication::instance(), [filled, &handled] {
            g_handedOver += *filled;
            handled = true;
        });
    });
    while (!handled) QCoreApplication::processEvents();
    poster.join();
}

struct HandOver {
    const char* name;
    void (*run)();
};

void PrintTo(const HandOver& handOver, std::ostream* os) { *os << handOver.name; }

class TsanHandOver : public ::testing::TestWithParam<HandOver> {};

TEST_P(TsanHandOver, MarkedHandOverIsNotReported) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const HandOver& handOver = GetParam();
    EXPECT_EXIT(
        {
            handOver.run();
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(MarkedHandOvers, TsanHandOver,
                         ::testing::Values(HandOver{"RegistryJoin", joinThroughRegistry},
                                           HandOver{"RegistryJoinThenFree", joinThroughRegistryThenFree},
                                           HandOver{"PostedMessage", handOverInPostedMessage},
                                           HandOver{"PostedCall", handOverInPostedCall}),
                         [](const ::testing::TestParamInfo<HandOver>& info) { return std::string(info.param.name); });

}  // namespace
