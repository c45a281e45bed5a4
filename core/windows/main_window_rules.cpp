#include "core/windows/main_window_rules.h"

#include <QRegularExpression>
#include <algorithm>
#include <system_error>

namespace roomcore {

bool test_mode_marker_present(const std::filesystem::path& data_root, const QString& r) {
    if (r.isEmpty())
        return false;
    // The last three characters, counted as code points: a character beyond the Basic Multilingual
    // Plane is two UTF-16 units and is dropped (or kept) whole.
    const QVector<uint> characters = r.toUcs4();
    const int kept = std::max(0, characters.size() - 3);
    const QString name = QString::fromUcs4(characters.constData(), kept) + QStringLiteral("dev");
    std::error_code error;
    return std::filesystem::is_regular_file(data_root / name.toStdU16String(), error);
}

QString strip_engine_token(const QString& user_agent) {
    static const QRegularExpression token(QStringLiteral(R"(QtWebEngine/\S+\s)"));
    QString result = user_agent;
    result.remove(token);
    return result;
}

}  // namespace roomcore
