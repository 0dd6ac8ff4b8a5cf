#include "platform/ui/TFrmCriterios.h"

#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QShowEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

namespace ui {

using wire::FieldType;

namespace {

bool EsTexto(FieldType t) {
    return t == FieldType::ftString || t == FieldType::ftFixedChar || t == FieldType::ftMemo;
}

bool EsEntero(FieldType t) {
    return t == FieldType::ftSmallint || t == FieldType::ftInteger || t == FieldType::ftLargeint;
}

const OperadorQbe kOperadores[] = {OperadorQbe::Igual,      OperadorQbe::Diferente, OperadorQbe::Mayor,
                                   OperadorQbe::MayorIgual, OperadorQbe::Menor,     OperadorQbe::MenorIgual,
                                   OperadorQbe::Entre,      OperadorQbe::EnLista,   OperadorQbe::Comienza,
                                   OperadorQbe::Contiene,   OperadorQbe::Termina,   OperadorQbe::EsNulo,
                                   OperadorQbe::NoEsNulo};

bool EsPrueba(OperadorQbe op) {
    return op == OperadorQbe::EsNulo || op == OperadorQbe::NoEsNulo;
}

bool EsLike(OperadorQbe op) {
    return op == OperadorQbe::Comienza || op == OperadorQbe::Contiene || op == OperadorQbe::Termina;
}

bool Aplica(OperadorQbe op, FieldType tipo) {
    if (EsLike(op)) return EsTexto(tipo);
    if (op == OperadorQbe::Entre || op == OperadorQbe::EnLista) return tipo != FieldType::ftBoolean;
    return true;
}

bool TieneComodines(const QString& v) {
    return v.contains(QLatin1Char('*')) || v.contains(QLatin1Char('?'));
}

// The user's "*" and "?" become LIKE's "%" and "_"; every other character matches itself.
QString PatronLike(const QString& v) {
    QString out;
    for (QChar c : v) {
        if (c == QLatin1Char('*')) {
            out += QLatin1Char('%');
        } else if (c == QLatin1Char('?')) {
            out += QLatin1Char('_');
        } else {
            if (c == QLatin1Char('!') || c == QLatin1Char('%') || c == QLatin1Char('_'))
                out += QLatin1Char('!');
            out += c;
        }
    }
    return out;
}

// "dd/MM/yyyy" also reads "5/3/2021".
QString Flexible(QString formato) {
    formato.replace(QLatin1String("dd"), QLatin1String("d"));
    formato.replace(QLatin1String("MM"), QLatin1String("M"));
    return formato;
}

struct Valor {
    QVariant v;
    bool dia = false; // a date typed without time: the whole day
};

bool Convertir(const QString& texto, FieldType tipo, const QString& formatoFecha, Valor& out) {
    const QString t = texto.trimmed();
    bool ok = false;
    out.dia = false;
    switch (tipo) {
    case FieldType::ftSmallint:
    case FieldType::ftInteger:
    case FieldType::ftLargeint: {
        out.v = t.toLongLong(&ok);
        return ok;
    }
    case FieldType::ftFloat: {
        QString n = t;
        n.replace(QLatin1Char(','), QLatin1Char('.'));
        const double v = n.toDouble(&ok);
        out.v = v;
        return ok && std::isfinite(v);
    }
    case FieldType::ftDateTime: {
        const bool conHora = formatoFecha.contains(QLatin1Char('h'), Qt::CaseInsensitive);
        for (const QString& f : {formatoFecha, Flexible(formatoFecha)}) {
            if (!conHora) {
                const QDate d = QDate::fromString(t, f);
                if (d.isValid()) {
                    out.v = d.startOfDay();
                    out.dia = true;
                    return true;
                }
            }
            for (const QString& g : {f, f + QStringLiteral(" HH:mm:ss"), f + QStringLiteral(" H:mm:ss"),
                                     f + QStringLiteral(" HH:mm"), f + QStringLiteral(" H:mm")}) {
                const QDateTime dt = QDateTime::fromString(t, g);
                if (dt.isValid()) {
                    out.v = dt;
                    return true;
                }
            }
        }
        return false;
    }
    case FieldType::ftBoolean: {
        const QString u = t.toUpper();
        if (u == QLatin1String("S") || u == QLatin1String("SI") || u == QStringLiteral("SÍ") ||
            u == QLatin1String("TRUE") || u == QLatin1String("1")) {
            out.v = true;
            return true;
        }
        if (u == QLatin1String("N") || u == QLatin1String("NO") || u == QLatin1String("FALSE") ||
            u == QLatin1String("0")) {
            out.v = false;
            return true;
        }
        return false;
    }
    default:
        out.v = texto;
        return true;
    }
}

// One line of criteria into SQL; the values go to `r`.
class Compositor {
public:
    Compositor(CondicionQbe& r, bool mayusculas, const QString& formato, int primero)
        : m_r(r), m_mayusculas(mayusculas), m_formato(formato), m_n(primero) {}

    bool Linea(const TFrmCriterios::Campo& campo, const QString& expresion, const CriterioQbe& c,
               QString& out) {
        QString lhs = expresion;
        if (EsPrueba(c.op)) {
            out = lhs +
                  (c.op == OperadorQbe::EsNulo ? QStringLiteral(" IS NULL") : QStringLiteral(" IS NOT NULL"));
            return true;
        }
        if (!Aplica(c.op, campo.tipo)) {
            if (EsLike(c.op))
                return Error(QStringLiteral("El operador \"%1\" solo se aplica a campos de texto (%2)")
                                 .arg(TextoOperador(c.op), campo.titulo));
            return Error(QStringLiteral("El operador \"%1\" no se aplica al campo %2")
                             .arg(TextoOperador(c.op), campo.titulo));
        }
        const bool texto = EsTexto(campo.tipo);
        if (texto && m_mayusculas) lhs = QStringLiteral("UPPER(%1)").arg(lhs);

        if (c.op == OperadorQbe::Entre) {
            if (c.valor.trimmed().isEmpty() || c.valor2.trimmed().isEmpty())
                return Error(
                    QStringLiteral(
                        "Escriba los dos extremos del rango (\"entre\" ... \"y\" ...) para el campo %1")
                        .arg(campo.titulo));
            Valor a, b;
            if (!Convertir1(campo, c.valor, a) || !Convertir1(campo, c.valor2, b)) return false;
            if (!texto && Mayor(a.v, b.v)) std::swap(a, b);
            if (b.dia) b.v = b.v.toDateTime().addDays(1);
            const QString desde = Marca(a.v, campo, texto), hasta = Marca(b.v, campo, texto);
            if (b.dia)
                out = QStringLiteral("(%1 >= %2 AND %1 < %3)").arg(lhs, desde, hasta);
            else
                out = QStringLiteral("%1 BETWEEN %2 AND %3").arg(lhs, desde, hasta);
            return true;
        }
        if (c.op == OperadorQbe::EnLista) {
            QString lista = c.valor;
            if (EsEntero(campo.tipo)) lista.replace(QLatin1Char(','), QLatin1Char(';'));
            QStringList items;
            for (const QString& s : lista.split(QLatin1Char(';')))
                if (!s.trimmed().isEmpty()) items << s.trimmed();
            if (items.isEmpty())
                return Error(
                    QStringLiteral("Escriba los valores de la lista separados por \";\" para el campo %1")
                        .arg(campo.titulo));
            if (items.size() > TFrmCriterios::kMaxValores)
                return Error(QStringLiteral("La lista del campo %1 tiene %2 valores; escriba como máximo %3")
                                 .arg(campo.titulo)
                                 .arg(items.size())
                                 .arg(TFrmCriterios::kMaxValores));
            bool simple = campo.tipo != FieldType::ftDateTime;
            if (texto)
                for (const QString& s : items)
                    simple = simple && !TieneComodines(s);
            if (!simple) {
                // Patterns and whole days do not fit IN: one test per value.
                QStringList partes;
                for (const QString& s : items) {
                    QString p;
                    if (!Linea(campo, expresion, {c.campo, OperadorQbe::Igual, s, {}, ConectorQbe::O}, p))
                        return false;
                    partes << p;
                }
                out = QStringLiteral("(%1)").arg(partes.join(QStringLiteral(" OR ")));
                return true;
            }
            QStringList marcas;
            for (const QString& s : items) {
                Valor v;
                if (!Convertir1(campo, s, v)) return false;
                marcas << Marca(v.v, campo, texto);
            }
            out = QStringLiteral("%1 IN (%2)").arg(lhs, marcas.join(QStringLiteral(", ")));
            return true;
        }

        Valor v;
        if (!Convertir1(campo, c.valor, v)) return false;
        if (texto) {
            const QString s = m_mayusculas ? v.v.toString().toUpper() : v.v.toString();
            QString patron;
            switch (c.op) {
            case OperadorQbe::Comienza:
                patron = PatronLike(s) + QLatin1Char('%');
                break;
            case OperadorQbe::Contiene:
                patron = QLatin1Char('%') + PatronLike(s) + QLatin1Char('%');
                break;
            case OperadorQbe::Termina:
                patron = QLatin1Char('%') + PatronLike(s);
                break;
            case OperadorQbe::Igual:
            case OperadorQbe::Diferente:
                if (TieneComodines(s)) patron = PatronLike(s);
                break;
            default:
                break;
            }
            if (!patron.isNull()) {
                const char* like = c.op == OperadorQbe::Diferente ? " NOT LIKE " : " LIKE ";
                out = lhs + QLatin1String(like) + Marca(patron, campo, true) + QStringLiteral(" ESCAPE '!'");
                return true;
            }
            v.v = s;
        }
        if (v.dia) {
            const QDateTime d0 = v.v.toDateTime(), d1 = d0.addDays(1);
            switch (c.op) {
            case OperadorQbe::Igual: {
                const QString a = Marca(d0, campo, false), b = Marca(d1, campo, false);
                out = QStringLiteral("(%1 >= %2 AND %1 < %3)").arg(lhs, a, b);
                break;
            }
            case OperadorQbe::Diferente: {
                const QString a = Marca(d0, campo, false), b = Marca(d1, campo, false);
                out = QStringLiteral("(%1 < %2 OR %1 >= %3)").arg(lhs, a, b);
                break;
            }
            case OperadorQbe::Mayor:
                out = lhs + QStringLiteral(" >= ") + Marca(d1, campo, false);
                break;
            case OperadorQbe::MayorIgual:
                out = lhs + QStringLiteral(" >= ") + Marca(d0, campo, false);
                break;
            case OperadorQbe::Menor:
                out = lhs + QStringLiteral(" < ") + Marca(d0, campo, false);
                break;
            default:
                out = lhs + QStringLiteral(" < ") + Marca(d1, campo, false);
                break;
            }
            return true;
        }
        const char* sql = " = ";
        switch (c.op) {
        case OperadorQbe::Diferente:
            sql = " <> ";
            break;
        case OperadorQbe::Mayor:
            sql = " > ";
            break;
        case OperadorQbe::MayorIgual:
            sql = " >= ";
            break;
        case OperadorQbe::Menor:
            sql = " < ";
            break;
        case OperadorQbe::MenorIgual:
            sql = " <= ";
            break;
        default:
            break;
        }
        out = lhs + QLatin1String(sql) + Marca(v.v, campo, texto);
        return true;
    }

    bool Error(const QString& texto) {
        m_r.error = texto;
        return false;
    }

private:
    bool Convertir1(const TFrmCriterios::Campo& campo, const QString& texto, Valor& v) {
        if (Convertir(texto, campo.tipo, m_formato, v)) {
            if (EsTexto(campo.tipo) && m_mayusculas) v.v = v.v.toString().toUpper();
            return true;
        }
        QString e = QStringLiteral("El valor \"%1\" no es válido para el campo %2")
                        .arg(texto.trimmed(), campo.titulo);
        if (campo.tipo == FieldType::ftDateTime) e += QStringLiteral(" (formato %1)").arg(m_formato);
        return Error(e);
    }
    static bool Mayor(const QVariant& a, const QVariant& b) {
        if (a.metaType().id() == QMetaType::QDateTime) return a.toDateTime() > b.toDateTime();
        return a.toDouble() > b.toDouble();
    }
    QString Marca(const QVariant& v, const TFrmCriterios::Campo& campo, bool texto) {
        m_r.valores << v;
        m_r.tipos << (texto ? FieldType::ftString : campo.tipo);
        return QStringLiteral(":QBE_%1").arg(m_n++);
    }
    CondicionQbe& m_r;
    bool m_mayusculas;
    QString m_formato;
    int m_n;
};

} // namespace

QString TextoOperador(OperadorQbe op) {
    switch (op) {
    case OperadorQbe::Igual:
        return QStringLiteral("=");
    case OperadorQbe::Diferente:
        return QStringLiteral("<>");
    case OperadorQbe::Mayor:
        return QStringLiteral(">");
    case OperadorQbe::MayorIgual:
        return QStringLiteral(">=");
    case OperadorQbe::Menor:
        return QStringLiteral("<");
    case OperadorQbe::MenorIgual:
        return QStringLiteral("<=");
    case OperadorQbe::Entre:
        return QStringLiteral("entre");
    case OperadorQbe::EnLista:
        return QStringLiteral("en la lista");
    case OperadorQbe::Comienza:
        return QStringLiteral("comienza con");
    case OperadorQbe::Contiene:
        return QStringLiteral("contiene");
    case OperadorQbe::Termina:
        return QStringLiteral("termina en");
    case OperadorQbe::EsNulo:
        return QStringLiteral("está vacío");
    case OperadorQbe::NoEsNulo:
        return QStringLiteral("no está vacío");
    }
    return QString();
}

TFrmCriterios::TFrmCriterios(const QList<Campo>& campos, const QString& formatoFecha, QWidget* parent)
    : QDialog(parent), m_campos(campos), m_formato(formatoFecha) {
    setObjectName(QStringLiteral("MSDBQbe"));
    setWindowTitle(QStringLiteral("Buscar por criterios"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    QFont f(QString::fromLatin1("MS Sans Serif")); // Qt's font cache outlives the module: no literal
    f.setPixelSize(11);
    setFont(f);

    const QFontMetrics fm(f);
    m_anchoTitulo = fm.horizontalAdvance(QStringLiteral("Campo")) + 12;
    for (const Campo& c : m_campos)
        m_anchoTitulo = qMax(m_anchoTitulo, fm.horizontalAdvance(c.titulo) + 12);
    m_anchoTitulo = qMin(m_anchoTitulo, 220);

    auto* raiz = new QVBoxLayout(this);
    auto* cabecera = new QHBoxLayout;
    const struct {
        const char* texto;
        int ancho;
    } cabeceras[] = {{"Campo", m_anchoTitulo}, {"Operador", 110}, {"Valor", 0}};
    for (const auto& c : cabeceras) {
        auto* l = new QLabel(QString::fromUtf8(c.texto), this);
        QFont bold = l->font();
        bold.setBold(true);
        l->setFont(bold);
        if (c.ancho) l->setFixedWidth(c.ancho);
        cabecera->addWidget(l, c.ancho ? 0 : 1);
    }
    cabecera->addSpacing(26);
    cabecera->setContentsMargins(10, 0, 10, 0);
    raiz->addLayout(cabecera);

    auto* area = new QScrollArea(this);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::StyledPanel);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* contenido = new QWidget(area);
    auto* lista = new QVBoxLayout(contenido);
    lista->setSpacing(2);
    for (int i = 0; i < m_campos.size(); ++i) {
        auto* caja = new QVBoxLayout;
        caja->setSpacing(2);
        lista->addLayout(caja);
        m_cajas << caja;
        m_lineas.append(QList<Linea>());
        NuevaLinea(i, true);
    }
    lista->addStretch(1);
    area->setWidget(contenido);
    raiz->addWidget(area, 1);

    auto* nota =
        new QLabel(QStringLiteral("Las fechas se escriben como %1; una fecha sin hora abarca todo el día. "
                                  "En el texto, * reemplaza cualquier texto y ? un carácter. "
                                  "\"en la lista\": valores separados por \";\". "
                                  "Con + se agrega otra condición al mismo campo. "
                                  "Los campos sin valor no se consideran.")
                       .arg(formatoFecha),
                   this);
    nota->setWordWrap(true);
    raiz->addWidget(nota);

    auto* botones = new QHBoxLayout;
    BtnLimpiar = new QPushButton(QStringLiteral("&Limpiar"), this);
    BtnAceptar = new QPushButton(QStringLiteral("&Aceptar"), this);
    BtnCancelar = new QPushButton(QStringLiteral("&Cancelar"), this);
    BtnAceptar->setDefault(true);
    for (QPushButton* b : {BtnLimpiar, BtnAceptar, BtnCancelar})
        b->setMinimumSize(92, 27);
    BtnLimpiar->setAutoDefault(false);
    BtnCancelar->setAutoDefault(false);
    botones->addWidget(BtnLimpiar);
    botones->addStretch(1);
    botones->addWidget(BtnAceptar);
    botones->addWidget(BtnCancelar);
    raiz->addLayout(botones);
    connect(BtnAceptar, &QPushButton::clicked, this, &QDialog::accept);
    connect(BtnCancelar, &QPushButton::clicked, this, &QDialog::reject);
    connect(BtnLimpiar, &QPushButton::clicked, this, &TFrmCriterios::Limpiar);

    resize(qMax(560, m_anchoTitulo + 420), qBound(240, 170 + int(m_campos.size()) * 28, 520));

    for (const QKeySequence& k :
         {QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)}) {
        auto* otra = new QShortcut(k, this);
        connect(otra, &QShortcut::activated, this, [this] {
            QWidget* foco = focusWidget();
            for (int i = 0; i < m_lineas.size(); ++i)
                for (const Linea& l : m_lineas[i])
                    if (foco && (l.fila == foco || l.fila->isAncestorOf(foco))) {
                        if (Lineas(i) < kMaxLineas) NuevaLinea(i, false).conector->setFocus();
                        return;
                    }
        });
    }
}

TFrmCriterios::Linea& TFrmCriterios::NuevaLinea(int i, bool primera) {
    const Campo& c = m_campos[i];
    Linea l;
    l.fila = new QWidget(this);
    auto* h = new QHBoxLayout(l.fila);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(6);
    if (primera) {
        auto* etiqueta = new QLabel(c.titulo, l.fila);
        etiqueta->setToolTip(c.nombre);
        etiqueta->setFixedWidth(m_anchoTitulo);
        h->addWidget(etiqueta);
    } else {
        l.conector = new QComboBox(l.fila);
        l.conector->setObjectName(QStringLiteral("Conector_") + c.nombre);
        l.conector->addItem(QStringLiteral("y"), int(ConectorQbe::Y));
        l.conector->addItem(QStringLiteral("o"), int(ConectorQbe::O));
        l.conector->setAccessibleName(QStringLiteral("Conector de %1").arg(c.titulo));
        l.conector->setFixedWidth(m_anchoTitulo);
        h->addWidget(l.conector);
    }
    l.op = new QComboBox(l.fila);
    l.op->setObjectName(QStringLiteral("Op_") + c.nombre);
    l.op->setAccessibleName(QStringLiteral("Operador de %1").arg(c.titulo));
    l.op->setFixedWidth(110);
    for (OperadorQbe o : kOperadores)
        if (Aplica(o, c.tipo)) l.op->addItem(TextoOperador(o), int(o));
    h->addWidget(l.op);
    l.valor = new QLineEdit(l.fila);
    l.valor->setObjectName(QStringLiteral("Valor_") + c.nombre);
    l.valor->setAccessibleName(c.titulo);
    if (c.tipo == FieldType::ftDateTime) l.valor->setPlaceholderText(m_formato);
    h->addWidget(l.valor, 1);
    l.y = new QLabel(QStringLiteral("y"), l.fila);
    h->addWidget(l.y);
    l.valor2 = new QLineEdit(l.fila);
    l.valor2->setObjectName(QStringLiteral("Hasta_") + c.nombre);
    l.valor2->setAccessibleName(QStringLiteral("%1 hasta").arg(c.titulo));
    if (c.tipo == FieldType::ftDateTime) l.valor2->setPlaceholderText(m_formato);
    h->addWidget(l.valor2, 1);
    l.boton = new QToolButton(l.fila);
    l.boton->setAutoRaise(true);
    l.boton->setFixedSize(22, 22);
    // Off the Tab chain: Tab goes from value to value; Ctrl++ adds a line from the keyboard.
    l.boton->setFocusPolicy(Qt::NoFocus);
    if (primera) {
        l.boton->setText(QStringLiteral("+"));
        l.boton->setToolTip(QStringLiteral("Otra condición para %1 (Ctrl++)").arg(c.titulo));
        connect(l.boton, &QToolButton::clicked, this, [this, i] {
            if (Lineas(i) >= kMaxLineas) return;
            Linea& n = NuevaLinea(i, false);
            n.conector->setFocus();
        });
    } else {
        l.boton->setText(QStringLiteral("−"));
        l.boton->setToolTip(QStringLiteral("Quitar esta condición"));
        QWidget* fila = l.fila;
        connect(l.boton, &QToolButton::clicked, this, [this, i, fila] { QuitarLinea(i, fila); });
    }
    l.boton->setAccessibleName(l.boton->toolTip());
    h->addWidget(l.boton);

    QComboBox* op = l.op;
    const Linea copia = l;
    connect(op, &QComboBox::currentIndexChanged, this, [this, copia] { Ajustar(copia); });
    Ajustar(l);
    if (!primera && !m_lineas[i].isEmpty()) {
        // Tab goes through the new line right after the line above it.
        QWidget::setTabOrder(m_lineas[i].last().valor2, l.conector);
        QWidget::setTabOrder(l.conector, l.op);
        QWidget::setTabOrder(l.op, l.valor);
        QWidget::setTabOrder(l.valor, l.valor2);
    }
    m_cajas[i]->addWidget(l.fila);
    m_lineas[i].append(l);
    return m_lineas[i].last();
}

void TFrmCriterios::QuitarLinea(int i, QWidget* fila) {
    auto& lineas = m_lineas[i];
    for (int k = 1; k < lineas.size(); ++k) {
        if (lineas[k].fila != fila) continue;
        lineas.removeAt(k);
        fila->deleteLater();
        lineas[k - 1].valor->setFocus();
        return;
    }
}

void TFrmCriterios::Ajustar(const Linea& l) const {
    const auto op = OperadorQbe(l.op->currentData().toInt());
    const bool rango = op == OperadorQbe::Entre;
    l.y->setVisible(rango);
    l.valor2->setVisible(rango);
    l.valor->setEnabled(!EsPrueba(op));
    if (op == OperadorQbe::EnLista)
        l.valor->setToolTip(QStringLiteral("Valores separados por \";\""));
    else
        l.valor->setToolTip(QString());
}

bool TFrmCriterios::Poner(Linea& l, OperadorQbe op, const QString& valor, const QString& valor2) {
    const int k = l.op->findData(int(op));
    if (k < 0) return false;
    l.op->setCurrentIndex(k);
    l.valor->setText(valor);
    l.valor2->setText(valor2);
    return true;
}

void TFrmCriterios::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Typing starts in the first value box.
    if (!m_lineas.isEmpty()) {
        QLineEdit* primero = m_lineas[0][0].valor;
        QTimer::singleShot(0, primero, [primero] { primero->setFocus(Qt::OtherFocusReason); });
    }
}

QLineEdit* TFrmCriterios::Valor(int i) const {
    return i >= 0 && i < m_lineas.size() ? m_lineas[i][0].valor : nullptr;
}

QComboBox* TFrmCriterios::Operador(int i) const {
    return i >= 0 && i < m_lineas.size() ? m_lineas[i][0].op : nullptr;
}

bool TFrmCriterios::SetCriterio(const QString& campo, OperadorQbe op, const QString& valor,
                                const QString& valor2) {
    for (int i = 0; i < m_campos.size(); ++i)
        if (m_campos[i].nombre.compare(campo, Qt::CaseInsensitive) == 0)
            return Poner(m_lineas[i][0], op, valor, valor2);
    return false;
}

bool TFrmCriterios::AgregarLinea(const QString& campo, ConectorQbe conector, OperadorQbe op,
                                 const QString& valor, const QString& valor2) {
    for (int i = 0; i < m_campos.size(); ++i) {
        if (m_campos[i].nombre.compare(campo, Qt::CaseInsensitive) != 0) continue;
        if (!Aplica(op, m_campos[i].tipo) || Lineas(i) >= kMaxLineas) return false;
        Linea& l = NuevaLinea(i, false);
        l.conector->setCurrentIndex(conector == ConectorQbe::O ? 1 : 0);
        return Poner(l, op, valor, valor2);
    }
    return false;
}

QList<CriterioQbe> TFrmCriterios::Criterios() const {
    QList<CriterioQbe> out;
    for (int i = 0; i < m_campos.size(); ++i) {
        for (const Linea& l : m_lineas[i]) {
            const auto op = OperadorQbe(l.op->currentData().toInt());
            const bool prueba = EsPrueba(op);
            const QString v = l.valor->text();
            const QString v2 = op == OperadorQbe::Entre ? l.valor2->text() : QString();
            if (!prueba && v.trimmed().isEmpty() && v2.trimmed().isEmpty()) continue;
            const auto conector =
                l.conector ? ConectorQbe(l.conector->currentData().toInt()) : ConectorQbe::Y;
            out.append({m_campos[i].nombre, op, prueba ? QString() : v, prueba ? QString() : v2, conector});
        }
    }
    return out;
}

void TFrmCriterios::SetCriterios(const QList<CriterioQbe>& criterios) {
    Limpiar();
    QList<bool> usado(m_campos.size(), false);
    for (const CriterioQbe& c : criterios) {
        for (int i = 0; i < m_campos.size(); ++i) {
            if (m_campos[i].nombre.compare(c.campo, Qt::CaseInsensitive) != 0) continue;
            if (!usado[i])
                Poner(m_lineas[i][0], c.op, c.valor, c.valor2);
            else
                AgregarLinea(c.campo, c.conector, c.op, c.valor, c.valor2);
            usado[i] = true;
            break;
        }
    }
}

void TFrmCriterios::Limpiar() {
    for (int i = 0; i < m_campos.size(); ++i) {
        while (m_lineas[i].size() > 1) {
            m_lineas[i].last().fila->deleteLater();
            m_lineas[i].removeLast();
        }
        Linea& l = m_lineas[i][0];
        l.op->setCurrentIndex(0);
        l.valor->clear();
        l.valor2->clear();
    }
}

CondicionQbe TFrmCriterios::Construir(const QList<Campo>& campos, const QStringList& expresiones,
                                      const QList<CriterioQbe>& criterios, bool mayusculas,
                                      const QString& formatoFecha, int primerNumero) {
    CondicionQbe r;
    Compositor comp(r, mayusculas, formatoFecha, primerNumero);
    // A field's lines make one group, in the order they came; groups are joined by AND.
    QList<int> orden;
    QList<QList<CriterioQbe>> grupos;
    for (const CriterioQbe& c : criterios) {
        int i = -1;
        for (int k = 0; k < campos.size(); ++k)
            if (campos[k].nombre.compare(c.campo, Qt::CaseInsensitive) == 0) i = k;
        if (i < 0 || i >= expresiones.size()) {
            r.error = QStringLiteral("El campo %1 no se puede consultar").arg(c.campo);
            return r;
        }
        const int g = int(orden.indexOf(i));
        if (g < 0) {
            orden << i;
            grupos.append({c});
        } else {
            grupos[g].append(c);
        }
    }
    QStringList partes;
    for (int g = 0; g < grupos.size(); ++g) {
        const Campo& campo = campos[orden[g]];
        QString grupo;
        for (int k = 0; k < grupos[g].size(); ++k) {
            const CriterioQbe& c = grupos[g][k];
            QString parte;
            if (!comp.Linea(campo, expresiones[orden[g]], c, parte)) {
                r.sql.clear();
                r.valores.clear();
                r.tipos.clear();
                return r;
            }
            if (k > 0)
                grupo += c.conector == ConectorQbe::O ? QStringLiteral(" OR ") : QStringLiteral(" AND ");
            grupo += parte;
        }
        partes << (grupos[g].size() > 1 ? QStringLiteral("(%1)").arg(grupo) : grupo);
    }
    if (r.valores.size() > kMaxValores) {
        r.error = QStringLiteral("Los criterios comparan %1 valores; use como máximo %2")
                      .arg(r.valores.size())
                      .arg(kMaxValores);
        r.valores.clear();
        r.tipos.clear();
        return r;
    }
    r.sql = partes.join(QStringLiteral(" AND "));
    return r;
}

} // namespace ui
