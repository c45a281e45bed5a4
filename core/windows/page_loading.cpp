/*
 * Shows a page's HTML in a web view from memory while its UTF-8 size stays under
 * kInMemoryPageLimitBytes, and otherwise writes it into the process's data root and loads that
 * file by its local URL.
 */
#include "core/windows/page_loading.h"

#include <fmt/format.h>

#include <QDir>
#include <QFile>
#include <QUrl>
#include <QWebEngineView>

#include "core/app/app_log.h"
#include "core/app/process.h"
#include "core/protect/log_transform.h"

namespace roomcore {

void show_html(QWebEngineView* view, const QString& html, const QString& file_name) {
    const QByteArray utf8 = html.toUtf8();
    if (static_cast<std::size_t>(utf8.size()) < kInMemoryPageLimitBytes) {
        view->setHtml(html);
        return;
    }
    // An empty data root path skips the file entirely and leaves "no data root" as the failure
    // text for the log.
    const QString folder = QString::fromStdU16String(process().app_data_path.u16string());
    QString failure = QStringLiteral("no data root");
    if (!folder.isEmpty()) {
        const QString path = QDir(folder).filePath(file_name);
        QFile file(path);
        // Private before anything is written, also when an older file was open to others.
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
            file.write(utf8) == utf8.size() && file.flush()) {
            file.close();
            view->load(QUrl::fromLocalFile(path));
            return;
        }
        // A failed open, permission change, write or flush lands here; after logging, the page is
        // still handed over in memory.
        failure = file.errorString();
    }
    RC_LOG_ERROR(enc_log(fmt::format("页面写入失败：{}", failure.toUtf8().toStdString())));
    view->setHtml(html);
}

}  // namespace roomcore
