#include "settings/GeneralSettingsModel.h"

#include "platform/BundleInfo.h"
#include "platform/Diagnostics.h"
#include "media/MediaDownloads.h"
#include "store/LibraryStore.h"

#include <QFileInfo>
#include <QLocale>

namespace quillary {


qint64 libraryDatabaseSize(const QString &databasePath)
{
    qint64 total = 0;
    for (const QString &path : {databasePath, databasePath + QStringLiteral("-wal")}) {
        const QFileInfo info(path);
        if (info.isFile()) {
            total += info.size();
        }
    }
    return total;
}

std::optional<qint64> keptMediaBytesOf(LibraryStore *store)
{
    if (!store) {
        return std::nullopt;
    }
    try {
        return store->readBlocking([store](Database &db) { return store->keptMediaBytes(db); });
    } catch (...) {
        captureDiagnostic(QString::fromLatin1(DiagnosticEvents::kStoreJobFailed),
                          {{QStringLiteral("step"), QStringLiteral("kept_media_bytes")}}, std::current_exception());
        return std::nullopt;
    }
}

QString storageLine(qint64 textBytes, qint64 mediaBytes)
{
    const QLocale locale;
    return QStringLiteral("On this computer: ") + locale.formattedDataSize(textBytes) + QStringLiteral(" text \u00B7 ")
        + locale.formattedDataSize(mediaBytes) + QStringLiteral(" media");
}

QString versionLine(const BundleInfo &bundle)
{
    const QString version = bundle.string(QLatin1String(BundleInfo::kShortVersion)).value_or(QStringLiteral("dev"));
    const QString build = bundle.string(QLatin1String(BundleInfo::kBuild)).value_or(QStringLiteral("0"));
    return QStringLiteral("Version ") + version + QStringLiteral(" (") + build + QLatin1Char(')');
}

GeneralSettingsServices GeneralSettingsServices::over(MediaDownloads &downloads, std::function<LibraryStore *()> store)
{
    GeneralSettingsServices services;
    services.databaseSize = [store] {
        LibraryStore *local = store();
        return local ? libraryDatabaseSize(local->databasePath()) : 0;
    };
    services.keptMediaBytes = [store] { return keptMediaBytesOf(store()); };
    services.removeAllDownloads = [&downloads] { downloads.removeAllDownloads(); };
    // The pass outlives the tab; nothing waits for it.
    services.runMediaDownloads = [&downloads] { QCoro::Task<void> pass = downloads.runMediaDownloads(); };
    services.storedMediaPolicy = [] { return storedMediaDownloadPolicy(); };
    services.storeMediaPolicy = [](MediaDownloadPolicy policy) { storeMediaDownloadPolicy(policy); };
    return services;
}

GeneralSettingsServices GeneralSettingsServices::processWide()
{
    return over(MediaDownloads::shared(), [] { return LibraryStore::shared(); });
}

GeneralSettingsModel::GeneralSettingsModel(GeneralSettingsServices services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_mediaPolicy(m_services.storedMediaPolicy ? m_services.storedMediaPolicy() : MediaDownloadPolicy::never)
{
}

void GeneralSettingsModel::chooseMediaPolicy(MediaDownloadPolicy policy)
{
    if (policy == m_mediaPolicy) {
        return;
    }
    m_mediaPolicy = policy;
    if (m_services.storeMediaPolicy) {
        m_services.storeMediaPolicy(policy);
    }
    if (m_services.runMediaDownloads) {
        m_services.runMediaDownloads();
    }
    Q_EMIT changed();
}

QString GeneralSettingsModel::storageLine() const
{
    const qint64 text = m_services.databaseSize ? m_services.databaseSize() : 0;
    const qint64 media = m_services.keptMediaBytes ? m_services.keptMediaBytes().value_or(0) : 0;
    return quillary::storageLine(text, media);
}

bool GeneralSettingsModel::showsRemoveDownloads() const
{
    return m_services.keptMediaBytes && m_services.keptMediaBytes().value_or(0) > 0;
}

void GeneralSettingsModel::requestRemoveDownloads()
{
    m_confirmingRemove = true;
    Q_EMIT changed();
}

void GeneralSettingsModel::cancelRemoveDownloads()
{
    m_confirmingRemove = false;
    Q_EMIT changed();
}

void GeneralSettingsModel::removeDownloads()
{
    m_confirmingRemove = false;
    if (m_services.removeAllDownloads) {
        m_services.removeAllDownloads();
    }
    ++m_storageRefresh;
    Q_EMIT changed();
}

} // namespace quillary
