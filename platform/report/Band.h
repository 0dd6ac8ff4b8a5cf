#pragma once
// Bands of a report page and the pages themselves.
#include "platform/report/Component.h"

namespace report {

// More rows than this is no band a layout means to print.
constexpr qint64 kMaxRowCount = 1000000;
// Paper sides, in millimetres, that a page may have.
constexpr double kMaxPaperMm = 5000;

enum class BandType {
    ReportTitle,
    PageHeader,
    Header,
    MasterData,
    Footer,
    PageFooter,
    ReportSummary,
    GroupHeader,
    GroupFooter,
    DetailData,
    SubdetailData,
    Child,
    ColumnHeader,
    ColumnFooter,
    Overlay,
    Other
};

// Master, detail and subdetail bands: the ones that walk a dataset.
inline bool IsDataBand(BandType t) {
    return t == BandType::MasterData || t == BandType::DetailData || t == BandType::SubdetailData;
}

class Band : public View {
public:
    explicit Band(QString className);
    BandType Type() const { return m_type; }
    bool Stretched = false;
    QString DataSet, DataSetName; // data bands
    int RowCount = 0;
    QString Filter;    // data bands: rows for which this expression is false are left out
    QString Condition; // group header: a new group starts when its value changes
    QString Child;     // the child band printed right after this one
    bool ReprintOnNewPage = false;
    bool PrintOnFirstPage = true;
    bool KeepTogether = false; // a group (or a row with its details) moves whole to a new page
    bool StartNewPage = false;
    bool PrintOnTop = false; // overlay: over the page's objects rather than under them
    std::vector<std::unique_ptr<View>> Objects;

    template <class T> T& Add(const QString& name) {
        auto v = std::make_unique<T>();
        v->Name = name;
        T& ref = *v;
        Objects.push_back(std::move(v));
        return ref;
    }
    View* FindObject(const QString& name) const;
    void Expressions(QStringList& templates, QStringList& bare) const override {
        for (const QString* e : {&Condition, &Filter})
            if (!e->trimmed().isEmpty()) bare.append(*e);
    }

protected:
    bool ReadAttr(const QString& key, const QString& value) override;
    void WriteAttrs(XmlNode& node) const override;
    bool ReadChild(const XmlNode& child) override;
    void WriteChildren(XmlNode& node) const override;

private:
    BandType m_type;
};

// Band classes by name; Other for those we keep without printing.
BandType BandTypeOf(const QString& className);

// A page's paper (mm, portrait), orientation and margins.
struct PaperSetup {
    int PaperSize = 9; // Windows paper code: 1 letter, 9 A4, 256 custom
    double PaperWidth = 210, PaperHeight = 297;
    bool Landscape = false;
    double LeftMargin = 10, RightMargin = 10, TopMargin = 10, BottomMargin = 10;
};

class ReportPage : public Component {
public:
    ReportPage() : Component(QStringLiteral("TfrxReportPage")) {}
    double PaperWidth = 210, PaperHeight = 297; // mm, portrait
    int PaperSize = 9;                          // Windows paper code: 1 letter, 9 A4, 256 custom
    double LeftMargin = 10, RightMargin = 10, TopMargin = 10, BottomMargin = 10;
    bool Landscape = false;
    // Bands in the order of the stored form; elements we do not know stay among them.
    std::vector<std::unique_ptr<View>> Bands;

    Band& AddBand(const QString& className, const QString& name);
    Band* FindBand(const QString& name) const;
    View* FindObject(const QString& name) const; // bands and their objects
    QSizeF PaperMm() const {
        return Landscape ? QSizeF(PaperHeight, PaperWidth) : QSizeF(PaperWidth, PaperHeight);
    }
    double BandWidthPx() const { return MmToPx(PaperMm().width() - LeftMargin - RightMargin); }
    PaperSetup Paper() const {
        return {PaperSize,  PaperWidth,  PaperHeight, Landscape,
                LeftMargin, RightMargin, TopMargin,   BottomMargin};
    }
    // The paper fields only: bands keep their widths.
    void SetPaper(const PaperSetup& s) {
        PaperSize = s.PaperSize;
        PaperWidth = s.PaperWidth;
        PaperHeight = s.PaperHeight;
        Landscape = s.Landscape;
        LeftMargin = s.LeftMargin;
        RightMargin = s.RightMargin;
        TopMargin = s.TopMargin;
        BottomMargin = s.BottomMargin;
    }

protected:
    bool ReadAttr(const QString& key, const QString& value) override;
    void WriteAttrs(XmlNode& node) const override;
    bool ReadChild(const XmlNode& child) override;
    void WriteChildren(XmlNode& node) const override;
};

} // namespace report
