#pragma once
// Prepared pages kept on disk rather than in memory: each page goes to a scratch file as the
// engine makes it, and only the few pages looked at lately are held decoded. What previews a
// report of any length in the memory of a few pages.
#include "platform/report/PageModel.h"

#include <QList>
#include <QString>
#include <QTemporaryFile>
#include <memory>
#include <vector>

namespace report {

class PageStore : public PageSink {
public:
    // The scratch file is created in the user's temporary folder, readable by the user alone,
    // and removed with the store. Raises morvik::EInOutError when it cannot be created.
    explicit PageStore(int cachedPages = 3);
    ~PageStore() override;
    PageStore(const PageStore&) = delete;
    PageStore& operator=(const PageStore&) = delete;

    // Raises morvik::EInOutError when the page cannot be written (a full disk).
    void Page(PreparedPage&& page) override;
    void Restart() override;

    int Count() const { return int(m_offsets.size()) - 1; }
    // Objects on every page stored: what a copy of them all in memory would hold.
    qint64 ObjectCount() const { return m_objects; }
    // Page `index` (0-based), from the cache or read back; the page stays valid while the caller
    // holds it. Raises morvik::EInOutError when the file cannot be read back.
    std::shared_ptr<const PreparedPage> At(int index) const;
    // Page `index` read back without entering the cache: for passes over every page.
    PreparedPage Read(int index) const;
    // How many decoded pages the cache holds.
    int CachedPages() const { return int(m_cache.size()); }
    QString FileName() const { return m_file.fileName(); }

private:
    QByteArray Record(int index) const;
    mutable QTemporaryFile m_file;
    std::vector<qint64> m_offsets{0}; // page i is [m_offsets[i], m_offsets[i + 1])
    qint64 m_objects = 0;
    int m_cachedPages;
    // Most recently used first.
    mutable QList<QPair<int, std::shared_ptr<const PreparedPage>>> m_cache;
};

} // namespace report
