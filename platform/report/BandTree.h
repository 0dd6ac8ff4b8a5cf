#pragma once
// How the bands of a report page print: the page's own bands, and the data bands as a tree
// (master, its details, their subdetails), each with its header, footer and groups. Bands are
// taken in design order (by Top): a header or group header belongs to the data band below it, a
// footer to the data band above it, a group footer closes the nearest open group above it.
#include "platform/report/Band.h"

#include <QHash>
#include <QStringList>

namespace report {

struct DataNode {
    struct Group {
        Band* header = nullptr;
        Band* footer = nullptr;
    };
    Band* band = nullptr;
    Band* header = nullptr;
    Band* footer = nullptr;
    QList<Group> groups; // outermost first
    std::vector<std::unique_ptr<DataNode>> details;
    DataNode* parent = nullptr;
};

struct PageTree {
    Band *title = nullptr, *pageHeader = nullptr, *pageFooter = nullptr, *summary = nullptr;
    Band *columnHeader = nullptr, *columnFooter = nullptr, *overlay = nullptr;
    std::vector<std::unique_ptr<DataNode>> masters;
    // The node of every data band, and the band whose Child names each child band.
    QHash<const Band*, DataNode*> nodes;
    QHash<const Band*, Band*> parentOf;
    // Bands that have no place to print (a footer without a data band…), each said once.
    QStringList warnings;
};

// Child bands that follow one another past this are refused.
constexpr int kMaxChildChain = 32;

// Raises EReportError for child bands that form a cycle or a chain past kMaxChildChain.
PageTree BuildPageTree(const ReportPage& page);

// The band `b` prints after, followed up the Child chain to a band that is no child: its place
// decides what its totals cover. Itself when it is no child.
const Band* PrintedWith(const PageTree& t, const Band* b);

} // namespace report
