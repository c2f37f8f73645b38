// Each wizard page holds its own group on the server: made with the sheet, given its page's window when the page
// comes up, and removed when the sheet closes.
#include <gtest/gtest.h>

#include <QStringList>
#include <map>
#include <mutex>

#include "device/ZltGroup.h"
#include "platform/ComRegistry.h"
#include "platform/OpcDa.h"
#include "tests/wizard/WizardRun.h"

using namespace quazle;
using namespace quazle::test;
using namespace zlt;

namespace {

// The server as the program sees it, keeping the names of the groups that exist on it.
class LiveGroups final : public IOPCServer, private RefCounted {
public:
    explicit LiveGroups(ComPtr<IOPCServer> server) : m_server(std::move(server)) {}

    unsigned long AddRef() override { return addRefImpl(); }
    unsigned long Release() override { return releaseImpl(this); }
    HRESULT QueryInterface(const IID& iid, void** out) override { return queryInterfaces<IOPCServer>(this, iid, out); }
    HRESULT AddGroup(const QString& name, bool active, DWORD rate, OPCHANDLE client, const std::int32_t* bias,
                     const float* deadband, DWORD lcid, OPCHANDLE* serverGroup, DWORD* revisedRate, const IID& riid,
                     IUnknown** out) override {
        const HRESULT hr =
            m_server->AddGroup(name, active, rate, client, bias, deadband, lcid, serverGroup, revisedRate, riid, out);
        if (SUCCEEDED(hr)) {
            std::lock_guard lock(m_lock);
            m_names[*serverGroup] = name;
        }
        return hr;
    }
    HRESULT GetErrorString(HRESULT error, DWORD locale, QString* text) override {
        return m_server->GetErrorString(error, locale, text);
    }
    HRESULT GetStatus(OPCSERVERSTATUS* status) override { return m_server->GetStatus(status); }
    HRESULT RemoveGroup(OPCHANDLE group, bool force) override {
        const HRESULT hr = m_server->RemoveGroup(group, force);
        if (SUCCEEDED(hr)) {
            std::lock_guard lock(m_lock);
            m_names.erase(group);
        }
        return hr;
    }

    // How many groups of that name are on the server now.
    int count(const QString& name) const {
        std::lock_guard lock(m_lock);
        int n = 0;
        for (const auto& [handle, groupName] : m_names) n += groupName == name;
        return n;
    }

private:
    ComPtr<IOPCServer> m_server;
    mutable std::mutex m_lock;
    std::map<OPCHANDLE, QString> m_names;
};

class PageGroups : public WizardRun {
protected:
    void SetUp() override {
        WizardRun::SetUp();
        live = new LiveGroups(app.context.GetOPCServer());
        app.context.setOPCServer(ComPtr<IOPCServer>::attach(live));
    }

    LiveGroups* live = nullptr;  // owned by the context
};

}  // namespace

TEST_F(PageGroups, PagesThreeToFiveHoldTheirGroupsWhileTheSheetLives) {
    const QStringList names{QStringLiteral("FCFV_VERIFY"), QStringLiteral("FCFV_P4_DATA_COLLECT"),
                            QStringLiteral("FCFV_P5_DATA_COLLECT")};
    // The user turns to the start page; the result and report pages are shown from there.
    toPage3(QStringLiteral("HART-103"));
    for (const QString& name : names) EXPECT_EQ(live->count(name), 1) << name.toStdString();

    ConfigPage* pages[] = {&wizard->Page3(), &wizard->Page4(), &wizard->Page5()};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(names[i].toStdString());
        ConfigPage& page = *pages[i];
        ASSERT_NE(page.GetClientGroup(), nullptr);
        EXPECT_EQ(page.GetClientGroup()->GetGroupName(), names[i]);
        if (i > 0) {
            ASSERT_TRUE(wizard->SetActivePage(&page));
        }
        PumpWaitingMessages();
        EXPECT_EQ(page.GetClientGroup()->GetOwnerWindow(), page.hwnd()) << "the page's window gets its data";
        for (const QString& name : names) EXPECT_EQ(live->count(name), 1) << name.toStdString();
    }
    ASSERT_TRUE(wizard->SetActivePage(&wizard->Page4()));
    EXPECT_EQ(live->count(names[1]), 1) << "turning back keeps the one group";

    closeWizard();
    for (const QString& name : names) EXPECT_EQ(live->count(name), 0) << name.toStdString();
}
