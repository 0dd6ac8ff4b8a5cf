/*
 * Turns the flat list of a page's bands into the structure they print in. Child bands are tied to
 * the bands that name them first, and their chains checked; then one pass from top to bottom fills
 * the page's single slots, builds the tree of data bands and attaches headers, footers and groups.
 * A band without a place becomes a warning, while a bad child chain raises an error. The result
 * points into the page's own bands, so the page must outlive it.
 */
#include "platform/report/BandTree.h"

#include "platform/report/ReportError.h"

#include <QSet>
#include <algorithm>

namespace report {

namespace {

// Both values go into one arg call, so a '%2' inside a band's name is not taken for a placeholder.
QString NoPlace(const Band& b, const QString& why) {
    return QStringLiteral("La banda '%1' no se imprime: %2").arg(b.Name, why);
}

} // namespace

PageTree BuildPageTree(const ReportPage& page) {
    PageTree t;
    std::vector<Band*> bands;
    for (const auto& v : page.Bands)
        if (auto* b = dynamic_cast<Band*>(v.get())) bands.push_back(b);
    // Bands with the same Top keep their stored order, so the result does not vary.
    std::stable_sort(bands.begin(), bands.end(), [](Band* a, Band* b) { return a->Top < b->Top; });

    // Child bands print after the band that names them, wherever they sit.
    QHash<QString, Band*> byName; // the first of a name, as FindBand finds it
    // Walks the stored order and not the sorted one, so the first of two equal names is the same
    // one a search of the page meets first.
    for (const auto& v : page.Bands)
        if (auto* b = dynamic_cast<Band*>(v.get()); b && !byName.contains(b->Name.toLower()))
            byName.insert(b->Name.toLower(), b);
    for (Band* b : bands) {
        if (b->Child.isEmpty()) continue;
        Band* child = byName.value(b->Child.toLower());
        // A band gets one parent at most: the topmost band that names it wins, and naming itself
        // is refused here.
        if (!child || child == b || t.parentOf.contains(child)) {
            t.warnings.append(
                QStringLiteral("La banda hija '%1' de '%2' no está en la página o ya es hija de otra")
                    .arg(b->Child, b->Name));
            continue;
        }
        t.parentOf.insert(child, b);
    }
    // A child chain that comes back to itself would print forever, and a long one would be
    // walked for every total it holds: each band's depth, once.
    QHash<const Band*, int> depth;
    for (auto it = t.parentOf.cbegin(); it != t.parentOf.cend(); ++it) {
        QList<const Band*> path;
        const Band* b = it.key();
        while (b && !depth.contains(b)) {
            // The path stops at a band already measured, at the top of the chain, or here when it
            // meets itself.
            if (path.contains(b) || path.size() > kMaxChildChain)
                throw EReportError(
                    QStringLiteral("Las bandas hijas de '%1' forman un ciclo o se anidan más de %2 veces")
                        .arg(it.key()->Name)
                        .arg(kMaxChildChain));
            path.append(b);
            b = t.parentOf.value(b);
        }
        // Numbers the path from its top down, going on from a known depth or starting at 0. If A
        // names B and B names C, the path from C is C, B, A and the depths become A 0, B 1, C 2.
        int d = b ? depth.value(b) : -1;
        for (qsizetype i = path.size() - 1; i >= 0; --i)
            depth.insert(path[i], ++d);
        // Needed besides the test on the path: a short path can join a chain already measured, as
        // 5 new bands below one at depth 30 reach 35.
        if (d > kMaxChildChain)
            throw EReportError(
                QStringLiteral("Las bandas hijas de '%1' forman un ciclo o se anidan más de %2 veces")
                    .arg(it.key()->Name)
                    .arg(kMaxChildChain));
    }

    QList<Band*> pending;         // headers and group headers waiting for their data band
    DataNode* last[3] = {};       // the latest data band of each level
    DataNode* lastNode = nullptr; // the latest data band of any level
    // The first band of a kind, the topmost, keeps the slot; later ones only warn.
    auto pageBand = [&](Band*& slot, Band* b) {
        if (slot)
            t.warnings.append(NoPlace(*b, QStringLiteral("la página ya tiene una banda de esa clase")));
        else
            slot = b;
    };
    for (Band* b : bands) {
        // Children print with their parent and take no place of their own.
        if (t.parentOf.contains(b)) continue;
        switch (b->Type()) {
        case BandType::ReportTitle:
            pageBand(t.title, b);
            break;
        case BandType::PageHeader:
            pageBand(t.pageHeader, b);
            break;
        case BandType::PageFooter:
            pageBand(t.pageFooter, b);
            break;
        case BandType::ReportSummary:
            pageBand(t.summary, b);
            break;
        case BandType::ColumnHeader:
            pageBand(t.columnHeader, b);
            break;
        case BandType::ColumnFooter:
            pageBand(t.columnFooter, b);
            break;
        case BandType::Overlay:
            pageBand(t.overlay, b);
            break;
        case BandType::Header:
        case BandType::GroupHeader:
            pending.append(b);
            break;
        case BandType::MasterData:
        case BandType::DetailData:
        case BandType::SubdetailData: {
            int level = b->Type() == BandType::MasterData ? 0 : b->Type() == BandType::DetailData ? 1 : 2;
            // A detail with no master above it walks its rows once, as a master.
            while (level > 0 && !last[level - 1])
                --level;
            auto n = std::make_unique<DataNode>();
            n->band = b;
            // Pending group headers come from top to bottom, which gives the outermost-first order
            // of groups. Of several plain headers the topmost is used.
            for (Band* h : pending) {
                if (h->Type() == BandType::GroupHeader)
                    n->groups.append({h, nullptr});
                else if (!n->header)
                    n->header = h;
                else
                    t.warnings.append(NoPlace(*h, QStringLiteral("'%1' ya tiene encabezado").arg(b->Name)));
            }
            pending.clear();
            DataNode* node = n.get();
            if (level == 0) {
                t.masters.push_back(std::move(n));
            } else {
                node->parent = last[level - 1];
                node->parent->details.push_back(std::move(n));
            }
            last[level] = node;
            // Forgets the deeper levels, so that a subdetail after a second master cannot attach
            // to a detail of the first.
            for (int i = level + 1; i < 3; ++i)
                last[i] = nullptr;
            lastNode = node;
            // The nodes are held by unique_ptr, so these pointers stay good when the vectors grow
            // or the tree is moved out.
            t.nodes.insert(b, node);
            break;
        }
        case BandType::Footer: {
            DataNode* n = lastNode;
            // Climbs to the nearest data band without a footer: after a master and its detail, the
            // first footer goes to the detail and the second to the master.
            while (n && n->footer)
                n = n->parent;
            if (n)
                n->footer = b;
            else
                t.warnings.append(NoPlace(*b, QStringLiteral("no hay una banda de datos sobre ella")));
            break;
        }
        case BandType::GroupFooter: {
            DataNode::Group* open = nullptr;
            // Tries the innermost group first, then the parents' groups: under group headers G1
            // and G2 the first footer closes G2, the next G1.
            for (DataNode* n = lastNode; n && !open; n = n->parent)
                for (qsizetype i = n->groups.size() - 1; i >= 0 && !open; --i)
                    if (!n->groups[i].footer) open = &n->groups[i];
            if (open)
                open->footer = b;
            else
                t.warnings.append(NoPlace(*b, QStringLiteral("no cierra ningún encabezado de grupo")));
            break;
        }
        case BandType::Child:
            t.warnings.append(NoPlace(*b, QStringLiteral("ninguna banda la nombra en 'Child'")));
            break;
        default:
            break;
        }
    }
    // What still waits at the end had no data band after it.
    for (Band* h : pending)
        t.warnings.append(NoPlace(*h, QStringLiteral("no hay una banda de datos debajo de ella")));
    return t;
}

const Band* PrintedWith(const PageTree& t, const Band* b) {
    // Ends because BuildPageTree has refused cycles.
    while (const Band* p = t.parentOf.value(b))
        b = p;
    return b;
}

} // namespace report
