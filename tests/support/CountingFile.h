#pragma once

#include <QFile>

#include <algorithm>
#include <memory>

namespace quillary::test {

// How a device was read: the largest single read asked of it and the bytes it handed out.
struct ReadCounts {
    qint64 largestRead = 0;
    qint64 totalRead = 0;
};

// A file that counts its reads, to show that a large file is streamed and not read whole.
class CountingFile : public QFile {
public:
    CountingFile(const QString &path, std::shared_ptr<ReadCounts> counts)
        : QFile(path)
        , m_counts(std::move(counts))
    {
    }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        m_counts->largestRead = std::max(m_counts->largestRead, maxSize);
        const qint64 n = QFile::readData(data, maxSize);
        if (n > 0) {
            m_counts->totalRead += n;
        }
        return n;
    }

private:
    std::shared_ptr<ReadCounts> m_counts;
};

// A sparse file of `size` bytes ending in "tail": large to read, almost nothing on disk.
inline bool makeSparseFile(const QString &path, qint64 size)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.resize(size) && file.seek(size - 4) && file.write("tail") == 4;
}

} // namespace quillary::test
