/*
 * Checks how CornerPanelShare creates, copies and turns off an item's public link. The tests that
 * talk to the service start a request on a panel for item-1 and wait for requestFinished before
 * they read the outcome, because the answer arrives through the event loop. Results are read from
 * both sides: the panel's own state with the slugs and beeps its callbacks record, and the
 * requests and shares the service holds. The copy confirmation runs on the fixture's clock, so it
 * needs no real waiting. The address builder is a free function, tested by a table without the
 * fixture.
 */
#include "ItemPageStripFixture.h"

#include "item/CornerPanelShare.h"

#include <QSignalSpy>

namespace quillary::test {
namespace {

// The base's path is kept and its trailing slash adds no empty segment: /api/ with abc gives
// /api/s/abc. The slug is percent-encoded as a single segment, so a/b?c becomes a%2Fb%3Fc and
// opens neither a further segment nor a query.
TEST(ShareLinkAddressTest, appendsOneSegmentWhateverTheBaseEndsWith)
{
    struct Case {
        const char *base;
        const char *slug;
        const char *address;
    };
    const Case cases[] = {
        {"https://quillary.example", "abc", "https://quillary.example/s/abc"},
        {"https://quillary.example/", "abc", "https://quillary.example/s/abc"},
        {"https://quillary.example/api/", "abc", "https://quillary.example/api/s/abc"},
        {"http://127.0.0.1:8080/base", "x y", "http://127.0.0.1:8080/base/s/x%20y"},
        {"https://quillary.example", "a/b?c", "https://quillary.example/s/a%2Fb%3Fc"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(shareLinkAddress(QUrl(QString::fromUtf8(c.base)), QString::fromUtf8(c.slug)), QString::fromUtf8(c.address)) << c.base;
    }
}

class CornerPanelShareTest : public ItemPanelTest {
protected:
    void SetUp() override
    {
        ItemPanelTest::SetUp();
        addItem(QStringLiteral("item-1"), QStringLiteral("Shared thing"));
    }

    // Without a link the panel starts unshared; passing one starts it shared with no request made.
    // The callbacks capture this, so a panel must not outlive the test object.
    std::unique_ptr<CornerPanelShare> makePanel(std::optional<QString> outputId = std::nullopt, std::optional<ShareLink> link = std::nullopt)
    {
        CornerPanelShare::Services s;
        s.api = &client();
        s.clock = &m_clock;
        s.copyShare = [this](const ShareLink &copied) { m_copied.append(copied.slug); };
        s.beep = [this]() { ++m_beeps; };
        return std::make_unique<CornerPanelShare>(QStringLiteral("item-1"), std::move(outputId), std::move(link), s);
    }

    // The spy is connected before createLink, so the finish cannot be missed. The checks are
    // EXPECT because a gtest ASSERT cannot leave a function that returns a value, and value_or
    // gives an empty link after a failed create.
    ShareLink createdLink(CornerPanelShare &panel)
    {
        QSignalSpy finished(&panel, &CornerPanelShare::requestFinished);
        panel.createLink();
        EXPECT_TRUE(finished.wait(5000));
        EXPECT_TRUE(panel.shareLink().has_value());
        return panel.shareLink().value_or(ShareLink{});
    }

    int shareCount() { return static_cast<int>(service().state().endpoints.shares.size()); }

    QStringList m_copied;
    int m_beeps = 0;
};

TEST_F(CornerPanelShareTest, aSecondPressWhileCreatingSendsNothingAndTheLinkReachesThePage)
{
    auto panel = makePanel();
    QSignalSpy linkChanged(panel.get(), &CornerPanelShare::shareLinkChanged);
    QSignalSpy finished(panel.get(), &CornerPanelShare::requestFinished);
    panel->createLink();
    EXPECT_TRUE(panel->creatingLink());
    // No event loop has run since the first press, so its request is still open and this press
    // must be dropped. The single POST and single share counted below depend on that.
    panel->createLink();
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_FALSE(panel->creatingLink());
    EXPECT_EQ(countRequests("POST", "/api/items/item-1/share"), 1);
    ASSERT_TRUE(panel->shareLink().has_value());
    EXPECT_EQ(linkChanged.count(), 1);
    EXPECT_EQ(m_beeps, 0);
    EXPECT_EQ(shareCount(), 1);
}

TEST_F(CornerPanelShareTest, aFailedCreateBeepsOnceAndAllowsAnotherTry)
{
    // The fault covers one request only, which is why the second create below reaches a working
    // service.
    service().faults().failNext(QStringLiteral("POST"), QStringLiteral("/api/items/item-1/share"), 500, QJsonObject{});
    auto panel = makePanel();
    QSignalSpy finished(panel.get(), &CornerPanelShare::requestFinished);
    panel->createLink();
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_FALSE(panel->shareLink().has_value());
    EXPECT_FALSE(panel->creatingLink());
    EXPECT_EQ(m_beeps, 1);
    createdLink(*panel);
    EXPECT_EQ(m_beeps, 1);
}

TEST_F(CornerPanelShareTest, copiedShowsForOneSecondAndAHalfFifthAfterTheFirstPress)
{
    auto panel = makePanel(std::nullopt, ShareLink{QStringLiteral("sh-1"), QStringLiteral("slug-1")});
    panel->copyLink();
    EXPECT_TRUE(panel->copied());
    m_clock.advance(1000);
    panel->copyLink();
    // This is 1000 + 199 = 1199 ms after the first press, and one more makes 1200. Had the second
    // press restarted the timer, the confirmation would last until 2200.
    m_clock.advance(199);
    EXPECT_TRUE(panel->copied());
    m_clock.advance(1);
    EXPECT_FALSE(panel->copied()) << "the first press's timer ends the confirmation";
    EXPECT_EQ(m_copied, (QStringList{QStringLiteral("slug-1"), QStringLiteral("slug-1")}));
}

// The link leaves the panel only when the service turned it off or never knew it; otherwise
// it stays with a line saying so, and a second press retries.
TEST_F(CornerPanelShareTest, disableClearsTheLinkOnlyWhenTheServiceConfirmsIt)
{
    struct Case {
        const char *name;
        int failStatus; // 0: none, -1: service unreachable
        bool cleared;
    };
    const Case cases[] = {
        {"accepted", 0, true},
        {"unknown link", 404, true},
        {"server error", 500, false},
        {"forbidden", 403, false},
        {"unreachable", -1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto panel = makePanel();
        const ShareLink link = createdLink(*panel);
        const QString path = QStringLiteral("/api/shares/") + link.id;
        if (c.failStatus == 404) {
            // Turned off elsewhere: the service answers 404 on its own.
            service().state().endpoints.shares.clear();
        } else if (c.failStatus > 0) {
            service().faults().failNext(QStringLiteral("DELETE"), path, c.failStatus, QJsonObject{});
        } else if (c.failStatus < 0) {
            service().stopListening();
        }
        QSignalSpy linkChanged(panel.get(), &CornerPanelShare::shareLinkChanged);
        QSignalSpy finished(panel.get(), &CornerPanelShare::requestFinished);
        panel->disableLink();
        ASSERT_TRUE(finished.wait(5000));
        EXPECT_EQ(panel->shareLink().has_value(), !c.cleared);
        EXPECT_EQ(linkChanged.count(), c.cleared ? 1 : 0);
        EXPECT_EQ(panel->disableFailed().isEmpty(), c.cleared);
        if (!c.cleared) {
            // Only the unreachable row had stopped the service. In the other rows the scripted
            // failure was spent on the first DELETE, so this one is accepted.
            service().resumeListening();
            panel->disableLink();
            // Read before the wait: the line must go when the retry starts, not when its answer
            // comes.
            EXPECT_TRUE(panel->disableFailed().isEmpty()) << "a retry clears the failure line";
            ASSERT_TRUE(finished.wait(5000));
            EXPECT_FALSE(panel->shareLink().has_value());
        }
        // Each row has to end with no shares, since they all use the same service.
        EXPECT_EQ(shareCount(), 0);
    }
}

} // namespace
} // namespace quillary::test
