/*
 * Lays out the General tab as a column of cards and ties each control to what carries it out.
 * Import, the guide and the release notes are posted on the bus as window commands, the update
 * check is a hook, and the storage controls talk to a GeneralSettingsModel that this view creates
 * and owns. State comes back through syncPolicy() for the two segments and syncStorage() for the
 * figure and the removal button. Whether the quick capture card and the release notes button
 * appear is decided once, at construction.
 */
#include "settings/SettingsGeneral.h"

#include "settings/QuickCaptureSettings.h"
#include "settings/SettingsControls.h"

#include "app/model/AppModel.h"
#include "app/model/WindowCommands.h"
#include "platform/BundleInfo.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillary {

namespace {

QPushButton *policySegment(const QString &text, const QString &radius, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setCheckable(true);
    // Exclusive behaviour is left to syncPolicy(), which sets both segments from the model after
    // each click.
    button->setAutoExclusive(false);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(Theme::displayFont(13));
    // %2 serves both the border and the checked fill. %3 takes a whole run of rules, which lets
    // each end of the pair round only its outer corners.
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: 1px solid %2; %3 padding: 4px 12px; }"
                                         "QPushButton:checked { background: %2; }")
                              .arg(Theme::ink.name(), Theme::lineStrong.name(), radius));
    return button;
}

} // namespace

// A null model only leaves out the library connection below, so the storage row then follows
// GeneralSettingsModel alone. The bus in hooks is not owned and must outlive this view, since the
// click handlers use it later.
SettingsGeneral::SettingsGeneral(AppModel *model, GeneralSettingsServices services, Hooks hooks, QWidget *parent)
    : QWidget(parent)
    , m_general(new GeneralSettingsModel(std::move(services), this))
    , m_hooks(std::move(hooks))
{
    setObjectName(QStringLiteral("SettingsGeneral"));
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(24);
    stack->setAlignment(Qt::AlignTop);

    // Import.
    auto *import = new SettingsCard(this);
    import->setObjectName(QStringLiteral("importCard"));
    import->addWidget(settingsTitle(QStringLiteral("Import"), import));
    import->column()->addWidget(settingsExplanation(
        QStringLiteral("Bring your Apple Notes into your library. Re-run any time: only new and changed notes come over."), import));
    QPushButton *importButton = settingsActionButton(QStringLiteral("Import from Apple Notes\u2026"), import);
    importButton->setObjectName(QStringLiteral("importNotes"));
    import->addWidget(importButton);
    connect(importButton, &QPushButton::clicked, this, [this] {
        if (m_hooks.bus) {
            WindowCommands::post(*m_hooks.bus, WindowCommands::kImport);
        }
    });
    stack->addWidget(import);

    // Quick capture.
    if (m_hooks.quickCapture) {
        auto *capture = new SettingsCard(this);
        capture->setObjectName(QStringLiteral("quickCaptureCard"));
        capture->column()->addWidget(new QuickCaptureSettings(m_hooks.quickCapture, m_hooks.openLoginItems, capture));
        stack->addWidget(capture);
    }

    // Storage.
    auto *storage = new SettingsCard(this);
    storage->setObjectName(QStringLiteral("storageCard"));
    storage->addWidget(settingsTitle(QStringLiteral("Storage"), storage));
    storage->column()->addWidget(settingsExplanation(
        QStringLiteral("Your notes, summaries and transcripts are always on this computer. Media is your own recordings and uploads."),
        storage));
    auto *downloadRow = new QHBoxLayout;
    downloadRow->setSpacing(10);
    downloadRow->addWidget(settingsLabel(QStringLiteral("Download media"), Theme::displayFont(14), Theme::ink, storage));
    auto *segments = new QHBoxLayout;
    segments->setSpacing(0);
    m_automatic = policySegment(QStringLiteral("Automatically"),
                                QStringLiteral("border-top-left-radius: 7px; border-bottom-left-radius: 7px;"), storage);
    // Without a left border of its own it shares the first segment's right border, so a single
    // line parts the two.
    m_never = policySegment(QStringLiteral("Never"),
                            QStringLiteral("border-top-right-radius: 7px; border-bottom-right-radius: 7px; border-left: none;"), storage);
    segments->addWidget(m_automatic);
    segments->addWidget(m_never);
    downloadRow->addLayout(segments);
    downloadRow->addStretch(1);
    storage->column()->addLayout(downloadRow);
    m_storage = settingsLabel(QString(), Theme::displayFont(13), Theme::muted, storage);
    m_storage->setObjectName(QStringLiteral("storageLine"));
    storage->addWidget(m_storage);
    m_remove = settingsPlainButton(QStringLiteral("Remove All Downloads"), Theme::displayFont(13), kSettingsRed, storage);
    m_remove->setObjectName(QStringLiteral("removeDownloads"));
    storage->addWidget(m_remove);
    stack->addWidget(storage);

    connect(m_automatic, &QPushButton::clicked, this, [this] {
        m_general->chooseMediaPolicy(MediaDownloadPolicy::wifiOnly);
        // A click has already toggled the checkable button, so pressing the active segment would
        // uncheck it. With wifiOnly in force, a press on Automatically turns it off and this call
        // turns it on again.
        syncPolicy();
    });
    connect(m_never, &QPushButton::clicked, this, [this] {
        m_general->chooseMediaPolicy(MediaDownloadPolicy::never);
        syncPolicy();
    });
    connect(m_remove, &QPushButton::clicked, this, [this] {
        // Opens the request that the alert settles with removeDownloads() or
        // cancelRemoveDownloads(). Escape and a closed tab count as the second.
        m_general->requestRemoveDownloads();
        // The alert goes (as Cancel) with the view that raised it, which may go first.
        QPointer<GeneralSettingsModel> general = m_general;
        SettingsAlert::present(
            this, QStringLiteral("Remove all downloaded media?"),
            QStringLiteral("Recordings and uploads stay in your library and stream when you play them. They won't download "
                           "again on their own."),
            {{QStringLiteral("Remove Downloads"), SettingsAlert::Role::destructive, [general] {
                // The model is a child of this view and can be gone when the alert answers; the
                // guarded pointer is then null and the answer is dropped.
                if (general) {
                    general->removeDownloads();
                }
            }},
             {QStringLiteral("Cancel"), SettingsAlert::Role::cancel, [general] {
                if (general) {
                    general->cancelRemoveDownloads();
                }
            }}});
    });

    // Help.
    auto *help = new SettingsCard(this);
    help->setObjectName(QStringLiteral("helpCard"));
    help->addWidget(settingsTitle(QStringLiteral("Help"), help));
    help->column()->addWidget(
        settingsExplanation(QStringLiteral("See what the save bar, Record, New note, Library, Quillary Chat and Map do."), help));
    QPushButton *guide = settingsActionButton(QStringLiteral("Show the guide again"), help);
    guide->setObjectName(QStringLiteral("replayGuide"));
    help->addWidget(guide);
    connect(guide, &QPushButton::clicked, this, [this] {
        if (m_hooks.bus) {
            WindowCommands::post(*m_hooks.bus, WindowCommands::kGuideReplay);
        }
    });
    stack->addWidget(help);

    // What's new.
    if (m_hooks.releaseNotesAvailable && m_hooks.releaseNotesAvailable()) {
        // The settings' bordered button, as "Show the guide again" above it.
        QPushButton *whatsNew = settingsActionButton(QStringLiteral("What\u2019s new"), this);
        whatsNew->setObjectName(QStringLiteral("whatsNew"));
        connect(whatsNew, &QPushButton::clicked, this, [this] {
            if (m_hooks.bus) {
                // Settings' notes mark the release they show and look for no update.
                WindowCommands::post(*m_hooks.bus, WindowCommands::kWhatsNew, QStringLiteral("settings"));
            }
        });
        // Aligned left to keep its own width, as it sits in the stack without a card.
        stack->addWidget(whatsNew, 0, Qt::AlignLeft);
    }

    // Version.
    auto *versionRow = new QHBoxLayout;
    versionRow->setSpacing(12);
    // The hook's bundle takes the place of the process-wide one when given. It is read just here,
    // so the version text stays as built.
    const BundleInfo &bundle = m_hooks.bundle ? *m_hooks.bundle : BundleInfo::shared();
    QLabel *version = settingsLabel(versionLine(bundle), Theme::textFont(11), Theme::muted, this);
    version->setObjectName(QStringLiteral("versionLine"));
    versionRow->addWidget(version, 0, Qt::AlignVCenter);
    auto *updates = new UnderlinedButton(QStringLiteral("Check for updates"), Theme::textFont(11), Theme::muted, Theme::lineStrong, this);
    updates->setObjectName(QStringLiteral("checkForUpdates"));
    connect(updates, &QAbstractButton::clicked, this, [this] {
        if (m_hooks.checkForUpdates) {
            m_hooks.checkForUpdates();
        }
    });
    versionRow->addWidget(updates, 0, Qt::AlignVCenter);
    versionRow->addStretch(1);
    stack->addLayout(versionRow);

    connect(m_general, &GeneralSettingsModel::changed, this, &SettingsGeneral::syncStorage);
    if (model) {
        // The local store grows and shrinks with the library's rows.
        connect(&model->library(), &LibraryModel::rowsChanged, this, &SettingsGeneral::syncStorage);
    }
    // The first fill, placed last because both calls use widgets made above.
    syncPolicy();
    syncStorage();
}

// The enumerators are listed without a default, so a compiler can warn when a new policy has no
// case. anyNetwork leaves the switch and gives null, which callers must expect.
QPushButton *SettingsGeneral::segment(MediaDownloadPolicy policy) const
{
    switch (policy) {
    case MediaDownloadPolicy::wifiOnly:
        return m_automatic;
    case MediaDownloadPolicy::never:
        return m_never;
    case MediaDownloadPolicy::anyNetwork:
        break;
    }
    return nullptr;
}

// Both segments come from one policy, so at most one is checked, and under anyNetwork neither is.
// setChecked() does not emit clicked(), so this cannot set off the handlers that call it.
void SettingsGeneral::syncPolicy()
{
    m_automatic->setChecked(m_general->mediaPolicy() == MediaDownloadPolicy::wifiOnly);
    m_never->setChecked(m_general->mediaPolicy() == MediaDownloadPolicy::never);
}

// A hidden widget takes no room in its layout, so the card closes up when the button goes.
void SettingsGeneral::syncStorage()
{
    m_storage->setText(m_general->storageLine());
    m_remove->setVisible(m_general->showsRemoveDownloads());
}

} // namespace quillary
