#include "templates/DGnPpladReportes.h"

#include "amountwords/DeletrearDigitos.h"
#include "amountwords/ValorEscrito.h"
#include "platform/report/Ansi.h"
#include "platform/report/CheckBoxView.h"
#include "platform/report/Expr.h"
#include "platform/report/MemoView.h"
#include "platform/report/PictureView.h"
#include "platform/rt/Application.h"
#include "platform/rt/FormatSettings.h"
#include "platform/rt/Session.h"

#include <QLocale>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringEncoder>

namespace templates {

using namespace report;

namespace {

const QString kCategoria = QStringLiteral("Funciones Morvik");
const QString kDeclValorEscrito = QStringLiteral("Function ValorEscrito(pExValor:Extended):string;");
const QString kDeclDeletrearNumero =
    QStringLiteral("Function DeletrearNumero(pStValor,pStSeparador: string):string;");
const QString kDeclNumeroEscrito = QStringLiteral("Function NumeroEscrito(pDoValor: Double):string;");

MemoView& Memo(Band& b, const QString& name, double l, double t, double w, double h, const QString& text,
               double pt, int style = 0, bool sys = false) {
    MemoView& m = sys ? static_cast<MemoView&>(b.Add<SysMemoView>(name)) : b.Add<MemoView>(name);
    m.SetMm(l, t, w, h);
    m.Text = text;
    m.ParentFont = false;
    m.Font.Name = QStringLiteral("Arial");
    m.Font.SetPoints(pt);
    m.Font.Style = style;
    return m;
}

Band& AddBand(ReportPage& p, const QString& cls, const QString& name, double top, double height) {
    Band& b = p.AddBand(cls, name);
    b.Left = 0;
    b.Top = MmToPx(top);
    b.Width = p.BandWidthPx();
    b.Height = MmToPx(height);
    return b;
}

ReportPage& LetterPage(Report& r) {
    ReportPage& p = r.AddPage(QStringLiteral("Page1"));
    p.PaperSize = 1;
    p.PaperWidth = 215.9;
    p.PaperHeight = 279.4;
    p.LeftMargin = p.RightMargin = p.TopMargin = p.BottomMargin = 10;
    return p;
}

void PreviewSettings(Report& r) {
    r.ScriptLanguage = QStringLiteral("PascalScript");
    r.PreviewAllowEdit = false;
    r.PreviewButtons = pbPrint | pbLoad | pbSave | pbExport | pbZoom | pbFind | pbOutline | pbPageSetup |
                       pbTools | pbEdit | pbNavigator | pbExportQuick;
    r.PreviewZoom = 1;
    r.PrintOptionsPrinter = QStringLiteral("Por defecto");
}

PictureView& Logo(Band& b) {
    PictureView& p = b.Add<PictureView>(QStringLiteral("Picture1"));
    p.SetMm(0, 0, 40, 25);
    p.DataField = QStringLiteral("BMP_REPO");
    p.DataSetName = QStringLiteral("QryGnEmpre");
    p.Center = true;
    p.Transparent = false;
    return p;
}

} // namespace

QString TDQBEDataSet::SinGuarda(const QString& statement) {
    static const QRegularExpression guarda(QStringLiteral("\\b(AND|WHERE)\\s+1\\s*=\\s*0\\s*$"),
                                           QRegularExpression::CaseInsensitiveOption);
    QString s = statement;
    return s.remove(guarda);
}

void TDQBEDataSet::Open(const std::function<QVariant(const QString&)>& eval) {
    auto* ds = dynamic_cast<data::ClientDataSet*>(DataSet());
    if (ds && ds->Active() && ds->IsEmpty() && !ds->IsEditing()) {
        const QString sin = SinGuarda(ds->CommandText());
        if (sin != ds->CommandText()) {
            ds->Close();
            ds->SetCommandText(sin);
        }
    }
    ReportDataSet::Open(eval);
}

TDtmGnPpladReportes::TDtmGnPpladReportes(data::SClientDataSet& pQryGnPplad, data::SClientDataSet& pQryGnEmpre,
                                         data::SClientDataSet& pQryTemporal,
                                         std::function<net::Connection*()> connection)
    : frxDBDtsGnPplad(QStringLiteral("frxDBDtsGnPplad"), QStringLiteral("QryGnPplad"), &pQryGnPplad),
      frxDBDtsGnEmpre(QStringLiteral("frxDBDtsGnEmpre"), QStringLiteral("QryGnEmpre"), &pQryGnEmpre),
      frxDBDtsDQBE(QStringLiteral("frxDBDtsDQBE"), QStringLiteral("QryDQBE")), QryGnPplad(pQryGnPplad),
      QryGnEmpre(pQryGnEmpre), QryTemporal(pQryTemporal), FConnection(std::move(connection)) {
    frxDBDtsGnPplad.FieldAliases = {"ACT_USUA", "ACT_ESTA", "COD_EMPR",     "CAS_CONT", "COD_PPLA",
                                    "NOM_PPLA", "PLA_PPLA", "COD_DOCU",     "COD_GENE", "MAN_DGST",
                                    "EMA_NOTI", "TXT_NOTI", "MAN_INGD",     "MAN_PAKC", "MAN_ONLI",
                                    "KEY_FLDS", "MAN_FLWT", "DtfNmbEmpresa"};
    frxDBDtsGnEmpre.FieldAliases = {"COD_EMPR", "NOM_EMPR", "NIT_EMPR", "PAI_EMPR", "BMP_REPO"};
    frxDBDtsGnPplad.CloseDataSource = frxDBDtsGnEmpre.CloseDataSource = false;
    frxDBDtsDQBE.Enabled = false;
    CrearReporteInicial();
    CrearReporteDesign();
    CrearReporteGnPplad();
    // Every report of the module sees the module's report datasets by name; each layout's own
    // list says which it uses.
    for (Report* r : {&frxRptInicial, &frxRptDesign, &frxRptGnPplad})
        for (ReportDataSet* ds :
             {&frxDBDtsGnPplad, &frxDBDtsGnEmpre, static_cast<ReportDataSet*>(&frxDBDtsDQBE)})
            r->RegisterDataSet(ds);
    CrearDesignerYExportaciones();
}

void TDtmGnPpladReportes::CrearReporteInicial() {
    Report& r = frxRptInicial;
    PreviewSettings(r);
    r.ScriptText = {QStringLiteral("begin"), QString(), QStringLiteral("end.")};
    r.AddCategory(QStringLiteral(" Globales"));
    r.AddVariable(QStringLiteral("gStCodUsua"));
    r.AddVariable(QStringLiteral("gStDateFormat"));
    r.AddVariable(QStringLiteral("gStNomProg"));
    r.AddCategory(QStringLiteral(" Reporte"));
    r.AddVariable(QStringLiteral("gSmCodEmpr"));

    TTvFrxDataSet& q = r.AddQuery(QStringLiteral("QryGnEmpre"), QStringLiteral("QryGnEmpre"));
    q.ConnectionName = QStringLiteral("DCOMCnction");
    q.CloseDataSource = true;
    // The trailing blanks of the last line are part of the stored statement.
    q.SQL = {QStringLiteral("SELECT COD_EMPR, NOM_EMPR, NIT_EMPR, PAI_EMPR, BMP_REPO"),
             QStringLiteral("FROM GN_EMPRE"), QStringLiteral("WHERE (COD_EMPR = :PSM_COD_EMPR)  ")};
    q.Params = {
        {QStringLiteral("PSM_COD_EMPR"), wire::FieldType::ftSmallint, QStringLiteral("<gSmCodEmpr>")}};
    r.DataSets.append({QString(), QStringLiteral("QryGnEmpre")});
    r.DefaultConnection = FConnection;
    r.OnGetValue = [this](const QString& n, QVariant& v) { frxRptDesignGetValue(n, v); };
    r.OnUserFunction = [this](const QString& n, const QVariantList& a) {
        return frxRptDesignUserFunction(n, a);
    };

    ReportPage& p = LetterPage(r);
    Band& ph = AddBand(p, QStringLiteral("TfrxPageHeader"), QStringLiteral("PageHeader1"), 5, 25);
    Logo(ph);
    Memo(ph, QStringLiteral("QryGnEmpreNOM_EMPR"), 40, 3, 120, 5, QStringLiteral("[QryGnEmpre.\"NOM_EMPR\"]"),
         10, fsBold)
        .Stretch = StretchMode::MaxHeight;
    Memo(ph, QStringLiteral("QryGnEmpreNIT_EMPR"), 110, 8, 50, 4,
         QStringLiteral("NIT: [QryGnEmpre.\"NIT_EMPR\"]"), 8, fsBold)
        .Shift = ShiftMode::WhenOverlapped;
    Memo(ph, QStringLiteral("Memo1"), 40, 12, 70, 4, QStringLiteral("Módulo - Reporte Definición"), 8, fsBold)
        .Shift = ShiftMode::WhenOverlapped;
    Memo(ph, QStringLiteral("Memo2"), 40, 16, 70, 4, QStringLiteral("Reporte Definición"), 8, fsBold).Shift =
        ShiftMode::WhenOverlapped;
    Memo(ph, QStringLiteral("SysMemo1"), 170, 8, 26, 4, QStringLiteral("Página: [PAGE#]"), 6, fsBold, true)
        .VAlignment = VAlign::Center;
    Memo(ph, QStringLiteral("SysMemo2"), 170, 12, 26, 4, QStringLiteral("Fecha: [DATE]"), 6, fsBold, true)
        .VAlignment = VAlign::Center;
    Memo(ph, QStringLiteral("SysMemo3"), 170, 16, 27, 4, QStringLiteral("Hora: [TIME]"), 6, fsBold, true)
        .VAlignment = VAlign::Center;
    AddBand(p, QStringLiteral("TfrxMasterData"), QStringLiteral("MasterData1"), 46, 4);
    Band& pf = AddBand(p, QStringLiteral("TfrxPageFooter"), QStringLiteral("PageFooter1"), 66, 4);
    Memo(pf, QStringLiteral("Memo3"), 0, 0, 40, 4, QStringLiteral("MorviK: [gStNomProg]"), 8).HAlignment =
        HAlign::Right;
    Memo(pf, QStringLiteral("Memo4"), 60, 0, 50, 4, QStringLiteral("Usuario: [gStCodUsua]"), 8);
    Memo(pf, QStringLiteral("Memo5"), 110, 0, 50, 4, QStringLiteral("Morvik by Selvara"), 8);
    Memo(pf, QStringLiteral("Memo6"), 160, 0, 36, 4, QStringLiteral("Tesvar"), 8, fsItalic);
}

void TDtmGnPpladReportes::CrearReporteDesign() {
    Report& r = frxRptDesign;
    r.Clear();
    r.ScriptText = {QStringLiteral("begin"), QString(), QStringLiteral("end.")};
    ReportPage& p = r.AddPage(QStringLiteral("Page1"));
    p.PaperSize = 9;
    p.PaperWidth = 210;
    p.PaperHeight = 297;
    p.LeftMargin = p.RightMargin = p.TopMargin = p.BottomMargin = 10;
    r.DefaultConnection = FConnection;
    r.OnGetValue = [this](const QString& n, QVariant& v) { frxRptDesignGetValue(n, v); };
    r.OnUserFunction = [this](const QString& n, const QVariantList& a) {
        return frxRptDesignUserFunction(n, a);
    };
}

void TDtmGnPpladReportes::CrearReporteGnPplad() {
    Report& r = frxRptGnPplad;
    PreviewSettings(r);
    r.Title = QStringLiteral("Definición Plantillas Dinámicas");
    r.AddCategory(QStringLiteral(" Globales"));
    r.AddVariable(QStringLiteral("gStCodUsua"));
    r.AddVariable(QStringLiteral("gStDateFormat"));
    r.AddDataSet(&frxDBDtsGnEmpre);
    r.AddDataSet(&frxDBDtsGnPplad);
    r.ScriptText = {QStringLiteral("procedure MasterData1OnBeforePrint(Sender: TfrxComponent);"),
                    QStringLiteral("begin"),
                    QStringLiteral("  if <QryGnPplad.\"PLA_PPLA\"> <> Null then"),
                    QStringLiteral("    ChkPlantilla.Checked := True"),
                    QStringLiteral("  else"),
                    QStringLiteral("    ChkPlantilla.Checked := False;"),
                    QStringLiteral("end;"),
                    QString(),
                    QStringLiteral("begin"),
                    QString(),
                    QStringLiteral("end.")};
    r.OnGetValue = [this](const QString& n, QVariant& v) { frxRptGnPpladGetValue(n, v); };

    ReportPage& p = LetterPage(r);
    Band& ph = AddBand(p, QStringLiteral("TfrxPageHeader"), QStringLiteral("PageHeader1"), 5, 25);
    ph.Stretched = true;
    Logo(ph);
    Memo(ph, QStringLiteral("QryGnEmpreNOM_EMPR"), 40, 6, 120, 5, QStringLiteral("[QryGnEmpre.\"NOM_EMPR\"]"),
         10, fsBold)
        .Stretch = StretchMode::ActualHeight;
    Memo(ph, QStringLiteral("Memo1"), 120, 11, 7, 4, QStringLiteral("NIT:"), 8, fsBold).Shift =
        ShiftMode::WhenOverlapped;
    Memo(ph, QStringLiteral("QryGnEmpreNIT_EMPR"), 127, 11, 33, 4,
         QStringLiteral("[QryGnEmpre.\"NIT_EMPR\"]"), 8, fsBold)
        .Shift = ShiftMode::WhenOverlapped;
    Memo(ph, QStringLiteral("Memo2"), 40, 15, 80, 4, QStringLiteral("Gestión General - Plantillas Dinámicas"),
         8, fsBold)
        .Shift = ShiftMode::WhenOverlapped;
    Memo(ph, QStringLiteral("Memo3"), 40, 19, 80, 4, QStringLiteral("Definición Plantillas Dinámicas"), 8,
         fsBold)
        .Shift = ShiftMode::WhenOverlapped;
    Memo(ph, QStringLiteral("SysMemo1"), 170, 7, 25, 4, QStringLiteral("Página: [PAGE#]"), 6, 0, true);
    Memo(ph, QStringLiteral("SysMemo2"), 170, 11, 25, 4, QStringLiteral("Fecha: [DATE]"), 6, 0, true);
    Memo(ph, QStringLiteral("SysMemo3"), 170, 15, 25, 4, QStringLiteral("Hora: [TIME]"), 6, 0, true);

    Band& hd = AddBand(p, QStringLiteral("TfrxHeader"), QStringLiteral("Header1"), 46, 4);
    hd.ReprintOnNewPage = true;
    struct Col {
        const char* name;
        double left, width;
        const char* text;
        int frame;
    };
    const Col cols[] = {{"Memo4", 0, 30, "CÓDIGO", ftLeft | ftTop | ftBottom},
                        {"Memo5", 30, 136, "NOMBRE", ftTop | ftBottom},
                        {"Memo6", 166, 30, "PLANTILLA", ftRight | ftTop | ftBottom}};
    for (const Col& c : cols) {
        MemoView& m =
            Memo(hd, QLatin1String(c.name), c.left, 0, c.width, 4, QString::fromUtf8(c.text), 8, fsBold);
        m.HAlignment = HAlign::Center;
        m.VAlignment = VAlign::Center;
        m.Font.Color = kClWindowText;
        m.Color = kClSilver;
        m.FrameProps.Typ = c.frame;
    }

    Band& md = AddBand(p, QStringLiteral("TfrxMasterData"), QStringLiteral("MasterData1"), 56, 5);
    md.DataSet = QStringLiteral("frxDBDtsGnPplad");
    md.DataSetName = QStringLiteral("QryGnPplad");
    md.Stretched = true;
    md.OnBeforePrint = QStringLiteral("MasterData1OnBeforePrint");
    MemoView& cod = Memo(md, QStringLiteral("QryGnPpladCOD_PPLA"), 0, 0, 39, 4,
                         QStringLiteral("[QryGnPplad.\"COD_PPLA\"]"), 8);
    cod.HAlignment = HAlign::Center;
    cod.VAlignment = VAlign::Center;
    cod.Stretch = StretchMode::MaxHeight;
    cod.Font.Color = kClWindowText;
    MemoView& nom = Memo(md, QStringLiteral("QryGnPpladNOM_PPLA"), 41, 0, 136, 4,
                         QStringLiteral("[QryGnPplad.\"NOM_PPLA\"]"), 8);
    nom.VAlignment = VAlign::Center;
    nom.Stretch = StretchMode::MaxHeight;
    nom.Font.Color = kClWindowText;
    CheckBoxView& chk = md.Add<CheckBoxView>(QStringLiteral("ChkPlantilla"));
    chk.SetMm(177, 0, 30, 4);
    chk.Checked = false;
    chk.Style = CheckStyle::Cross;
    chk.CheckColor = kClBlack;

    Band& pf = AddBand(p, QStringLiteral("TfrxPageFooter"), QStringLiteral("PageFooter1"), 77, 4);
    Memo(pf, QStringLiteral("Memo25"), 5, 0, 35, 4, QStringLiteral("MorviK: MGnPplad"), 8);
    Memo(pf, QStringLiteral("Memo26"), 55, 0, 35, 4, QStringLiteral("Usuario: [gStCodUsua]"), 8);
    Memo(pf, QStringLiteral("Memo27"), 105, 0, 45, 4, QStringLiteral("Formato de Fecha: [gStDateFormat]"), 8);
    Memo(pf, QStringLiteral("Memo28"), 160, 0, 20, 4, QStringLiteral("Tesvar"), 8, fsItalic);
}

void TDtmGnPpladReportes::CrearDesignerYExportaciones() {
    frxDesigner.Objects = {QStringLiteral("DialogControls"),    QStringLiteral("CrossObject"),
                           QStringLiteral("RichObject"),        QStringLiteral("OLEObject"),
                           QStringLiteral("CheckBoxObject"),    QStringLiteral("BarCodeObject"),
                           QStringLiteral("ChartObject"),       QStringLiteral("ChartObject2"),
                           QStringLiteral("TvFrxDBComponents1")};
    frxDesigner.DefaultConnection = QStringLiteral("DCOMCnction");

    PdfExportSettings& pdf = Exportaciones.Pdf;
    pdf.Author = QStringLiteral("Tesvar");
    pdf.Subject = QStringLiteral("Plantillas Dinámicas Morvik by Selvara V14.0");
    pdf.Creator = QStringLiteral("Tesvar");
    pdf.Quality = 95;
    Exportaciones.Xml.Creator = QStringLiteral("FastReport");
    Exportaciones.Csv.Separator = QStringLiteral(",");
    Exportaciones.Mail.SmtpPort = 25;
    Exportaciones.Mail.TimeOut = 60;
    Exportaciones.DotMatrix.PrinterModel = 0;
    Exportaciones.DotMatrix.SendToPrinter = true;
}

// --- handlers ----------------------------------------------------------------------------

int TDtmGnPpladReportes::CodEmpr() {
    return morvik::Application::Tag();
}
QString TDtmGnPpladReportes::NomProg() {
    return gStNombProg;
}
QString TDtmGnPpladReportes::CodUsua() {
    return gStCodiUsua;
}
QString TDtmGnPpladReportes::DateFormat() {
    return gStDateFormat.isEmpty() ? morvik::ShortDateFormat() : gStDateFormat;
}

void TDtmGnPpladReportes::RegistrarFunciones() {
    frxRptInicial.AddFunction(kDeclValorEscrito, kCategoria,
                              QStringLiteral("Convierte un valor numérico a Letras"));
    frxRptDesign.AddFunction(kDeclValorEscrito, kCategoria,
                             QStringLiteral("Convierte un valor numérico a Letras"));
    frxRptInicial.AddFunction(kDeclDeletrearNumero, kCategoria,
                              QStringLiteral("Devuelve un string del número enviado por parámetro"));
    frxRptDesign.AddFunction(kDeclDeletrearNumero, kCategoria,
                             QStringLiteral("Devuelve un string del número enviado por parámetro"));
    // The two descriptions differ in one word on purpose.
    frxRptInicial.AddFunction(kDeclNumeroEscrito, kCategoria, QStringLiteral("Devuelve el número en letras"));
    frxRptDesign.AddFunction(kDeclNumeroEscrito, kCategoria, QStringLiteral("Devuelve un número en letras"));
}

void TDtmGnPpladReportes::frxRptDesignGetValue(const QString& VarName, QVariant& Value) {
    // Substring tests, each independent: a later match wins.
    if (VarName.contains(QLatin1String("gSmCodEmpr"))) Value = CodEmpr();
    if (VarName.contains(QLatin1String("gStNomProg"))) Value = NomProg();
    if (VarName.contains(QLatin1String("gStCodUsua"))) Value = CodUsua();
    if (VarName.contains(QLatin1String("gStDateFormat"))) Value = DateFormat();
}

void TDtmGnPpladReportes::frxRptGnPpladGetValue(const QString& VarName, QVariant& Value) {
    if (VarName == QLatin1String("gStCodUsua")) Value = CodUsua();
    if (VarName == QLatin1String("gStDateFormat")) Value = DateFormat();
}

QVariant TDtmGnPpladReportes::frxRptDesignUserFunction(const QString& MethodName,
                                                       const QVariantList& Params) {
    QVariant Result;
    const QString name = MethodName.toUpper();
    if (name == QStringLiteral("ValorEscrito").toUpper()) {
        const long double valor = VarToExtended(Params.value(0));
        Result = ValorEscrito(valor, CodEmpr(), &QryTemporal);
    } else if (name == QStringLiteral("DeletrearNumero").toUpper()) {
        const QString separador = VarToStr(Params.value(1));
        const QString valor = VarToStr(Params.value(0));
        Result = DeletrearDigitos(valor, separador);
    } else if (name == QStringLiteral("NumeroEscrito").toUpper()) {
        const long double valor = VarToExtended(Params.value(0));
        Result = EscribirNumero(CodEmpr(), &QryTemporal, valor);
    }
    return Result;
}

// --- migration ---------------------------------------------------------------------------

TextoPlantilla TextoPlantilla::Leer(const QByteArray& bytes) {
    TextoPlantilla t;
    QString text;
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        t.Cod = Codificacion::Utf8;
        text = QString::fromUtf8(bytes.mid(3));
    } else if (bytes.startsWith("\xFF\xFE")) {
        t.Cod = Codificacion::Utf16LE;
        text = QStringDecoder(QStringDecoder::Utf16LE).decode(bytes.mid(2));
    } else if (bytes.startsWith("\xFE\xFF")) {
        t.Cod = Codificacion::Utf16BE;
        text = QStringDecoder(QStringDecoder::Utf16BE).decode(bytes.mid(2));
    } else {
        // The workstation's ANSI code page; one character per byte, so the text goes back out
        // exactly as it came (a UTF-8 layout without its mark included).
        t.Cod = Codificacion::Ansi;
        text = report::FromWindows1252(bytes);
    }
    static const QRegularExpression eol(QStringLiteral("\r\n|\r|\n"));
    t.Lineas = text.split(eol);
    // A final line break ends the last line; it does not start another.
    if (!t.Lineas.isEmpty() && t.Lineas.last().isEmpty()) t.Lineas.removeLast();
    return t;
}

QByteArray TextoPlantilla::Bytes() const {
    QString text;
    for (const QString& l : Lineas)
        text += l + QLatin1String("\r\n");
    switch (Cod) {
    case Codificacion::Utf8:
        return "\xEF\xBB\xBF" + text.toUtf8();
    case Codificacion::Utf16LE:
        return "\xFF\xFE" + QStringEncoder(QStringEncoder::Utf16LE).encode(text);
    case Codificacion::Utf16BE:
        return "\xFE\xFF" + QStringEncoder(QStringEncoder::Utf16BE).encode(text);
    case Codificacion::Ansi:
        break;
    }
    // A character the code page cannot hold becomes '?', as the workstation writes it.
    return report::ToWindows1252(text);
}

bool UsaConsultasADO(const QByteArray& layout) {
    return TextoPlantilla::Leer(layout).Texto().contains(QLatin1String("TfrxADOQuery"), Qt::CaseInsensitive);
}

QByteArray MigrarConsultasADO(const QByteArray& layout) {
    TextoPlantilla t = TextoPlantilla::Leer(layout);
    QString text = t.Texto();
    if (!text.contains(QLatin1String("TfrxADOQuery"), Qt::CaseInsensitive)) return layout;
    text.replace(QLatin1String("TfrxADOQuery"), QLatin1String("TTvFrxDataSet"), Qt::CaseSensitive);
    static const QRegularExpression timeout(QStringLiteral("\\bCommandTimeout\\b\\s*?=\\s*?\"\\d+\""),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression lockType(QStringLiteral("\\bLockType\\b\\s*?=\\s*?\"\\w+\""),
                                             QRegularExpression::CaseInsensitiveOption);
    text.remove(timeout);
    text.remove(lockType);
    static const QRegularExpression eol(QStringLiteral("\r\n|\r|\n"));
    t.Lineas = text.split(eol);
    return t.Bytes();
}

} // namespace templates
