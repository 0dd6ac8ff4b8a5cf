#include "platform/report/ElementTypes.h"

#include "platform/report/Band.h"
#include "platform/report/BarCodeView.h"
#include "platform/report/ChartView.h"
#include "platform/report/CheckBoxView.h"
#include "platform/report/CrossView.h"
#include "platform/report/LineShapeView.h"
#include "platform/report/MemoView.h"
#include "platform/report/OleView.h"
#include "platform/report/PictureView.h"
#include "platform/report/RichView.h"
#include "platform/report/SubreportView.h"

#include <QHash>

// Entries name the members they need and leave the later ones (a designer drawing…) out.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace report {

namespace {

using Choices = QList<QPair<QString, QString>>;

PropertyDef P(const char* key, const char* caption, PropKind kind, const char* def = "",
              const char* group = "", Choices choices = {}) {
    return {QString::fromUtf8(key), QString::fromUtf8(caption), kind,
            QString::fromUtf8(def), std::move(choices),         QString::fromUtf8(group)};
}

const Choices kHAlign{{QStringLiteral("haLeft"), QStringLiteral("Izquierda")},
                      {QStringLiteral("haCenter"), QStringLiteral("Centro")},
                      {QStringLiteral("haRight"), QStringLiteral("Derecha")},
                      {QStringLiteral("haBlock"), QStringLiteral("Justificado")}};
const Choices kVAlign{{QStringLiteral("vaTop"), QStringLiteral("Arriba")},
                      {QStringLiteral("vaCenter"), QStringLiteral("Centro")},
                      {QStringLiteral("vaBottom"), QStringLiteral("Abajo")}};
const Choices kStretch{{QStringLiteral("smDontStretch"), QStringLiteral("No se estira")},
                       {QStringLiteral("smActualHeight"), QStringLiteral("Altura del contenido")},
                       {QStringLiteral("smMaxHeight"), QStringLiteral("Altura del mayor de la banda")}};
// "smAlways" is what the reader takes as the default; it is not written back.
const Choices kShift{{QStringLiteral("smAlways"), QStringLiteral("Siempre")},
                     {QStringLiteral("smDontShift"), QStringLiteral("No se desplaza")},
                     {QStringLiteral("smWhenOverlapped"), QStringLiteral("Al solaparse")}};
const Choices kFormatKind{{QStringLiteral(""), QStringLiteral("Texto")},
                          {QStringLiteral("fkNumeric"), QStringLiteral("Número")},
                          {QStringLiteral("fkDateTime"), QStringLiteral("Fecha y hora")},
                          {QStringLiteral("fkBoolean"), QStringLiteral("Lógico")}};
const Choices kCheckStyle{{QStringLiteral("csCross"), QStringLiteral("Aspa")},
                          {QStringLiteral("csCheck"), QStringLiteral("Marca")},
                          {QStringLiteral("csLineCross"), QStringLiteral("Aspa de líneas")},
                          {QStringLiteral("csPlus"), QStringLiteral("Más")},
                          {QStringLiteral("csMinus"), QStringLiteral("Menos")},
                          {QStringLiteral("csDotCross"), QStringLiteral("Aspa punteada")}};
const Choices kShape{{QStringLiteral("skRectangle"), QStringLiteral("Rectángulo")},
                     {QStringLiteral("skRoundRectangle"), QStringLiteral("Rectángulo redondeado")},
                     {QStringLiteral("skEllipse"), QStringLiteral("Elipse")},
                     {QStringLiteral("skTriangle"), QStringLiteral("Triángulo")},
                     {QStringLiteral("skDiamond"), QStringLiteral("Rombo")},
                     {QStringLiteral("skDiagonal1"), QStringLiteral("Diagonal ascendente")},
                     {QStringLiteral("skDiagonal2"), QStringLiteral("Diagonal descendente")}};

QList<PropertyDef> FontProperties() {
    return {P("Font.Name", "Nombre", PropKind::FontName, "Arial", "Fuente"),
            P("Font.Height", "Tamaño", PropKind::FontSize, "-13", "Fuente"),
            P("Font.Style", "Estilo", PropKind::FontStyle, "0", "Fuente"),
            P("Font.Color", "Color", PropKind::Color, "0", "Fuente")};
}
QList<PropertyDef> FrameProperties(bool lines = true) {
    QList<PropertyDef> l;
    if (lines) l.append(P("Frame.Typ", "Líneas", PropKind::FrameTyp, "0", "Marco"));
    l.append(P("Frame.Color", "Color", PropKind::Color, "0", "Marco"));
    l.append(P("Frame.Width", "Grosor", PropKind::Number, "1", "Marco"));
    return l;
}

QList<PropertyDef> MemoProperties() {
    QList<PropertyDef> l{P("Text", "Texto", PropKind::Memo),
                         P("AllowExpressions", "Con expresiones", PropKind::Bool, "True"),
                         P("DataSetName", "Conjunto de datos", PropKind::DataSet, "", "Datos"),
                         P("DataField", "Campo", PropKind::DataField, "", "Datos"),
                         P("DisplayFormat.Kind", "Formato", PropKind::Enum, "", "Datos", kFormatKind),
                         P("DisplayFormat.FormatStr", "Máscara del formato", PropKind::Text, "", "Datos"),
                         P("ParentFont", "Fuente de la banda", PropKind::Bool, "True")};
    l.append(FontProperties());
    l.append({P("HAlign", "Alineación horizontal", PropKind::Enum, "haLeft", "", kHAlign),
              P("VAlign", "Alineación vertical", PropKind::Enum, "vaTop", "", kVAlign),
              P("WordWrap", "Ajustar líneas", PropKind::Bool, "True"),
              P("Color", "Relleno", PropKind::Color, "536870911")});
    l.append(FrameProperties());
    l.append({P("StretchMode", "Estiramiento", PropKind::Enum, "smDontStretch", "", kStretch),
              P("ShiftMode", "Desplazamiento", PropKind::Enum, "smAlways", "", kShift)});
    return l;
}

void InitMemo(View& v, const DesignerDefaults& d) {
    auto& m = static_cast<MemoView&>(v);
    m.ParentFont = d.MemoParentFont;
    m.Font.Name = d.FontName;
    m.Font.SetPoints(d.FontSize);
    m.Font.Style = d.FontStyle;
    m.Font.Color = d.FontColor;
}

// What a band's inspector offers besides the common properties.
enum BandProps { bpData = 1, bpGroup = 2, bpKeep = 4, bpReprint = 8, bpOverlay = 16 };

QList<PropertyDef> BandProperties(int which) {
    QList<PropertyDef> l;
    if (which & bpData)
        l.append({P("DataSetName", "Conjunto de datos", PropKind::DataSet, "", "Datos"),
                  P("RowCount", "Filas sin datos", PropKind::Integer, "0", "Datos"),
                  P("Filter", "Filtro", PropKind::Expression, "", "Datos")});
    if (which & bpGroup) l.append(P("Condition", "Condición del grupo", PropKind::Expression, "", "Datos"));
    l.append({P("Stretched", "Se estira", PropKind::Bool, "False"),
              P("PrintOnFirstPage", "En la primera página", PropKind::Bool, "True")});
    if (which & bpReprint) l.append(P("ReprintOnNewPage", "Repetir en cada página", PropKind::Bool, "False"));
    if (which & bpKeep) l.append(P("KeepTogether", "Mantener junto", PropKind::Bool, "False"));
    l.append({P("StartNewPage", "Empezar página nueva", PropKind::Bool, "False"),
              P("Child", "Banda hija", PropKind::Text, "")});
    if (which & bpOverlay) l.append(P("PrintOnTop", "Sobre los objetos", PropKind::Bool, "False"));
    return l;
}

template <class T> std::function<std::unique_ptr<View>()> Maker() {
    return [] { return std::make_unique<T>(); };
}

ElementType BandType(const char* cls, const char* caption, double heightMm, int props = 0) {
    ElementType t;
    t.ClassName = QString::fromLatin1(cls);
    t.Caption = QString::fromUtf8(caption);
    t.IsBand = true;
    t.DefaultSizeMm = QSizeF(0, heightMm);
    const QString c = t.ClassName;
    t.Create = [c] { return std::make_unique<Band>(c); };
    t.Properties = BandProperties(props);
    return t;
}

QList<ElementType> BuildTypes() {
    QList<ElementType> l;
    {
        ElementType t{QStringLiteral("TfrxMemoView"),
                      QStringLiteral("Texto"),
                      false,
                      QSizeF(40, 5),
                      Maker<MemoView>(),
                      InitMemo,
                      MemoProperties(),
                      {}};
        l.append(t);
        t.ClassName = QStringLiteral("TfrxSysMemoView");
        t.Caption = QStringLiteral("Texto del sistema");
        t.Create = Maker<SysMemoView>();
        l.append(t);
    }
    l.append({QStringLiteral("TfrxPictureView"),
              QStringLiteral("Imagen"),
              false,
              QSizeF(25, 25),
              Maker<PictureView>(),
              nullptr,
              {P("DataSetName", "Conjunto de datos", PropKind::DataSet, "", "Datos"),
               P("DataField", "Campo", PropKind::DataField, "", "Datos"),
               P("Center", "Centrada", PropKind::Bool, "False"),
               P("Stretched", "Ajustada al marco", PropKind::Bool, "True"),
               P("KeepAspectRatio", "Conservar proporción", PropKind::Bool, "True"),
               P("Transparent", "Transparente", PropKind::Bool, "False"),
               P("HightQuality", "Alta calidad", PropKind::Bool, "False"),
               P("Frame.Typ", "Líneas", PropKind::FrameTyp, "0", "Marco"),
               P("Frame.Color", "Color", PropKind::Color, "0", "Marco"),
               P("Frame.Width", "Grosor", PropKind::Number, "1", "Marco")},
              {}});
    {
        QList<PropertyDef> props{
            P("DataSetName", "Conjunto de datos", PropKind::DataSet, "", "Datos"),
            P("DataField", "Campo", PropKind::DataField, "", "Datos"),
            P("Expression", "Expresión", PropKind::Expression, "", "Datos"),
            P("Checked", "Marcada", PropKind::Bool, "True"),
            P("CheckStyle", "Estilo de la marca", PropKind::Enum, "csCheck", "", kCheckStyle),
            P("CheckColor", "Color de la marca", PropKind::Color, "0")};
        props.append(FrameProperties());
        l.append({QStringLiteral("TfrxCheckBoxView"),
                  QStringLiteral("Casilla"),
                  false,
                  QSizeF(5, 5),
                  Maker<CheckBoxView>(),
                  nullptr,
                  props,
                  {}});
    }
    {
        QList<PropertyDef> props{P("Diagonal", "Diagonal", PropKind::Bool, "False")};
        props.append(FrameProperties(false));
        l.append({QStringLiteral("TfrxLineView"),
                  QStringLiteral("Línea"),
                  false,
                  QSizeF(40, 0),
                  Maker<LineView>(),
                  nullptr,
                  props,
                  {}});
    }
    {
        QList<PropertyDef> props{P("Shape", "Figura", PropKind::Enum, "skRectangle", "", kShape),
                                 P("Color", "Relleno", PropKind::Color, "536870911")};
        props.append(FrameProperties(false));
        l.append({QStringLiteral("TfrxShapeView"),
                  QStringLiteral("Figura"),
                  false,
                  QSizeF(25, 15),
                  Maker<ShapeView>(),
                  nullptr,
                  props,
                  {}});
    }
    {
        const Choices linear{{QStringLiteral("bcCode39"), QStringLiteral("Code 39")},
                             {QStringLiteral("bcCode128"), QStringLiteral("Code 128")},
                             {QStringLiteral("bcCodeEAN13"), QStringLiteral("EAN-13")},
                             {QStringLiteral("bcCodeEAN8"), QStringLiteral("EAN-8")},
                             {QStringLiteral("bcCodeUPC_A"), QStringLiteral("UPC-A")},
                             {QStringLiteral("bcCode2_5_interleaved"), QStringLiteral("2 de 5 intercalado")},
                             {QStringLiteral("bcCodeCodabar"), QStringLiteral("Codabar")},
                             {QStringLiteral("bcCode93"), QStringLiteral("Code 93")}};
        const Choices twoD{{QStringLiteral("bcCodeQR"), QStringLiteral("QR")},
                           {QStringLiteral("bcCodeDataMatrix"), QStringLiteral("Data Matrix")},
                           {QStringLiteral("bcCodePdf417"), QStringLiteral("PDF417")}};
        const Choices rotation{{QStringLiteral("0"), QStringLiteral("0°")},
                               {QStringLiteral("90"), QStringLiteral("90°")},
                               {QStringLiteral("180"), QStringLiteral("180°")},
                               {QStringLiteral("270"), QStringLiteral("270°")}};
        auto props = [&](const Choices& types, const char* def) {
            QList<PropertyDef> l{P("BarType", "Tipo", PropKind::Enum, def, "", types),
                                 P("Text", "Valor", PropKind::Text, "12345678"),
                                 P("Expression", "Expresión", PropKind::Expression, "", "Datos"),
                                 P("DataSetName", "Conjunto de datos", PropKind::DataSet, "", "Datos"),
                                 P("DataField", "Campo", PropKind::DataField, "", "Datos"),
                                 P("ShowText", "Texto debajo", PropKind::Bool, "True"),
                                 P("Rotation", "Giro", PropKind::Enum, "0", "", rotation)};
            l.append(FontProperties());
            return l;
        };
        l.append({QStringLiteral("TfrxBarCodeView"),
                  QStringLiteral("Código de barras"),
                  false,
                  QSizeF(50, 15),
                  [] { return std::make_unique<BarCodeView>(); },
                  nullptr,
                  props(linear, "bcCode39"),
                  {}});
        l.append({QStringLiteral("TfrxBarCode2DView"),
                  QStringLiteral("Código 2D"),
                  false,
                  QSizeF(25, 25),
                  [] { return std::make_unique<BarCodeView>(QStringLiteral("TfrxBarCode2DView")); },
                  nullptr,
                  props(twoD, "bcCodeQR"),
                  {}});
    }
    l.append({QStringLiteral("TfrxOLEView"),
              QStringLiteral("Objeto OLE"),
              false,
              QSizeF(40, 25),
              [] { return std::make_unique<OleView>(); },
              nullptr,
              {},
              {}});
    {
        const Choices kinds{{QStringLiteral("ckBar"), QStringLiteral("Barras")},
                            {QStringLiteral("ckLine"), QStringLiteral("Líneas")},
                            {QStringLiteral("ckArea"), QStringLiteral("Áreas")},
                            {QStringLiteral("ckPie"), QStringLiteral("Torta")}};
        QList<PropertyDef> props{
            P("ChartKind", "Tipo", PropKind::Enum, "ckBar", "", kinds),
            P("Title", "Título", PropKind::Text, ""),
            P("DataSetName", "Conjunto de datos", PropKind::DataSet, "", "Datos"),
            P("CategoryField", "Campo de las categorías", PropKind::DataField, "", "Datos"),
            P("ValueFields", "Campos de los valores (separados por ;)", PropKind::Text, "", "Datos"),
            P("ShowLegend", "Leyenda", PropKind::Bool, "True")};
        props.append(FrameProperties());
        l.append({QStringLiteral("TfrxChartView"),
                  QStringLiteral("Gráfico"),
                  false,
                  QSizeF(80, 50),
                  [] { return std::make_unique<ChartView>(); },
                  nullptr,
                  props,
                  {}});
    }
    {
        QList<PropertyDef> props{
            P("DataSetName", "Conjunto de datos", PropKind::DataSet, "", "Datos"),
            P("RowFields", "Campos de las filas (separados por ;)", PropKind::Text, "", "Datos"),
            P("ColumnFields", "Campos de las columnas (separados por ;)", PropKind::Text, "", "Datos"),
            P("CellFields", "Campos de las celdas (separados por ;)", PropKind::Text, "", "Datos"),
            P("CellFunctions", "Funciones (Sum, Count, Min, Max, Avg; separadas por ;)", PropKind::Text, "",
              "Datos"),
            P("ShowTotals", "Totales", PropKind::Bool, "True"),
            P("CellWidth", "Ancho de las celdas", PropKind::Length, "75"),
            P("HeaderWidth", "Ancho de los títulos de fila", PropKind::Length, "110"),
            P("RowHeight", "Alto de las filas", PropKind::Length, "18")};
        props.append(FontProperties());
        l.append({QStringLiteral("TfrxDBCrossView"),
                  QStringLiteral("Tabla cruzada"),
                  false,
                  QSizeF(100, 30),
                  [] { return std::make_unique<CrossView>(); },
                  nullptr,
                  props,
                  {}});
    }
    {
        QList<PropertyDef> props{P("DataSetName", "Conjunto de datos", PropKind::DataSet, "", "Datos"),
                                 P("DataField", "Campo", PropKind::DataField, "", "Datos")};
        props.append(FrameProperties());
        l.append({QStringLiteral("TfrxRichView"),
                  QStringLiteral("Texto enriquecido"),
                  false,
                  QSizeF(80, 30),
                  [] { return std::make_unique<RichView>(); },
                  nullptr,
                  props,
                  {}});
    }
    l.append({QStringLiteral("TfrxSubreport"),
              QStringLiteral("Subreporte"),
              false,
              QSizeF(60, 20),
              Maker<SubreportView>(),
              nullptr,
              {P("Page", "Página que imprime", PropKind::Text, "")},
              {}});
    l.append(BandType("TfrxReportTitle", "Título del reporte", 20));
    l.append(BandType("TfrxPageHeader", "Encabezado de página", 20));
    l.append(BandType("TfrxColumnHeader", "Encabezado de columna", 6));
    l.append(BandType("TfrxHeader", "Encabezado", 6, bpReprint));
    l.append(BandType("TfrxGroupHeader", "Encabezado de grupo", 6, bpGroup | bpKeep | bpReprint));
    l.append(BandType("TfrxMasterData", "Datos maestros", 6, bpData | bpKeep));
    l.append(BandType("TfrxDetailData", "Datos de detalle", 6, bpData | bpKeep));
    l.append(BandType("TfrxSubdetailData", "Datos de subdetalle", 6, bpData | bpKeep));
    l.append(BandType("TfrxGroupFooter", "Pie de grupo", 6));
    l.append(BandType("TfrxFooter", "Pie", 6));
    l.append(BandType("TfrxChild", "Banda hija", 6));
    l.append(BandType("TfrxColumnFooter", "Pie de columna", 6));
    l.append(BandType("TfrxPageFooter", "Pie de página", 6));
    l.append(BandType("TfrxReportSummary", "Resumen del reporte", 20));
    l.append(BandType("TfrxOverlay", "Superposición", 20, bpOverlay));
    return l;
}

} // namespace

namespace {
QList<ElementType>& Types() {
    static QList<ElementType> types = BuildTypes();
    return types;
}
} // namespace

const QList<ElementType>& ElementTypes() {
    return Types();
}

void SetEditor(const QString& className, std::function<void(ElementEditHost&, const QString&)> edit) {
    for (ElementType& t : Types())
        if (t.ClassName == className) t.Edit = edit;
}

const ElementType* FindElementType(const QString& className) {
    for (const ElementType& t : ElementTypes())
        if (t.ClassName == className) return &t;
    return nullptr;
}

const QList<PropertyDef>& CommonProperties() {
    static const QList<PropertyDef> props{
        P("Name", "Nombre", PropKind::Text),
        P("Left", "Izquierda", PropKind::Length, "0", "Posición"),
        P("Top", "Arriba", PropKind::Length, "0", "Posición"),
        P("Width", "Ancho", PropKind::Length, "0", "Posición"),
        P("Height", "Alto", PropKind::Length, "0", "Posición"),
        P("Visible", "Visible", PropKind::Bool, "True"),
        P("OnBeforePrint", "Antes de imprimir", PropKind::Event, "", "Eventos"),
        P("OnAfterPrint", "Después de imprimir", PropKind::Event, "", "Eventos")};
    return props;
}

QString PaletteFamily(const QString& className) {
    static const QHash<QString, QString> families{
        {QStringLiteral("TfrxRichView"), QStringLiteral("RichObject")},
        {QStringLiteral("TfrxDBCrossView"), QStringLiteral("CrossObject")},
        {QStringLiteral("TfrxCrossView"), QStringLiteral("CrossObject")},
        {QStringLiteral("TfrxOLEView"), QStringLiteral("OLEObject")},
        {QStringLiteral("TfrxCheckBoxView"), QStringLiteral("CheckBoxObject")},
        {QStringLiteral("TfrxBarCodeView"), QStringLiteral("BarCodeObject")},
        {QStringLiteral("TfrxBarCode2DView"), QStringLiteral("BarCodeObject")},
        {QStringLiteral("TfrxChartView"), QStringLiteral("ChartObject")},
        {QStringLiteral("TfrxLabelControl"), QStringLiteral("DialogControls")},
        {QStringLiteral("TfrxEditControl"), QStringLiteral("DialogControls")},
        {QStringLiteral("TfrxMemoControl"), QStringLiteral("DialogControls")},
        {QStringLiteral("TfrxButtonControl"), QStringLiteral("DialogControls")},
        {QStringLiteral("TfrxCheckBoxControl"), QStringLiteral("DialogControls")},
        {QStringLiteral("TfrxRadioButtonControl"), QStringLiteral("DialogControls")},
        {QStringLiteral("TfrxListBoxControl"), QStringLiteral("DialogControls")},
        {QStringLiteral("TfrxComboBoxControl"), QStringLiteral("DialogControls")},
        {QStringLiteral("TfrxDateEditControl"), QStringLiteral("DialogControls")},
        {QStringLiteral("TTvFrxDataSet"), QStringLiteral("TvFrxDBComponents1")}};
    return families.value(className);
}

bool OfferedInPalette(const QString& className, const QStringList& objects) {
    if (objects.isEmpty()) return true;
    const QString family = PaletteFamily(className);
    if (family.isEmpty()) return true;
    // The two chart components offer the same object.
    if (family == QLatin1String("ChartObject") && objects.contains(QStringLiteral("ChartObject2")))
        return true;
    return objects.contains(family);
}

QList<PropertyDef> PropertiesOf(const QString& className) {
    QList<PropertyDef> l = CommonProperties();
    if (const ElementType* t = FindElementType(className)) l.append(t->Properties);
    return l;
}

} // namespace report
