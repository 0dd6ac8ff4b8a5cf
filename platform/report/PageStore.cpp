/*
 * Keeps a report's pages as back-to-back records in a scratch file. Page() encodes a page and
 * appends it, Read() decodes one record, and At() does the same through a small cache. They share
 * the table of offsets, which starts with a single 0 and gains the end of each record, so a
 * record's size is the difference of two neighbours.
 */
#include "platform/report/PageStore.h"

#include "platform/report/PreparedFile.h"
#include "platform/rt/Errors.h"

#include <QDir>
#include <QTemporaryFile>
#include <algorithm>

namespace report {

PageStore::PageStore(int cachedPages)
    : m_file(QDir::tempPath() + QStringLiteral("/paginas-XXXXXX.mvp")),
      m_cachedPages(std::max(1, cachedPages)) {
    // Created exclusively, readable by the user alone, removed with the store.
    if (!m_file.open())
        throw morvik::EInOutError(
            QStringLiteral("No se puede crear el archivo temporal de la vista preliminar: %1")
                .arg(m_file.errorString()));
}

PageStore::~PageStore() = default;

void PageStore::Page(PreparedPage&& page) {
    const QByteArray bytes = WritePreparedPage(page);
    const qint64 end = m_offsets.back();
    // Reads move the file position, so each append seeks first. The offset is added only after a
    // full write: a failed page is not counted and the next one starts at the same place.
    if (!m_file.seek(end) || m_file.write(bytes) != bytes.size())
        throw morvik::EInOutError(
            QStringLiteral("No se puede escribir el archivo temporal de la vista preliminar: %1")
                .arg(m_file.errorString()));
    m_offsets.push_back(end + bytes.size());
    m_objects += page.objects.size();
}

void PageStore::Restart() {
    m_offsets.assign(1, 0);
    m_objects = 0;
    // Numbering starts again at 0, so a page cached under its old number would be served for a new
    // one.
    m_cache.clear();
    m_file.resize(0);
}

QByteArray PageStore::Record(int index) const {
    Q_ASSERT(index >= 0 && index < Count());
    const qint64 from = m_offsets[size_t(index)], size = m_offsets[size_t(index) + 1] - from;
    QByteArray bytes;
    if (m_file.seek(from)) bytes = m_file.read(size);
    if (bytes.size() != size)
        throw morvik::EInOutError(
            QStringLiteral("No se puede leer el archivo temporal de la vista preliminar: %1")
                .arg(m_file.errorString()));
    return bytes;
}

PreparedPage PageStore::Read(int index) const {
    return ReadPreparedPage(Record(index));
}

std::shared_ptr<const PreparedPage> PageStore::At(int index) const {
    for (int i = 0; i < m_cache.size(); ++i)
        if (m_cache[i].first == index) {
            if (i > 0) m_cache.move(i, 0);
            return m_cache.front().second;
        }
    auto page = std::make_shared<const PreparedPage>(Read(index));
    m_cache.prepend({index, page});
    // The new page is in front and the limit is at least 1, so this drops only older pages.
    while (m_cache.size() > m_cachedPages)
        m_cache.removeLast();
    return page;
}

} // namespace report
