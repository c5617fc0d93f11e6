// The record each item of the resource tree carries, and what a drag of a
// resource item hands to a display: the item's kind, database id and path,
// carried in a drag as "kind\nid\npath", and for a row of a loop listing
// the time range to play as "begin\nend" beside it.
#pragma once

#include <QByteArray>
#include <QMimeData>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>

enum EResourceKind : int32_t
{
    kResourceSourcesRoot = 0,
    kResourceSequencesRoot = 1,
    kResourceSource = 2,
    kResourceSequence = 3,
    kResourceSequenceStep = 4,
    kResourceRecordingsRoot = 5,
    kResourceFolder = 6,
    kResourceRecording = 7,
};

struct S_RESOURCE_ITEM
{
    int32_t kind = kResourceRecording;
    int32_t id = 0;   // database key; 0 where the kind has none
    std::string path; // UTF-8; empty where the kind has none
    // The stretch of a loop recording to play (100 ns since 1601); 0: not given.
    uint64_t begin = 0;
    uint64_t end = 0;
};

// The MIME type of a dragged resource item.
constexpr const char* kResourceItemMimeType = "application/x-quillbeam-resource-item";
// The MIME type of the time range that goes with a dragged loop row.
constexpr const char* kResourceRangeMimeType = "application/x-quillbeam-resource-range";

inline void PutResourceItem(QMimeData& data, const S_RESOURCE_ITEM& item)
{
    const std::string record = std::to_string(item.kind) + "\n" + std::to_string(item.id) + "\n" + item.path;
    data.setData(QString::fromLatin1(kResourceItemMimeType), QByteArray::fromStdString(record));
    if (item.begin != 0 || item.end != 0)
        data.setData(QString::fromLatin1(kResourceRangeMimeType),
                     QByteArray::fromStdString(std::to_string(item.begin) + "\n" + std::to_string(item.end)));
}

// The item a drag carries; none when it carries no well-formed record. The
// path is everything after the second line feed, line feeds included.
inline std::optional<S_RESOURCE_ITEM> TakeResourceItem(const QMimeData& data)
{
    const QString format = QString::fromLatin1(kResourceItemMimeType);
    if (!data.hasFormat(format))
        return std::nullopt;
    const QByteArray record = data.data(format);
    const qsizetype first = record.indexOf('\n');
    const qsizetype second = first < 0 ? -1 : record.indexOf('\n', first + 1);
    if (second < 0)
        return std::nullopt;
    bool kindOk = false, idOk = false;
    S_RESOURCE_ITEM item;
    item.kind = record.left(first).toInt(&kindOk);
    item.id = record.mid(first + 1, second - first - 1).toInt(&idOk);
    if (!kindOk || !idOk)
        return std::nullopt;
    item.path = record.mid(second + 1).toStdString();
    const QList<QByteArray> range = data.data(QString::fromLatin1(kResourceRangeMimeType)).split('\n');
    if (range.size() == 2)
    {
        bool beginOk = false, endOk = false;
        const uint64_t begin = range[0].toULongLong(&beginOk);
        const uint64_t end = range[1].toULongLong(&endOk);
        if (beginOk && endOk)
            item.begin = begin, item.end = end;
    }
    return item;
}
