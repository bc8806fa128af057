#include "bench_json.h"

#include <QJsonArray>
#include <QJsonDocument>

QByteArray jsonString(const QString &text)
{
    // Qt's writer escapes it; the one-element array's brackets are cut off.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}
