// The host's answers to calls on an object of the wrong kind, or of none: each has the shape its call reads (the
// client reads an answer through before its result), so the caller sees the host's result, not a damaged answer.
#include <gtest/gtest.h>

#include <QDBusConnection>

#include "host/HostService.h"
#include "platform/HResult.h"
#include "simulator/HostProtocol.h"
#include "simulator/Plant.h"

using namespace zlt;
using plant::wire::Op;

namespace {

template <typename... T>
QByteArray request(std::uint32_t id, Op op, const T&... args) {
    plant::wire::Writer w;
    w << id << op;
    ((w << args), ...);
    return w.take();
}

}  // namespace

TEST(HostAnswers, CallsOnAnObjectOfAnotherKindAnswerInTheirCallsShape) {
    plant::HostService service(plant::Plant::createDefault(), QDBusConnection(QStringLiteral("zlt-test-no-bus")));
    plant::wire::Reader created(service.Opc(request(0, Op::CreateServer)));
    HRESULT h = E_FAIL;
    std::uint32_t server = 0;
    created >> h >> server;
    ASSERT_TRUE(created.atEndOk());
    ASSERT_EQ(h, S_OK);

    // Unadvise on an id that names no object, as a fuzzed client sent it: the result alone.
    const std::uint32_t none = server + 1000;
    plant::wire::Reader unadvised(service.Opc(request(none, Op::Unadvise, std::uint32_t(1))));
    unadvised >> h;
    EXPECT_TRUE(unadvised.atEndOk());
    EXPECT_TRUE(FAILED(h));

    // Advise there: the result and a cookie.
    plant::wire::Reader advised(service.Opc(request(none, Op::Advise, std::uint32_t(9))));
    std::uint32_t cookie = 1;
    advised >> h >> cookie;
    EXPECT_TRUE(advised.atEndOk());
    EXPECT_TRUE(FAILED(h));
    EXPECT_EQ(cookie, 0u);

    // AddGroup on an id that names no server: the result, the group, its handle and its rate.
    plant::wire::Reader added(
        service.Opc(request(server + 1000, Op::AddGroup, QStringLiteral("G"), true, std::uint32_t(1000),
                            std::uint32_t(7), false, std::int32_t(0), false, 0.0f, std::uint32_t(0x409))));
    std::uint32_t group = 1, handle = 1, rate = 1;
    added >> h >> group >> handle >> rate;
    EXPECT_TRUE(added.atEndOk());
    EXPECT_TRUE(FAILED(h));
    EXPECT_EQ(group, 0u);
}
